// A structure of the PE format as a table of its fields: each field's
// PE/COFF name and, for PE32 and PE32+, where it lies from the structure's
// start and how wide it is (absent where a format has none). The header
// fields are one such table (pe/HeaderFields.h); every later structure (the
// export directory, the TLS directory, the load configuration, a debug
// directory entry, a resource directory entry, a certificate entry, the CLR
// header, a rich header entry) is a table of its own, read by the same
// code through the file view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "pe/FileView.h"
#include "pe/PeLayout.h"

namespace pelayout {

struct Field {
    std::string_view name; // the PE/COFF name
    Place pe32;
    Place pe32Plus;

    constexpr Place In(Format format) const { return format == Format::PE32Plus ? pe32Plus : pe32; }
};

// A field at the same place in both formats.
constexpr Field Both(std::string_view name, std::int64_t offset, int bytes) {
    return {name, {offset, bytes}, {offset, bytes}};
}

// Where the field of a structure at file offset `base` lies in the file, in
// the format; absent where the format has no such field.
constexpr std::optional<Place> PlaceIn(const Field& field, Format format, std::int64_t base) {
    const Place place = field.In(format);
    if (!place.Present()) {
        return std::nullopt;
    }
    return Place{base + place.offset, place.bytes};
}

// The value of the field of the structure at `base`: absent where the
// format has no such field, or where the file does not hold all its bytes.
inline std::optional<std::uint64_t> ReadField(const peview::FileView& view, std::int64_t base,
                                              Format format, const Field& field) {
    const std::optional<Place> at = PlaceIn(field, format, base);
    if (!at) {
        return std::nullopt;
    }
    const std::optional<std::span<const std::uint8_t>> bytes =
        view.Bytes(at->offset, static_cast<std::size_t>(at->bytes));
    return bytes ? std::optional<std::uint64_t>(le::Load(bytes->data(), bytes->size()))
                 : std::nullopt;
}

// Reads a structure whose fields are rows of {field, member}, each the
// field's row and the member of `into` that takes its value, from the
// structure at `base` (which the file holds whole; a field it does not
// hold reads as 0). True when every field is zero, as the all-zero entry
// that ends a list of them is.
template <class Struct, class Row, std::size_t N>
bool ReadRowsInto(const peview::FileView& view, std::int64_t base, Format format,
                  const Row (&rows)[N], Struct& into) {
    bool zero = true;
    for (const Row& row : rows) {
        const std::uint64_t value = ReadField(view, base, format, row.field).value_or(0);
        into.*row.member = static_cast<std::remove_reference_t<decltype(into.*row.member)>>(value);
        zero = zero && value == 0;
    }
    return zero;
}

// The same by the window's field rule (peview::FieldValue): a field cut by
// the end of the file repeats its last byte there, one wholly past it is 0;
// 0 too where the format has no such field.
inline std::uint64_t ReadFieldAsShown(const peview::FileView& view, std::int64_t base,
                                      Format format, const Field& field) {
    const std::optional<Place> at = PlaceIn(field, format, base);
    return at ? view.Field(at->offset, static_cast<std::size_t>(at->bytes)) : 0;
}

} // namespace pelayout
