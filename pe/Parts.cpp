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
    parts.headers = peheader::ReadHeaders(image, parts.anomalies);
    parts.dataDirectories = pedirectory::ReadDataDirectories(image, parts.anomalies);

    // ---- exports ----
    {
        peexport::ReadResult read = peexport::ReadExports(image);
        parts.exports = std::move(read.exports);
        Gather(parts.anomalies, read.anomalies);
    }

    // ---- delay-load and bound imports ----
    {
        pedelay::DelayImports delay = pedelay::ReadDelayImports(image);
        parts.delayImports = std::move(delay.dlls);
        Gather(parts.anomalies, delay.anomalies);
        pebound::BoundImports bound = pebound::ReadBoundImports(image);
        parts.boundImports = std::move(bound.modules);
        Gather(parts.anomalies, bound.anomalies);
    }

    // ---- base relocations ----
    parts.relocations = pereloc::ReadRelocations(image, parts.anomalies);

    // ---- TLS ----
    parts.tls = petls::ReadTls(image, parts.anomalies);

    // ---- debug directory ----
    parts.debug = pedebug::ReadDebug(image, parts.anomalies);

    // ---- load configuration ----
    parts.loadConfig = peloadconfig::ReadLoadConfig(image, parts.anomalies);

    // ---- resources, version information, manifest ----
    parts.resources = peresource::ReadResources(image, parts.anomalies);
    if (parts.resources) {
        parts.versionInfo = peversion::ReadVersionInfo(image, *parts.resources, parts.anomalies);
        parts.manifest = pemanifest::ReadManifest(image, *parts.resources, parts.anomalies);
    }

    // ---- signature ----

    // ---- .NET ----
    {
        peclr::ClrRead clr = peclr::ReadClr(image);
        parts.clr = std::move(clr.clr);
        Gather(parts.anomalies, clr.anomalies);
    }

    // ---- rich header, imphash ----

    // ---- overlay ----
    ReadOverlay(image, parts);
    return parts;
}

} // namespace peparts
