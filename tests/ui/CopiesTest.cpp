// The section with another file's bytes and the copies without the overlay
// or the signature, through the main window's commands: the files they
// write, compared byte for byte, the loaded file left as it is by a copy,
// and refusals that leave the folder as it was.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "pe/CheckSum.h"
#include "support/SameBytes.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::Bytes;
namespace off = testpe::pe_off;

constexpr std::size_t kImageEnd = 0x1800; // the end of .data's raw data

void SetCheckSum(Bytes& bytes) {
    bytes.Put32(PeOffset() + off::CheckSum,
                pechecksum::PeCheckSum(bytes.data(), PeOffset() + off::CheckSum));
}

class CopiesTest : public WindowTest {
protected:
    void TearDown() override {
        vm::SetSaveDialogHandler({});
        WindowTest::TearDown();
    }
    // Boxes answered with answer where they ask Yes or No.
    void AnswerQuestions(vm::MsgResult answer) {
        vm::SetMessageHandler([this, answer](const vm::MessageRequest& request) {
            messages_.push_back(request);
            return request.buttons == vm::MsgButtons::YesNo ? answer : vm::MsgResult::Ok;
        });
    }
    static void ChooseForSave(const std::string& path) {
        vm::SetSaveDialogHandler([path](const vm::FileDialogRequest&) { return path; });
    }
    static void ChooseForOpen(const std::string& path) {
        vm::SetOpenDialogHandler([path](const vm::FileDialogRequest&) { return path; });
    }
    static Bytes WithOverlay(Bytes image, std::size_t n = 0x48, bool signedFile = false) {
        const std::size_t end = image.size();
        image.Resize(end + n);
        for (std::size_t i = end; i < end + n; ++i) {
            image.Put8(i, static_cast<std::uint8_t>(i * 5));
        }
        if (signedFile) {
            image.Put32(PeOffset() + off::DataDirectory + 8 * 4, static_cast<std::uint32_t>(end));
            image.Put32(PeOffset() + off::DataDirectory + 8 * 4 + 4, static_cast<std::uint32_t>(n));
        }
        return image;
    }
    // The image with the section holding data appended as the plan lays it.
    static Bytes WithSection(Bytes image, const std::vector<std::uint8_t>& data) {
        const std::size_t raw = (image.size() + 0x1FF) / 0x200 * 0x200;
        const std::size_t rawSize = (data.size() + 0x1FF) / 0x200 * 0x200;
        image.Resize(raw);
        image.PutBytes(raw, data);
        image.Resize(raw + rawSize);
        const std::size_t header = SectionTable() + 3 * 40;
        // A new header: the slack's pattern goes, relocation fields zero.
        image.PutBytes(header, std::vector<std::uint8_t>(40, 0));
        image.PutText(header, ".vmdata");
        image.Put32(header + 8, static_cast<std::uint32_t>(data.size()));
        image.Put32(header + 12, 0x4000);
        image.Put32(header + 16, static_cast<std::uint32_t>(rawSize));
        image.Put32(header + 20, static_cast<std::uint32_t>(raw));
        image.Put32(header + 36, 0x40000040);
        image.Put16(PeOffset() + off::NumberOfSections, 4);
        image.Put32(PeOffset() + off::SizeOfImage,
                    static_cast<std::uint32_t>(0x4000 + (data.size() + 0xFFF) / 0x1000 * 0x1000));
        SetCheckSum(image);
        return image;
    }
};

TEST_F(CopiesTest, ASectionWithDataGoesIntoTheTargetWhichIsLoadedAgain) {
    LoadTemp(PlainImage());
    const Bytes original = PlainImage();
    testpe::TempDir elsewhere;
    std::vector<std::uint8_t> data(0x234);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    ChooseForOpen(elsewhere.Write("payload.bin", data));
    ASSERT_TRUE(Form1->AddSectionWithData1->isEnabled());
    Form1->AddSectionWithData1->trigger();

    EXPECT_TRUE(messages_.empty());
    testpe::ExpectSameBytes(file_->Read(), WithSection(original, data).data());
    EXPECT_EQ(testpe::NamesIn(file_->dir()), std::vector<std::string>{"target.exe"});
    // The window shows the file as it is now.
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 4);
    EXPECT_EQ(SectionRows().back(),
              (QStringList{".vmdata", "00004000", "00000234", "00001800", "00000400", "40000040"}));
    EXPECT_EQ(Form1->Edit13->text(), "0004");
    EXPECT_TRUE(FileOpened);
}

TEST_F(CopiesTest, ASectionWithDataBehindAnOverlayIsRefusedOrGoesIntoACopy) {
    const Bytes overlaid = WithOverlay(PlainImage());
    LoadTemp(overlaid);
    testpe::TempDir elsewhere;
    const std::vector<std::uint8_t> data(0x10, 0xEE);
    ChooseForOpen(elsewhere.Write("payload.bin", data));
    const std::string copy = elsewhere.Path("copy.exe");
    ChooseForSave(copy);

    AnswerQuestions(vm::MsgResult::No);
    Form1->AddSectionWithData1->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].text.find("overlay"), std::string::npos) << messages_[0].text;
    EXPECT_EQ(file_->Read(), overlaid.data());
    EXPECT_EQ(testpe::NamesIn(file_->dir()), std::vector<std::string>{"target.exe"});
    EXPECT_FALSE(std::filesystem::exists(copy));

    messages_.clear();
    AnswerQuestions(vm::MsgResult::Yes);
    Form1->AddSectionWithData1->trigger();
    ASSERT_EQ(messages_.size(), 1u); // the question alone
    EXPECT_EQ(file_->Read(), overlaid.data());
    Bytes cut(
        std::vector<std::uint8_t>(overlaid.data().begin(), overlaid.data().begin() + kImageEnd));
    testpe::ExpectSameBytes(testpe::FileBytes(copy), WithSection(cut, data).data());
}

