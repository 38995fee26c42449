// Everything the readers of the PE layer tell of a loaded file beyond its
// headers, sections and imports, read once and held as plain values: one
// member a structure of the format, in the order the JSON line gives them.
// The report tool's JSON and the window's structure view read the same
// values.
//
// Each reader reads through the image (pe/Image.h) and names what it met
// and stepped around as anomaly codes; ReadParts gathers them all, each
// once, in `anomalies`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pe/Image.h"
#include "pe/Manifest.h"
#include "pe/Overlay.h"
#include "pe/Resources.h"
#include "pe/Utiles.h"
#include "pe/VersionInfo.h"

namespace peparts {

struct Parts {
    // ---- the data directories ----

    // ---- exports ----

    // ---- delay-load and bound imports ----

    // ---- base relocations ----

    // ---- TLS ----

    // ---- debug directory ----

    // ---- load configuration ----

    // ---- resources, version information, manifest ----
    std::optional<peresource::Resources> resources;
    std::optional<peversion::VersionInfo> versionInfo; // the first RT_VERSION resource's
    std::optional<pemanifest::Manifest> manifest;      // the first RT_MANIFEST resource's

    // ---- signature ----

    // ---- .NET ----

    // ---- rich header, imphash ----

    // ---- overlay ----
    std::optional<peoverlay::Overlay> overlay;

    // Every reader's anomaly codes, each once, in the order met.
    peimage::Anomalies anomalies;
};

// Reads every structure of the loaded image; imports is the import table
// the import reader read from the same file.
Parts ReadParts(const peimage::Image& image, const TDLLTable& imports);

} // namespace peparts
