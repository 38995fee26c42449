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

#include "pe/BoundImports.h"
#include "pe/Clr.h"
#include "pe/DataDirectories.h"
#include "pe/Debug.h"
#include "pe/DelayImports.h"
#include "pe/Exports.h"
#include "pe/Headers.h"
#include "pe/Image.h"
#include "pe/LoadConfig.h"
#include "pe/Manifest.h"
#include "pe/Overlay.h"
#include "pe/Relocations.h"
#include "pe/Resources.h"
#include "pe/Tls.h"
#include "pe/Utiles.h"
#include "pe/VersionInfo.h"

namespace peparts {

struct Parts {
    // ---- the data directories ----
    // Every header field as the file holds it, the DOS header, their
    // decoded values and the sections' long names; the data directory's
    // entries.
    peheader::Headers headers;
    std::vector<pedirectory::Entry> dataDirectories;

    // ---- exports ----
    std::optional<peexport::Exports> exports;

    // ---- delay-load and bound imports ----
    // The names are views of the file's bytes: valid as long as the view's
    // memory is.
    std::vector<pedelay::Dll> delayImports;
    std::vector<pebound::BoundImport> boundImports;

    // ---- base relocations ----
    std::optional<pereloc::Relocations> relocations;

    // ---- TLS ----
    std::optional<petls::Tls> tls;

    // ---- debug directory ----
    std::optional<pedebug::DebugDirectory> debug;

    // ---- load configuration ----
    std::optional<peloadconfig::LoadConfig> loadConfig;

    // ---- resources, version information, manifest ----
    std::optional<peresource::Resources> resources;
    std::optional<peversion::VersionInfo> versionInfo; // the first RT_VERSION resource's
    std::optional<pemanifest::Manifest> manifest;      // the first RT_MANIFEST resource's

    // ---- signature ----

    // ---- .NET ----
    // None without a COM_DESCRIPTOR directory (or with one outside the
    // file); its names are views of the file's bytes.
    std::optional<peclr::Clr> clr;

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
