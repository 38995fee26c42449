// The structure view's rows: what each structure of a loaded file (the DOS
// header, the headers, the sections, the imports ...) shows as a table of
// its fields or entries, each with the bytes of the file it covers.
//
// A part is one adapter (a RowSource) from the values the PE layer's
// readers returned to rows made on demand: a table of 30 000 imports costs
// the rows the view paints, never 30 000 rows made ahead. The parts the
// view lists, in its order, are StructureParts(); a part whose adapter is
// not there yet, or whose structure the file lacks, makes no source and is
// shown as absent.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Parts.h"
#include "pe/RichHeader.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "ui/DirectoryEditor.h"

namespace vmstruct {

// A run of the file's bytes; size 0 for none.
struct ByteSpan {
    std::int64_t offset = 0;
    std::int64_t size = 0;

    std::int64_t End() const { return offset + size; }
    bool Holds(std::int64_t byte) const { return size > 0 && byte >= offset && byte < End(); }
    friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// One row of a part's table.
struct StructureRow {
    ByteSpan bytes;       // where the field or entry lies in the file
    QString name;         // its PE/COFF name, or the name it carries
    QString value;        // as hex, or the text it holds
    QString meaning;      // what the value says, decoded
    bool changed = false; // the value shown is an edit not saved yet
};

class RowSource {
public:
    virtual ~RowSource() = default;
    virtual std::size_t Count() const = 0;
    // Row i (below Count()), made now.
    virtual StructureRow At(std::size_t i) const = 0;
    // Only the bytes and the name of row i, for the hex pane's clicks and
    // the filter: cheaper than the whole row where a source can.
    virtual ByteSpan BytesOf(std::size_t i) const { return At(i).bytes; }
    virtual QString NameOf(std::size_t i) const { return At(i).name; }
    // The bytes of the file the part covers, which the hex pane shows.
    virtual ByteSpan Extent() const = 0;
    // Whether row i's value can be edited, and the edit of it: false when
    // the text is refused (the old value stays).
    virtual bool Editable(std::size_t) const { return false; }
    virtual bool SetValue(std::size_t, const QString&) const { return false; }
};

// What the adapters read from: the loaded target as the main window holds
// it (its header record, its import table and its open file) and what the
// readers of the PE layer made of it, read once when the view is filled.
class LoadedStructure {
public:
    // info and imports as the main window loaded them from file, which is
    // held open; all three must outlive this.
    LoadedStructure(const TFileStruct& info, const TDLLTable& imports, std::int32_t dllCount,
                    const vm::ByteFile& file);
    LoadedStructure(const LoadedStructure&) = delete;
    LoadedStructure& operator=(const LoadedStructure&) = delete;

    const TFileStruct& Info() const { return info_; }
    const TDLLTable& Imports() const { return imports_; }
    // The DLL entries of the import table the load read.
    std::size_t DllCount() const { return dllCount_; }
    const vm::ByteFile& File() const { return file_; }
    const peview::FileView& View() const { return view_; }
    const peimage::Image& Image() const { return image_; }
    const peparts::Parts& Parts() const { return parts_; }
    const std::optional<perich::RichHeader>& Rich() const { return rich_; }
    pelayout::Format Format() const { return image_.Format(); }
    // The readers above read no more than the structures; these two read
    // every byte of the open file, in pieces, in the one pass over it
    // (peparts::PassOverFile), once in this load whichever asks first:
    // false when nothing was read.
    // The signatures' Authenticode digests (with the pass's other values):
    // nothing read either when no signature asks for a digest.
    bool CheckSignatureDigests();
    // The pass's values (Parts().wholeFile), and the digests with them.
    bool PassOverFile();
    // Where the data directory's edits go; null: read-only.
    DirectoryEditor* Editor() const { return editor_; }
    void SetEditor(DirectoryEditor* editor) { editor_ = editor; }

private:
    const TFileStruct& info_;
    const TDLLTable& imports_;
    std::size_t dllCount_ = 0;
    const vm::ByteFile& file_;
    // The view's own memory: what the adapters read is kept apart from the
    // import table's bytes, which the main window trims after a load.
    peview::ByteStore store_;
    peview::FileView view_;
    peimage::Image image_;
    peparts::Parts parts_;
    std::optional<perich::RichHeader> rich_;
    DirectoryEditor* editor_ = nullptr;
};

using SourceMaker = std::unique_ptr<RowSource> (*)(const LoadedStructure&);

struct StructurePart {
    const char* title; // as the tree shows it
    const char* key;   // an English name, for object names and tests
    SourceMaker make;  // null while the part has no adapter
};

// Every part of the format the view lists, in its order.
std::span<const StructurePart> StructureParts();

// The adapters there are (each makes no source where the file lacks its
// structure).
std::unique_ptr<RowSource> DosHeaderRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> FileHeaderRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> OptionalHeaderRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> DataDirectoryRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> SectionRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> ImportRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> RichHeaderRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> OverlayRows(const LoadedStructure& loaded);
// What the pass over every byte gives: the file's size, hashes, checksum
// and entropy, each section's entropy; the values are read from the load
// when a row is made, so the rows made before the pass show it after.
std::unique_ptr<RowSource> WholeFileRows(const LoadedStructure& loaded);
// Those of the directories beyond the imports (ui/StructureDirectoryRows.cpp).
std::unique_ptr<RowSource> ExportRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> DelayImportRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> BoundImportRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> RelocationRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> TlsRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> DebugRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> LoadConfigRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> ClrRows(const LoadedStructure& loaded);
// The resource tree's leaves, the version information and the manifest's
// execution level; the certificate table's entries and their signatures
// (ui/StructureResourceRows.cpp).
std::unique_ptr<RowSource> ResourceRows(const LoadedStructure& loaded);
std::unique_ptr<RowSource> CertificateRows(const LoadedStructure& loaded);
// The anomaly codes the readers named, a row each with what it means.
std::unique_ptr<RowSource> AnomalyRows(const LoadedStructure& loaded);
// What an anomaly code means, in a few words; empty for a code not known.
QString AnomalyText(std::string_view code);

// The hex texts the rows use: upper-case, at least `digits` digits.
QString Hex(std::uint64_t value, int digits);
// An offset of the file: 8 digits, 16 past 4 GiB.
QString OffsetText(std::int64_t offset);

} // namespace vmstruct
