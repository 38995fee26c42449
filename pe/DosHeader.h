// The DOS header, the 64 bytes at the start of every PE file, as a table of
// its fields (pe/FieldTable.h) from offset 0, the same in both formats. Two
// of its fields are arrays of words (e_res, e_res2): a row says how many
// words lie one after the other from its place.
#pragma once

#include <cstddef>
#include <iterator>

#include "pe/FieldTable.h"

namespace pedos {

struct DosRow {
    pelayout::Field field; // of an array, its first element
    int count = 1;         // the elements of an array; 1 for a field
};

inline constexpr DosRow kDosHeaderRows[] = {
    {pelayout::Both("e_magic", 0, 2)},     {pelayout::Both("e_cblp", 2, 2)},
    {pelayout::Both("e_cp", 4, 2)},        {pelayout::Both("e_crlc", 6, 2)},
    {pelayout::Both("e_cparhdr", 8, 2)},   {pelayout::Both("e_minalloc", 10, 2)},
    {pelayout::Both("e_maxalloc", 12, 2)}, {pelayout::Both("e_ss", 14, 2)},
    {pelayout::Both("e_sp", 16, 2)},       {pelayout::Both("e_csum", 18, 2)},
    {pelayout::Both("e_ip", 20, 2)},       {pelayout::Both("e_cs", 22, 2)},
    {pelayout::Both("e_lfarlc", 24, 2)},   {pelayout::Both("e_ovno", 26, 2)},
    {pelayout::Both("e_res", 28, 2), 4},   {pelayout::Both("e_oemid", 36, 2)},
    {pelayout::Both("e_oeminfo", 38, 2)},  {pelayout::Both("e_res2", 40, 2), 10},
    {pelayout::Both("e_lfanew", 60, 4)},
};

inline constexpr std::size_t kDosHeaderRowCount = std::size(kDosHeaderRows);

// The values of all rows, an array's elements one after the other.
constexpr std::size_t DosValueCount() {
    std::size_t n = 0;
    for (const DosRow& row : kDosHeaderRows) {
        n += static_cast<std::size_t>(row.count);
    }
    return n;
}
inline constexpr std::size_t kDosValueCount = DosValueCount();

// Element k of a row: its place from offset 0.
constexpr pelayout::Field ElementOf(const DosRow& row, int k) {
    const pelayout::Place p = row.field.pe32;
    const std::int64_t at = p.offset + static_cast<std::int64_t>(p.bytes) * k;
    return pelayout::Both(row.field.name, at, p.bytes);
}

// The rows tile the 64 bytes of the header, in order.
constexpr bool RowsTileTheHeader() {
    std::int64_t next = 0;
    for (const DosRow& row : kDosHeaderRows) {
        if (row.field.pe32.offset != next || row.field.pe32.bytes != row.field.pe32Plus.bytes) {
            return false;
        }
        next += static_cast<std::int64_t>(row.field.pe32.bytes) * row.count;
    }
    return next == 64;
}
static_assert(RowsTileTheHeader());

} // namespace pedos
