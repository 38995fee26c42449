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
#include "pe/Image.h"
#include "pe/Imphash.h"
#include "pe/Overlay.h"
#include "pe/RichHeader.h"
#include "pe/Utiles.h"
#include "pe/WholeFile.h"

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

    // ---- signature ----
    // The certificate table (data directory entry 4) and the signatures in
    // it; none where the entry is absent or of size 0.
    std::optional<authenticode::Result> signature;
    // Whether the signatures' digests were worked out from the file (in
    // the pass over every byte, wholeFile): else fileDigest and
    // digestMatches tell nothing.
    bool signatureDigestChecked = false;

    // ---- .NET ----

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

// Anomaly code: the header's CheckSum is not 0 and not the checksum of the
// file's bytes.
inline constexpr std::string_view kCheckSumMismatch = "checkSumMismatch";

} // namespace peparts
