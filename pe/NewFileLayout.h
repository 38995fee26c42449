// A new file made from a loaded PE file: a leading part of its bytes, some
// of them replaced, then zeros, the bytes of a second file and zeros again,
// with the CheckSum field worked out from the bytes written. The plans of
// pe/SectionDataPlan.h and pe/CopyPlan.h say what the new file is to hold;
// WriteNewFile writes it all or none under a temporary name beside the
// target and renames it onto the target.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/PeLayout.h"
#include "pe/SavePlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"

namespace peedit {

// What the plans need of a loaded file, read once from its record and its
// bytes.
struct FileFacts {
    pelayout::Format format = pelayout::Format::PE32;
    std::int64_t fileSize = 0;
    std::int64_t peHeaderOffset = 0;
    std::int64_t sectionTableOffset = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t sizeOfImage = 0;
    // NumberOfSections as stored, and whether every one of those headers
    // lies in the file (tableHeld): only then can one be added after them.
    std::uint32_t numberOfSections = 0;
    bool tableHeld = true;
    // The section headers the file holds, as SaveRow cells.
    std::vector<SaveRow> sections;
    // Data directory entry 4, the certificate table (its "RVA" is a file
    // offset): the file offset of the entry where the optional header has
    // it (NumberOfRvaAndSizes above 4, inside SizeOfOptionalHeader), and
    // what it holds.
    std::optional<std::int64_t> certificateEntry;
    std::uint32_t certificateOffset = 0;
    std::uint32_t certificateSize = 0;
    // Where the overlay starts (pe/Overlay.h FindOverlay), if there is one.
    std::optional<std::int64_t> overlayStart;

    bool HasCertificateTable() const { return certificateEntry && certificateSize != 0; }
    // Whether the certificate table lies, whole or in part, in the bytes
    // from start on (those a cut there leaves out).
    bool CertificateTableFrom(std::int64_t start) const {
        return HasCertificateTable() && std::int64_t{certificateOffset} + certificateSize > start;
    }
    // The CheckSum field's file offset, the same in PE32 and PE32+.
    std::int64_t CheckSumOffset() const { return peHeaderOffset + pelayout::pe::CheckSum; }
};

// Reads up to n bytes at pos into buf: how many there were (fewer at the
// end of the file).
using ReadBytes = std::function<std::size_t(std::int64_t pos, void* buf, std::size_t n)>;

// The facts of a loaded record, the directory entry read through read (of
// the file of fileSize bytes the record was read from). Nothing when the
// record is not loaded.
std::optional<FileFacts> FactsOf(const TFileStruct& info, std::int64_t fileSize,
                                 const ReadBytes& read);
// The same through the open file the record was read from.
std::optional<FileFacts> FactsOf(const TFileStruct& info, const vm::ByteFile& file);

// The new file, in order: the source's bytes [0, keep) with runs written
// over them (every run lies inside them), zerosBefore zeros, dataSize bytes
// of the data file, zerosAfter zeros. With checkSum the 4 bytes at
// checkSumOffset get the checksum of the whole new file.
struct NewFileLayout {
    std::int64_t keep = 0;
    std::vector<ByteRun> runs;
    std::int64_t zerosBefore = 0;
    std::int64_t dataSize = 0;
    std::int64_t zerosAfter = 0;
    bool checkSum = true;
    std::int64_t checkSumOffset = 0;

    std::int64_t Size() const { return keep + zerosBefore + dataSize + zerosAfter; }
};

enum class NewFileWrite {
    Written,      // the new file is at the target
    CannotCreate, // no temporary file could be made beside the target
    SourceShort,  // the source or the data file held fewer bytes than planned
    NoRoom,       // the disk (or quota) ran out; nothing is left behind
    Failed,       // another write, sync or rename error; nothing is left behind
};

// Where the new file's bytes go, in order; WriteAt rewrites bytes already
// appended.
class NewFileSink {
public:
    virtual ~NewFileSink() = default;
    virtual bool Append(std::string_view bytes) = 0;
    virtual bool WriteAt(std::int64_t pos, std::string_view bytes) = 0;
};

// Makes the new file of the layout into sink: the bytes of source and data
// (none when dataSize is 0) read one piece at a time. SourceShort when
// either holds fewer bytes than the layout takes, or data holds more; when
// the sink fails, NoRoom or Failed by errno.
NewFileWrite ComposeNewFile(const NewFileLayout& layout, const ReadBytes& source,
                            const ReadBytes* data, NewFileSink& sink);

// Writes the layout to target: source is the loaded file, data the file
// whose bytes follow (nullptr when dataSize is 0), mode the new file's
// permission bits. Memory stays bounded: the bytes go through one piece at
// a time. Whatever the outcome, no temporary file remains; the target is
// touched only by the final rename.
NewFileWrite WriteNewFile(const NewFileLayout& layout, const vm::ByteFile& source,
                          const vm::ByteFile* data, const std::string& target, unsigned mode);

// The message for an outcome other than Written.
const char* NewFileWriteMessage(NewFileWrite outcome);

inline constexpr const char* kNewFileCannotCreate =
    "Cannot create the new file beside the target !! Nothing was written.";
inline constexpr const char* kNewFileSourceShort =
    "The file was changed while it was read !! Nothing was written.";
inline constexpr const char* kNewFileNoRoom =
    "There is no room on the disk for the new file !! Nothing was written.";
inline constexpr const char* kNewFileFailed = "Cannot write the new file !! Nothing was written.";

} // namespace peedit
