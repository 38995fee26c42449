// The TLS directory (data directory entry 9): IMAGE_TLS_DIRECTORY32 or 64,
// whose four addresses are VAs (4 bytes in PE32, 8 in PE32+), and the
// callbacks the loader runs before the entry point: the VAs of the array
// at AddressOfCallBacks, up to the first zero entry.
//
// The loader reads the directory whatever the entry's Size says, and so
// does this reader. The callback array is read as far as the file holds it
// in one run, and no further than kMostCallbacks entries: an array without
// its zero ends there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace petls {

inline constexpr pelayout::Field kTlsFields[] = {
    {"StartAddressOfRawData", {0, 4}, {0, 8}}, {"EndAddressOfRawData", {4, 4}, {8, 8}},
    {"AddressOfIndex", {8, 4}, {16, 8}},       {"AddressOfCallBacks", {12, 4}, {24, 8}},
    {"SizeOfZeroFill", {16, 4}, {32, 4}},      {"Characteristics", {20, 4}, {36, 4}},
};
enum TlsField : int {
    kStartAddressOfRawData = 0,
    kEndAddressOfRawData = 1,
    kAddressOfIndex = 2,
    kAddressOfCallBacks = 3,
    kSizeOfZeroFill = 4,
    kCharacteristics = 5,
};
inline constexpr std::size_t kTlsFieldCount = std::size(kTlsFields);

// The directory's size in the format.
constexpr std::uint32_t DirectorySize(pelayout::Format format) {
    return format == pelayout::Format::PE32Plus ? 40 : 24;
}

// The most callbacks read from one array: far more than any program has,
// few enough that a file of zero-free bytes costs little.
inline constexpr std::size_t kMostCallbacks = 4096;

// Anomaly codes.
// The file does not hold the whole directory at its RVA: no TLS is read.
inline constexpr std::string_view kTlsDirectoryCut = "tlsDirectoryCut";
// The entry's Size is smaller than the directory (which is read whole).
inline constexpr std::string_view kTlsDirectorySizeSmall = "tlsDirectorySizeSmall";
// AddressOfCallBacks is not 0 but the file holds no entry of the array.
inline constexpr std::string_view kTlsCallbacksUnreadable = "tlsCallbacksUnreadable";
// The file ends (or the section's raw data does) before the zero entry.
inline constexpr std::string_view kTlsCallbacksUnterminated = "tlsCallbacksUnterminated";
// kMostCallbacks entries were read and none was zero.
inline constexpr std::string_view kTlsCallbacksCapped = "tlsCallbacksCapped";
// A callback's VA is below the ImageBase or at or past SizeOfImage.
inline constexpr std::string_view kTlsCallbackOutsideImage = "tlsCallbackOutsideImage";

struct Callback {
    std::uint64_t va = 0;
    std::optional<std::uint32_t> rva;   // inside the image
    std::optional<std::size_t> section; // the section holding it
    std::optional<std::int64_t> offset; // where the file holds its byte

    friend bool operator==(const Callback&, const Callback&) = default;
};

struct Tls {
    // The directory's fields, in the order of kTlsFields.
    std::array<std::uint64_t, kTlsFieldCount> fields{};
    std::vector<Callback> callbacks;

    std::uint64_t Field(TlsField f) const { return fields[static_cast<std::size_t>(f)]; }
};

// The TLS directory of the image; absent where it has none (no entry 9,
// or its RVA 0) or the file does not hold it.
std::optional<Tls> ReadTls(const peimage::Image& image, peimage::Anomalies& anomalies);

} // namespace petls
