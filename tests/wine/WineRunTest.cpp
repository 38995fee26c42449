// The PE32+ samples built by MinGW-w64, edited through the plans the main
// window runs, then run under Wine (wine64, without a display, in a prefix
// of the test's own): each must print what the unedited sample printed.
// - a section holding another file's bytes added (SectionDataPlan);
// - a copy without the overlay of a sample given one by appending bytes
//   (CopyPlan);
// - SizeOfImage and the CheckSum worked out anew after a header edit (the
//   save plan, SizeOfImageOf and pechecksum::CheckSumAfter);
// - DYNAMIC_BASE (DllCharacteristics bit 0x0040, at +70 of the optional
//   header) turned off, written through ApplySavePlan.
// Without Wine the cases are skipped, with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pe/CheckSum.h"
#include "pe/CopyPlan.h"
#include "pe/LittleEndian.h"
#include "pe/NewFileLayout.h"
#include "pe/PeLayout.h"
#include "pe/SavePlan.h"
#include "pe/SectionDataPlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/SameBytes.h"
#include "wine/WineRunner.h"

namespace {

namespace fs = std::filesystem;

using winetest::ExpectSameRun;
using winetest::kSamples;
using winetest::WineOutput;

class WineRun : public winetest::WineSuite<::testing::Test> {
protected:
    static WineOutput RunIn(const std::string& dir, const std::string& name) {
        return wine_->RunIn(dir, name);
    }

    static WineOutput Expected(const std::string& sample) {
        const auto copy = CopyOf(sample);
        return RunIn(copy->dir.path(), "prog.exe");
    }
};

struct LoadedFile {
    explicit LoadedFile(const std::string& path, vm::OpenMode mode = vm::OpenMode::ReadOnly) {
        file.Open(path, mode);
        ReadFileStruct(file, "prog.exe", info);
    }
    vm::ByteFile file;
    TFileStruct info;
};

TEST_F(WineRun, ASectionWithDataAdded) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const WineOutput want = Expected(sample);
        const auto copy = CopyOf(sample);
        const std::vector<std::uint8_t> data(0x1234, 0xC3);
        const std::string dataPath = copy->dir.Write("data.bin", data);
        {
            LoadedFile loaded(copy->path);
            vm::ByteFile dataFile;
            ASSERT_TRUE(dataFile.Open(dataPath, vm::OpenMode::ReadOnly));
            const auto facts = peedit::FactsOf(loaded.info, loaded.file);
            ASSERT_TRUE(facts);
            peedit::SectionDataRequest request;
            request.dataSize = static_cast<std::int64_t>(data.size());
            const peedit::SectionDataPlan plan = peedit::PlanSectionWithData(*facts, request);
            ASSERT_FALSE(plan.Refused()) << peedit::SectionDataMessage(plan.outcome);
            ASSERT_EQ(peedit::WriteNewFile(plan.layout, loaded.file, &dataFile, copy->path, 0755),
                      peedit::NewFileWrite::Written);
        }
        LoadedFile edited(copy->path);
        ASSERT_EQ(edited.info.NumberOfSections,
                  LoadedFile(std::string(VM_SAMPLES_DIR) + "/" + sample).info.NumberOfSections + 1);
        ExpectSameRun(RunIn(copy->dir.path(), "prog.exe"), want);
    }
}

TEST_F(WineRun, ACopyWithoutTheOverlay) {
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
        ExpectSameRun(RunIn(copy->dir.path(), "prog.exe"), want);
        LoadedFile loaded(copy->path);
        const auto facts = peedit::FactsOf(loaded.info, loaded.file);
        ASSERT_TRUE(facts);
        const peedit::CopyPlan plan = peedit::PlanCopy(*facts, peedit::CopyKind::WithoutOverlay);
        ASSERT_FALSE(plan.Refused()) << peedit::CopyMessage(plan.outcome);
        const std::string cut = copy->dir.Path("cut.exe");
        ASSERT_EQ(peedit::WriteNewFile(plan.layout, loaded.file, nullptr, cut, 0755),
                  peedit::NewFileWrite::Written);
        // ... and so does the copy, which ends where the overlay began.
        EXPECT_EQ(fs::file_size(cut), original.size());
        ExpectSameRun(RunIn(copy->dir.path(), "cut.exe"), want);
    }
}

TEST_F(WineRun, SizeOfImageAndCheckSumWorkedOutAnew) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const WineOutput want = Expected(sample);
        const auto copy = CopyOf(sample);
        std::uint32_t stored = 0;
        {
            LoadedFile loaded(copy->path, vm::OpenMode::ReadWrite);
            const auto facts = peedit::FactsOf(loaded.info, loaded.file);
            ASSERT_TRUE(facts);
            SaveInput input = SaveInputFromLoad(loaded.info, loaded.file.Size());
            // An edit that changes the sum: the time stamp.
            input.header[kEntryTimeDateStamp - 1] = 0x12345678;
            const auto sizeOfImage = peedit::SizeOfImageOf(*facts);
            ASSERT_TRUE(sizeOfImage);
            input.header[kEntrySizeOfImage - 1] = *sizeOfImage;
            const auto sum = pechecksum::SumFile(loaded.file, facts->CheckSumOffset());
            ASSERT_TRUE(sum);
            const auto checkSum =
                pechecksum::CheckSumAfter(*sum, loaded.file, MakeSavePlan(input).runs);
            ASSERT_TRUE(checkSum);
            stored = *checkSum;
            input.header[kEntryCheckSum - 1] = *checkSum;
            const SavePlan plan = MakeSavePlan(input);
            ASSERT_FALSE(plan.Refused()) << plan.refusal;
            ASSERT_EQ(WriteSavePlan(loaded.file, copy->path, plan), SaveWrite::Written);
        }
        const std::vector<std::uint8_t> bytes = testpe::FileBytes(copy->path);
        LoadedFile edited(copy->path);
        EXPECT_EQ(static_cast<std::uint32_t>(edited.info.CheckSum), stored);
        EXPECT_EQ(
            pechecksum::PeCheckSum(bytes, edited.info.PEHeaderOffset + pelayout::pe::CheckSum),
            stored);
        EXPECT_EQ(static_cast<std::uint32_t>(edited.info.TimeDateStamp), 0x12345678U);
        ExpectSameRun(RunIn(copy->dir.path(), "prog.exe"), want);
    }
}

TEST_F(WineRun, DynamicBaseTurnedOff) {
    constexpr std::int64_t kDllCharacteristics = pelayout::pe::OptionalHeader + 70;
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const WineOutput want = Expected(sample);
        const auto copy = CopyOf(sample);
        std::int64_t at = 0;
        {
            LoadedFile loaded(copy->path, vm::OpenMode::ReadWrite);
            at = loaded.info.PEHeaderOffset + kDllCharacteristics;
            std::uint8_t old[2] = {};
            ASSERT_EQ(loaded.file.ReadAt(at, old, 2), 2U);
            const std::uint16_t flags = static_cast<std::uint16_t>(old[0] | old[1] << 8);
            ASSERT_NE(flags & 0x0040, 0) << "the sample is built with DYNAMIC_BASE";
            SavePlan plan;
            plan.runs.push_back({at, le::Bytes(flags & ~0x0040U, 2), "DllCharacteristics"});
            ASSERT_EQ(WriteSavePlan(loaded.file, copy->path, plan), SaveWrite::Written);
        }
        EXPECT_EQ(testpe::FileBytes(copy->path)[static_cast<std::size_t>(at)] & 0x40, 0);
        ExpectSameRun(RunIn(copy->dir.path(), "prog.exe"), want);
    }
}

} // namespace
