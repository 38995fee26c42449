#include "pe/SectionWalk.h"

#include <algorithm>
#include <iterator>

SectionWalk SectionWalk::Rvas(const TFileStruct& info) {
    return SectionWalk(info, true);
}

SectionWalk SectionWalk::Offsets(const TFileStruct& info) {
    return SectionWalk(info, false);
}

SectionWalk::SectionWalk(const TFileStruct& info, bool rvas) {
    const auto start = [rvas](const SectionStruct& s) {
        return rvas ? s.VirtualAddress : s.PointerToRawData;
    };
    const auto size = [rvas](const SectionStruct& s) {
        return rvas ? s.VirtualSize : s.SizeOfRawData;
    };
    const auto target = [rvas](const SectionStruct& s) {
        return rvas ? s.PointerToRawData : s.VirtualAddress;
    };
    const int n = SectionsHeld(info);
    ranges_.reserve(static_cast<std::size_t>(n));
    for (int i = n; i >= 1; --i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i - 1)];
        Range r;
        r.lower = start(s);
        r.upper =
            i == n ? Add(start(s), size(s)) : start(info.Sections[static_cast<std::size_t>(i)]);
        // address - start + target, as one wrapping addition
        r.delta = Add(target(s), -static_cast<std::int64_t>(start(s)));
        ranges_.push_back(r);
    }
}

const SectionWalk::Range* SectionWalk::FindInPieces(std::int32_t address) const {
    // The last piece that starts at or before the address.
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), std::int64_t{address},
                                        [](std::int64_t a, const Piece& p) { return a < p.from; });
    if (after == pieces_.begin() || std::prev(after)->range == kNone) {
        return nullptr;
    }
    return &ranges_[std::prev(after)->range];
}

// A sweep over the ranges' ends: at each point, the first range in walk
// order among those that hold it.
void SectionWalk::MapPieces() const {
    mapped_ = true;
    struct Event {
        std::int64_t at;
        std::uint32_t range;
        bool starts;
    };
    std::vector<Event> events;
    events.reserve(2 * ranges_.size());
    for (std::uint32_t k = 0; k < ranges_.size(); ++k) {
        const Range& r = ranges_[k];
        if (r.lower <= r.upper) { // an empty range holds nothing
            events.push_back({r.lower, k, true});
            events.push_back({std::int64_t{r.upper} + 1, k, false});
        }
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    // The ranges holding the point swept to, the first in walk order on top;
    // ranges already ended leave the heap when they reach its top.
    std::vector<std::uint32_t> open;
    std::vector<bool> ended(ranges_.size(), false);
    const auto later = [](std::uint32_t a, std::uint32_t b) { return a > b; };
    pieces_.reserve(events.size() + 1);
    for (std::size_t e = 0; e < events.size();) {
        const std::int64_t at = events[e].at;
        for (; e < events.size() && events[e].at == at; ++e) {
            if (events[e].starts) {
                open.push_back(events[e].range);
                std::push_heap(open.begin(), open.end(), later);
            } else {
                ended[events[e].range] = true;
            }
        }
        while (!open.empty() && ended[open.front()]) {
            std::pop_heap(open.begin(), open.end(), later);
            open.pop_back();
        }
        const std::uint32_t range = open.empty() ? kNone : open.front();
        if (pieces_.empty() || pieces_.back().range != range) {
            pieces_.push_back({at, range});
        }
    }
}
