// The save of the main window, planned without any window: from the
// fourteen header values and the section rows it works out every byte run
// to write into the target, or why the save must be refused. The check and
// the writes use the same runs, so a save writes all of them or none.
//
// What a save writes:
// - the fourteen header fields at the signature offset of the load, each
//   at its place and with its width in the file's format
//   (the header table, pe/HeaderFields.h): a PE32+ ImageBase as 8 bytes at +48, and no
//   BaseOfData, which PE32+ does not have;
// - row i of the section list as section header i at the section table
//   offset of the load: the name field and the five numbers; bytes 24 to 35
//   of a header are never written. A name that was not changed goes back as
//   the 8 bytes the header held (what follows its first zero included); a
//   changed name, or the name of a row added since the load, is written
//   filled with zeros to 8 bytes;
// - each data directory field that was edited (its RVA or its Size), as
//   the 4 bytes at its place in the file's format; the others are left
//   alone.
//
// A save never makes the file longer and never writes a value that the
// file cannot hold:
// - rows the loaded table held whose 40 bytes lie wholly past the end of
//   the file were never read from it and are left out;
// - a field that the end of the file cuts is written up to the end when the
//   bytes past it are those a read of the field gives back (a repeat of its
//   last byte in the file, zeros for a name); otherwise the save is refused;
// - rows beyond the loaded count (added since the load) must lie wholly
//   inside the file, and before SizeOfHeaders and the raw data of every
//   section; rows the loaded table held are section headers already, so
//   writing them back overwrites nothing else;
// - where a header field and a section row share bytes (the section table
//   overlapping the optional header), both must give them the same value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/PeLayout.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"

// The refusals and failures of a save, in the program's own words.
inline constexpr const char* kSaveNotWritable = "The target file isn't open for writing !!";
inline constexpr const char* kSaveDoesNotFit = "The changes don't fit inside the file !!";
inline constexpr const char* kSaveNoRoom =
    "The section table doesn't fit in the headers of the file !!";
inline constexpr const char* kSaveInvalidCell = "The section table holds an invalid value !!";
inline constexpr const char* kSaveOverlap =
    "The section table overlaps the header fields with other values !!";
inline constexpr const char* kSaveReplaced =
    "The target file was replaced or removed since it was loaded !!";
inline constexpr const char* kSaveChanged = "The target file was changed since it was loaded !!";
inline constexpr const char* kSaveNoRoomOnDisk =
    "There is no room on the disk for the changes !! The file was not changed.";
inline constexpr const char* kSaveNothingWritten =
    "Cannot write the changes into the file !! The file was not changed.";
inline constexpr const char* kSavePutBack = "Cannot write the changes into the file !! What was "
                                            "written was put back: the file is as it was.";
inline constexpr const char* kSaveNotPutBack =
    "Cannot write the changes into the file !! What was written could not all be put back: "
    "the file holds part of the changes.";

// One row of the section list as the save takes it.
struct SaveRow {
    // The name bytes as typed or as read (GBK); at most the first 8 count.
    std::string name;
    // The name field's bytes as the load found them (see SectionStruct::
    // RawName); empty for a row added since the load.
    std::string rawName;
    // The five cells in list order: VirtualAddress, VirtualSize,
    // PointerToRawData, SizeOfRawData, Characteristics.
    std::array<std::uint32_t, 5> cells{};

    friend bool operator==(const SaveRow&, const SaveRow&) = default;
};

// Cell numbers of SaveRow::cells.
enum SaveCell {
    kCellVirtualAddress,
    kCellVirtualSize,
    kCellPointerToRawData,
    kCellSizeOfRawData,
    kCellCharacteristics
};

// Whether a row's name differs from the one its raw bytes hold (the bytes
// up to the first zero, at most 8). A row without raw bytes counts as
// changed: its name field was never read.
bool SectionNameChanged(const std::string& name, const std::string& rawName);

// The room of the section table: it belongs to the headers region, which
// ends at SizeOfHeaders and in any case before the raw data of a section
// (a row whose PointerToRawData and SizeOfRawData are both non-zero). The
// end offset of that room, in 64 bits.
std::int64_t SectionTableRoomEnd(std::uint32_t sizeOfHeaders, const std::vector<SaveRow>& rows);

// Whether a section table of rowCount 40-byte headers from tableOffset lies
// inside a file of fileSize bytes and within the room left by
// sizeOfHeaders and the raw data of rows. The section commands ask it
// before a row is added, with the rows the table would then hold.
bool SectionTableFits(std::int64_t tableOffset, std::int64_t rowCount, std::uint32_t sizeOfHeaders,
                      const std::vector<SaveRow>& rows, std::int64_t fileSize);

// The data directory fields a save may write: the RVA of entry n at index
// 2n, its Size at 2n + 1.
inline constexpr int kDirectoryFieldCount = 32;
using DirectoryEdits = std::array<std::optional<std::uint32_t>, kDirectoryFieldCount>;