TEST_F(CopiesTest, ASectionWithDataWithoutRoomForItsHeaderIsRefused) {
    Bytes image = PlainImage();
    // The three headers end at 0x1F0: a fourth passes SizeOfHeaders.
    image.Put32(PeOffset() + off::SizeOfHeaders, static_cast<std::uint32_t>(SectionTable() + 120));
    LoadTemp(image);
    testpe::TempDir elsewhere;
    ChooseForOpen(elsewhere.Write("payload.bin", std::vector<std::uint8_t>(8, 1)));
    Form1->AddSectionWithData1->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "There is no room for another section header !!");
    EXPECT_EQ(file_->Read(), image.data());
    EXPECT_EQ(testpe::NamesIn(file_->dir()), std::vector<std::string>{"target.exe"});
}

TEST_F(CopiesTest, ACopyWithoutTheOverlayEndsWhereItBeganAndLeavesTheTarget) {
    for (const bool signedFile : {false, true}) {
        SCOPED_TRACE(signedFile ? "a signature at the end" : "plain overlay");
        const Bytes overlaid = WithOverlay(PlainImage(), 0x48, signedFile);
        LoadTemp(overlaid);
        testpe::TempDir elsewhere;
        const std::string copy = elsewhere.Path("cut.exe");
        ChooseForSave(copy);
        Form1->SaveCopyWithoutOverlay1->trigger();
        EXPECT_TRUE(messages_.empty());
        Bytes expected(std::vector<std::uint8_t>(overlaid.data().begin(),
                                                 overlaid.data().begin() + kImageEnd));
        if (signedFile) {
            expected.Put32(PeOffset() + off::DataDirectory + 8 * 4, 0);
            expected.Put32(PeOffset() + off::DataDirectory + 8 * 4 + 4, 0);
        }
        SetCheckSum(expected);
        testpe::ExpectSameBytes(testpe::FileBytes(copy), expected.data());
        EXPECT_EQ(file_->Read(), overlaid.data());
        EXPECT_EQ(testpe::NamesIn(elsewhere.path()), std::vector<std::string>{"cut.exe"});
        TargetFile.Close();
        FileOpened = false;
    }
}

TEST_F(CopiesTest, ACopyWithoutTheSignatureClearsEntryFour) {
    const Bytes signedImage = WithOverlay(PlainImage(), 0x40, true);
    LoadTemp(signedImage);
    testpe::TempDir elsewhere;
    const std::string copy = elsewhere.Path("unsigned.exe");
    ChooseForSave(copy);
    Form1->SaveCopyWithoutSignature1->trigger();
    EXPECT_TRUE(messages_.empty());
    Bytes expected(std::vector<std::uint8_t>(signedImage.data().begin(),
                                             signedImage.data().begin() + kImageEnd));
    expected.Put32(PeOffset() + off::DataDirectory + 8 * 4, 0);
    expected.Put32(PeOffset() + off::DataDirectory + 8 * 4 + 4, 0);
    SetCheckSum(expected);
    testpe::ExpectSameBytes(testpe::FileBytes(copy), expected.data());
    EXPECT_EQ(file_->Read(), signedImage.data());
}

TEST_F(CopiesTest, RefusedCopiesWriteNothing) {
    LoadTemp(PlainImage());
    testpe::TempDir elsewhere;
    bool asked = false;
    vm::SetSaveDialogHandler([&](const vm::FileDialogRequest&) {
        asked = true;
        return elsewhere.Path("copy.exe");
    });
    Form1->SaveCopyWithoutOverlay1->trigger();
    Form1->SaveCopyWithoutSignature1->trigger();
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].text, "The file has no overlay !!");
    EXPECT_EQ(messages_[1].text, "The file has no digital signature !!");
    EXPECT_FALSE(asked);
    EXPECT_TRUE(testpe::NamesIn(elsewhere.path()).empty());
    EXPECT_EQ(testpe::NamesIn(file_->dir()), std::vector<std::string>{"target.exe"});
}

TEST_F(CopiesTest, ACopyNeverTakesThePlaceOfTheLoadedFile) {
    const Bytes overlaid = WithOverlay(PlainImage());
    LoadTemp(overlaid);
    ChooseForSave(file_->path());
    Form1->SaveCopyWithoutOverlay1->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(file_->Read(), overlaid.data());
    EXPECT_EQ(testpe::NamesIn(file_->dir()), std::vector<std::string>{"target.exe"});
}

TEST_F(CopiesTest, CommandsFollowTheTarget) {
    EXPECT_FALSE(Form1->AddSectionWithData1->isEnabled());
    EXPECT_FALSE(Form1->SaveCopyWithoutOverlay1->isEnabled());
    DenyWriteOpens();
    LoadTemp(PlainImage());
    // A read-only target can be copied, not given a section.
    EXPECT_FALSE(Form1->AddSectionWithData1->isEnabled());
    EXPECT_TRUE(Form1->SaveCopyWithoutOverlay1->isEnabled());
    EXPECT_TRUE(Form1->SaveCopyWithoutSignature1->isEnabled());
    EXPECT_EQ(Form1->findChild<QAction*>("AddSectionWithData1"), Form1->AddSectionWithData1);
    EXPECT_EQ(Form1->SaveCopyWithoutOverlay1->text(), "去除附加数据(&O) ...");
}

} // namespace
} // namespace uitest
