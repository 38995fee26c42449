// The header fields that are codes or flags, decoded: the names of the
// Machine and the Subsystem, the flags of Characteristics and of
// DllCharacteristics, and TimeDateStamp as a UTC time. The names are
// python3-pefile's without their prefix (IMAGE_FILE_MACHINE_AMD64 gives
// "AMD64", IMAGE_DLLCHARACTERISTICS_NX_COMPAT "NX_COMPAT", the reserved
// IMAGE_LIBRARY_PROCESS_INIT "PROCESS_INIT"), so that a script can match
// them with what pefile prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peheader {

// Absent for a code that has no name.
std::optional<std::string_view> MachineName(std::uint16_t machine);
std::optional<std::string_view> SubsystemName(std::uint16_t subsystem);

// The names of the bits set, lowest bit first; a bit that has no name is
// given as its value in four hex digits ("0x0010"), so that none is lost.
std::vector<std::string> CharacteristicsNames(std::uint16_t characteristics);
std::vector<std::string> DllCharacteristicsNames(std::uint16_t dllCharacteristics);

// Seconds since 1970-01-01 00:00:00 UTC as ISO 8601: "2024-01-15T22:38:56Z".
std::string TimeDateStampText(std::uint32_t seconds);

// The decoded fields of one file; absent where the file does not hold the
// field (or, for Machine and Subsystem, where its code has no name).
struct Decoded {
    std::optional<std::string_view> machine;
    std::optional<std::string_view> subsystem;
    std::optional<std::vector<std::string>> characteristics;
    std::optional<std::vector<std::string>> dllCharacteristics;
    std::optional<std::string> timeDateStamp;
};

} // namespace peheader
