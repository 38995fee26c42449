// The load and the save of the real window against what another program, or
// the file system, does to the target meanwhile: files renamed over the path
// by a second process while the window loads, a change in place with its
// modification time put back, a full file system under a sparse target.
// Each case ends with the file holding exactly its old bytes or exactly the
// intended new ones, and the user told of every failure.
#include <QAction>
#include <QLineEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "UiTestSupport.h"
#include "pe/SavePlan.h"
#include "platform/ByteFile.h"
#include "support/ChildExit.h"
#include "support/SameBytes.h"
#include "support/SmallFileSystem.h"
#include "ui/QtPlatform.h"
#include "ui/Unit1.h"
#include "ui/Widgets.h"

namespace uitest {
namespace {

using testpe::Bytes;
using testpe::ExpectSameBytes;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;
namespace off = testpe::pe_off;

class HostileFileTest : public WindowTest {};

// A target whose import table takes a while to read: 30 DLLs of 300
// functions each.
Bytes LargeImportsImage(std::uint32_t timeDateStamp) {
    std::vector<ImportDll> dlls;
    for (int d = 0; d < 30; ++d) {
        ImportDll dll{"LIB" + std::to_string(d) + ".dll", {}};
        for (int f = 0; f < 300; ++f) {
            dll.funcs.push_back(
                ImportFunc::Named("Function" + std::to_string(d) + "_" + std::to_string(f),
                                  static_cast<std::uint16_t>(f)));
        }
        dlls.push_back(std::move(dll));
    }
    PeImageBuilder builder = PlainBuilder();
    builder.Imports(dlls);
    Bytes image = builder.Build();
    image.Put32(PeOffset() + off::TimeDateStamp, timeDateStamp);
    return image;
}

Bytes PlainWithStamp(std::uint32_t timeDateStamp) {
    Bytes image = PlainImage();
    image.Put32(PeOffset() + off::TimeDateStamp, timeDateStamp);
    return image;
}

// Writes bytes into a new file at side and renames it over target; only
// system calls, so that it is safe in a child forked from a threaded test.
void RenameOver(const char* side, const char* target, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(side, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) {
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
    ::rename(side, target);
}

// A second process renames one file and then the other over the target,
// over and over, while the window loads it again and again. Whatever each
// load ends with, the window shows the file it holds (the one a save would
// write into): its TimeDateStamp, its sections and its DLLs, never those
// of a file that the path named for a moment during the load. A load that
// never found the same file from start to end says it cannot open it.
TEST_F(HostileFileTest, AFileRenamedOverTheTargetDuringTheLoadIsNeverMixedIn) {
    constexpr std::uint32_t kStampA = 0x1111AAAA;
    constexpr std::uint32_t kStampB = 0x2222BBBB;
    const std::vector<std::uint8_t> a = LargeImportsImage(kStampA).data();
    const std::vector<std::uint8_t> b = PlainWithStamp(kStampB).data();
    TempFile file(a);
    const std::string sideA = file.dir() + "/a.part";
    const std::string sideB = file.dir() + "/b.part";

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        while (::getppid() == parent) {
            RenameOver(sideA.c_str(), file.path().c_str(), a);
            RenameOver(sideB.c_str(), file.path().c_str(), b);
        }
        ::_exit(0);
    }
    // The second process ends with the test, however the test ends.
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGKILL);
            testpe::WaitForExit(pid);
        }
    } stop{child};

    int shownA = 0;
    int shownB = 0;
    int refused = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int load = 0; load < 400 && std::chrono::steady_clock::now() < until; ++load) {
        messages_.clear();
        OpenThroughDialog(file.path());
        if (!FileOpened) {
            // Every attempt saw the file change: the window holds and shows nothing.
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0].text, "Cannot open the specified file !!");
            ExpectNoTarget();
            ++refused;
            continue;
        }
        ASSERT_TRUE(messages_.empty());
        std::uint8_t stamp[4] = {};
        ASSERT_EQ(
            TargetFile.ReadAt(static_cast<std::int64_t>(PeOffset() + off::TimeDateStamp), stamp, 4),
            4u);
        const std::uint32_t held = stamp[0] | (stamp[1] << 8) | (stamp[2] << 16) |
                                   (static_cast<std::uint32_t>(stamp[3]) << 24);
        ASSERT_TRUE(held == kStampA || held == kStampB) << std::hex << held;
        const bool isA = held == kStampA;
        ASSERT_EQ(HeaderEdits[10], held) << "load " << load;
        ASSERT_EQ(Form1->Edit14->text(), vm::HexQText(held, true));
        ASSERT_EQ(Form1->ListView1->topLevelItemCount(), isA ? 4 : 3);
        ASSERT_EQ(Form1->ListView2->topLevelItemCount(), isA ? 30 : 0);
        ASSERT_EQ(TargetFile.Identity().size, static_cast<std::int64_t>(isA ? a.size() : b.size()));
        (isA ? shownA : shownB) += 1;
    }
    RecordProperty("shownA", shownA);
    RecordProperty("shownB", shownB);
    RecordProperty("refused", refused);
    EXPECT_GT(shownA + shownB, 0) << "no load got through at all";
}

