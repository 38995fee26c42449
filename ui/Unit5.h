// The section editor: one row of the main window's section list, edited or
// added. Its "..." opens the section flags dialog (Form6) on Edit6.
#pragma once

#include <cstdint>

#include "ui/DialogPattern.h"

class QEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;

// 1 = edit mode (opened on the selected row), 0 = add mode (a row to
// append). Set by the command that opens the editor; kept between uses.
extern std::uint8_t SectionEditMode;

// The refusals of the section commands, in the program's own words. A row
// is added only while the list holds the whole section table of the target,
// fewer rows than NumberOfSections can count (65535) and one more 40-byte
// header fits the headers region, before the raw data of every section; a
// row is removed only while the list holds the whole table, since the count
// written back would otherwise drop headers that were never read.
inline constexpr const char* kSectionTableFull = "The section table is full !!";
inline constexpr const char* kSectionNoRoom = "There is no room for another section header !!";
inline constexpr const char* kSectionTableNotHeld =
    "The section table has more sections than the list holds !!";
// A name typed with characters that the GBK code page lacks: written, they
// would become "?".
inline constexpr const char* kSectionNameNotGbk =
    "The section name holds characters that GBK cannot encode !!";

// Why no row can be appended to the main window's section list now, or
// nullptr when one can. newRawData, newRawSize: PointerToRawData and
// SizeOfRawData of the row to append (raw data there shortens the room too).
const char* SectionAddRefusal(std::uint32_t newRawData = 0, std::uint32_t newRawSize = 0);
// Why no row can be removed, or nullptr.
const char* SectionRemoveRefusal();
// After a row was added or removed: Savechanges1 enabled (while the target
// is writable), entry 9 set to the number of rows and Edit13 showing it as
// 4 hex digits, in the green of a changed field.
void SectionCountChanged();

class TForm5 : public vm::TDialogForm {
    Q_OBJECT

public:
    TForm5();

    QGroupBox* GroupBox1 = nullptr; // "区段信息"
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Edit1 = nullptr;     // name, at most 8 GBK bytes
    QLineEdit* Edit2 = nullptr;     // VirtualAddress
    QLineEdit* Edit3 = nullptr;     // VirtualSize
    QLineEdit* Edit4 = nullptr;     // PointerToRawData
    QLineEdit* Edit5 = nullptr;     // SizeOfRawData
    QLineEdit* Edit6 = nullptr;     // Characteristics, always read-only
    QPushButton* Button1 = nullptr; // "保存"
    QPushButton* Button2 = nullptr; // "取消"
    QPushButton* Button3 = nullptr; // "...", the section flags dialog

    // Handlers.
    void Edit2OnExit();
    void Edit3OnExit();
    void Edit4OnExit();
    void Edit5OnExit();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Form5OnClose();

protected:
    void CloseBoxClick() override { Form5OnClose(); }
    void EnterKey() override { Button1Click(); }
    // Runs an edit's exit handler when the focus moves from it to another
    // control of this window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void WireCommands();
};

extern TForm5* Form5;
