// Editing beyond typing, against the real windows: undo and redo of each
// kind of edit, save under another name, the list of what a save writes,
// the DLL characteristics dialog and the fix-ups; every outcome checked on
// the whole file, byte for byte.
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "DialogTestSupport.h"
#include "EditingWindowTest.h"
#include "UiTestSupport.h"
#include "pe/PeLayout.h"
#include "pe/PefileScript.h"
#include "pe/SaveAs.h"
#include "pe/SavePreview.h"
#include "platform/FileDialogs.h"
#include "platform/Settings.h"
#include "support/SameBytes.h"
#include "support/SmallFileSystem.h"
#include "ui/DialogPattern.h"
#include "ui/Unit1.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit7.h"
#include "ui/Widgets.h"

namespace uitest {
namespace {

using testpe::Bytes;
using testpe::ExpectSameBytes;
namespace off = testpe::pe_off;

using Edit = std::function<void()>;

class EditingTest : public EditingWindowTest {
protected:
    void Load(const Bytes& image) {
        original_ = image;
        file_.emplace(image);
        OpenThroughDialog(file_->path());
        ASSERT_TRUE(FileOpened);
        ASSERT_TRUE(Writable);
    }
    // Loads the original bytes again into the same file.
    void Reload() {
        TargetFile.Close();
        FileOpened = false;
        file_->Write(original_.data());
        OpenThroughDialog(file_->path());
        ASSERT_TRUE(Writable);
    }

    static void Select(int row) {
        Form1->ListView1->clearSelection();
        Form1->ListView1->topLevelItem(row)->setSelected(true);
    }

public:
    // What the user does, each kind of edit once.
    static void EditHeaderField() { Leave(10, "12345678"); }
    static void EditSectionRow() {
        Select(1);
        Form1->EditSection1Click();
        Form5->Edit1->setText(".abc");
        Form5->Edit3->setText("2000");
        Form5->Edit3OnExit();
        Form5->Button1Click();
    }
    static void AddSectionRow() {
        Form1->AddSection1Click();
        Form5->Edit2->setText("00006000");
        Form5->Edit2OnExit();
        Form5->Button1Click();
    }
    static void RemoveSectionRow() {
        Select(0);
        Form1->RemoveSection1Click();
    }
    static void EditCharacteristics() {
        Form1->Button2->click();
        Form4->Box(1)->click();  // 0x0001 off
        Form4->Box(13)->click(); // Dll on
        Form4->Button1Click();
    }
    static void EditDllCharacteristics() {
        Form1->Button2->click();
        Form4->Button3->click();
        Form7->findChild<QCheckBox*>("NX_COMPAT")->click();
        Form7->Button1Click();
        Form4->Button2Click();
    }
    static void RecalcCheckSum() { Form1->Recalcchecksum1->trigger(); }

protected:
    // Saves whatever the window holds, enabled or not, and reads the file.
    std::vector<std::uint8_t> Save() {
        EXPECT_TRUE(Form1->Savechanges1Click());
        return file_->Read();
    }

    Bytes original_;
};

struct EditCase {
    const char* name;
    void (*edit)();
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class UndoTest : public EditingTest, public ::testing::WithParamInterface<EditCase> {};

// Undo leaves the next save byte-identical to no edit at all, with the
// fields, the rows and Save as loaded; redo gives the edit's own bytes.
TEST_P(UndoTest, UndoSavesTheLoadedBytesAndRedoTheEditsBytes) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    const QStringList loadedTexts = ExpectedHeaderTexts(3);
    const std::vector<QStringList> loadedRows = SectionRows();
    EXPECT_FALSE(Form1->Undo1->isEnabled());

    GetParam().edit();
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());
    const std::vector<std::uint8_t> edited = Save();
    ASSERT_NE(edited, original_.data()) << "the edit changes the file";

    ASSERT_NO_FATAL_FAILURE(Reload());
    GetParam().edit();
    EXPECT_TRUE(messages_.empty()); // a removal asks nothing either
    ASSERT_TRUE(Form1->Undo1->isEnabled());
    Form1->Undo1->trigger();
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    EXPECT_FALSE(Form1->Undo1->isEnabled());
    EXPECT_TRUE(Form1->Redo1->isEnabled());
    EXPECT_EQ(SectionRows(), loadedRows);
    for (int entry = 1; entry <= kLastHeaderEntry; ++entry) {
        EXPECT_EQ(Form1->HeaderEdit(entry)->text(), loadedTexts[entry - 1]) << entry;
        EXPECT_EQ(TextColour(Form1->HeaderEdit(entry)), kRed) << entry;
    }
    Form1->Redo1->trigger();
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    EXPECT_FALSE(Form1->Redo1->isEnabled());
    Form1->Undo1->trigger();
    ExpectSameBytes(Save(), original_.data());

