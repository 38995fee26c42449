/*
 * Reads the import table of a simple PE32 file with plain preads, and compares or hashes the
 * result against the project's own table. PreadImports takes the first 4 KiB, lets FindSection
 * locate the import section, reads that section whole and then works on the buffer alone. Both
 * TableHash overloads feed names through Mix in the same order, each DLL before its functions, so
 * their results can be compared.
 */
#include "ImportFloor.h"

#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace vmbench {
namespace {

// memcpy because the fields may lie at unaligned addresses. The value is in the host's byte order,
// which is the file's on a little-endian machine.
std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint16_t Get16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// pread may return less than asked for, so it is repeated from where it stopped. The end of the
// file before n bytes counts as a failure, like an error.
bool PreadAll(int fd, void* buf, std::size_t n, off_t at) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, at);
        if (got <= 0) {
            return false;
        }
        p += got;
        at += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

struct Section {
    std::uint32_t rva = 0, size = 0, raw = 0, rawSize = 0;
};

// The first section that holds rva, from the first 4 KiB of the file.
bool FindSection(const std::uint8_t* head, std::size_t headSize, std::uint32_t& importRva,
                 Section& found) {
    const std::uint32_t pe = Get32(head + 60);
    // 248 is the signature (4), the file header (20) and the PE32 optional header with its 16
    // directories (224).
    if (pe + 248 > headSize || std::memcmp(head + pe, "PE\0\0", 4) != 0) {
        return false;
    }
    const unsigned sections = Get16(head + pe + 6);
    // The section table follows the optional header, whose size the file states: with pe = 128 and
    // a size of 224 it starts at 376.
    const std::uint32_t table = pe + 24 + Get16(head + pe + 20);
    // The import directory's RVA at its PE32 place; in a PE32+ header the directories lie 16 bytes
    // further on.
    importRva = Get32(head + pe + 128);
    for (unsigned i = 0; i < sections && table + 40 * (i + 1) <= headSize; ++i) {
        const std::uint8_t* s = head + table + 40 * i;
        const Section section{Get32(s + 12), Get32(s + 8), Get32(s + 20), Get32(s + 16)};
        // The raw size bounds the section here, as only those bytes can be read from the file.
        if (importRva >= section.rva && importRva < section.rva + section.rawSize) {
            found = section;
            return true;
        }
    }
    return false;
}

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the hash. The
// closing 0xFF tells "ab", "c" from "a", "bc", and makes an empty name count too.
void Mix(std::uint64_t& hash, const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ull;
    }
    hash = (hash ^ 0xFFu) * 0x100000001b3ull; // the end of one name
}

} // namespace

bool PreadImports(const std::string& path, FloorTable& table) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::uint8_t head[4096];
    std::uint32_t importRva = 0;
    Section section;
    bool ok =
        PreadAll(fd, head, sizeof head, 0) && FindSection(head, sizeof head, importRva, section);
    if (ok) {
        // resize keeps the memory of an earlier load when it is large enough.
        table.section.resize(section.rawSize);
        ok = PreadAll(fd, table.section.data(), section.rawSize, section.raw);
    }
    ::close(fd);
    if (!ok) {
        return false;
    }
    const std::uint8_t* bytes = table.section.data();
    const std::uint32_t size = section.rawSize;
    // An RVA inside the section as an offset into its bytes; size for none.
    auto at = [&](std::uint32_t rva) {
        // With a section at 0x2000 of 0x600 bytes, 0x2010 gives 0x10, while 0x1FFF and 0x2600 give
        // 0x600, the mark for none.
        return rva >= section.rva && rva - section.rva < size ? rva - section.rva : size;
    };
    auto text = [&](std::uint32_t offset, std::string& out) {
        const auto* start = reinterpret_cast<const char*>(bytes + offset);
        // The length stops at the section's end or at kMaxImportNameLength, so a name without a
        // terminating zero does not run out of the buffer.
        out.assign(start,
                   ::strnlen(start, std::min<std::size_t>(size - offset, kMaxImportNameLength)));
    };
    // This cannot be the mark for none: FindSection chose the section by the same range.
    const std::uint32_t directory = at(importRva);
    std::size_t dllCount = 0;
    // Descriptors are 20 bytes long; one with a zero name RVA, or the end of the section, ends the
    // list.
    while (directory + 20 * (dllCount + 1) <= size &&
           Get32(bytes + directory + 20 * dllCount + 12) != 0) {
        ++dllCount;
    }
    table.dlls.resize(dllCount);
    for (std::size_t k = 0; k < dllCount; ++k) {
        const std::uint8_t* descriptor = bytes + directory + 20 * k;
        FloorDll& dll = table.dlls[k];
        const std::uint32_t name = at(Get32(descriptor + 12));
        // The thunks come from FirstThunk, the last field of the descriptor.
        const std::uint32_t thunks = at(Get32(descriptor + 16));
        // The table may be partly filled by now, so its contents count only when the result is
        // true.
        if (name == size || thunks == size) {
            return false;
        }
        text(name, dll.name);
        std::size_t count = 0;
        while (thunks + 4 * (count + 1) <= size && Get32(bytes + thunks + 4 * count) != 0) {
            ++count;
        }
        dll.funcs.resize(count);
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint32_t entry = Get32(bytes + thunks + 4 * j);
            // A set top bit means an import by ordinal: 0x80000010 is ordinal 16, has no name
            // record and gets an empty name.
            const std::uint32_t record = (entry >> 31) != 0 ? size : at(entry);
            if (record + 2 < size) {
                text(record + 2, dll.funcs[j]); // after the 2-byte hint
            } else {
                // The string may still hold a name from an earlier load.
                dll.funcs[j].clear();
            }
        }
    }
    return true;
}

bool SameTables(const FloorTable& floor, const TDLLTable& table, std::int32_t dllCount) {
    if (dllCount < 0 || static_cast<std::size_t>(dllCount) != floor.dlls.size()) {
        return false;
    }
    for (std::size_t k = 0; k < floor.dlls.size(); ++k) {
        const FloorDll& a = floor.dlls[k];
        if (k >= table.size()) {
            return false;
        }
        const DLLStruct& b = table[k];
        // The function counts are compared before the loop below indexes b.Funcs by the floor's
        // count.
        if (a.name != b.Name || static_cast<std::int32_t>(a.funcs.size()) != b.NumberOfFunctions) {
            return false;
        }
        for (std::size_t j = 0; j < a.funcs.size(); ++j) {
            if (a.funcs[j] != b.Funcs[j].Name) {
                return false;
            }
        }
    }
    return true;
}

std::uint64_t TableHash(const FloorTable& table) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const FloorDll& dll : table.dlls) {
        Mix(hash, dll.name.data(), dll.name.size());
        for (const std::string& func : dll.funcs) {
            Mix(hash, func.data(), func.size());
        }
    }
    return hash;
}

std::uint64_t TableHash(const TDLLTable& table, std::int32_t dllCount) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t k = 0; k < table.size() && k < static_cast<std::size_t>(dllCount); ++k) {
        const DLLStruct& dll = table[k];
        Mix(hash, dll.Name.data(), dll.Name.size());
        for (std::size_t j = 0; j < dll.Funcs.size(); ++j) {
            const std::string_view func = dll.Funcs[j].Name;
            Mix(hash, func.data(), func.size());
        }
    }
    return hash;
}

} // namespace vmbench
