// The .NET (CLR) header (data directory entry 14, COM_DESCRIPTOR) and the
// root of the metadata it points to: the runtime version the image wants,
// its flags and entry point token, the metadata's version string (e.g.
// "v4.0.30319") and its streams (#~, #Strings, #US, #GUID, #Blob).
//
// The metadata root (ECMA-335, II.24.2.1): the signature "BSJB", a major
// and minor version, a reserved dword, the Length of the version string
// (its bytes, NUL-padded to a multiple of 4), the string, a 2-byte Flags
// and a 2-byte count of Streams, then each stream header: its Offset (from
// the root) and Size, and its NUL-terminated name padded to 4 bytes, 32
// bytes at most.
//
// Everything is read through the image (pe/Image.h): the header within the
// run of bytes the file holds from its RVA, the metadata within its stated
// Size and that run, so that a version Length or a stream count past them
// stops there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace peclr {

// IMAGE_COR20_HEADER: the same in both formats. The rows are the JSON
// object's keys, in its order.
inline constexpr pelayout::Field kHeaderFields[] = {
    pelayout::Both("cb", 0, 4),
    pelayout::Both("MajorRuntimeVersion", 4, 2),
    pelayout::Both("MinorRuntimeVersion", 6, 2),
    pelayout::Both("MetaDataRVA", 8, 4),
    pelayout::Both("MetaDataSize", 12, 4),
    pelayout::Both("Flags", 16, 4),
    pelayout::Both("EntryPointToken", 20, 4), // or, with flag NATIVE_ENTRYPOINT, an RVA
    pelayout::Both("ResourcesRVA", 24, 4),
    pelayout::Both("ResourcesSize", 28, 4),
    pelayout::Both("StrongNameSignatureRVA", 32, 4),
    pelayout::Both("StrongNameSignatureSize", 36, 4),
    pelayout::Both("CodeManagerTableRVA", 40, 4),
    pelayout::Both("CodeManagerTableSize", 44, 4),
    pelayout::Both("VTableFixupsRVA", 48, 4),
    pelayout::Both("VTableFixupsSize", 52, 4),
    pelayout::Both("ExportAddressTableJumpsRVA", 56, 4),
    pelayout::Both("ExportAddressTableJumpsSize", 60, 4),
    pelayout::Both("ManagedNativeHeaderRVA", 64, 4),
    pelayout::Both("ManagedNativeHeaderSize", 68, 4),
};
inline constexpr std::size_t kHeaderFieldCount = std::size(kHeaderFields);
inline constexpr std::int64_t kHeaderSize = 72;

// The header's fields by their row in kHeaderFields.
enum HeaderField : std::size_t {
    kCb = 0,
    kMajorRuntimeVersion = 1,
    kMinorRuntimeVersion = 2,
    kMetaDataRva = 3,
    kMetaDataSize = 4,
    kFlags = 5,
    kEntryPointToken = 6,
};

// The metadata root before its version string, from the root's start.
inline constexpr pelayout::Field kRootFields[] = {
    pelayout::Both("Signature", 0, 4),    pelayout::Both("MajorVersion", 4, 2),
    pelayout::Both("MinorVersion", 6, 2), pelayout::Both("Reserved", 8, 4),
    pelayout::Both("Length", 12, 4),
};
inline constexpr std::int64_t kVersionStart = 16;
// After the version string, from its end.
inline constexpr pelayout::Field kRootTailFields[] = {
    pelayout::Both("Flags", 0, 2),
    pelayout::Both("Streams", 2, 2),
};
inline constexpr std::int64_t kRootTailSize = 4;
// A stream header before its name.
inline constexpr pelayout::Field kStreamFields[] = {
    pelayout::Both("Offset", 0, 4),
    pelayout::Both("Size", 4, 4),
};
inline constexpr std::int64_t kStreamNameStart = 8;
inline constexpr std::size_t kMaxStreamName = 32;               // with its NUL
inline constexpr std::uint32_t kMetadataSignature = 0x424A5342; // "BSJB"

struct Stream {
    std::uint32_t offset = 0; // from the metadata root
    std::uint32_t size = 0;
    std::string_view name; // a view of the file's bytes
};

struct Metadata {
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    // The version string up to its first NUL within Length; a view of the
    // file's bytes.
    std::string_view version;
    std::uint16_t flags = 0;
    std::uint16_t streamCount = 0; // as stored
    std::vector<Stream> streams;   // those the metadata holds whole
};

struct Clr {
    // Each field of kHeaderFields; absent where the file does not hold it
    // (a header the end of its run cuts).
    std::optional<std::uint32_t> fields[kHeaderFieldCount];
    // Absent where the metadata root cannot be read (outside the file, no
    // "BSJB" signature, a version Length past the metadata).
    std::optional<Metadata> metadata;

    std::optional<std::uint32_t> Field(HeaderField f) const { return fields[f]; }
};

struct ClrRead {
    std::optional<Clr> clr; // none: no COM_DESCRIPTOR directory, or it lies outside the file
    peimage::Anomalies anomalies;
};

// Anomaly codes.
// The CLR header's RVA lies where the file holds no byte.
inline constexpr std::string_view kClrHeaderOutside = "clrHeaderOutside";
// The file holds fewer than the header's 72 bytes from its RVA on.
inline constexpr std::string_view kClrHeaderCut = "clrHeaderCut";
// The metadata's RVA lies where the file holds no byte.
inline constexpr std::string_view kClrMetadataOutside = "clrMetadataOutside";
// The file holds fewer than MetaDataSize bytes from its RVA on (the
// metadata is read as far as it holds).
inline constexpr std::string_view kClrMetadataCut = "clrMetadataCut";
// The metadata does not start with "BSJB".
inline constexpr std::string_view kClrMetadataSignature = "clrMetadataSignature";
// The version string's Length passes the end of the metadata.
inline constexpr std::string_view kClrVersionOutside = "clrVersionOutside";
// The stream headers the count names pass the end of the metadata (or a
// name has no NUL within 32 bytes): the rest is left out.
inline constexpr std::string_view kClrStreamsCut = "clrStreamsCut";
// A stream's Offset and Size pass the end of the metadata.
inline constexpr std::string_view kClrStreamOutside = "clrStreamOutside";

// The CLR header and metadata root of the image.
ClrRead ReadClr(const peimage::Image& image);

} // namespace peclr
