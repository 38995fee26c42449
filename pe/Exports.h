// The export directory of a loaded image (data directory entry 0): its
// fields, the DLL name it names, and every function it exports, in ordinal
// order, with its name(s) and, where it is forwarded, the forwarder text.
//
// A function is the slot `index` of AddressOfFunctions; its ordinal is
// Base + index, its RVA the slot's value. Its names come from the pairs of
// AddressOfNames and AddressOfNameOrdinals (entry i: the name at RVA
// AddressOfNames[i] exports slot AddressOfNameOrdinals[i]). A slot whose RVA
// lies inside the export directory, [RVA, RVA + Size) of its data directory
// entry, holds no code but the forwarder text ("NTDLL.RtlAllocateHeap",
// "KERNELBASE.#12"), as the loader reads it.
//
// What is listed, and why:
// - A slot of RVA 0 is no export (the loader finds no address there;
//   linkers leave such holes between the ordinals a module definition
//   file skips), so it is not listed, nor any name that names it; pefile
//   leaves them out too. Listing them would also let a table of zeros make
//   a list as long as the table.
// - A function with several names is listed once a name, in the order of
//   AddressOfNames (as pefile lists its symbols); one with none once, with
//   no name (exported by ordinal only).
// - With a Size of 0 no slot lies inside the directory, so none can be
//   told a forwarder: every function is listed by its RVA, as the loader
//   and pefile read it, and the fault is named (kSizeZero).
//
// Bounded: each table is read only as far as the file holds it in one run
// from its RVA (a NumberOfFunctions of 0xFFFFFFFF in a small file reads the
// few slots the file has), AddressOfFunctions up to kMostSlots slots and
// the names up to kMostNames; a name whose slot index is not below
// NumberOfFunctions is stepped around; a name or forwarder text is cut at
// kTextMost bytes, or where the file's run ends before its zero. The texts
// are read in the order of their file offsets and kept as runs of one
// pool, so that each byte of the file is searched and copied once however
// many texts overlap it: 65 535 forwarders pointing one byte apart into
// bytes with no zero are 65 535 texts of kTextMost bytes, yet cost only the
// bytes they cover. Each fault is named once, as an anomaly code below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace peexport {

// The export directory's fields (IMAGE_EXPORT_DIRECTORY, 40 bytes, the same
// in both formats), in their order; the row's name is its JSON key.
inline constexpr pelayout::Field kDirectoryFields[] = {
    pelayout::Both("Characteristics", 0, 4), pelayout::Both("TimeDateStamp", 4, 4),
    pelayout::Both("MajorVersion", 8, 2),    pelayout::Both("MinorVersion", 10, 2),
    pelayout::Both("Name", 12, 4), // the RVA of the DLL name
    pelayout::Both("Base", 16, 4),           pelayout::Both("NumberOfFunctions", 20, 4),
    pelayout::Both("NumberOfNames", 24, 4),  pelayout::Both("AddressOfFunctions", 28, 4),
    pelayout::Both("AddressOfNames", 32, 4), pelayout::Both("AddressOfNameOrdinals", 36, 4),
};
inline constexpr std::size_t kFieldCount = std::size(kDirectoryFields);
inline constexpr std::size_t kDirectoryBytes = 40;

// The rows' indices.
enum FieldIndex : std::size_t {
    kCharacteristics,
    kTimeDateStamp,
    kMajorVersion,
    kMinorVersion,
    kName,
    kBase,
    kNumberOfFunctions,
    kNumberOfNames,
    kAddressOfFunctions,
    kAddressOfNames,
    kAddressOfNameOrdinals,
};

// The longest name or forwarder text kept, as for the import table's names
// (kMaxImportNameLength); longer ones are cut there.
inline constexpr std::size_t kTextMost = 4096;

