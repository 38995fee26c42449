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

#include "pe/Debug.h"
#include "pe/Image.h"
#include "pe/LoadConfig.h"
#include "pe/Overlay.h"
#include "pe/Relocations.h"
#include "pe/Tls.h"
#include "pe/Utiles.h"

namespace peparts {

struct Parts {
    // ---- the data directories ----

    // ---- exports ----

    // ---- delay-load and bound imports ----

    // ---- base relocations ----
    std::optional<pereloc::Relocations> relocations;

    // ---- TLS ----
    std::optional<petls::Tls> tls;

    // ---- debug directory ----
    std::optional<pedebug::DebugDirectory> debug;

    // ---- load configuration ----
    std::optional<peloadconfig::LoadConfig> loadConfig;

    // ---- resources, version information, manifest ----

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
