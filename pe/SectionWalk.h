// Address translation through a record's section table, laid out once so
// that a reader translating thousands of addresses does not walk the table
// each time: from the last section held to the first, each owning [its
// start, the next section's start], the last one [its start, start +
// size]; bounds inclusive, signed 32-bit comparisons, wrapping 32-bit
// arithmetic, the first match wins (RvaToOffset, OffsetToRva). A
// translation that no section holds is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pe/Utiles.h"

class SectionWalk {
public:
    // RVA to file offset (VirtualAddress, VirtualSize, to PointerToRawData).
    static SectionWalk Rvas(const TFileStruct& info);
    // File offset to RVA (PointerToRawData, SizeOfRawData, to VirtualAddress).
    static SectionWalk Offsets(const TFileStruct& info);

    // The translation of address, absent when no section holds it (or it
    // comes to -1, which the callers of the record's translations take for
    // none).
    std::optional<std::int32_t> Translate(std::int32_t address) const {
        const Range* r = Find(address);
        if (r == nullptr) {
            return std::nullopt;
        }
        const std::int32_t result = Add(address, r->delta);
        return result == -1 ? std::nullopt : std::optional<std::int32_t>(result);
    }

    // The translations of the first and the last address of the section
    // range that holds address; absent when none does.
    struct Span {
        std::int32_t first = 0;
        std::int32_t last = 0;
    };
    std::optional<Span> RangeOf(std::int32_t address) const {
        const Range* r = Find(address);
        if (r == nullptr) {
            return std::nullopt;
        }
        return Span{Add(r->lower, r->delta), Add(r->upper, r->delta)};
    }

    // Address arithmetic on 32-bit patterns: wraps, never overflows.
    static std::int32_t Add(std::int32_t a, std::int64_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                         static_cast<std::uint32_t>(b));
    }

private:
    struct Range {
        std::int32_t lower = 0, upper = 0, delta = 0;
    };
    // From address `from` up to the next piece's, the range of index
    // `range` is the walk's first match (kNone: no range holds it).
    struct Piece {
        std::int64_t from;
        std::uint32_t range;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // Up to this many ranges a walk costs less than a search. A longer
    // table is also laid out as a map of the address line, cut where a
    // range starts or ends, each piece naming the range the walk would
    // find there: once it has been walked kWalksBeforeMap times, as most
    // files translate a few addresses and the map costs more than a few
    // walks to make.
    static constexpr std::size_t kWalkedRanges = 16;
    static constexpr std::uint32_t kWalksBeforeMap = 64;

    SectionWalk(const TFileStruct& info, bool rvas);
    const Range* Find(std::int32_t address) const {
        if (!mapped_ && ranges_.size() > kWalkedRanges && ++walks_ > kWalksBeforeMap) {
            MapPieces();
        }
        if (pieces_.empty()) {
            for (const Range& r : ranges_) {
                if (r.lower <= address && address <= r.upper) {
                    return &r;
                }
            }
            return nullptr;
        }
        return FindInPieces(address);
    }
    const Range* FindInPieces(std::int32_t address) const;
    void MapPieces() const;

    std::vector<Range> ranges_;         // from the last section to the first
    mutable std::vector<Piece> pieces_; // by address; empty until mapped
    mutable std::uint32_t walks_ = 0;
    mutable bool mapped_ = false;
};
