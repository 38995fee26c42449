#include "pe/LoadConfig.h"

#include <algorithm>

#include "pe/StructAt.h"

namespace peloadconfig {

std::optional<LoadConfig> ReadLoadConfig(const peimage::Image& image,
                                         peimage::Anomalies& anomalies) {
    const peimage::Directory dir = image.DirectoryAt(peimage::kLoadConfig);
    if (!dir.present || dir.rva == 0) {
        return std::nullopt;
    }
    // Size tells how far the rest may be read, so it is read first, the
    // four bytes the field takes whatever the entry's Size says.
    const pelayout::Field& sizeField = kLoadConfigFields[kSizeField];
    const std::optional<pestruct::StructAt> head = pestruct::At(image, dir.rva, 4);
    const std::optional<std::uint64_t> size =
        head ? pestruct::Read(image, *head, sizeField) : std::nullopt;
    if (!size) {
        peimage::Note(anomalies, kLoadConfigUnreadable);
        return std::nullopt;
    }
    if (*size > dir.size) {
        peimage::Note(anomalies, kLoadConfigPastDirectory);
    }
    const std::uint64_t bound = std::min<std::uint64_t>(*size, dir.size);
    const pestruct::StructAt at = *pestruct::At(image, dir.rva, bound);
    if (at.room < bound) {
        peimage::Note(anomalies, kLoadConfigCut);
    }
    LoadConfig config;
    config.fields[kSizeField] = size;
    for (std::size_t i = kSizeField + 1; i < kLoadConfigFieldCount; ++i) {
        config.fields[i] = pestruct::Read(image, at, kLoadConfigFields[i]);
    }
    return config;
}

} // namespace peloadconfig
