// Tools of the tests and benchmarks for reading and writing a file they
// made: fields and texts at absolute offsets of an open file, and loads of
// a named file's headers and imports in one call. The programs read through
// the file view (pe/FileView.h) and write through the save plan
// (pe/SavePlan.h); these only help a test set a file up or look at it.
#pragma once

#include <cstdint>
#include <string>

#include "pe/Utiles.h"
#include "platform/ByteFile.h"

// Width of a numeric field: 1 = 1 byte, 2 = 2 bytes, 3 = 4 bytes.
using SizeCode = std::uint8_t;

// The little-endian field at offset. A byte that cannot be read (at or past
// the end of the file) repeats the byte read before it in the same call, or
// is 0 when it is the first; a negative offset reads as 0. For SizeCode 3 the
// result is the dword's 32-bit pattern (FF FF FF FF gives -1).
std::int32_t ReadValue(const vm::ByteFile& file, std::int32_t offset, SizeCode size);

// Writes 1, 2 or 4 bytes, least significant first. True when every byte was
// written (false, for example, on a read-only file).
bool WriteValue(vm::ByteFile& file, std::int32_t value, std::int32_t offset, SizeCode size);

// The text from offset up to its first zero byte, or up to the end of the
// file when no zero byte comes first. Empty at a negative offset.
std::string ReadZString(const vm::ByteFile& file, std::int32_t offset);
// The same, but stops after maxLength bytes.
std::string ReadZString(const vm::ByteFile& file, std::int32_t offset, std::size_t maxLength);

// Writes the text's bytes unchanged, one per offset, no terminator. True
// when every byte was written.
bool WriteBytes(vm::ByteFile& file, const std::string& text, std::int32_t offset);

// Reads the headers of the named file into info (Status, and for a loaded
// file every field). Opens and closes a read-only file of its own.
void LoadFileStruct(const std::string& fileName, TFileStruct& info);

// Reads the import table of the named file into table, dllCount and
// funcCount. Reports a file that cannot be opened or is not a PE file in a
// message box and then leaves table and counters as they were.
void LoadImports(const std::string& fileName, TDLLTable& table, std::int32_t& dllCount,
                 std::int32_t& funcCount);