// The most slots of AddressOfFunctions read: indices 0 to 0xFFFF, all that
// can be reached (a name's slot is a 16-bit index of
// AddressOfNameOrdinals, and the loader's ordinals are 16 bits).
inline constexpr std::uint32_t kMostSlots = 0x10000;
// The most names read: the program's bound, each slot twice over (no
// linker writes more than one name a slot but for a few aliases).
inline constexpr std::uint32_t kMostNames = 2 * kMostSlots;

// Anomaly codes.
// The data directory entry points at an export directory whose 40 bytes
// the file does not hold: no exports are read.
inline constexpr std::string_view kDirectoryOutside = "exportDirectoryOutside";
// The entry's Size is 0: no function can be told a forwarder.
inline constexpr std::string_view kSizeZero = "exportSizeZero";
// The file holds fewer than NumberOfFunctions (at most kMostSlots) slots of
// AddressOfFunctions (none, where it points outside): the slots past are
// not read.
inline constexpr std::string_view kFunctionsOutside = "exportFunctionsOutside";
// NumberOfFunctions passes kMostSlots: the slots past are not read.
inline constexpr std::string_view kFunctionsPastOrdinals = "exportFunctionsPastOrdinals";
// The file holds fewer than NumberOfNames (at most kMostNames) entries of
// AddressOfNames or of AddressOfNameOrdinals: the names past are not read.
inline constexpr std::string_view kNamesOutside = "exportNamesOutside";
// NumberOfNames passes kMostNames: the names past are not read.
inline constexpr std::string_view kNamesPastBound = "exportNamesPastBound";
// A name's slot index is not below NumberOfFunctions: the name is stepped
// around.
inline constexpr std::string_view kNameOrdinalOutside = "exportNameOrdinalOutside";
// A name's RVA is not in the file: the function is listed with an empty
// name.
inline constexpr std::string_view kNameOutside = "exportNameOutside";
// A name runs past kTextMost bytes, or to the end of the file's run, with
// no zero: it is cut there.
inline constexpr std::string_view kNameCut = "exportNameCut";
// A forwarder's RVA lies in the directory but not in the file: the
// function is listed with an empty forwarder.
inline constexpr std::string_view kForwarderOutside = "exportForwarderOutside";
// A forwarder text is cut, as a name is.
inline constexpr std::string_view kForwarderCut = "exportForwarderCut";
// The DLL name's RVA is not in the file: the DLL name is absent.
inline constexpr std::string_view kDllNameOutside = "exportDllNameOutside";
// The DLL name is cut, as a name is.
inline constexpr std::string_view kDllNameCut = "exportDllNameCut";

// A text of the pool (Exports::texts).
struct TextRef {
    std::size_t at = 0;
    std::size_t size = 0;
};

struct ExportedFunction {
    std::uint32_t index = 0;   // the slot of AddressOfFunctions
    std::uint64_t ordinal = 0; // Base + index (past 32 bits where Base is that high)
    std::uint32_t rva = 0;     // the slot's value
    // Absent for an export by ordinal only; empty where the name's RVA is
    // not in the file.
    std::optional<TextRef> name;
    // Present where rva lies in the directory; empty where the file does
    // not hold it.
    std::optional<TextRef> forwarder;
};

struct Exports {
    // The data directory entry.
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    // The directory's values, by kDirectoryFields.
    std::array<std::uint64_t, kFieldCount> fields{};
    // The DLL name at Name; absent for a Name of 0 or outside the file.
    std::optional<TextRef> dllName;
    // By slot index, then by the order of AddressOfNames: one a name.
    std::vector<ExportedFunction> functions;
    // The bytes of every text, each byte of the file at most once.
    std::string texts;

    std::uint64_t Field(FieldIndex n) const { return fields[n]; }
    std::string_view Text(const TextRef& ref) const {
        return std::string_view(texts).substr(ref.at, ref.size);
    }
};

struct ReadResult {
    std::optional<Exports> exports; // absent where the image has none
    peimage::Anomalies anomalies;
};

// The image's export directory: absent where entry 0 is not present or
// its RVA is 0, or (kDirectoryOutside) where the file does not hold it.
ReadResult ReadExports(const peimage::Image& image);

} // namespace peexport
