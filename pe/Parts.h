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

#include "pe/Authenticode.h"
#include "pe/BoundImports.h"
#include "pe/Clr.h"
#include "pe/DataDirectories.h"
#include "pe/Debug.h"
#include "pe/DelayImports.h"
#include "pe/Exports.h"
#include "pe/Headers.h"
#include "pe/Image.h"
#include "pe/Imphash.h"
#include "pe/LoadConfig.h"
#include "pe/Manifest.h"
#include "pe/Overlay.h"
#include "pe/Relocations.h"
#include "pe/Resources.h"
#include "pe/RichHeader.h"
#include "pe/Tls.h"
#include "pe/Utiles.h"
#include "pe/VersionInfo.h"
#include "pe/WholeFile.h"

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
    // The certificate table (data directory entry 4) and the signatures in
    // it; none where the entry is absent or of size 0.
    std::optional<authenticode::Result> signature;
    // Whether the signatures' digests were worked out from the file (in
    // the pass over every byte, wholeFile, or by CheckSignatureDigests):
    // else fileDigest and digestMatches tell nothing.
    bool signatureDigestChecked = false;

    // ---- .NET ----
    // None without a COM_DESCRIPTOR directory (or with one outside the
    // file); its names are views of the file's bytes.
    std::optional<peclr::Clr> clr;

    // ---- rich header, imphash ----
    std::optional<perich::RichHeader> richHeader;
    peimphash::Imphash imphash;

    // ---- overlay ----
    std::optional<peoverlay::Overlay> overlay;
    // What the pass over every byte of the file gives (checksum, entropies,
    // hashes); none when no pass was asked for. Its sections are the
    // record's (info.Sections), in their order.
    std::optional<pewholefile::WholeFile> wholeFile;

    // Every reader's anomaly codes, each once, in the order met.
    peimage::Anomalies anomalies;
};

// Reads every structure of the loaded image; imports is the import table
// the import reader read from the same file. With wholeFile, the stream of
// the same file's bytes, every byte is read once more, in one pass, for
// what needs them all (Parts::wholeFile, the signatures' digests); without
// it nothing is read beyond the structures.
Parts ReadParts(const peimage::Image& image, const TDLLTable& imports,
                const pewholefile::ByteStream* wholeFile = nullptr);

// ---- signature ----
// Works out, for structures read without the pass over every byte, the file's
// Authenticode digest by each algorithm its signatures ask for, from
// stream (the same file's bytes, in pieces): the digests are fed the pass
// over every byte (PassOverFile below), so that wholeFile is filled by the
// same read. Each signature gets its fileDigest and digestMatches,
// signatureDigestChecked is set when the stream reached the file's end,
// and digestMismatch or fileReadFailed join the anomalies. False, the
// stream not read, when no signature asks for a digest this reader
// computes, or the pass was made already.
bool CheckSignatureDigests(const peimage::Image& image, const pewholefile::ByteStream& stream,
                           Parts& parts);

// ---- overlay ----
// The pass over every byte for structures read without it, from stream (the same
// file's bytes, in pieces): wholeFile, the signatures' digests where they
// were not checked yet, and the anomalies the pass names, as ReadParts with
// a stream makes them. False, the stream not read, when wholeFile is
// there already.
bool PassOverFile(const peimage::Image& image, const pewholefile::ByteStream& stream, Parts& parts);

// Anomaly code: the header's CheckSum is not 0 and not the checksum of the
// file's bytes.
inline constexpr std::string_view kCheckSumMismatch = "checkSumMismatch";

} // namespace peparts
