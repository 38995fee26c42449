#include "pe/SavePlan.h"

#include <algorithm>
#include <cstring>

#include "pe/HeaderFields.h"
#include "pe/Image.h"
#include "pe/LittleEndian.h"
#include "pe/PeLayout.h"

namespace {

namespace sect = pelayout::sect;

// How a read of a field fills the bytes that lie past the end of the file:
// a number repeats its last byte that was read (0 when none was), a name
// simply ends there.
enum class Fill { RepeatLast, Zero };

// One field to write, before it is cut at the end of the file.
struct FieldRun {
    std::int64_t offset;
    std::string bytes;
    Fill fill;
    std::string what;
};

std::string LittleEndian(std::uint64_t value, int bytes) {
    return le::Bytes(value, static_cast<std::size_t>(bytes));
}

// Cuts the field to the bytes inside a file of fileSize bytes. False when
// the bytes past the end hold something a read of the field would not give
// back, so that writing only those inside would lose it.
bool CutAtEnd(FieldRun& run, std::int64_t fileSize) {
    const auto length = static_cast<std::int64_t>(run.bytes.size());
    const std::int64_t inside = std::clamp<std::int64_t>(fileSize - run.offset, 0, length);
    char fill = 0;
    if (run.fill == Fill::RepeatLast && inside > 0) {
        fill = run.bytes[static_cast<std::size_t>(inside - 1)];
    }
    for (std::int64_t i = inside; i < length; ++i) {
        if (run.bytes[static_cast<std::size_t>(i)] != fill) {
            return false;
        }
    }
    run.bytes.resize(static_cast<std::size_t>(inside));
    return true;
}

// Whether two runs give a shared byte different values.
bool Disagree(const ByteRun& a, const ByteRun& b) {
    const std::int64_t from = std::max(a.offset, b.offset);
    const std::int64_t to = std::min(a.offset + static_cast<std::int64_t>(a.bytes.size()),
                                     b.offset + static_cast<std::int64_t>(b.bytes.size()));
    for (std::int64_t at = from; at < to; ++at) {
        if (a.bytes[static_cast<std::size_t>(at - a.offset)] !=
            b.bytes[static_cast<std::size_t>(at - b.offset)]) {
            return true;
        }
    }
    return false;
}

// The name field of a row: the bytes as held when the name is unchanged,
// else the name's first 8 bytes filled with zeros.
FieldRun NameRun(const SaveRow& row, std::int64_t header, const std::string& what) {
    if (!SectionNameChanged(row.name, row.rawName)) {
        return {header + sect::Name, row.rawName, Fill::Zero, what + "Name"};
    }
    std::string bytes = row.name.substr(0, sect::NameLength);
    bytes.resize(sect::NameLength, '\0');
    return {header + sect::Name, bytes, Fill::Zero, what + "Name"};
}

// "区段 2 (.rsrc) ": the row a run of a section header belongs to.
std::string RowLabel(const SaveRow& row, std::int64_t i) {
    std::string name = row.name.substr(0, sect::NameLength);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            c = '?'; // the label is UTF-8 text; the bytes show in the runs
        }
    }
    return "区段 " + std::to_string(i) + " (" + name + ") ";
}

std::vector<FieldRun> RowRuns(const SaveRow& row, std::int64_t header, std::int64_t i) {
    const std::string what = RowLabel(row, i);
    auto number = [&](std::int64_t at, SaveCell cell, const char* field) {
        return FieldRun{header + at, LittleEndian(row.cells[cell], 4), Fill::RepeatLast,
                        what + field};
    };
    return {NameRun(row, header, what),
            number(sect::VirtualSize, kCellVirtualSize, "VirtualSize"),
            number(sect::VirtualAddress, kCellVirtualAddress, "VirtualAddress"),
            number(sect::SizeOfRawData, kCellSizeOfRawData, "SizeOfRawData"),
            number(sect::PointerToRawData, kCellPointerToRawData, "PointerToRawData"),
            number(sect::Characteristics, kCellCharacteristics, "Characteristics")};
}

