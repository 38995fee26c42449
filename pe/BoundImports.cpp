#include "pe/BoundImports.h"

#include <optional>
#include <span>

namespace pebound {

namespace {

using peimage::Image;
using peimage::Note;

// The entry at file offset `at`, which the run holds whole; its name read
// from the directory's start. True when all of it is zero.
template <std::size_t N>
bool ReadEntry(const Image& image, std::int64_t at, std::uint32_t directory, const Row (&rows)[N],
               Module& module, peimage::Anomalies& anomalies) {
    if (pelayout::ReadRowsInto(image.View(), at, image.Format(), rows, module.fields)) {
        return true;
    }
    // The directory's RVA plus a 16-bit offset may pass the 32-bit space.
    const std::uint64_t nameRva = std::uint64_t{directory} + module.fields.OffsetModuleName;
    const std::optional<std::string_view> name =
        nameRva > 0xFFFFFFFFu
            ? std::nullopt
            : image.TextAt(static_cast<std::uint32_t>(nameRva), kMaxBoundNameLength);
    if (name) {
        module.name = *name;
    } else {
        Note(anomalies, kBoundNameOutside);
    }
    return false;
}

} // namespace

BoundImports ReadBoundImports(const Image& image) {
    BoundImports result;
    const peimage::Directory directory = image.DirectoryAt(peimage::kBoundImport);
    if (!directory.present || directory.rva == 0) {
        return result;
    }
    const std::optional<Image::Held> held = image.HeldAt(directory.rva);
    if (!held) {
        Note(result.anomalies, kBoundImportOutside);
        return result;
    }
    const std::int64_t start = held->offset;
    const std::uint64_t count = held->bytes / kEntrySize; // entries the run holds
    std::uint64_t k = 0;
    while (k < count) {
        BoundImport bound;
        if (ReadEntry(image, start + static_cast<std::int64_t>(k * kEntrySize), directory.rva,
                      kDescriptorRows, bound.module, result.anomalies)) {
            return result;
        }
        ++k;
        const std::uint64_t refs = bound.module.fields.Third;
        const std::uint64_t room = count - k;
        if (refs > room) {
            Note(result.anomalies, kBoundForwarderRefsCut);
        }
        for (std::uint64_t r = 0; r < refs && k < count; ++r, ++k) {
            Module ref;
            // An all-zero forwarder ref is an entry like any other here:
            // the count, not a terminator, ends the refs.
            ReadEntry(image, start + static_cast<std::int64_t>(k * kEntrySize), directory.rva,
                      kForwarderRefRows, ref, result.anomalies);
            bound.forwarders.push_back(ref);
        }
        result.modules.push_back(std::move(bound));
    }
    Note(result.anomalies, kBoundImportUnterminated);
    return result;
}

} // namespace pebound
