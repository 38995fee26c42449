// A structure of the format at an RVA, read through the image as its field
// table says: the run of bytes the file holds from its RVA (no more than a
// bound the reader gives, such as the structure's own size field), and its
// fields read only where they lie whole inside that run. The readers of
// the base relocations, the TLS directory, the debug directory and the load
// configuration read their structures this way, so that none reads a
// field the file does not hold, nor the bytes of the next section in the
// file for the end of this one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace pestruct {

struct StructAt {
    std::int64_t offset = 0; // the file offset of the structure's first byte
    std::uint64_t room = 0;  // the bytes from there the reader may read
};

// The structure at rva: up to `most` bytes of the run the file holds from
// there. Absent where the file holds no byte of it.
inline std::optional<StructAt> At(const peimage::Image& image, std::uint32_t rva,
                                  std::uint64_t most) {
    const std::optional<peimage::Image::Held> held = image.HeldAt(rva);
    if (!held) {
        return std::nullopt;
    }
    return StructAt{held->offset, std::min(held->bytes, most)};
}

// Whether the structure's room holds the field whole in the image's format.
inline bool Holds(const StructAt& at, pelayout::Format format, const pelayout::Field& field) {
    const pelayout::Place place = field.In(format);
    return place.Present() && place.offset >= 0 &&
           static_cast<std::uint64_t>(place.offset) + static_cast<std::uint64_t>(place.bytes) <=
               at.room;
}

// The field's value; absent where the format has no such field or the room
// does not hold it whole.
inline std::optional<std::uint64_t> Read(const peimage::Image& image, const StructAt& at,
                                         const pelayout::Field& field) {
    if (!Holds(at, image.Format(), field)) {
        return std::nullopt;
    }
    return pelayout::ReadField(image.View(), at.offset, image.Format(), field);
}

} // namespace pestruct
