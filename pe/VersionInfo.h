// The version information of an image: its first RT_VERSION resource, a
// VS_VERSIONINFO block. Every block of it (VS_VERSIONINFO, StringFileInfo,
// StringTable, String, VarFileInfo, Var) is a header of three WORDs
// (wLength, the block's bytes with its children; wValueLength; wType, 1
// for text), a NUL-terminated UTF-16 key, its value and its children, the
// key, the value and each child starting at a 32-bit boundary of the
// image. The value of VS_VERSIONINFO is the VS_FIXEDFILEINFO; a
// StringTable's key is the language and code page in 8 hex digits, its
// children the String blocks (key and text value); a Var "Translation"
// holds pairs of WORDs, language and code page.
//
// Every length is checked against the block that holds it, and the root's
// against the resource's bytes: one that lies is clipped to what holds
// (or, where it cannot be stepped over, 0 or shorter than a header, the
// blocks after it in its parent are left out), and named.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"
#include "pe/Resources.h"

namespace peversion {

using pelayout::Both;

// The header of every block.
inline constexpr pelayout::Field kBlockFields[] = {
    Both("Length", 0, 2),
    Both("ValueLength", 2, 2),
    Both("Type", 4, 2),
};
enum BlockField : int { kLength = 0, kValueLength = 1, kType = 2 };
inline constexpr std::uint32_t kBlockHeaderSize = 6;

// VS_FIXEDFILEINFO.
inline constexpr pelayout::Field kFixedFields[] = {
    Both("Signature", 0, 4),      Both("StrucVersion", 4, 4),      Both("FileVersionMS", 8, 4),
    Both("FileVersionLS", 12, 4), Both("ProductVersionMS", 16, 4), Both("ProductVersionLS", 20, 4),
    Both("FileFlagsMask", 24, 4), Both("FileFlags", 28, 4),        Both("FileOS", 32, 4),
    Both("FileType", 36, 4),      Both("FileSubtype", 40, 4),      Both("FileDateMS", 44, 4),
    Both("FileDateLS", 48, 4),
};
enum FixedField : int {
    kSignature = 0,
    kFileVersionMS = 2,
    kFileVersionLS = 3,
    kProductVersionMS = 4,
    kProductVersionLS = 5,
    kFileFlagsMask = 6,
    kFileFlags = 7,
    kFileOS = 8,
    kFileType = 9,
    kFileSubtype = 10,
};
inline constexpr std::uint32_t kFixedSize = 52;
inline constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;

// Anomaly codes:
// the resource's data is not all in the file: the bytes held read.
inline constexpr std::string_view kVersionDataCut = "versionDataCut";
// the file holds no byte of the resource: nothing read.
inline constexpr std::string_view kVersionDataOutside = "versionDataOutside";
// a block's wLength runs past its parent (the root's past the resource):
// clipped to it.
inline constexpr std::string_view kVersionLengthPastEnd = "versionLengthPastEnd";
// a block's wLength is 0: it and the blocks after it in its parent left
// out (the root's: the resource's size taken).
inline constexpr std::string_view kVersionLengthZero = "versionLengthZero";
// a block's wLength (or the bytes left in its parent) is shorter than a
// block's header: it and the blocks after it in its parent left out.
inline constexpr std::string_view kVersionLengthShort = "versionLengthShort";
// a key has no NUL within its block: the units there taken, no value.
inline constexpr std::string_view kVersionKeyCut = "versionKeyCut";
// a value's wValueLength runs past its block: clipped to it.
inline constexpr std::string_view kVersionValuePastEnd = "versionValuePastEnd";
// the root's key is not "VS_VERSION_INFO" (read all the same).
inline constexpr std::string_view kVersionBadKey = "versionBadKey";
// the fixed file information is shorter than VS_FIXEDFILEINFO: none.
inline constexpr std::string_view kVersionFixedCut = "versionFixedCut";
// the fixed file information's signature is not 0xFEEF04BD: none.
inline constexpr std::string_view kVersionFixedSignature = "versionFixedSignature";
// a StringTable's key is not 8 hex digits: no language and code page.
inline constexpr std::string_view kVersionTableKey = "versionTableKey";
// a child of the root is neither StringFileInfo nor VarFileInfo: skipped.
inline constexpr std::string_view kVersionUnknownBlock = "versionUnknownBlock";
// a key or value has a surrogate without its partner: given as U+FFFD.
inline constexpr std::string_view kVersionTextNotUtf16 = "versionTextNotUtf16";

struct Fixed {
    std::array<std::uint32_t, std::size(kFixedFields)> values{}; // by row

    std::uint32_t operator[](FixedField f) const { return values[static_cast<std::size_t>(f)]; }
    // "a.b.c.d" of an MS and LS pair.
    std::string FileVersion() const;
    std::string ProductVersion() const;
};

struct String {
    std::string key;
    std::string value;
};

struct Table {
    std::string key;
    std::optional<std::uint16_t> language;
    std::optional<std::uint16_t> codePage;
    std::vector<String> strings; // in the file's order, repeated keys and all
};

struct VersionInfo {
    std::optional<Fixed> fixed;
    std::vector<Table> tables; // of every StringFileInfo, in order
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations; // language, code page
};

// The bytes of a VS_VERSIONINFO block at the RVA (for the alignment).
VersionInfo ParseVersionInfo(std::span<const std::uint8_t> data, std::uint32_t rva,
                             peimage::Anomalies& anomalies);

// The first RT_VERSION resource's version information; absent when there
// is none, or the file holds none of its bytes.
std::optional<VersionInfo> ReadVersionInfo(const peimage::Image& image,
                                           const peresource::Resources& resources,
                                           peimage::Anomalies& anomalies);

// "a.b.c.d" of the two dwords.
std::string DottedVersion(std::uint32_t ms, std::uint32_t ls);

} // namespace peversion