SavePlan Refuse(const char* why) {
    SavePlan plan;
    plan.refusal = why;
    return plan;
}

} // namespace

bool SectionNameChanged(const std::string& name, const std::string& rawName) {
    if (rawName.empty()) {
        return true;
    }
    const std::size_t held = std::min(rawName.size(), sect::NameLength);
    const std::size_t zero = rawName.find('\0');
    const std::string asRead = rawName.substr(0, std::min(held, zero));
    return name.substr(0, sect::NameLength) != asRead;
}

std::int64_t SectionTableRoomEnd(std::uint32_t sizeOfHeaders, const std::vector<SaveRow>& rows) {
    std::int64_t room = sizeOfHeaders;
    for (const SaveRow& row : rows) {
        if (row.cells[kCellPointerToRawData] != 0 && row.cells[kCellSizeOfRawData] != 0) {
            room = std::min<std::int64_t>(room, row.cells[kCellPointerToRawData]);
        }
    }
    return room;
}

bool SectionTableFits(std::int64_t tableOffset, std::int64_t rowCount, std::uint32_t sizeOfHeaders,
                      const std::vector<SaveRow>& rows, std::int64_t fileSize) {
    if (tableOffset < 0 || rowCount < 0) {
        return false;
    }
    // In 64 bits a table near the 2 GiB mark, or a long one, cannot wrap.
    const std::int64_t tableEnd = tableOffset + sect::HeaderSize * rowCount;
    return tableEnd <= fileSize && tableEnd <= SectionTableRoomEnd(sizeOfHeaders, rows);
}

std::string DirectoryFieldLabel(int field) {
    const int n = field / 2;
    return "DataDirectory[" + std::to_string(n) + "] " + std::string(peimage::DirectoryName(n)) +
           (field % 2 == 0 ? " VirtualAddress" : " Size");
}

