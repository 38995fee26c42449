#include "pe/Parts.h"

namespace peparts {

namespace {

void Gather(peimage::Anomalies& all, const std::vector<std::string>& found) {
    for (const std::string& code : found) {
        peimage::Note(all, code);
    }
}

void ReadOverlay(const peimage::Image& image, Parts& parts) {
    const std::optional<peoverlay::SectionTable> table = peoverlay::SectionTableOf(image.Info());
    if (!table) {
        return;
    }
    parts.overlay = peoverlay::FindOverlay(table->sections, image.FileSize());
    Gather(parts.anomalies, table->anomalies);
}

} // namespace

Parts ReadParts(const peimage::Image& image, const TDLLTable& imports) {
    (void)imports;
    Parts parts;
    // ---- the data directories ----

    // ---- exports ----

    // ---- delay-load and bound imports ----

    // ---- base relocations ----

    // ---- TLS ----

    // ---- debug directory ----

    // ---- load configuration ----

    // ---- resources, version information, manifest ----
    parts.resources = peresource::ReadResources(image, parts.anomalies);
    if (parts.resources) {
        parts.versionInfo = peversion::ReadVersionInfo(image, *parts.resources, parts.anomalies);
        parts.manifest = pemanifest::ReadManifest(image, *parts.resources, parts.anomalies);
    }

    // ---- signature ----

    // ---- .NET ----

    // ---- rich header, imphash ----

    // ---- overlay ----
    ReadOverlay(image, parts);
    return parts;
}

} // namespace peparts
