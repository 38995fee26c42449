// The floor for a load of the import table: what a plain reader of these
// files does at least. It preads the headers, then the import section whole
// (one system call each), and makes the same name strings the project's
// table holds from that one buffer. It reads only well-formed images whose
// import data lie in one section, as the benchmark files are; it is a
// yardstick, not a reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/Utiles.h"

namespace vmbench {

struct FloorDll {
    std::string name;
    std::vector<std::string> funcs; // empty for an import by ordinal
};

// Kept between loads, like the project's table: a later load reuses the
// strings' and the buffer's memory.
struct FloorTable {
    std::vector<FloorDll> dlls;
    std::vector<std::uint8_t> section; // the import section's bytes
};

// Reads the import table of the file at path into table: every DLL and
// every function, as the project's reader does. False when the file does
// not have the layout the floor reads.
bool PreadImports(const std::string& path, FloorTable& table);

// True when both tables hold the same DLL names and function names in the
// same order.
bool SameTables(const FloorTable& floor, const TDLLTable& table, std::int32_t dllCount);

// A hash of the names (FNV-1a), for comparing the tables of two processes.
std::uint64_t TableHash(const FloorTable& table);
std::uint64_t TableHash(const TDLLTable& table, std::int32_t dllCount);

} // namespace vmbench