    ASSERT_NO_FATAL_FAILURE(Reload());
    GetParam().edit();
    Form1->Undo1->trigger();
    Form1->Redo1->trigger();
    ExpectSameBytes(Save(), edited);
    EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachKindOfEdit, UndoTest,
    ::testing::Values(EditCase{"HeaderField", &EditingTest::EditHeaderField},
                      EditCase{"SectionRow", &EditingTest::EditSectionRow},
                      EditCase{"AddedRow", &EditingTest::AddSectionRow},
                      EditCase{"RemovedRow", &EditingTest::RemoveSectionRow},
                      EditCase{"Characteristics", &EditingTest::EditCharacteristics},
                      EditCase{"DllCharacteristics", &EditingTest::EditDllCharacteristics},
                      EditCase{"CheckSum", &EditingTest::RecalcCheckSum}),
    [](const auto& info) { return std::string(info.param.name); });

// Several edits undo one at a time, newest first; a new edit after an undo
// drops what could have been redone.
TEST_F(EditingTest, EditsUndoOneAtATimeAndANewEditDropsTheRedo) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    Leave(1, "00001111");
    RemoveSectionRow();
    Leave(10, "12345678");
    Form1->Undo1->trigger();
    EXPECT_EQ(Form1->Edit14->text(), "80000000");
    EXPECT_EQ(Form1->ListView1->topLevelItemCount(), 2);
    EXPECT_EQ(Form1->Edit13->text(), "0002");
    Form1->Undo1->trigger();
    EXPECT_EQ(Form1->ListView1->topLevelItemCount(), 3);
    EXPECT_EQ(Form1->Edit13->text(), "0003");
    EXPECT_EQ(Form1->Edit5->text(), "00001111");
    EXPECT_EQ(TextColour(Form1->Edit5), kGreen);
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
    Leave(8, "2");
    EXPECT_FALSE(Form1->Redo1->isEnabled());

    Bytes expected = original_;
    expected.Put32(PeOffset() + off::AddressOfEntryPoint, 0x1111);
    expected.Put16(PeOffset() + off::Subsystem, 2);
    ExpectSameBytes(Save(), expected.data());
    // The save starts the history again.
    EXPECT_FALSE(Form1->Undo1->isEnabled());
    EXPECT_FALSE(Form1->Redo1->isEnabled());
}

// Ctrl+Z and Ctrl+Shift+Z in a header edit with nothing typed are the
// window's undo and redo; with typing in it, the edit's own.
TEST_F(EditingTest, UndoKeysInAHeaderEditGoToTheWindowUnlessItHoldsTyping) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    Leave(10, "12345678");
    Form1->Edit15->setFocus();
    QTest::keyClick(Form1->Edit15, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Form1->Edit14->text(), "80000000");
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    QTest::keyClick(Form1->Edit15, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Form1->Edit14->text(), "12345678");

    Form1->Edit5->setFocus();
    Form1->Edit5->selectAll();
    QTest::keyClicks(Form1->Edit5, "77");
    QTest::keyClick(Form1->Edit5, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Form1->Edit5->text(), "00001000");  // the typing undone
    EXPECT_EQ(Form1->Edit14->text(), "12345678"); // the window's edit kept
}

// ---- What a save writes ----

// The preview's runs are the bytes the save then changes: every byte that
// differs after the save lies in a run, with the run's old and new bytes.
TEST_F(EditingTest, PreviewListsExactlyTheBytesTheSaveChanges) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    Leave(1, "00002345");
    EditSectionRow();
    EditDllCharacteristics();
    Form1->PreviewChanges1->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "预览修改");
    const std::string shown = messages_[0].text;

    // The runs themselves, as the window plans them, and the text shown.
    SavePlan plan;
    std::string refusal;
    ASSERT_TRUE(Form1->PlanChanges(plan, refusal));
    ByteFileSaveTarget target(TargetFile);
    std::vector<PreviewRun> runs;
    ASSERT_TRUE(PreviewSavePlan(target, plan, runs));
    EXPECT_EQ(shown, PreviewText(runs)) << shown;
    EXPECT_NE(shown.find("AddressOfEntryPoint  00 10 00 00 -> 45 23 00 00"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("区段 1 (.abc) Name"), std::string::npos) << shown;
    EXPECT_NE(shown.find("DllCharacteristics"), std::string::npos) << shown;

    const std::vector<std::uint8_t> before = original_.data();
    const std::vector<std::uint8_t> after = Save();
    ASSERT_EQ(after.size(), before.size());
    std::vector<bool> covered(before.size(), false);
    for (const PreviewRun& run : runs) {
        for (std::size_t i = 0; i < run.newBytes.size(); ++i) {
            const auto at = static_cast<std::size_t>(run.offset) + i;
            covered[at] = true;
            EXPECT_EQ(before[at], static_cast<std::uint8_t>(run.oldBytes[i])) << at;
            EXPECT_EQ(after[at], static_cast<std::uint8_t>(run.newBytes[i])) << at;
        }
    }
    for (std::size_t at = 0; at < before.size(); ++at) {
        if (before[at] != after[at]) {
            EXPECT_TRUE(covered[at]) << "byte " << at << " changed without a run";
        }
    }
}

