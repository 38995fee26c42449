// The headers of a loaded image as the JSON line and the window's structure
// view give them beyond the header record: every field of the header table
// (pe/HeaderFields.h) and of the DOS header (pe/DosHeader.h) read from the
// file, their decoded values (pe/HeaderNames.h), the sections' long names
// (pe/SectionTable.h) and what is odd about the section table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/DosHeader.h"
#include "pe/HeaderFields.h"
#include "pe/HeaderNames.h"
#include "pe/Image.h"

namespace peheader {

struct Headers {
    // Each row of the header table, by index, as the file holds it in the
    // image's format (pelayout::ReadField): absent where the format has no
    // such field or the file ends before all its bytes.
    std::array<std::optional<std::uint64_t>, pelayout::kHeaderRowCount> fields{};
    // Each value of the DOS header's rows, an array's elements one after
    // the other; absent where the file ends first.
    std::array<std::optional<std::uint64_t>, pedos::kDosValueCount> dos{};
    Decoded decoded;
    // By section index (every section the record holds): the long name of
    // a section named "/N", absent for any other or where it cannot be
    // read (the anomaly is then noted).
    std::vector<std::optional<std::string>> longNames;
};

// The value of the named row of the header table, as read.
std::optional<std::uint64_t> FieldOf(const Headers& headers, std::string_view name);

// Reads them all from the image; what is odd goes into anomalies.
Headers ReadHeaders(const peimage::Image& image, peimage::Anomalies& anomalies);

} // namespace peheader
