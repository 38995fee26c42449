#include "pe/Image.h"

#include <algorithm>

namespace peimage {

namespace {

constexpr std::string_view kDirectoryNames[kDirectoryCount] = {
    "EXPORT", "IMPORT",       "RESOURCE",       "EXCEPTION", "SECURITY",    "BASERELOC",
    "DEBUG",  "ARCHITECTURE", "GLOBALPTR",      "TLS",       "LOAD_CONFIG", "BOUND_IMPORT",
    "IAT",    "DELAY_IMPORT", "COM_DESCRIPTOR", "RESERVED",
};

// NumberOfRvaAndSizes, from the signature: the dword before the data
// directory in either format.
constexpr std::int64_t NumberOfRvaAndSizesField(pelayout::Format format) {
    return pelayout::DataDirectory(format) - 4;
}

std::uint32_t U32(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::string_view DirectoryName(int index) {
    return index >= 0 && index < kDirectoryCount ? kDirectoryNames[index] : std::string_view{};
}

void Note(Anomalies& anomalies, std::string_view code) {
    if (std::find(anomalies.begin(), anomalies.end(), code) == anomalies.end()) {
        anomalies.emplace_back(code);
    }
}

Image::Image(const peview::FileView& view, const TFileStruct& info)
    : view_(view), info_(info), format_(pelayout::FormatOfMagic(info.Magic)),
      imageBase_(ImageBaseOf(info)) {
    const std::int64_t signature = U32(info.PEHeaderOffset);
    optionalHeader_ = signature + pelayout::pe::OptionalHeader;
    numberOfRvaAndSizes_ = view.Le<std::uint32_t>(signature + NumberOfRvaAndSizesField(format_));
    if (numberOfRvaAndSizes_) {
        const int wanted =
            static_cast<int>(std::min<std::uint32_t>(*numberOfRvaAndSizes_, kDirectoryCount));
        for (int n = 0; n < wanted; ++n) {
            const std::int64_t at = signature + pelayout::DirectoryEntry(format_, n);
            const std::optional<std::uint32_t> rva = view.Le<std::uint32_t>(at);
            const std::optional<std::uint32_t> size = view.Le<std::uint32_t>(at + 4);
            if (!rva || !size) {
                break;
            }
            directories_[static_cast<std::size_t>(n)] = {*rva, *size, true};
            directoriesPresent_ = n + 1;
        }
    }

    const int n = SectionsHeld(info);
    ranges_.resize(static_cast<std::size_t>(n));
    byStart_.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const SectionStruct& s = info.Sections[i];
        Range& r = ranges_[i];
        r.start = U32(s.VirtualAddress);
        r.end = std::uint64_t{r.start} + std::max(U32(s.VirtualSize), U32(s.SizeOfRawData));
        r.held = U32(s.SizeOfRawData);
        r.offset = U32(s.PointerToRawData);
        byStart_[i] = i;
    }
    std::stable_sort(byStart_.begin(), byStart_.end(), [this](std::size_t a, std::size_t b) {
        return ranges_[a].start < ranges_[b].start;
    });
    // A section ends where the next one (by address) starts: the start of
    // the nearest later group of a greater start, walked once from the end
    // (a table of many sections at one address costs no more than any).
    std::optional<std::uint32_t> nextStart;
    for (std::size_t k = byStart_.size(); k-- > 0;) {
        Range& r = ranges_[byStart_[k]];
        if (k + 1 < byStart_.size() && ranges_[byStart_[k + 1]].start > r.start) {
            nextStart = ranges_[byStart_[k + 1]].start;
        }
        if (nextStart) {
            r.end = std::min<std::uint64_t>(r.end, *nextStart);
        }
    }
    for (Range& r : ranges_) {
        r.held = std::min(r.held, r.end - r.start);
    }
    // Of each group of sections sharing a start, in table order, the
    // furthest end so far: the first that holds an RVA is where it first
    // passes the RVA.
    groupEnd_.resize(byStart_.size());
    for (std::size_t k = 0; k < byStart_.size(); ++k) {
        const Range& r = ranges_[byStart_[k]];
        const bool sameGroup = k > 0 && ranges_[byStart_[k - 1]].start == r.start;
        groupEnd_[k] = sameGroup ? std::max(groupEnd_[k - 1], r.end) : r.end;
    }
    headersEnd_ = U32(info.SizeOfHeaders);
    if (!byStart_.empty()) {
        headersEnd_ = std::min(headersEnd_, ranges_[byStart_.front()].start);
    }
}

Directory Image::DirectoryAt(int n) const {
    if (n < 0 || n >= directoriesPresent_) {
        return {};
    }
    return directories_[static_cast<std::size_t>(n)];
}

std::optional<std::size_t> Image::SectionOf(std::uint32_t rva) const {
    // The last start at or below the RVA; of sections sharing that start,
    // the first in the table.
    auto after =
        std::upper_bound(byStart_.begin(), byStart_.end(), rva,
                         [this](std::uint32_t a, std::size_t i) { return a < ranges_[i].start; });
    if (after == byStart_.begin()) {
        return std::nullopt;
    }
    const std::uint32_t start = ranges_[*std::prev(after)].start;
    auto first =
        std::lower_bound(byStart_.begin(), after, start,
                         [this](std::size_t i, std::uint32_t s) { return ranges_[i].start < s; });
    // Sections of no size hold nothing: the first of the group that holds
    // the RVA, where the group's furthest end first passes it.
    const auto begin = static_cast<std::size_t>(first - byStart_.begin());
    const auto end = static_cast<std::size_t>(after - byStart_.begin());
    const auto passes = std::partition_point(groupEnd_.begin() + static_cast<std::ptrdiff_t>(begin),
                                             groupEnd_.begin() + static_cast<std::ptrdiff_t>(end),
                                             [rva](std::uint64_t e) { return e <= rva; });
    if (passes == groupEnd_.begin() + static_cast<std::ptrdiff_t>(end)) {
        return std::nullopt;
    }
    return byStart_[static_cast<std::size_t>(passes - groupEnd_.begin())];
}

std::optional<Image::Held> Image::HeldAt(std::uint32_t rva) const {
    std::int64_t offset = 0;
    std::uint64_t run = 0;
    if (const std::optional<std::size_t> s = SectionOf(rva)) {
        const Range& r = ranges_[*s];
        const std::uint64_t within = rva - r.start;
        if (within >= r.held) {
            return std::nullopt;
        }
        offset = r.offset + static_cast<std::int64_t>(within);
        run = r.held - within;
    } else if (rva < headersEnd_) {
        offset = rva;
        run = headersEnd_ - rva;
    } else {
        return std::nullopt;
    }
    if (offset >= view_.Size()) {
        return std::nullopt;
    }
    return Held{offset,
                std::min<std::uint64_t>(run, static_cast<std::uint64_t>(view_.Size() - offset))};
}

std::uint64_t Image::BytesHeldFrom(std::uint32_t rva) const {
    const std::optional<Held> held = HeldAt(rva);
    return held ? held->bytes : 0;
}

std::optional<std::int64_t> Image::OffsetOf(std::uint32_t rva) const {
    const std::optional<Held> held = HeldAt(rva);
    if (!held) {
        return std::nullopt;
    }
    return held->offset;
}

std::optional<std::uint32_t> Image::RvaOfVa(std::uint64_t va) const {
    if (va < imageBase_ || va - imageBase_ > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(va - imageBase_);
}

std::optional<std::span<const std::uint8_t>> Image::BytesAt(std::uint32_t rva,
                                                            std::size_t n) const {
    const std::optional<Held> held = HeldAt(rva);
    if (!held || held->bytes < n) {
        return std::nullopt;
    }
    return view_.Bytes(held->offset, n);
}

std::optional<std::string_view> Image::TextAt(std::uint32_t rva, std::size_t most) const {
    const std::optional<Held> held = HeldAt(rva);
    if (!held) {
        return std::nullopt;
    }
    return view_.Text(held->offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                        std::min(most, peview::kMostAtOnce), held->bytes)));
}

} // namespace peimage
