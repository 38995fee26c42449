// The delay-load import directory (data directory entry 13): a list of
// 32-byte descriptors, one a DLL the program loads on its first call into
// it, ended by an all-zero one. Each names the DLL and its import name
// table, a list of 4-byte (PE32) or 8-byte (PE32+) thunks ended by a zero
// one, each thunk importing by ordinal or naming a hint/name record, as
// the import table's lookup tables do.
//
// Descriptors of version 1 (Attributes bit 0 set, what every current
// linker writes) hold RVAs; the older ones (bit 0 clear) hold virtual
// addresses, from which the ImageBase is taken.
//
// Everything is read through the image (pe/Image.h): the descriptors and
// each thunk list as far as the run of bytes the file holds from their
// start, so that a list without its terminator stops at the end of what
// the file holds, and all the lists together at most one function for
// every 4 bytes of the file (lists that share their bytes).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"
#include "pe/Utiles.h"

namespace pedelay {

// A descriptor's fields, from its start; the same in both formats.
inline constexpr std::int64_t kDescriptorSize = 32;

struct Descriptor {
    std::uint32_t Attributes = 0;
    std::uint32_t DllNameRVA = 0;
    std::uint32_t ModuleHandleRVA = 0;
    std::uint32_t ImportAddressTableRVA = 0;
    std::uint32_t ImportNameTableRVA = 0;
    std::uint32_t BoundImportAddressTableRVA = 0;
    std::uint32_t UnloadInformationTableRVA = 0;
    std::uint32_t TimeDateStamp = 0;

    // Version 1: the address fields hold RVAs, not virtual addresses.
    bool HoldsRvas() const { return (Attributes & 1u) != 0; }
};

struct DescriptorRow {
    pelayout::Field field;
    std::uint32_t Descriptor::*member;
};

// Of these, all but Attributes and TimeDateStamp are addresses: RVAs in
// version 1, virtual addresses before it.
inline constexpr DescriptorRow kDescriptorRows[] = {
    {pelayout::Both("Attributes", 0, 4), &Descriptor::Attributes},
    {pelayout::Both("DllNameRVA", 4, 4), &Descriptor::DllNameRVA},
    {pelayout::Both("ModuleHandleRVA", 8, 4), &Descriptor::ModuleHandleRVA},
    {pelayout::Both("ImportAddressTableRVA", 12, 4), &Descriptor::ImportAddressTableRVA},
    {pelayout::Both("ImportNameTableRVA", 16, 4), &Descriptor::ImportNameTableRVA},
    {pelayout::Both("BoundImportAddressTableRVA", 20, 4), &Descriptor::BoundImportAddressTableRVA},
    {pelayout::Both("UnloadInformationTableRVA", 24, 4), &Descriptor::UnloadInformationTableRVA},
    {pelayout::Both("TimeDateStamp", 28, 4), &Descriptor::TimeDateStamp},
};

// One function of a DLL's name table.
struct Function {
    // The name of its hint/name record (cut at kMaxImportNameLength); empty
    // for an import by ordinal, and for a record the file does not hold.
    ImportName name;
    std::uint16_t hint = 0;
    std::uint16_t ordinal = 0; // the thunk's low 16 bits, for an import by ordinal
    bool byOrdinal = false;
};

struct Dll {
    // As stored; an old descriptor's addresses are virtual addresses.
    Descriptor descriptor;
    // Its name, a view of the file's bytes (valid as long as the view's
    // memory is); empty where the file holds none.
    std::string_view name;
    std::vector<Function> functions;
};

struct DelayImports {
    std::vector<Dll> dlls;
    peimage::Anomalies anomalies;
};

// Anomaly codes.
// The directory's RVA lies where the file holds no byte.
inline constexpr std::string_view kDelayImportOutside = "delayImportOutside";
// The descriptors run to the end of what the file holds without an
// all-zero one (a descriptor the end cuts is not read).
inline constexpr std::string_view kDelayImportUnterminated = "delayImportUnterminated";
// An old descriptor's virtual address lies below the ImageBase or more
// than 4 GiB above it: no RVA; taken as 0.
inline constexpr std::string_view kDelayImportVaOutside = "delayImportVaOutside";
// A DLL's name lies where the file holds no byte.
inline constexpr std::string_view kDelayDllNameOutside = "delayDllNameOutside";
// A DLL's import name table lies where the file holds no byte (it lists no
// functions).
inline constexpr std::string_view kDelayNameTableOutside = "delayNameTableOutside";
// An import name table runs to the end of what the file holds without a
// zero thunk.
inline constexpr std::string_view kDelayThunksUnterminated = "delayThunksUnterminated";
// A thunk names a hint/name record the file does not hold.
inline constexpr std::string_view kDelayHintNameOutside = "delayHintNameOutside";
// The lists together pass one function for every 4 bytes of the file
// (lists sharing their bytes); the rest is left out.
inline constexpr std::string_view kDelayImportsCut = "delayImportsCut";

// Whether a thunk imports by ordinal: bit 31 of a PE32 thunk, bit 63 of a
// PE32+ one, as the loader and the PE format have it. (The import reader
// keeps the window's older rule for PE32, a top byte of exactly 0x80.)
bool IsOrdinalThunk(std::uint64_t thunk, bool pe32Plus);

// The delay-load imports of the image: none where it has no such directory
// (entry 13 absent or of RVA 0).
DelayImports ReadDelayImports(const peimage::Image& image);

} // namespace pedelay