// "DataDirectory[4] SECURITY VirtualAddress": what a directory field's run
// writes.
std::string DirectoryFieldLabel(int field);

struct SaveInput {
    // HeaderEdits entries 1 to 14, at indexes 0 to 13; only the bytes of
    // each field's width count.
    std::array<std::uint64_t, pelayout::kHeaderFieldCount> header{};
    // The format of the load, which places the fields.
    pelayout::Format format = pelayout::Format::PE32;
    std::vector<SaveRow> rows;
    // DllCharacteristics (the row of pe/HeaderFields.h places it); none
    // leaves the field alone.
    std::optional<std::uint16_t> dllCharacteristics;
    // The data directory fields edited since the load; a field without a
    // value is left alone. Only those within NumberOfRvaAndSizes are
    // offered for editing.
    DirectoryEdits directories{};
    // Offsets of the load: the signature, and the section table that
    // followed from the SizeOfOptionalHeader then (a new value written in
    // the same save does not move the rows).
    std::int64_t peHeaderOffset = 0;
    std::int64_t sectionTableOffset = 0;
    // How many rows the section list got at the load.
    int loadedRows = 0;
    // The size of the file as loaded.
    std::int64_t fileSize = 0;
};

// Bytes to write at an absolute file offset.
struct ByteRun {
    std::int64_t offset = 0;
    std::string bytes;
    // What the bytes are: the header field's PE/COFF name, or the section
    // row (counted from 0, with its name) and its field.
    std::string what;
};

struct SavePlan {
    // Empty when the save may go ahead; else the message and no runs.
    std::string refusal;
    std::vector<ByteRun> runs;

    bool Refused() const { return !refusal.empty(); }
};

SavePlan MakeSavePlan(const SaveInput& input);

// What a save of a loaded record with nothing changed is given: its
// fourteen header values, one row per section held with the name and raw
// name bytes as read, its offsets and fileSize.
SaveInput SaveInputFromLoad(const TFileStruct& info, std::int64_t fileSize);
// The row of a section header as the load read it.
SaveRow SaveRowOf(const SectionStruct& section);

enum class SaveWrite {
    Written,     // every run is in the file
    NotWritable, // refused, nothing written: the file is open read-only
    Replaced,    // refused, nothing written: the path names another file now
    Changed,     // refused, nothing written: the file changed since the load
    NoRoom,      // refused, nothing written: no room for the blocks the runs need
    Failed,      // nothing written: the runs' bytes could not be read or reserved
    PutBack,     // a write failed after others went in; they were put back and
                 // the file holds exactly its old bytes again
    NotPutBack,  // a write failed, and what went in could not all be put back:
                 // the file may hold part of the changes
};

// What writing a plan needs of the file. The save writes through a
// vm::ByteFile (ByteFileSaveTarget); tests and the fuzzer put one in front
// of it that fails a step of their choice.
class SaveTarget {
public:
    virtual ~SaveTarget() = default;
    virtual std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) = 0;
    virtual vm::Reservation Reserve(std::int64_t pos, std::size_t n) = 0;
    virtual bool WriteAt(std::int64_t pos, const void* buf, std::size_t n) = 0;
    virtual bool Sync() = 0;
};

class ByteFileSaveTarget : public SaveTarget {
public:
    explicit ByteFileSaveTarget(vm::ByteFile& file) : file_(file) {}
    std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) override {
        return file_.ReadDirect(pos, buf, n);
    }
    vm::Reservation Reserve(std::int64_t pos, std::size_t n) override {
        return file_.Reserve(pos, n);
    }
    bool WriteAt(std::int64_t pos, const void* buf, std::size_t n) override {
        return file_.WriteAt(pos, buf, n);
    }
    bool Sync() override { return file_.Sync(); }

private:
    vm::ByteFile& file_;
};

// Writes the runs of an accepted plan all or none:
// 1. the bytes the runs will cover are read, to put them back if need be;
// 2. the blocks of every run are reserved, so that a full file system
//    refuses the save before its first byte (NoRoom) instead of in the
//    middle of it (a run over a hole of a sparse file needs new blocks);
// 3. the runs are written, then synced;
// 4. should a write or the sync still fail (a file system that cannot
//    reserve, an I/O error), every run written so far gets its old bytes
//    back, synced and read back to tell PutBack from NotPutBack.
// A refused plan writes nothing (Failed).
SaveWrite ApplySavePlan(SaveTarget& target, const SavePlan& plan);

// Checks that path still names the file held open, unchanged since it was
// opened (vm::FileCheck), and then applies the plan through it.
SaveWrite WriteSavePlan(vm::ByteFile& file, const std::string& path, const SavePlan& plan);

// The message for an outcome other than Written.
const char* SaveWriteMessage(SaveWrite outcome);
