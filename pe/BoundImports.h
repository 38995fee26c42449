// The bound import directory (data directory entry 11): what a binder
// recorded of the DLLs it bound the image's imports against, for the
// loader to check that each is still the one bound to. A list of 8-byte
// IMAGE_BOUND_IMPORT_DESCRIPTORs ended by an all-zero one, each followed
// by its NumberOfModuleForwarderRefs 8-byte IMAGE_BOUND_FORWARDER_REFs (the
// DLLs its exports forward to); every name lies at its OffsetModuleName
// from the start of the directory. The directory usually lies in the
// headers, after the section table, where the image maps an RVA to the
// same file offset.
//
// Everything is read through the image (pe/Image.h), within the run of
// bytes the file holds from the directory's start: a list without its
// terminator, or a count of forwarder refs past those bytes, stops there.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace pebound {

// Both structures are 8 bytes.
inline constexpr std::int64_t kEntrySize = 8;

// An IMAGE_BOUND_IMPORT_DESCRIPTOR or an IMAGE_BOUND_FORWARDER_REF, each
// field as stored.
struct Fields {
    std::uint32_t TimeDateStamp = 0;
    std::uint32_t OffsetModuleName = 0;
    // NumberOfModuleForwarderRefs of a descriptor, Reserved of a forwarder
    // ref.
    std::uint32_t Third = 0;
};

struct Row {
    pelayout::Field field;
    std::uint32_t Fields::*member;
};

inline constexpr Row kDescriptorRows[] = {
    {pelayout::Both("TimeDateStamp", 0, 4), &Fields::TimeDateStamp},
    {pelayout::Both("OffsetModuleName", 4, 2), &Fields::OffsetModuleName},
    {pelayout::Both("NumberOfModuleForwarderRefs", 6, 2), &Fields::Third},
};
inline constexpr Row kForwarderRefRows[] = {
    {pelayout::Both("TimeDateStamp", 0, 4), &Fields::TimeDateStamp},
    {pelayout::Both("OffsetModuleName", 4, 2), &Fields::OffsetModuleName},
    {pelayout::Both("Reserved", 6, 2), &Fields::Third},
};

struct Module {
    Fields fields;
    // The name at OffsetModuleName, a view of the file's bytes (valid as
    // long as the view's memory is); empty where the file holds none.
    std::string_view name;
};

struct BoundImport {
    Module module;
    // Its forwarder refs that the file holds.
    std::vector<Module> forwarders;
};

struct BoundImports {
    std::vector<BoundImport> modules;
    peimage::Anomalies anomalies;
};

// Anomaly codes.
// The directory's RVA lies where the file holds no byte.
inline constexpr std::string_view kBoundImportOutside = "boundImportOutside";
// The descriptors run to the end of what the file holds without an
// all-zero one.
inline constexpr std::string_view kBoundImportUnterminated = "boundImportUnterminated";
// A descriptor counts forwarder refs past the end of what the file holds.
inline constexpr std::string_view kBoundForwarderRefsCut = "boundForwarderRefsCut";
// A name's offset lies where the file holds no byte.
inline constexpr std::string_view kBoundNameOutside = "boundNameOutside";

// The names are this long at most (a DLL's file name); longer ones are cut.
inline constexpr std::size_t kMaxBoundNameLength = 256;

// The bound imports of the image: none where it has no such directory
// (entry 11 absent or of RVA 0).
BoundImports ReadBoundImports(const peimage::Image& image);

} // namespace pebound
