// Built images with the structures beyond the headers and the imports:
// one with every structure the readers of pe/Parts.h read, for the
// cross-check with pefile and for the JSON line, and hostile ones, each
// with one directory that claims far more than it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/PeImageBuilder.h"

namespace testpe {

// The GUID of the RSDS record, as stored; its text is
// "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9".
extern const std::vector<std::uint8_t> kEveryPartGuid;

// .text (0x1000), .rdata (0x2000, 0x1000 bytes at file offset 0x800) and
// .reloc (0x3000). The relocations: a block for page 0x1000 of entries
// 0xA010 0xA020 0x3030 0x0000 and one for 0x2000 of 0xA008. The TLS
// directory at 0x2000 (StartAddressOfRawData ImageBase + 0x2800, End
// + 0x2810, AddressOfIndex + 0x2820, AddressOfCallBacks + 0x2080,
// SizeOfZeroFill 0x10, Characteristics 0x00100000), its callbacks
// ImageBase + 0x1000, + 0x1100 and + 0x1800 (in .text's zero fill). The
// debug directory at 0x2100: an RSDS entry (TimeDateStamp 0x60000000, at
// 0x2200 / offset 0xA00, age 0x21, the path `pdb`), an NB10 entry (at
// 0x2300 / 0xB00, signature 0x3A2B1C0D, age 5, "legacy.pdb") and an entry
// of Type 16 with no data (versions 1.2). The load configuration at
// 0x2400: loadConfigSize bytes, byte i being i + 1, Size and the
// directory entry's Size both loadConfigSize.
Bytes ImageWithEveryPart(bool pe32Plus, std::uint32_t loadConfigSize,
                         const std::string& pdb = "D:\\src\\vellmark\\out\\part.pdb");

// The hostile images: PE32, one section of `raw` bytes at RVA 0x1000.
// Base relocations whose first block has SizeOfBlock `size` (the directory
// claims 4 GiB).
Bytes RelocationBlockOfSize(std::uint32_t size, std::uint32_t raw = 0x200);
// A TLS directory whose callback array (at 0x1100) runs to the end of the
// section with bytes 0x41, never a zero.
Bytes TlsCallbacksWithoutZero(std::uint32_t raw);
// A debug directory of Size 0xFFFFFFFF at the section's start, the section
// all zeros.
Bytes DebugDirectoryOfFourGiB(std::uint32_t raw);
// A load configuration whose Size and directory entry's Size are both
// 0xFFFFFFFF, at the section's start, its bytes 0x41.
Bytes LoadConfigOfSizeAll(std::uint32_t raw = 0x200);

} // namespace testpe
