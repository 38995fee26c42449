#include "pe/Overlay.h"

#include <algorithm>
#include <cmath>

#include "pe/LittleEndian.h"
#include "pe/PeLayout.h"

namespace peoverlay {

namespace {

std::optional<std::uint32_t> Read32(const vm::ByteFile& file, std::int64_t at) {
    std::uint8_t b[4];
    if (file.ReadAt(at, b, sizeof b) != sizeof b) {
        return std::nullopt;
    }
    return le::Load<std::uint32_t>(b);
}

std::optional<std::uint16_t> Read16(const vm::ByteFile& file, std::int64_t at) {
    std::uint8_t b[2];
    if (file.ReadAt(at, b, sizeof b) != sizeof b) {
        return std::nullopt;
    }
    return le::Load<std::uint16_t>(b);
}

} // namespace

std::optional<SectionTable> ReadSectionTable(const vm::ByteFile& file) {
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> peOffset = Read32(file, pelayout::kPEOffsetField);
    if (!peOffset || Read32(file, *peOffset) != 0x00004550u) { // "PE\0\0"
        return std::nullopt;
    }
    const std::optional<std::uint16_t> count =
        Read16(file, std::int64_t{*peOffset} + pelayout::pe::NumberOfSections);
    const std::optional<std::uint16_t> optionalSize =
        Read16(file, std::int64_t{*peOffset} + pelayout::pe::SizeOfOptionalHeader);
    SectionTable table;
    if (!count || !optionalSize) {
        table.anomalies.emplace_back(kSectionTableCut);
        return table;
    }
    const std::int64_t start = pelayout::SectionTableStart(*peOffset, *optionalSize);
    const std::int64_t size = file.Size();
    for (int i = 0; i < *count; ++i) {
        const std::int64_t header = start + pelayout::sect::HeaderSize * i;
        if (header + pelayout::sect::HeaderSize > size) {
            table.anomalies.emplace_back(kSectionTableCut);
            break;
        }
        const std::optional<std::uint32_t> rawSize =
            Read32(file, header + pelayout::sect::SizeOfRawData);
        const std::optional<std::uint32_t> pointer =
            Read32(file, header + pelayout::sect::PointerToRawData);
        if (!rawSize || !pointer) { // the file shrank while it was read
            table.anomalies.emplace_back(kSectionTableCut);
            break;
        }
        table.sections.push_back({*pointer, *rawSize});
    }
    return table;
}

std::optional<Overlay> FindOverlay(std::span<const SectionRaw> sections, std::int64_t fileSize) {
    std::int64_t end = 0;
    for (const SectionRaw& section : sections) {
        end = std::max(end, section.End());
    }
    if (end == 0 || fileSize <= end) {
        return std::nullopt;
    }
    return Overlay{end, fileSize - end};
}

void CountBytes(Histogram& histogram, std::span<const std::uint8_t> bytes) {
    // A few bytes go straight in. A longer run is counted into four tables
    // of 32-bit counters in turn, so that a run of one byte value does not
    // make every increment wait for the one before it; a run this long
    // cannot overflow them.
    constexpr std::size_t kShortRun = 1024;
    constexpr std::size_t kLongestRun = std::size_t{1} << 30;
    if (bytes.size() < kShortRun) {
        for (const std::uint8_t b : bytes) {
            ++histogram[b];
        }
        return;
    }
    while (!bytes.empty()) {
        const std::span<const std::uint8_t> run = bytes.first(std::min(bytes.size(), kLongestRun));
        std::array<std::array<std::uint32_t, 256>, 4> tables{};
        std::size_t i = 0;
        for (; i + 4 <= run.size(); i += 4) {
            ++tables[0][run[i]];
            ++tables[1][run[i + 1]];
            ++tables[2][run[i + 2]];
            ++tables[3][run[i + 3]];
        }
        for (; i < run.size(); ++i) {
            ++tables[0][run[i]];
        }
        for (std::size_t v = 0; v < 256; ++v) {
            histogram[v] +=
                std::uint64_t{tables[0][v]} + tables[1][v] + tables[2][v] + tables[3][v];
        }
        bytes = bytes.subspan(run.size());
    }
}

double Entropy(const Histogram& histogram) {
    std::uint64_t total = 0;
    for (const std::uint64_t count : histogram) {
        total += count;
    }
    if (total == 0) {
        return 0.0;
    }
    double entropy = 0.0;
    for (const std::uint64_t count : histogram) {
        if (count != 0) {
            const double p = static_cast<double>(count) / static_cast<double>(total);
            entropy -= p * std::log2(p);
        }
    }
    return entropy;
}

} // namespace peoverlay
