// The checksum beside "校验和": whether the CheckSum value is right for the
// file as a save would leave it, and the command that puts the right one in.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "pe/CheckSum.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using testpe::Bytes;
namespace off = testpe::pe_off;

// The CheckSum field lies 64 bytes into the optional header, after the 4-byte signature and the
// 20-byte file header: 4 + 20 + 64 = 88.
std::int64_t CheckSumOffset() {
    return static_cast<std::int64_t>(PeOffset()) + 88;
}

// The field's position is passed because a PE checksum leaves its own field out. The tests rely on
// that: the result is the same before and after it is stored in the image.
std::uint32_t RightCheckSum(const std::vector<std::uint8_t>& bytes) {
    return pechecksum::PeCheckSum(bytes, CheckSumOffset());
}

// The plain image with its CheckSum right, one byte longer when oddSize.
Bytes RightImage(bool oddSize) {
    Bytes image = PlainImage();
    if (oddSize) {
        std::vector<std::uint8_t> bytes = image.data();
        // The extra byte goes in before the checksum is worked out, since the sum covers the
        // file's tail and its length.
        bytes.push_back(0x9D);
        image = Bytes(bytes);
    }
    image.Put32(static_cast<std::size_t>(CheckSumOffset()), RightCheckSum(image.data()));
    return image;
}

// Pads to eight upper-case digits, the form the tool tip and Edit17 show: 0x2345 becomes
// "00002345".
QString Hex(std::uint32_t value) {
    return QString::number(value, 16).toUpper().rightJustified(8, u'0');
}

class CheckSumMarkTest : public WindowTest {
protected:
    // The computed argument is the right value for the file, not the stored one, so the tool tip
    // is expected to show it under either mark.
    void ExpectMark(const char* text, std::uint32_t computed) {
        EXPECT_EQ(Form1->CheckSumMark->text(), QString::fromUtf8(text));
        EXPECT_EQ(Form1->CheckSumMark->toolTip(), QStringLiteral("计算值 : ") + Hex(computed));
        EXPECT_EQ(Form1->ComputedCheckSum(), computed);
    }
};

TEST_F(CheckSumMarkTest, SaysWhetherTheStoredValueIsRight) {
    for (const bool oddSize : {false, true}) {
        SCOPED_TRACE(oddSize ? "odd size" : "even size");
        const Bytes right = RightImage(oddSize);
        LoadTemp(right);
        ExpectMark("相符", right.Get32(static_cast<std::size_t>(CheckSumOffset())));

        Bytes wrong = right;
        wrong.Put32(static_cast<std::size_t>(CheckSumOffset()), kCheckSum);
        LoadTemp(wrong);
        // Only the CheckSum field differs from the right image, so this is still the value that
        // was overwritten.
        ExpectMark("不符", RightCheckSum(wrong.data()));
        EXPECT_EQ(Form1->CheckSumMark->palette().color(QPalette::WindowText), kRed);
    }
}

// Nothing is saved here. Each edit made in the window is repeated in the bytes of edited, which
// thus stand for the file a save would write.
TEST_F(CheckSumMarkTest, FollowsThePendingEdits) {
    const Bytes right = RightImage(true);
    LoadTemp(right);
    // A changed entry point changes the file a save would write.
    Leave(1, "2345");
    Bytes edited = right;
    edited.Put32(PeOffset() + off::AddressOfEntryPoint, 0x2345);
    ExpectMark("不符", RightCheckSum(edited.data()));

    // So does a changed section row.
    Form1->ListView1->topLevelItem(1)->setText(2, "00000301");
    // A section header takes 40 bytes and its size in memory follows the 8-byte name, so + 40 + 8
    // is that field of the second section, the row with index 1.
    edited.Put32(SectionTable() + 40 + 8, 0x301);
    ExpectMark("不符", RightCheckSum(edited.data()));

    // A CheckSum typed right is right.
    Leave(13, Hex(RightCheckSum(edited.data())));
    // Typing a CheckSum leaves the computed value alone, so only the mark turns.
    ExpectMark("相符", RightCheckSum(edited.data()));
}