// The question before unsaved changes are lost lists them below it.
TEST_F(EditingTest, TheSaveQuestionListsTheRunsBelowIt) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    Leave(10, "12345678");
    AnswerSaveQuestion(vm::MsgResult::Cancel);
    EXPECT_FALSE(Form1->AskToSaveChanges());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "保存修改?");
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%08zX", PeOffset() + off::TimeDateStamp);
    EXPECT_EQ(messages_[0].detail,
              std::string(offset) + "  TimeDateStamp  00 00 00 80 -> 78 56 34 12\n");
}

// ---- Another name ----

struct FileTimes {
    std::int64_t mtime;
    std::int64_t mtimeNs;
    std::int64_t ctime;
    std::int64_t ctimeNs;
    friend bool operator==(const FileTimes&, const FileTimes&) = default;
};

FileTimes TimesOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

void AnswerSaveAs(const std::string& path) {
    vm::SetSaveDialogHandler([path](const vm::FileDialogRequest&) { return path; });
}

TEST_F(EditingTest, SaveAsWritesTheEditsToTheNewNameAndLeavesTheLoadedFileAlone) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    Leave(10, "12345678");
    RemoveSectionRow();
    const FileTimes times = TimesOf(file_->path());
    const std::string copy = file_->dir() + "/copy.exe";
    AnswerSaveAs(copy);
    ASSERT_TRUE(Form1->SaveAs1Click());
    EXPECT_TRUE(messages_.empty());

    ExpectSameBytes(file_->Read(), original_.data());
    EXPECT_EQ(TimesOf(file_->path()), times);
    const std::vector<std::uint8_t> copied = testpe::FileBytes(copy);
    // The window holds the new file, as loaded.
    EXPECT_EQ(Form1->Edit1->text().toStdString(), copy);
    EXPECT_EQ(Form1->Edit14->text(), "12345678");
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
    EXPECT_EQ(testpe::NamesIn(file_->dir()), (std::vector<std::string>{"copy.exe", "target.exe"}));

    // Exactly what a save of the same edits writes into the loaded file.
    TargetFile.Close();
    FileOpened = false;
    OpenThroughDialog(file_->path());
    Leave(10, "12345678");
    RemoveSectionRow();
    const std::vector<std::uint8_t> saved = Save();
    EXPECT_NE(saved, original_.data());
    ExpectSameBytes(copied, saved);
}

// The loaded file's own name is a plain save: save-as refuses it, writing
// nothing, and keeps the edits.
TEST_F(EditingTest, SaveAsRefusesTheLoadedFilesName) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    Leave(10, "12345678");
    const FileTimes times = TimesOf(file_->path());
    for (const std::string& name :
         {file_->path(), file_->dir() + "/./target.exe",
          file_->dir() + "/../" + std::filesystem::path(file_->dir()).filename().string() +
              "/target.exe"}) {
        SCOPED_TRACE(name);
        messages_.clear();
        AnswerSaveAs(name);
        EXPECT_FALSE(Form1->SaveAs1Click());
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, kSaveAsSameFile);
        ExpectSameBytes(file_->Read(), original_.data());
        EXPECT_EQ(TimesOf(file_->path()), times);
        EXPECT_TRUE(Form1->Savechanges1->isEnabled());
        EXPECT_EQ(Form1->Edit14->text(), "12345678");
    }
    EXPECT_EQ(testpe::NamesIn(file_->dir()), (std::vector<std::string>{"target.exe"}));
}

TEST_F(EditingTest, SaveAsOntoAFolderRefusesAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    Leave(10, "12345678");
    const std::string folder = file_->dir() + "/folder";
    std::filesystem::create_directory(folder);
    AnswerSaveAs(folder);
    EXPECT_FALSE(Form1->SaveAs1Click());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, kSaveAsIsDirectory);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(testpe::NamesIn(file_->dir()), (std::vector<std::string>{"folder", "target.exe"}));
    EXPECT_TRUE(FileOpened);
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
}

