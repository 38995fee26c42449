// The PE32+ samples built by MinGW-w64, edited through the real main window
// (offscreen, every dialog answered through the seams of platform/), then
// run under Wine: each must print what the unedited sample printed and end
// with the same exit status.
// - "添加区段 (带数据) ...", the data file chosen through the open dialog;
// - 另存为副本 → "去除附加数据" of a sample given an overlay, the name
//   chosen through the save dialog;
// - a header edit, then "重新计算 映像大小" and "重新计算校验和", saved;
// - DYNAMIC_BASE turned off in the DLL characteristics dialog (reached
//   from the characteristics dialog's "DLL 特性 ..."), saved.
// Without Wine the cases are skipped, with the reason.
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "EditingWindowTest.h"
#include "UiTestSupport.h"
#include "pe/CheckSum.h"
#include "pe/PeLayout.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/FileDialogs.h"
#include "platform/Settings.h"
#include "support/PeImageBuilder.h"
#include "support/SameBytes.h"
#include "ui/DialogPattern.h"
#include "ui/Unit1.h"
#include "ui/Unit4.h"
#include "ui/Unit7.h"
#include "wine/WineRunner.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;
using winetest::ExpectSameRun;
using winetest::kSamples;
using winetest::SampleCopy;
using winetest::WineOutput;

struct HeaderFacts {
    std::int64_t sections = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t checkSum = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t dllCharacteristics = 0;
    std::int64_t peOffset = 0;
};

HeaderFacts FactsOf(const std::string& path) {
    vm::ByteFile file;
    HeaderFacts facts;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path;
        return facts;
    }
    TFileStruct info;
    ReadFileStruct(file, "prog.exe", info);
    facts.sections = info.NumberOfSections;
    facts.sizeOfImage = static_cast<std::uint32_t>(info.SizeOfImage);
    facts.checkSum = static_cast<std::uint32_t>(info.CheckSum);
    facts.timeDateStamp = static_cast<std::uint32_t>(info.TimeDateStamp);
    facts.peOffset = info.PEHeaderOffset;
    const std::vector<std::uint8_t> bytes = testpe::FileBytes(path);
    const std::size_t at =
        static_cast<std::size_t>(info.PEHeaderOffset) + pelayout::pe::OptionalHeader + 70;
    if (at + 2 <= bytes.size()) {
        facts.dllCharacteristics = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    return facts;
}

class WindowWineRun : public winetest::WineSuite<EditingWindowTest> {
protected:
    void SetUp() override {
        WineSuite::SetUp();
        if (IsSkipped()) {
            return;
        }
        EditingWindowTest::SetUp();
    }
    void TearDown() override {
        if (wine_->Why().empty()) {
            EditingWindowTest::TearDown();
        }
    }

    static WineOutput Run(const SampleCopy& copy, const std::string& name = "prog.exe") {
        return wine_->RunIn(copy.dir.path(), name);
    }
    static WineOutput Expected(const std::string& sample) { return Run(*CopyOf(sample)); }

    // Loads path through the open button, writable.
    static void Load(const std::string& path) {
        OpenThroughDialog(path);
        ASSERT_TRUE(FileOpened);
        ASSERT_TRUE(Writable);
    }
    // Lets the window go of the file, so that Wine may run it.
    static void Unload() {
        TargetFile.Close();
        FileOpened = false;
        Form1->ResetView();
    }
};

TEST_F(WindowWineRun, ASectionWithDataAdded) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const WineOutput want = Expected(sample);
        const auto copy = CopyOf(sample);
        testpe::TempDir elsewhere;
        const std::string data =
            elsewhere.Write("data.bin", std::vector<std::uint8_t>(0x1234, 0xC3));
        ASSERT_NO_FATAL_FAILURE(Load(copy->path));
        vm::SetOpenDialogHandler([data](const vm::FileDialogRequest&) { return data; });
        ASSERT_TRUE(Form1->AddSectionWithData1->isEnabled());
        Form1->AddSectionWithData1->trigger();
        vm::SetOpenDialogHandler({});
        EXPECT_TRUE(messages_.empty()) << messages_.front().text;
        Unload();
        EXPECT_EQ(FactsOf(copy->path).sections,
                  FactsOf(std::string(VM_SAMPLES_DIR) + "/" + sample).sections + 1);
        ExpectSameRun(Run(*copy), want);
        messages_.clear();
    }
}

