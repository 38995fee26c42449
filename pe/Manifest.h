// The application manifest: the first RT_MANIFEST resource, an XML text,
// and the execution level its requestedExecutionLevel element asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pe/Image.h"
#include "pe/Resources.h"

namespace pemanifest {

// The most bytes of a manifest read: manifests are a few KiB; a resource
// that claims more is read this far.
inline constexpr std::size_t kMostBytes = std::size_t{1} << 20;

// Anomaly codes:
// the manifest is longer than kMostBytes: its first kMostBytes kept.
inline constexpr std::string_view kManifestCut = "manifestCut";
// the resource's data is not all in the file: the bytes held read (none:
// no manifest).
inline constexpr std::string_view kManifestDataCut = "manifestDataCut";

struct Manifest {
    std::string text;                          // UTF-8, without a BOM
    std::optional<std::string> executionLevel; // requestedExecutionLevel's level
};

// The manifest's bytes as text: a UTF-8 BOM dropped; a UTF-16LE one
// (FF FE) dropped and the rest made UTF-8. Other bytes are kept as they
// are.
std::string ManifestText(std::span<const std::uint8_t> bytes);

// The level attribute's value of the first requestedExecutionLevel
// element (with or without a namespace prefix); absent where there is none
// or it has no level.
std::optional<std::string> ExecutionLevel(std::string_view text);

// The first RT_MANIFEST resource's manifest; absent when there is none or
// the file holds none of its bytes.
std::optional<Manifest> ReadManifest(const peimage::Image& image,
                                     const peresource::Resources& resources,
                                     peimage::Anomalies& anomalies);

} // namespace pemanifest
