#include "pe/Overlay.h"

#include <algorithm>
#include <cmath>

#include "pe/PeLayout.h"

namespace peoverlay {

std::optional<SectionTable> SectionTableOf(const TFileStruct& info) {
    if (info.Status != kStatusLoaded) {
        return std::nullopt;
    }
    SectionTable table;
    const std::int64_t start = info.SectionTableOffset;
    for (int i = 0; i < info.NumberOfSections; ++i) {
        const std::int64_t end = start + pelayout::sect::HeaderSize * (std::int64_t{i} + 1);
        if (end > info.FileBytes || static_cast<std::size_t>(i) >= info.Sections.size()) {
            table.anomalies.emplace_back(kSectionTableCut);
            break;
        }
        const SectionStruct& section = info.Sections[static_cast<std::size_t>(i)];
        table.sections.push_back({static_cast<std::uint32_t>(section.PointerToRawData),
                                  static_cast<std::uint32_t>(section.SizeOfRawData)});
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
