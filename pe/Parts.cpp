#include "pe/Parts.h"

#include <algorithm>
#include <cstring>

#include "pe/PeLayout.h"

namespace peparts {

namespace {

void Gather(peimage::Anomalies& all, const std::vector<std::string>& found) {
    for (const std::string& code : found) {
        peimage::Note(all, code);
    }
}

// ---- signature ----
// Where the checksum field, the table's directory entry and the table are.
authenticode::Location SignatureLocation(const peimage::Image& image) {
    const peimage::Directory table = image.DirectoryAt(peimage::kSecurity);
    authenticode::Location where;
    where.checkSumOffset = std::int64_t{image.Info().PEHeaderOffset} + pelayout::pe::CheckSum;
    // Entry 4's place from the signature in the image's format, as the
    // image reads the entries.
    where.directoryEntryOffset = image.OptionalHeaderOffset() - pelayout::pe::OptionalHeader +
                                 pelayout::DirectoryEntry(image.Format(), peimage::kSecurity);
    where.tableOffset = table.present ? table.rva : 0;
    where.tableSize = table.present ? table.size : 0;
    return where;
}

void ReadSignature(const peimage::Image& image, Parts& parts) {
    const authenticode::Location where = SignatureLocation(image);
    if (where.tableSize == 0) {
        return;
    }
    const peview::FileView& view = image.View();
    // The table's reader asks for an entry's header and then its bytes
    // (at most 4 MiB an entry), each once.
    const authenticode::ReadAt read = [&view](std::int64_t pos, void* buf, std::size_t n) {
        if (n > peview::kMostAtOnce) {
            view.Hold(pos, n);
        }
        const std::span<const std::uint8_t> bytes = view.Available(pos, n);
        if (!bytes.empty()) {
            std::memcpy(buf, bytes.data(), bytes.size());
        }
        return bytes.size();
    };
    parts.signature = authenticode::ReadCertificateTable(read, image.FileSize(), where);
    Gather(parts.anomalies, parts.signature->anomalies);
}

// ---- rich header, imphash ----
void ReadRichHeader(const peimage::Image& image, Parts& parts) {
    // The DOS header and stub: the bytes before the PE signature, which a
    // loaded record has inside the file.
    const std::int64_t peOffset = image.Info().PEHeaderOffset;
    const auto stubSize = static_cast<std::size_t>(
        std::clamp<std::int64_t>(peOffset, 0, static_cast<std::int64_t>(perich::kMaxDosStub)));
    if (peOffset > static_cast<std::int64_t>(perich::kMaxDosStub)) {
        peimage::Note(parts.anomalies, perich::kDosStubCut);
    }
    image.View().Hold(0, stubSize);
    parts.richHeader = perich::ParseRichHeader(image.View().Available(0, stubSize));
    if (parts.richHeader) {
        Gather(parts.anomalies, parts.richHeader->anomalies);
    }
}

void ReadImphash(const TDLLTable& imports, Parts& parts) {
    // Every function of every DLL read, by ordinal where it has no name
    // and a thunk (as the window and the report show it).
    std::vector<peimphash::ImportedSymbol> symbols;
    for (std::size_t k = 0; k < imports.size(); ++k) {
        const DLLStruct& dll = imports[k];
        const std::size_t funcs = std::min(
            static_cast<std::size_t>(std::max(dll.NumberOfFunctions, 0)), dll.Funcs.size());
        for (std::size_t j = 0; j < funcs; ++j) {
            const FuncStruct& f = dll.Funcs[j];
            if (f.Name.empty() && f.Thunk != 0) {
                symbols.push_back({dll.Name, {}, static_cast<std::uint16_t>(f.Thunk & 0xFFFF)});
            } else {
                symbols.push_back({dll.Name, f.Name.view(), std::nullopt});
            }
        }
    }
    parts.imphash = peimphash::ComputeImphash(symbols);
    Gather(parts.anomalies, parts.imphash.anomalies);
}

// ---- overlay ----
void ReadOverlay(const peimage::Image& image, Parts& parts) {
    const std::optional<peoverlay::SectionTable> table = peoverlay::SectionTableOf(image.Info());
    if (!table) {
        return;
    }
    parts.overlay = peoverlay::FindOverlay(table->sections, image.FileSize());
    Gather(parts.anomalies, table->anomalies);
}

// The pass over every byte: the record's sections' raw data for their
// entropy, the checksum, and the signatures' digests.
void ReadWholeFile(const peimage::Image& image, const pewholefile::ByteStream& stream,
                   Parts& parts) {
    const TFileStruct& info = image.Info();
    std::vector<peoverlay::SectionRaw> sections;
    const std::size_t held = static_cast<std::size_t>(std::max(SectionsHeld(info), 0));
    sections.reserve(std::min(held, pefilepass::kMaxEntropySections + 1));
    for (std::size_t i = 0; i < held && i <= pefilepass::kMaxEntropySections; ++i) {
        sections.push_back({static_cast<std::uint32_t>(info.Sections[i].PointerToRawData),
                            static_cast<std::uint32_t>(info.Sections[i].SizeOfRawData)});
    }
    std::optional<authenticode::FileDigest> digest;
    const authenticode::Location where = SignatureLocation(image);
    if (parts.signature && !parts.signatureDigestChecked) {
        digest.emplace(*parts.signature, where, image.FileSize());
    }
    pewholefile::PassPlan plan;
    plan.fileSize = image.FileSize();
    plan.checkSumOffset = where.checkSumOffset;
    plan.sections = sections;
    plan.digest = digest ? &*digest : nullptr;
    parts.wholeFile = pewholefile::PassOver(stream, plan);
    Gather(parts.anomalies, parts.wholeFile->anomalies);
    if (digest) {
        digest->Finish(*parts.signature);
        parts.signatureDigestChecked = parts.wholeFile->complete;
        Gather(parts.anomalies, parts.signature->anomalies);
    }
    const auto stored = static_cast<std::uint32_t>(info.CheckSum);
    if (parts.wholeFile->complete && stored != 0 && stored != parts.wholeFile->computedCheckSum) {
        peimage::Note(parts.anomalies, kCheckSumMismatch);
    }
}

} // namespace

Parts ReadParts(const peimage::Image& image, const TDLLTable& imports,
                const pewholefile::ByteStream* wholeFile) {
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
    ReadSignature(image, parts);

    // ---- .NET ----
    {
        peclr::ClrRead clr = peclr::ReadClr(image);
        parts.clr = std::move(clr.clr);
        Gather(parts.anomalies, clr.anomalies);
    }

    // ---- rich header, imphash ----
    ReadRichHeader(image, parts);
    ReadImphash(imports, parts);

    // ---- overlay ----
    ReadOverlay(image, parts);
    if (wholeFile != nullptr) {
        ReadWholeFile(image, *wholeFile, parts);
    }
    return parts;
}

bool CheckSignatureDigests(const peimage::Image& image, const pewholefile::ByteStream& stream,
                           Parts& parts) {
    if (!parts.signature || parts.signatureDigestChecked || parts.wholeFile) {
        return false;
    }
    if (!authenticode::FileDigest(*parts.signature, SignatureLocation(image), image.FileSize())
             .Wanted()) {
        return false;
    }
    // The digests ride on the pass over every byte: whoever asks for the
    // file's hashes or entropies later finds them made by the same read.
    return PassOverFile(image, stream, parts);
}

bool PassOverFile(const peimage::Image& image, const pewholefile::ByteStream& stream,
                  Parts& parts) {
    if (parts.wholeFile) {
        return false;
    }
    ReadWholeFile(image, stream, parts);
    return true;
}

} // namespace peparts
