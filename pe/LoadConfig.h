// The load configuration (data directory entry 10):
// IMAGE_LOAD_CONFIG_DIRECTORY32 or 64, a structure that has grown with
// each Windows release and tells its own length in its first field, Size.
// Of the fields below only those that lie whole within Size, within the
// directory entry's Size and within the bytes the file holds are read; the
// others are absent, as the loader takes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace peloadconfig {

// The fields, from the structure's start; VAs and sizes are 8 bytes in
// PE32+, which also puts ProcessAffinityMask before ProcessHeapFlags.
inline constexpr pelayout::Field kLoadConfigFields[] = {
    pelayout::Both("Size", 0, 4),
    pelayout::Both("TimeDateStamp", 4, 4),
    pelayout::Both("MajorVersion", 8, 2),
    pelayout::Both("MinorVersion", 10, 2),
    pelayout::Both("GlobalFlagsClear", 12, 4),
    pelayout::Both("GlobalFlagsSet", 16, 4),
    pelayout::Both("CriticalSectionDefaultTimeout", 20, 4),
    {"DeCommitFreeBlockThreshold", {24, 4}, {24, 8}},
    {"DeCommitTotalFreeThreshold", {28, 4}, {32, 8}},
    {"LockPrefixTable", {32, 4}, {40, 8}},
    {"MaximumAllocationSize", {36, 4}, {48, 8}},
    {"VirtualMemoryThreshold", {40, 4}, {56, 8}},
    {"ProcessHeapFlags", {44, 4}, {72, 4}},
    {"ProcessAffinityMask", {48, 4}, {64, 8}},
    {"CSDVersion", {52, 2}, {76, 2}},
    {"DependentLoadFlags", {54, 2}, {78, 2}},
    {"EditList", {56, 4}, {80, 8}},
    {"SecurityCookie", {60, 4}, {88, 8}},
    {"SEHandlerTable", {64, 4}, {96, 8}},
    {"SEHandlerCount", {68, 4}, {104, 8}},
    {"GuardCFCheckFunctionPointer", {72, 4}, {112, 8}},
    {"GuardCFDispatchFunctionPointer", {76, 4}, {120, 8}},
    {"GuardCFFunctionTable", {80, 4}, {128, 8}},
    {"GuardCFFunctionCount", {84, 4}, {136, 8}},
    {"GuardFlags", {88, 4}, {144, 4}},
    // IMAGE_LOAD_CONFIG_CODE_INTEGRITY
    {"CodeIntegrityFlags", {92, 2}, {148, 2}},
    {"CodeIntegrityCatalog", {94, 2}, {150, 2}},
    {"CodeIntegrityCatalogOffset", {96, 4}, {152, 4}},
    {"CodeIntegrityReserved", {100, 4}, {156, 4}},
    {"GuardAddressTakenIatEntryTable", {104, 4}, {160, 8}},
    {"GuardAddressTakenIatEntryCount", {108, 4}, {168, 8}},
    {"GuardLongJumpTargetTable", {112, 4}, {176, 8}},
    {"GuardLongJumpTargetCount", {116, 4}, {184, 8}},
    {"DynamicValueRelocTable", {120, 4}, {192, 8}},
    {"CHPEMetadataPointer", {124, 4}, {200, 8}},
    {"GuardRFFailureRoutine", {128, 4}, {208, 8}},
    {"GuardRFFailureRoutineFunctionPointer", {132, 4}, {216, 8}},
    {"DynamicValueRelocTableOffset", {136, 4}, {224, 4}},
    {"DynamicValueRelocTableSection", {140, 2}, {228, 2}},
    {"Reserved2", {142, 2}, {230, 2}},
    {"GuardRFVerifyStackPointerFunctionPointer", {144, 4}, {232, 8}},
    {"HotPatchTableOffset", {148, 4}, {240, 4}},
    {"Reserved3", {152, 4}, {244, 4}},
    {"EnclaveConfigurationPointer", {156, 4}, {248, 8}},
    {"VolatileMetadataPointer", {160, 4}, {256, 8}},
    {"GuardEHContinuationTable", {164, 4}, {264, 8}},
    {"GuardEHContinuationCount", {168, 4}, {272, 8}},
    {"GuardXFGCheckFunctionPointer", {172, 4}, {280, 8}},
    {"GuardXFGDispatchFunctionPointer", {176, 4}, {288, 8}},
    {"GuardXFGTableDispatchFunctionPointer", {180, 4}, {296, 8}},
    {"CastGuardOsDeterminedFailureMode", {184, 4}, {304, 8}},
    {"GuardMemcpyFunctionPointer", {188, 4}, {312, 8}},
};
inline constexpr std::size_t kLoadConfigFieldCount = std::size(kLoadConfigFields);
inline constexpr std::size_t kSizeField = 0;

// The index of the named field in kLoadConfigFields (kLoadConfigFieldCount
// for none).
constexpr std::size_t FieldIndex(std::string_view name) {
    for (std::size_t i = 0; i < kLoadConfigFieldCount; ++i) {
        if (kLoadConfigFields[i].name == name) {
            return i;
        }
    }
    return kLoadConfigFieldCount;
}

// Anomaly codes.
// The file holds no Size at the directory's RVA: nothing is read.
inline constexpr std::string_view kLoadConfigUnreadable = "loadConfigUnreadable";
// Size is larger than the directory entry's Size; the fields past the
// entry's Size are not read.
inline constexpr std::string_view kLoadConfigPastDirectory = "loadConfigPastDirectory";
// Size (within the entry's Size) runs past the bytes the file holds from
// the RVA; the fields past them are not read.
inline constexpr std::string_view kLoadConfigCut = "loadConfigCut";

struct LoadConfig {
    // Each field of kLoadConfigFields, in its order; absent where it is
    // not read. Size is always there.
    std::array<std::optional<std::uint64_t>, kLoadConfigFieldCount> fields{};

    std::uint32_t Size() const {
        return static_cast<std::uint32_t>(fields[kSizeField].value_or(0));
    }
    std::optional<std::uint64_t> Field(std::string_view name) const {
        const std::size_t i = FieldIndex(name);
        return i < kLoadConfigFieldCount ? fields[i] : std::nullopt;
    }
};

// The load configuration of the image; absent where it has none (no entry
// 10, or its RVA 0) or the file holds not even its Size.
std::optional<LoadConfig> ReadLoadConfig(const peimage::Image& image,
                                         peimage::Anomalies& anomalies);

} // namespace peloadconfig
