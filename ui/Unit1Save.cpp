// Saving: the header fields and the section rows written into the target
// in place, then the target loaded again.
#include <QFile>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "ui/Unit1.h"
#include "ui/Unit1Internal.h"

namespace {

constexpr std::int32_t kSectionHeaderSize = 40;

// Where a save writes, checked before anything is written so that a save
// writes all its fields or none.
struct SectionWrite {
    std::string name; // 8 bytes, NUL-filled
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t characteristics = 0;
};

// Whether a save of these section rows fits: every byte to be written inside
// the file, and the section headers inside the headers region, which ends at
// SizeOfHeaders and before the raw data of any section. Says why not.
bool CheckSaveFits(const std::vector<SectionWrite>& sections, std::string& why) {
    const std::int64_t fileSize = TargetFile.Size();
    const auto rows = static_cast<std::int64_t>(sections.size());

    // Every header field lies inside the first 96 bytes after the signature.
    std::int64_t headerEnd = 0;
    for (const HeaderField& field : kHeaderFields) {
        headerEnd =
            std::max<std::int64_t>(headerEnd, static_cast<std::int64_t>(FileInfo.PEHeaderOffset) +
                                                  field.offset + (field.eightDigits ? 4 : 2));
    }
    const std::int64_t tableEnd =
        static_cast<std::int64_t>(FileInfo.SectionTableOffset) + kSectionHeaderSize * rows;
    if (FileInfo.PEHeaderOffset < 0 || headerEnd > fileSize ||
        (rows > 0 && (FileInfo.SectionTableOffset < 0 || tableEnd > fileSize))) {
        why = "The changes don't fit inside the file !!";
        return false;
    }

    if (rows > 0) {
        std::int64_t room = HeaderEdits[kEntrySizeOfHeaders];
        for (const SectionWrite& section : sections) {
            if (section.pointerToRawData != 0 && section.sizeOfRawData != 0) {
                room = std::min<std::int64_t>(room, section.pointerToRawData);
            }
        }
        if (tableEnd > room) {
            why = "The section table doesn't fit in the headers of the file !!";
            return false;
        }
    }
    return true;
}

} // namespace

void TForm1::Savechanges1Click() {
    if (!TargetFile.IsWritable()) {
        vm::ShowError("The target file isn't open for writing !!");
        return;
    }

    // Everything to be written is gathered and checked first, so a save
    // that is refused leaves the file exactly as it was.
    std::vector<SectionWrite> sections;
    const int rows = ListView1->topLevelItemCount();
    sections.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        QTreeWidgetItem* row = ListView1->topLevelItem(i);
        SectionWrite section;
        section.name = SectionRowName(row).left(8).toStdString();
        section.name.resize(8, '\0');
        const bool cellsValid =
            ParseHexText(row->text(1).toStdString(), section.virtualAddress) &&
            ParseHexText(row->text(2).toStdString(), section.virtualSize) &&
            ParseHexText(row->text(3).toStdString(), section.pointerToRawData) &&
            ParseHexText(row->text(4).toStdString(), section.sizeOfRawData) &&
            ParseHexText(row->text(5).toStdString(), section.characteristics);
        if (!cellsValid) {
            vm::ShowError("The section table holds an invalid value !!");
            return;
        }
        sections.push_back(std::move(section));
    }
    std::string why;
    if (!CheckSaveFits(sections, why)) {
        vm::ShowError(why);
        return;
    }

    bool written = true;
    const std::int32_t pe = FileInfo.PEHeaderOffset;
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        const HeaderField& field = HeaderFieldOf(entry);
        written &= WriteValue(
            TargetFile, static_cast<std::int32_t>(HeaderEdits[static_cast<std::size_t>(entry)]),
            pe + field.offset, field.eightDigits ? 3 : 2);
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SectionWrite& section = sections[i];
        const std::int32_t at =
            FileInfo.SectionTableOffset + kSectionHeaderSize * static_cast<std::int32_t>(i);
        written &= WriteBytes(TargetFile, section.name, at);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.virtualSize), at + 8, 3);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.virtualAddress), at + 12, 3);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.sizeOfRawData), at + 16, 3);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.pointerToRawData), at + 20, 3);
        written &=
            WriteValue(TargetFile, static_cast<std::int32_t>(section.characteristics), at + 36, 3);
    }

    TargetFile.Close();
    FileOpened = false;
    if (!written) {
        vm::ShowError("Cannot write the changes into the file !!");
    }

    // Edit1 is read-only and shows loadedPath_; the bytes are taken from the
    // member so that a name that is not valid UTF-8 survives the round trip.
    const std::string path =
        Edit1->text() == QFile::decodeName(QByteArray::fromStdString(loadedPath_))
            ? loadedPath_
            : QFile::encodeName(Edit1->text()).toStdString();
    LoadTarget(path);
}