// No room on the disk of the new name: refused with the reason before any
// copying, nothing left beside the new name, the edits kept.
TEST_F(EditingTest, SaveAsOntoAFullDiskRefusesAndLeavesNothing) {
    const testpe::TempDir place;
    const testpe::SmallFileSystem fs(place.Path("small"), 64 * 1024);
    if (!fs.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << fs.Error()
                     << "); the test needs root, as CI runs";
    }
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    Leave(10, "12345678");
    fs.Fill();
    AnswerSaveAs(fs.Path("copy.exe"));
    EXPECT_FALSE(Form1->SaveAs1Click());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, kSaveAsNoRoom);
    EXPECT_EQ(testpe::NamesIn(place.Path("small")), (std::vector<std::string>{"filler"}));
    ExpectSameBytes(file_->Read(), original_.data());
    EXPECT_EQ(Form1->Edit14->text(), "12345678");
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());
}

// ---- DllCharacteristics ----

constexpr std::uint16_t kDllFlags[] = {0x0020, 0x0040, 0x0080, 0x0100, 0x0200, 0x0400,
                                       0x0800, 0x1000, 0x2000, 0x4000, 0x8000};
constexpr const char* kDllNames[] = {"HIGH_ENTROPY_VA", "DYNAMIC_BASE",         "FORCE_INTEGRITY",
                                     "NX_COMPAT",       "NO_ISOLATION",         "NO_SEH",
                                     "NO_BIND",         "APPCONTAINER",         "WDM_DRIVER",
                                     "GUARD_CF",        "TERMINAL_SERVER_AWARE"};

// Every flag, ticked from a value with every other bit set and from one
// with none, saves at optional header +70 in both formats; the bits
// without a box (0x0001 to 0x0010) stay as they were, and nothing else of
// the file changes.
TEST_F(EditingTest, EveryDllFlagSavesAtItsPlaceInBothFormatsAndOtherBitsStay) {
    for (const bool plus : {false, true}) {
        for (const std::uint16_t start : {std::uint16_t{0x0015}, std::uint16_t{0xFFEA}}) {
            for (int number = 1; number <= TForm7::kBoxCount; ++number) {
                SCOPED_TRACE(std::string(plus ? "PE32+ " : "PE32 ") + kDllNames[number - 1] +
                             " from " + std::to_string(start));
                Bytes image = plus ? Pe32PlusBuilder().Build() : PlainImage();
                const std::size_t at = PeOffset() + 24 + 70;
                image.Put16(at, start);
                ASSERT_NO_FATAL_FAILURE(Load(image));
                Form1->Button2->click();
                Form4->Button3->click();
                ASSERT_TRUE(Form7->isVisible());
                EXPECT_FALSE(Form4->isEnabled());
                QCheckBox* box = Form7->findChild<QCheckBox*>(kDllNames[number - 1]);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->text(), kDllNames[number - 1]);
                EXPECT_EQ(TForm7::BoxFlag(number), kDllFlags[number - 1]);
                EXPECT_EQ(box->isChecked(), (start & kDllFlags[number - 1]) != 0);
                box->click();
                Form7->Button1Click();
                EXPECT_FALSE(Form7->isVisible());
                EXPECT_TRUE(Form4->isEnabled());
                Form4->Button2Click();

                Bytes expected = original_;
                expected.Put16(at, static_cast<std::uint16_t>(start ^ kDllFlags[number - 1]));
                ExpectSameBytes(Save(), expected.data());
                TargetFile.Close();
                FileOpened = false;
            }
        }
    }
}

// "取消" in the DLL dialog hands back to the characteristics dialog and
// changes nothing; the characteristics dialog still keeps 0x0020.
TEST_F(EditingTest, CancelledDllDialogChangesNothing) {
    Bytes image = PlainImage();
    image.Put16(PeOffset() + off::Characteristics, 0x0122);
    ASSERT_NO_FATAL_FAILURE(Load(image));
    Form1->Button2->click();
    Form4->Button3->click();
    Form7->findChild<QCheckBox*>("GUARD_CF")->click();
    Form7->Button2Click();
    EXPECT_TRUE(Form4->isVisible());
    EXPECT_TRUE(Form4->isEnabled());
    Form4->Box(1)->click();
    Form4->Button1Click();
    Bytes expected = original_;
    expected.Put16(PeOffset() + off::Characteristics, 0x0123);
    ExpectSameBytes(Save(), expected.data());
}

