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
    parts.relocations = pereloc::ReadRelocations(image, parts.anomalies);

    // ---- TLS ----
    parts.tls = petls::ReadTls(image, parts.anomalies);

    // ---- debug directory ----
    parts.debug = pedebug::ReadDebug(image, parts.anomalies);

    // ---- load configuration ----
    parts.loadConfig = peloadconfig::ReadLoadConfig(image, parts.anomalies);

    // ---- resources, version information, manifest ----

    // ---- signature ----

    // ---- .NET ----

    // ---- rich header, imphash ----

    // ---- overlay ----
    ReadOverlay(image, parts);
    return parts;
}

} // namespace peparts