// Another program changes the CheckSum in place and puts the modification
// time back (touch -d): the save is refused, the window keeps its edits,
// and the other program's bytes stay.
TEST_F(HostileFileTest, ASameSizeChangeWithItsTimePutBackIsNotUndone) {
    const Bytes image = PlainImage();
    TempFile file(image);
    OpenThroughDialog(file.path());
    ASSERT_TRUE(FileOpened);
    ASSERT_TRUE(Writable);
    Leave(10, "12345678");

    // The file times move with the kernel's tick; the change comes after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto mtime = std::filesystem::last_write_time(file.path());
    Bytes other = image;
    other.Put32(PeOffset() + off::CheckSum, 0x00C0FFEE);
    {
        std::fstream out(file.path(), std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(other.data().data()),
                  static_cast<std::streamsize>(other.data().size()));
    }
    std::filesystem::last_write_time(file.path(), mtime);
    ASSERT_EQ(std::filesystem::last_write_time(file.path()), mtime);

    messages_.clear();
    Form1->Savechanges1->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, kSaveChanged);
    ExpectSameBytes(file.Read(), other.data());
    EXPECT_EQ(Form1->Edit14->text(), "12345678") << "the edit is kept";
    EXPECT_TRUE(FileOpened);
}

// The section table lies in a page of the file that is a hole (sparse, no
// block behind it) on a full file system; the header fields lie in a page
// that has its block. A save of a changed TimeDateStamp and a changed
// section name is refused before its first byte, the file keeps exactly
// its old bytes and the window its edits; with room again, the same save
// writes exactly the new bytes.
TEST_F(HostileFileTest, AFullFileSystemRefusesTheSaveBeforeItsFirstByte) {
    // A small tmpfs of its own, unmounted at the end. Mounting needs root (as
    // CI runs); elsewhere the test is skipped.
    const testpe::TempDir place("vellmark-full-");
    const testpe::SmallFileSystem fs(place.Path("small"), 256 * 1024);
    if (!fs.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << fs.Error()
                     << "); the test needs root, as CI runs";
    }
    // The section table at 0x1000, the start of the second page: rows of
    // zeros, read from the hole.
    constexpr std::size_t kTableAt = 0x1000;
    Bytes image = PlainImage();
    image.Put16(PeOffset() + off::SizeOfOptionalHeader,
                static_cast<std::uint16_t>(kTableAt - PeOffset() - 24));
    image.Put32(PeOffset() + off::SizeOfHeaders, 0x3000);
    std::vector<std::uint8_t> bytes = image.data();
    bytes.resize(0x3000, 0x5A);
    std::fill(bytes.begin() + kTableAt, bytes.begin() + 0x2000, 0);
    const std::string path = fs.Path("sparse.exe");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), kTableAt);
        out.seekp(0x2000);
        out.write(reinterpret_cast<const char*>(bytes.data()) + 0x2000, 0x1000);
    }
    ASSERT_EQ(std::filesystem::file_size(path), bytes.size());

    OpenThroughDialog(path);
    ASSERT_TRUE(FileOpened);
    ASSERT_TRUE(Writable);
    ASSERT_EQ(Form1->ListView1->topLevelItemCount(), 3);
    fs.Fill();
    Leave(10, "12345678");
    QTreeWidgetItem* row = Form1->ListView1->topLevelItem(1);
    TForm1::SetSectionRowName(row, QByteArray(".hole"));

    Form1->Savechanges1->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, kSaveNoRoomOnDisk);
    {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> now((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
        ExpectSameBytes(now, bytes);
    }
    EXPECT_EQ(Form1->Edit14->text(), "12345678") << "the edits are kept";
    EXPECT_TRUE(Form1->Savechanges1->isEnabled());

    fs.MakeRoom();
    messages_.clear();
    Form1->Savechanges1->trigger();
    EXPECT_TRUE(messages_.empty());
    std::vector<std::uint8_t> expected = bytes;
    const std::size_t stamp = PeOffset() + off::TimeDateStamp;
    for (std::size_t i = 0; i < 4; ++i) {
        expected[stamp + i] = static_cast<std::uint8_t>(0x12345678u >> (8 * i));
    }
    const char name[8] = {'.', 'h', 'o', 'l', 'e', 0, 0, 0};
    std::copy(std::begin(name), std::end(name), expected.begin() + kTableAt + 40);
    std::ifstream in(path, std::ios::binary);
    ExpectSameBytes(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>()),
                    expected);
    TargetFile.Close();
    FileOpened = false;
}

} // namespace
} // namespace uitest