// ---- Fix-ups ----

constexpr const char* kPefileSizes = R"PY(
import sys, pefile
pe = pefile.PE(sys.argv[1])
o = pe.OPTIONAL_HEADER
last = pe.sections[-1]
print(o.SizeOfImage, o.SizeOfHeaders, o.SectionAlignment, o.FileAlignment,
      last.VirtualAddress, last.Misc_VirtualSize,
      pe.DOS_HEADER.e_lfanew + 24 + pe.FILE_HEADER.SizeOfOptionalHeader,
      pe.FILE_HEADER.NumberOfSections)
)PY";

std::uint64_t Up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The fix-ups are offered, never forced: nothing changes until chosen, and
// the values put in are those python3-pefile finds from the saved file's
// own sections and alignments.
TEST_F(EditingTest, FixUpsGiveWhatPefileReadsFromTheSavedFile) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    EditSectionRow(); // the last but one row; then one added past the end
    Form1->AddSection1Click();
    Form5->Edit2->setText("00007000");
    Form5->Edit2OnExit();
    Form5->Edit3->setText("00001801");
    Form5->Edit3OnExit();
    Form5->Button1Click();
    Leave(6, "00002000");  // SectionAlignment
    Leave(11, "00000123"); // SizeOfHeaders, wrong
    const std::uint64_t imageBefore = HeaderEdits[kEntrySizeOfImage];
    const std::uint64_t headersBefore = HeaderEdits[kEntrySizeOfHeaders];
    Form1->RecalcSizeOfImage1->trigger();
    EXPECT_NE(HeaderEdits[kEntrySizeOfImage], imageBefore);
    EXPECT_EQ(TextColour(Form1->Edit7), kGreen);
    Form1->RecalcSizeOfHeaders1->trigger();
    EXPECT_NE(HeaderEdits[kEntrySizeOfHeaders], headersBefore);
    Save();

    std::istringstream out(petest::RunPefileScript(kPefileSizes, {file_->path()}));
    std::uint64_t sizeOfImage = 0, sizeOfHeaders = 0, sectionAlignment = 0, fileAlignment = 0,
                  lastVa = 0, lastVs = 0, tableStart = 0, sections = 0;
    ASSERT_TRUE(out >> sizeOfImage >> sizeOfHeaders >> sectionAlignment >> fileAlignment >>
                lastVa >> lastVs >> tableStart >> sections);
    EXPECT_EQ(sections, 4u);
    EXPECT_EQ(sizeOfImage, Up(lastVa + lastVs, sectionAlignment));
    EXPECT_EQ(sizeOfImage, 0xA000u); // 0x7000 + 0x1801 up to 0x2000
    EXPECT_EQ(sizeOfHeaders, Up(tableStart + 40 * sections, fileAlignment));
    EXPECT_EQ(sizeOfHeaders, 0x400u); // a table of 4 up to 0x200
}

// "保存时更新校验和": off by default; on, a save writes the checksum of
// what it writes; remembered through the settings.
TEST_F(EditingTest, CheckSumOnSaveIsAnOptionRememberedInTheSettings) {
    ASSERT_NO_FATAL_FAILURE(Load(PlainImage()));
    EXPECT_FALSE(Form1->UpdateCheckSumOnSave1->isChecked());
    Leave(10, "12345678");
    Bytes expected = original_;
    expected.Put32(PeOffset() + off::TimeDateStamp, 0x12345678);
    ExpectSameBytes(Save(), expected.data()); // CheckSum as it was

    Form1->UpdateCheckSumOnSave1->trigger();
    EXPECT_TRUE(Form1->UpdateCheckSumOnSave1->isChecked());
    auto settings = Form1->SetSettings(std::make_unique<vm::MemorySettings>());
    EXPECT_FALSE(Form1->UpdateCheckSumOnSave1->isChecked());
    EXPECT_EQ(settings->Flag("UpdateCheckSumOnSave"), std::optional<bool>(true));
    Form1->SetSettings(std::move(settings));
    EXPECT_TRUE(Form1->UpdateCheckSumOnSave1->isChecked());

    Leave(10, "12345679");
    ASSERT_TRUE(Form1->ComputedCheckSum().has_value());
    const std::uint32_t sum = *Form1->ComputedCheckSum();
    expected.Put32(PeOffset() + off::TimeDateStamp, 0x12345679);
    expected.Put32(PeOffset() + off::CheckSum, sum);
    ExpectSameBytes(Save(), expected.data());
    EXPECT_EQ(Form1->Edit17->text(), vm::HexQText(sum, true));
}

} // namespace
} // namespace uitest