TEST_F(WindowWineRun, ACopyWithoutTheOverlay) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const WineOutput want = Expected(sample);
        const auto copy = CopyOf(sample);
        const std::vector<std::uint8_t> original = testpe::FileBytes(copy->path);
        {
            std::ofstream out(copy->path, std::ios::binary | std::ios::app);
            out << std::string(0x333, '\x5A');
        }
        // The sample with an overlay still runs ...
        ExpectSameRun(Run(*copy), want);
        ASSERT_NO_FATAL_FAILURE(Load(copy->path));
        const std::string cut = copy->dir.Path("cut.exe");
        vm::SetSaveDialogHandler([cut](const vm::FileDialogRequest&) { return cut; });
        ASSERT_TRUE(Form1->SaveCopyWithoutOverlay1->isEnabled());
        Form1->SaveCopyWithoutOverlay1->trigger();
        vm::SetSaveDialogHandler({});
        EXPECT_TRUE(messages_.empty()) << messages_.front().text;
        Unload();
        // ... and so does the copy, which ends where the overlay began.
        ASSERT_TRUE(fs::exists(cut));
        EXPECT_EQ(fs::file_size(cut), original.size());
        EXPECT_EQ(fs::file_size(copy->path), original.size() + 0x333) << "the target stays";
        ExpectSameRun(Run(*copy, "cut.exe"), want);
        messages_.clear();
    }
}

TEST_F(WindowWineRun, SizeOfImageAndCheckSumRecomputedAfterAHeaderEdit) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const WineOutput want = Expected(sample);
        const auto copy = CopyOf(sample);
        const HeaderFacts before = FactsOf(copy->path);
        ASSERT_NO_FATAL_FAILURE(Load(copy->path));
        // An edit that changes the sum: the time stamp; a SizeOfImage too
        // small, which the recompute puts right.
        Leave(kEntryTimeDateStamp, "12345678");
        Leave(kEntrySizeOfImage, "00001000");
        ASSERT_TRUE(Form1->RecalcSizeOfImage1->isEnabled());
        Form1->RecalcSizeOfImage1->trigger();
        ASSERT_TRUE(Form1->Recalcchecksum1->isEnabled());
        Form1->Recalcchecksum1->trigger();
        ASSERT_TRUE(Form1->Savechanges1Click());
        EXPECT_TRUE(messages_.empty()) << messages_.front().text;
        Unload();
        const HeaderFacts after = FactsOf(copy->path);
        EXPECT_EQ(after.timeDateStamp, 0x12345678U);
        EXPECT_EQ(after.sizeOfImage, before.sizeOfImage);
        const std::vector<std::uint8_t> bytes = testpe::FileBytes(copy->path);
        EXPECT_EQ(pechecksum::PeCheckSum(bytes, after.peOffset + pelayout::pe::CheckSum),
                  after.checkSum);
        EXPECT_NE(after.checkSum, before.checkSum);
        ExpectSameRun(Run(*copy), want);
        messages_.clear();
    }
}

TEST_F(WindowWineRun, DynamicBaseTurnedOff) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const WineOutput want = Expected(sample);
        const auto copy = CopyOf(sample);
        const HeaderFacts before = FactsOf(copy->path);
        ASSERT_NE(before.dllCharacteristics & 0x0040, 0) << "the sample is built with DYNAMIC_BASE";
        ASSERT_NO_FATAL_FAILURE(Load(copy->path));
        Form1->Button2->click();
        Form4->Button3->click();
        ASSERT_TRUE(Form7->isVisible());
        QCheckBox* box = Form7->findChild<QCheckBox*>("DYNAMIC_BASE");
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isChecked());
        box->click();
        Form7->Button1Click();
        Form4->Button2Click();
        ASSERT_TRUE(Form1->Savechanges1Click());
        EXPECT_TRUE(messages_.empty()) << messages_.front().text;
        Unload();
        EXPECT_EQ(FactsOf(copy->path).dllCharacteristics, before.dllCharacteristics & ~0x0040);
        ExpectSameRun(Run(*copy), want);
        messages_.clear();
    }
}

} // namespace
} // namespace uitest
