#include "pe/SectionTable.h"

#include <algorithm>
#include <utility>

namespace pesection {

namespace {

std::uint32_t U32(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

// Whether two of the ranges [start, end) overlap; sorted by start, each
// against the furthest end before it.
bool AnyOverlap(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t furthest = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0 && ranges[i].first < furthest) {
            return true;
        }
        furthest = std::max(furthest, ranges[i].second);
    }
    return false;
}

} // namespace

std::optional<std::uint32_t> LongNameOffset(std::string_view name) {
    if (name.size() < 2 || name.size() > 8 || name[0] != '/') {
        return std::nullopt;
    }
    std::uint32_t n = 0;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n;
}

std::optional<StringTable> StringTableOf(const peview::FileView& view,
                                         std::uint32_t pointerToSymbolTable,
                                         std::uint32_t numberOfSymbols) {
    if (pointerToSymbolTable == 0) {
        return std::nullopt;
    }
    const std::int64_t offset =
        std::int64_t{pointerToSymbolTable} + std::int64_t{numberOfSymbols} * kSymbolSize;
    const std::optional<std::uint32_t> size = view.Le<std::uint32_t>(offset);
    if (!size || *size < 4) {
        return std::nullopt;
    }
    return StringTable{offset, std::min<std::int64_t>(*size, view.Size() - offset)};
}

std::optional<std::string> StringAt(const peview::FileView& view, const StringTable& table,
                                    std::uint32_t n) {
    if (n < 4 || n >= table.size) {
        return std::nullopt;
    }
    // Room for the longest name and its zero, no further than the table.
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::int64_t>(table.size - n, kMostLongName + 1));
    const std::optional<std::string_view> text = view.Text(table.offset + n, room);
    if (!text || text->size() >= room) {
        return std::nullopt; // no zero ends it in time
    }
    return std::string(*text);
}

std::vector<std::optional<std::string>>
LongNames(const peview::FileView& view, const TFileStruct& info, std::uint32_t pointerToSymbolTable,
          std::uint32_t numberOfSymbols, peimage::Anomalies& anomalies) {
    const int held = SectionsHeld(info);
    std::vector<std::optional<std::string>> names(static_cast<std::size_t>(held));
    std::optional<std::optional<StringTable>> table; // looked for at the first "/N"
    std::uint64_t kept = 0;                          // the bytes of the names read
    for (int i = 0; i < held; ++i) {
        const std::optional<std::uint32_t> n =
            LongNameOffset(info.Sections[static_cast<std::size_t>(i)].Name);
        if (!n) {
            continue;
        }
        if (!table) {
            table = StringTableOf(view, pointerToSymbolTable, numberOfSymbols);
        }
        std::optional<std::string> name;
        if (*table) {
            name = StringAt(view, **table, *n);
        }
        if (!name) {
            peimage::Note(anomalies, kLongNameUnresolved);
            continue;
        }
        // The names a table holds once each fit in it; more is one name
        // named many times over.
        kept += name->size() + 1;
        if (kept > static_cast<std::uint64_t>((*table)->size)) {
            peimage::Note(anomalies, kLongNamesCut);
            continue;
        }
        names[static_cast<std::size_t>(i)] = std::move(name);
    }
    return names;
}

bool SectionsOverlap(const TFileStruct& info) {
    const int held = SectionsHeld(info);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> raw;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> memory;
    for (int i = 0; i < held; ++i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        const std::uint64_t pointer = U32(s.PointerToRawData);
        const std::uint64_t rawSize = U32(s.SizeOfRawData);
        const std::uint64_t va = U32(s.VirtualAddress);
        const std::uint64_t virtualSize = std::max(U32(s.VirtualSize), U32(s.SizeOfRawData));
        if (rawSize != 0) {
            raw.emplace_back(pointer, pointer + rawSize);
        }
        if (virtualSize != 0) {
            memory.emplace_back(va, va + virtualSize);
        }
    }
    return AnyOverlap(std::move(raw)) || AnyOverlap(std::move(memory));
}

} // namespace pesection