SavePlan MakeSavePlan(const SaveInput& input) {
    const std::int64_t fileSize = input.fileSize;
    if (input.peHeaderOffset < 0 || input.sectionTableOffset < 0) {
        return Refuse(kSaveDoesNotFit);
    }

    std::vector<ByteRun> headerRuns;
    for (int k = 0; k < pelayout::kHeaderFieldCount; ++k) {
        const pelayout::Place place = pelayout::HeaderFieldPlace(input.format, k + 1);
        if (!place.Present()) {
            continue; // BaseOfData in PE32+: nothing of the file is it
        }
        FieldRun run{input.peHeaderOffset + place.offset,
                     LittleEndian(input.header[static_cast<std::size_t>(k)], place.bytes),
                     Fill::RepeatLast, std::string(pelayout::RowOfEntry(k + 1)->field.name)};
        if (!CutAtEnd(run, fileSize)) {
            return Refuse(kSaveDoesNotFit);
        }
        if (!run.bytes.empty()) {
            headerRuns.push_back({run.offset, std::move(run.bytes), std::move(run.what)});
        }
    }
    if (input.dllCharacteristics.has_value()) {
        // The row names the place; a table without it fails to build.
        static constexpr const pelayout::HeaderRow* kDllRow =
            pelayout::RowNamed("DllCharacteristics");
        const pelayout::Place place = kDllRow->field.In(input.format);
        FieldRun run{input.peHeaderOffset + place.offset,
                     LittleEndian(*input.dllCharacteristics, place.bytes), Fill::RepeatLast,
                     std::string(kDllRow->field.name)};
        if (!CutAtEnd(run, fileSize)) {
            return Refuse(kSaveDoesNotFit);
        }
        if (!run.bytes.empty()) {
            headerRuns.push_back({run.offset, std::move(run.bytes), std::move(run.what)});
        }
    }

    for (int field = 0; field < kDirectoryFieldCount; ++field) {
        const std::optional<std::uint32_t>& value =
            input.directories[static_cast<std::size_t>(field)];
        if (!value.has_value()) {
            continue;
        }
        FieldRun run{input.peHeaderOffset + pelayout::DirectoryEntry(input.format, field / 2) +
                         4 * (field % 2),
                     LittleEndian(*value, 4), Fill::RepeatLast, DirectoryFieldLabel(field)};
        if (!CutAtEnd(run, fileSize)) {
            return Refuse(kSaveDoesNotFit);
        }
        if (!run.bytes.empty()) {
            headerRuns.push_back({run.offset, std::move(run.bytes), std::move(run.what)});
        }
    }

    const auto rowCount = static_cast<std::int64_t>(input.rows.size());
    const std::int64_t loaded = std::clamp<std::int64_t>(input.loadedRows, 0, rowCount);
    const std::int64_t tableEnd = input.sectionTableOffset + sect::HeaderSize * rowCount;
    if (rowCount > loaded) {
        // Rows added since the load take the room after the loaded table:
        // they must lie in the file, in the headers region, before the raw
        // data of every section.
        if (tableEnd > fileSize) {
            return Refuse(kSaveDoesNotFit);
        }
        const std::int64_t room = SectionTableRoomEnd(
            static_cast<std::uint32_t>(input.header[kEntrySizeOfHeaders - 1]), input.rows);
        if (tableEnd > room) {
            return Refuse(kSaveNoRoom);
        }
    }

    std::vector<ByteRun> rowRuns;
    for (std::int64_t i = 0; i < rowCount; ++i) {
        const std::int64_t header = input.sectionTableOffset + sect::HeaderSize * i;
        if (i < loaded && header >= fileSize) {
            continue; // never read from the file: nothing of it to put back
        }
        for (FieldRun& run : RowRuns(input.rows[static_cast<std::size_t>(i)], header, i)) {
            if (!CutAtEnd(run, fileSize)) {
                return Refuse(kSaveDoesNotFit);
            }
            if (!run.bytes.empty()) {
                rowRuns.push_back({run.offset, std::move(run.bytes), std::move(run.what)});
            }
        }
    }

    // A byte that a header field and a row both write would otherwise end
    // up with whichever came last, silently undoing the other.
    for (const ByteRun& field : headerRuns) {
        for (const ByteRun& row : rowRuns) {
            if (Disagree(field, row)) {
                return Refuse(kSaveOverlap);
            }
        }
    }

    SavePlan plan;
    plan.runs = std::move(headerRuns);
    plan.runs.insert(plan.runs.end(), std::make_move_iterator(rowRuns.begin()),
                     std::make_move_iterator(rowRuns.end()));
    return plan;
}

SaveRow SaveRowOf(const SectionStruct& section) {
    SaveRow row;
    row.name = section.Name;
    row.rawName = section.RawName;
    row.cells = {static_cast<std::uint32_t>(section.VirtualAddress),
                 static_cast<std::uint32_t>(section.VirtualSize),
                 static_cast<std::uint32_t>(section.PointerToRawData),
                 static_cast<std::uint32_t>(section.SizeOfRawData),
                 static_cast<std::uint32_t>(section.Characteristics)};
    return row;
}

SaveInput SaveInputFromLoad(const TFileStruct& info, std::int64_t fileSize) {
    SaveInput input;
    input.format = pelayout::FormatOfMagic(info.Magic);
    for (int k = 0; k < pelayout::kHeaderFieldCount; ++k) {
        input.header[static_cast<std::size_t>(k)] = HeaderFieldValue(info, k + 1);
    }
    const int held = SectionsHeld(info);
    for (int i = 0; i < held; ++i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        input.rows.push_back(SaveRowOf(s));
    }
    input.dllCharacteristics = static_cast<std::uint16_t>(info.DllCharacteristics);
    input.peHeaderOffset = info.PEHeaderOffset;
    input.sectionTableOffset = pelayout::SectionTableStart(
        info.PEHeaderOffset, static_cast<std::uint16_t>(info.SizeOfOptionalHeader));
    input.loadedRows = held;
    input.fileSize = fileSize;
    return input;
}