TEST_F(CheckSumMarkTest, CommandAndButtonPutTheRightValueInAndTheSaveWritesIt) {
    for (const bool byButton : {false, true}) {
        SCOPED_TRACE(byButton ? "button" : "menu command");
        Bytes wrong = RightImage(false);
        wrong.Put32(static_cast<std::size_t>(CheckSumOffset()), kCheckSum);
        LoadTemp(wrong);
        // A pending edit of another field makes sure that the command works from the edited header
        // and not from the file on disk.
        Leave(10, "12345678");
        ASSERT_TRUE(Form1->Recalcchecksum1->isEnabled());
        ASSERT_TRUE(Form1->CheckSumButton->isEnabled());
        if (byButton) {
            Form1->CheckSumButton->click();
        } else {
            Form1->Recalcchecksum1->trigger();
        }
        Bytes edited = wrong;
        edited.Put32(PeOffset() + off::TimeDateStamp, 0x12345678);
        const std::uint32_t computed = RightCheckSum(edited.data());
        EXPECT_EQ(Form1->Edit17->text(), Hex(computed));
        EXPECT_EQ(HeaderEdits[kEntryCheckSum], computed);
        EXPECT_EQ(TextColour(Form1->Edit17), kGreen);
        EXPECT_TRUE(Form1->Savechanges1->isEnabled());
        ExpectMark("相符", computed);

        ASSERT_TRUE(Form1->Savechanges1Click());
        const std::vector<std::uint8_t> saved = file_->Read();
        // Worked out again from the bytes on disk, so this fails if the save wrote anything other
        // than what the checksum was computed for.
        EXPECT_EQ(Bytes(saved).Get32(static_cast<std::size_t>(CheckSumOffset())),
                  RightCheckSum(saved));
        ExpectMark("相符", computed); // after the save's reload
        EXPECT_TRUE(messages_.empty());
    }
}

// Red text and a disabled Save are the state after loading; the command must not count an equal
// value as a change.
TEST_F(CheckSumMarkTest, RightValueAlreadyThereChangesNothing) {
    LoadTemp(RightImage(false));
    Form1->Recalcchecksum1->trigger();
    EXPECT_EQ(TextColour(Form1->Edit17), kRed);
    EXPECT_FALSE(Form1->Savechanges1->isEnabled());
}

TEST_F(CheckSumMarkTest, ReadOnlyTargetIsMarkedButNotChanged) {
    // Has to come before the load, as the target's opening decides whether it can be written.
    DenyWriteOpens();
    Bytes wrong = RightImage(false);
    wrong.Put32(static_cast<std::size_t>(CheckSumOffset()), kCheckSum);
    LoadTemp(wrong);
    ExpectMark("不符", RightCheckSum(wrong.data()));
    EXPECT_FALSE(Form1->Recalcchecksum1->isEnabled());
    EXPECT_FALSE(Form1->CheckSumButton->isEnabled());
    // A disabled action does not fire, so the handler is called directly to show that it refuses a
    // read-only target by itself.
    Form1->Recalcchecksum1Click();
    EXPECT_EQ(HeaderEdits[kEntryCheckSum], kCheckSum);
}

TEST_F(CheckSumMarkTest, NoTargetNoMark) {
    EXPECT_TRUE(Form1->CheckSumMark->text().isEmpty());
    EXPECT_FALSE(Form1->Recalcchecksum1->isEnabled());
    EXPECT_FALSE(Form1->CheckSumButton->isEnabled());
    // Without a target there is no value at all, which keeps this case apart from a computed
    // checksum of 0.
    EXPECT_FALSE(Form1->ComputedCheckSum().has_value());
    // With no file loaded by the fixture, the path names a missing one, and after that failed
    // opening the mark and the command must be as before.
    OpenThroughDialog(file_.has_value() ? file_->path() : "/nonexistent/target.exe");
    EXPECT_TRUE(Form1->CheckSumMark->text().isEmpty());
    EXPECT_FALSE(Form1->Recalcchecksum1->isEnabled());
}

} // namespace
} // namespace uitest
