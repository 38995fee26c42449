// Shared pieces of the main-window tests: the target images, a fixture that
// records messages and leaves the window without a target after each test,
// and checks of the three window states.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "support/PeImageBuilder.h"

class QLineEdit;
class QTreeWidget;

namespace uitest {

// Header values of the target images; every one differs from the
// builder's default so that a field read from the wrong place shows.
constexpr std::uint32_t kEntryPoint = 0x1000;
constexpr std::uint32_t kImageBase = 0x400000;
constexpr std::uint32_t kSizeOfImage = 0x5000;
constexpr std::uint32_t kBaseOfCode = 0x1200;
constexpr std::uint32_t kBaseOfData = 0x2000;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint16_t kSubsystem = 3;
constexpr std::uint32_t kTimeDateStamp = 0x80000000; // top bit set
constexpr std::uint32_t kSizeOfHeaders = 0x400;
constexpr std::uint16_t kCharacteristics = 0x010F;
constexpr std::uint32_t kCheckSum = 0x0001ABCD;

// The three sections of both images, and their rows as the window shows
// them: name, then VirtualAddress, VirtualSize, PointerToRawData,
// SizeOfRawData, Characteristics.
std::vector<testpe::SectionSpec> ThreeSections();
std::vector<QStringList> ThreeSectionRows();

// Three sections, no imports. The relocation fields of each section header
// (bytes 24 to 35, which saving never writes), the headers' slack after the
// table and the raw data hold patterns, so a stray write shows in a
// whole-file comparison.
testpe::PeImageBuilder PlainBuilder();
testpe::Bytes PlainImage();
// The same sections plus an import section (a fourth header) with the DLLs
// of ImportDlls().
testpe::Bytes ImportsImage();
std::vector<testpe::ImportDll> ImportDlls();

// A PE32+ image with the same sections: ImageBase 0000000314160000 (or
// imageBase), the other header values above where PE32+ has them,
// Characteristics 0022, and imports with 64-bit thunks: KERNEL32.dll
// ExitProcess and ordinal 10, msvcrt.dll printf (a name entry with bit 31
// set, which PE32+ does not read as an ordinal).
constexpr std::uint64_t kImageBase64 = 0x0000000314160000;
testpe::PeImageBuilder Pe32PlusBuilder(std::uint64_t imageBase = kImageBase64);

// Checks that every character of the edit's text lies inside its text area.
void ExpectWhollyVisible(const QLineEdit* edit);

// Offset of the PE signature and of the section table in both images.
std::size_t PeOffset();
std::size_t SectionTable();

// Bytes that are not a PE image: an MZ header pointing at no signature.
using testpe::NotPeBytes;

// Whether header entry 1..14 is a 32-bit field (8 digits) or a 16-bit one.
bool EightDigits(int entry);

QColor TextColour(const QLineEdit* edit);
inline const QColor kRed(255, 0, 0);
inline const QColor kGreen(0, 128, 0);

// The texts of one column of a list, top to bottom.
QStringList ColumnTexts(const QTreeWidget* list, int column = 0);
// The caption and the five cells of every row of the section list.
std::vector<QStringList> SectionRows();

// What the fourteen header edits show after loading either image.
QStringList ExpectedHeaderTexts(int numberOfSections);

// Every test starts and ends with the window in the no-target state, no
// file held open, every open allowed and every message recorded.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Denies read-write opens, so that a load falls back to read-only even
    // for root, for whom file modes forbid nothing.
    static void DenyWriteOpens();

    // Loads through the open button with the dialog answering path.
    static void OpenThroughDialog(const std::string& path);

    // Writes the image to a fresh file_ and loads it through the open button.
    void LoadTemp(const testpe::Bytes& image);

    // Answers the question about unsaved changes with answer from now on
    // (still recording every message); other boxes get Ok.
    void AnswerSaveQuestion(vm::MsgResult answer);

    // Leaves the edit of header entry 1..14 with the text, as its OnExit does.
    static void Leave(int entry, const QString& text);

    // Shows the main window and waits until it is the active window (call
    // it inside ASSERT_NO_FATAL_FAILURE).
    static void ShowActive();

    std::vector<vm::MessageRequest> messages_;
    // The target of LoadTemp, removed after TearDown has closed it.
    std::optional<testpe::TempFile> file_;
};

// Checks of the window states; call them inside SCOPED_TRACE where a test
// checks more than one.
void ExpectNoTarget();
void ExpectLoaded(bool writable, const std::string& path);

} // namespace uitest