namespace {

// Puts the old bytes of the first `count` runs back (the last one may have
// gone in part way), syncs, and reads them back: whether the file holds
// exactly its old bytes again.
bool PutBack(SaveTarget& target, const SavePlan& plan, const std::vector<std::string>& old,
             std::size_t count) {
    bool whole = true;
    for (std::size_t i = count; i-- > 0;) {
        const ByteRun& run = plan.runs[i];
        whole = target.WriteAt(run.offset, old[i].data(), old[i].size()) && whole;
    }
    whole = target.Sync() && whole;
    std::string check;
    for (std::size_t i = 0; whole && i < count; ++i) {
        check.resize(old[i].size());
        whole = target.ReadAt(plan.runs[i].offset, check.data(), check.size()) == check.size() &&
                check == old[i];
    }
    return whole;
}

} // namespace

SaveWrite ApplySavePlan(SaveTarget& target, const SavePlan& plan) {
    if (plan.Refused()) {
        return SaveWrite::Failed;
    }
    // The runs lie inside the file (MakeSavePlan): all their bytes read.
    std::vector<std::string> old(plan.runs.size());
    for (std::size_t i = 0; i < plan.runs.size(); ++i) {
        const ByteRun& run = plan.runs[i];
        old[i].resize(run.bytes.size());
        if (target.ReadAt(run.offset, old[i].data(), old[i].size()) != old[i].size()) {
            return SaveWrite::Failed;
        }
    }
    // Where the file system cannot reserve (some network and FUSE file
    // systems), a run inside the file needs new blocks only over a hole or
    // on a copy-on-write file system; a write failing there is met by the
    // put-back below, whose runs then hold blocks that were just written.
    for (const ByteRun& run : plan.runs) {
        switch (target.Reserve(run.offset, run.bytes.size())) {
        case vm::Reservation::Done:
        case vm::Reservation::Unsupported:
            break;
        case vm::Reservation::NoRoom:
            return SaveWrite::NoRoom;
        case vm::Reservation::Failed:
            return SaveWrite::Failed;
        }
    }
    for (std::size_t i = 0; i < plan.runs.size(); ++i) {
        const ByteRun& run = plan.runs[i];
        if (!target.WriteAt(run.offset, run.bytes.data(), run.bytes.size())) {
            return PutBack(target, plan, old, i + 1) ? SaveWrite::PutBack : SaveWrite::NotPutBack;
        }
    }
    if (!target.Sync()) {
        return PutBack(target, plan, old, plan.runs.size()) ? SaveWrite::PutBack
                                                            : SaveWrite::NotPutBack;
    }
    return SaveWrite::Written;
}

SaveWrite WriteSavePlan(vm::ByteFile& file, const std::string& path, const SavePlan& plan) {
    if (plan.Refused()) {
        return SaveWrite::Failed;
    }
    if (!file.IsWritable()) {
        return SaveWrite::NotWritable;
    }
    switch (file.Check(path)) {
    case vm::FileCheck::Replaced:
        return SaveWrite::Replaced;
    case vm::FileCheck::Changed:
        return SaveWrite::Changed;
    case vm::FileCheck::Same:
        break;
    }
    ByteFileSaveTarget target(file);
    return ApplySavePlan(target, plan);
}

const char* SaveWriteMessage(SaveWrite outcome) {
    switch (outcome) {
    case SaveWrite::NotWritable:
        return kSaveNotWritable;
    case SaveWrite::Replaced:
        return kSaveReplaced;
    case SaveWrite::Changed:
        return kSaveChanged;
    case SaveWrite::NoRoom:
        return kSaveNoRoomOnDisk;
    case SaveWrite::Failed:
        return kSaveNothingWritten;
    case SaveWrite::PutBack:
        return kSavePutBack;
    case SaveWrite::NotPutBack:
        return kSaveNotPutBack;
    case SaveWrite::Written:
        break;
    }
    return "";
}
