#include "pe/HeaderNames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

namespace peheader {

namespace {

struct Named {
    std::uint16_t value;
    std::string_view name;
};

// pefile's machine_types (its later name where two share a value: it
// keeps the last, AXP64 for 0x284).
constexpr Named kMachines[] = {
    {0x0000, "UNKNOWN"},  {0x014C, "I386"},        {0x0162, "R3000"},       {0x0166, "R4000"},
    {0x0168, "R10000"},   {0x0169, "WCEMIPSV2"},   {0x0184, "ALPHA"},       {0x01A2, "SH3"},
    {0x01A3, "SH3DSP"},   {0x01A4, "SH3E"},        {0x01A6, "SH4"},         {0x01A8, "SH5"},
    {0x01C0, "ARM"},      {0x01C2, "THUMB"},       {0x01C4, "ARMNT"},       {0x01D3, "AM33"},
    {0x01F0, "POWERPC"},  {0x01F1, "POWERPCFP"},   {0x0200, "IA64"},        {0x0266, "MIPS16"},
    {0x0284, "AXP64"},    {0x0366, "MIPSFPU"},     {0x0466, "MIPSFPU16"},   {0x0520, "TRICORE"},
    {0x0CEF, "CEF"},      {0x0EBC, "EBC"},         {0x5032, "RISCV32"},     {0x5064, "RISCV64"},
    {0x5128, "RISCV128"}, {0x6232, "LOONGARCH32"}, {0x6264, "LOONGARCH64"}, {0x8664, "AMD64"},
    {0x9041, "M32R"},     {0xAA64, "ARM64"},       {0xC0EE, "CEE"},
};

// pefile's subsystem_types.
constexpr Named kSubsystems[] = {
    {0, "UNKNOWN"},
    {1, "NATIVE"},
    {2, "WINDOWS_GUI"},
    {3, "WINDOWS_CUI"},
    {5, "OS2_CUI"},
    {7, "POSIX_CUI"},
    {8, "NATIVE_WINDOWS"},
    {9, "WINDOWS_CE_GUI"},
    {10, "EFI_APPLICATION"},
    {11, "EFI_BOOT_SERVICE_DRIVER"},
    {12, "EFI_RUNTIME_DRIVER"},
    {13, "EFI_ROM"},
    {14, "XBOX"},
    {16, "WINDOWS_BOOT_APPLICATION"},
};

// pefile's image_characteristics, one a bit from bit 0.
constexpr std::string_view kCharacteristics[16] = {
    "RELOCS_STRIPPED",
    "EXECUTABLE_IMAGE",
    "LINE_NUMS_STRIPPED",
    "LOCAL_SYMS_STRIPPED",
    "AGGRESIVE_WS_TRIM",
    "LARGE_ADDRESS_AWARE",
    "16BIT_MACHINE",
    "BYTES_REVERSED_LO",
    "32BIT_MACHINE",
    "DEBUG_STRIPPED",
    "REMOVABLE_RUN_FROM_SWAP",
    "NET_RUN_FROM_SWAP",
    "SYSTEM",
    "DLL",
    "UP_SYSTEM_ONLY",
    "BYTES_REVERSED_HI",
};

// pefile's dll_characteristics; bit 4 has no name.
constexpr std::string_view kDllCharacteristics[16] = {
    "PROCESS_INIT",
    "PROCESS_TERM",
    "THREAD_INIT",
    "THREAD_TERM",
    {},
    "HIGH_ENTROPY_VA",
    "DYNAMIC_BASE",
    "FORCE_INTEGRITY",
    "NX_COMPAT",
    "NO_ISOLATION",
    "NO_SEH",
    "NO_BIND",
    "APPCONTAINER",
    "WDM_DRIVER",
    "GUARD_CF",
    "TERMINAL_SERVER_AWARE",
};

template <std::size_t N>
std::optional<std::string_view> NameOf(const Named (&table)[N], std::uint16_t value) {
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [value](const Named& n) { return n.value == value; });
    return it != std::end(table) ? std::optional(it->name) : std::nullopt;
}

std::vector<std::string> FlagNames(const std::string_view (&names)[16], std::uint16_t flags) {
    std::vector<std::string> out;
    for (int bit = 0; bit < 16; ++bit) {
        const unsigned value = 1u << bit;
        if ((flags & value) == 0) {
            continue;
        }
        if (!names[bit].empty()) {
            out.emplace_back(names[bit]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%04X", value);
            out.emplace_back(hex);
        }
    }
    return out;
}

} // namespace

std::optional<std::string_view> MachineName(std::uint16_t machine) {
    return NameOf(kMachines, machine);
}

std::optional<std::string_view> SubsystemName(std::uint16_t subsystem) {
    return NameOf(kSubsystems, subsystem);
}

std::vector<std::string> CharacteristicsNames(std::uint16_t characteristics) {
    return FlagNames(kCharacteristics, characteristics);
}

std::vector<std::string> DllCharacteristicsNames(std::uint16_t dllCharacteristics) {
    return FlagNames(kDllCharacteristics, dllCharacteristics);
}

std::string TimeDateStampText(std::uint32_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> clock{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

} // namespace peheader
