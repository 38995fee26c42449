#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

using petest::PolicyGuard;
using testpe::TempFile;
using vm::ByteFile;
using vm::OpenMode;

// A pattern in which every byte depends on its position, so that a read from
// the wrong place (or a stale cache block) shows.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + (i >> 8) * 7 + (i >> 16)) & 0xFF);
    }
    return bytes;
}

TEST(ByteFileOpen, RefusesMissingFilesAndDirectoriesAndNeverCreates) {
    TempFile file(std::vector<std::uint8_t>{1, 2, 3});
    const std::string missing = file.dir() + "/missing.exe";
    for (OpenMode mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
        ByteFile f;
        EXPECT_FALSE(f.Open(missing, mode));
        EXPECT_FALSE(f.IsOpen());
        EXPECT_FALSE(std::filesystem::exists(missing));
        EXPECT_FALSE(f.Open(file.dir(), mode)) << "a directory is no target";
        EXPECT_FALSE(f.IsOpen());
    }
}

TEST(ByteFileOpen, ModesAndClosedState) {
    TempFile file(std::vector<std::uint8_t>{1, 2, 3});
    ByteFile f;
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Size(), 0);
    std::uint8_t byte = 0xEE;
    EXPECT_EQ(f.ReadAt(0, &byte, 1), 0u);
    EXPECT_FALSE(f.WriteAt(0, &byte, 1));

    ASSERT_TRUE(f.Open(file.path(), OpenMode::ReadOnly));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_FALSE(f.IsWritable());
    EXPECT_EQ(f.Size(), 3);

    ASSERT_TRUE(f.Open(file.path(), OpenMode::ReadWrite));
    EXPECT_TRUE(f.IsWritable());

    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.IsWritable());
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.ReadAt(0, &byte, 1), 0u);
}

TEST(ByteFileOpen, ANewOpenReleasesTheFileHeldBefore) {
    TempFile a(std::vector<std::uint8_t>{0xAA, 0xAA});
    TempFile b(std::vector<std::uint8_t>{0xBB, 0xBB, 0xBB});
    ByteFile f;
    ASSERT_TRUE(f.Open(a.path(), OpenMode::ReadWrite));
    std::uint8_t byte = 0;
    ASSERT_EQ(f.ReadAt(0, &byte, 1), 1u); // fills the read block with a's bytes
    ASSERT_TRUE(f.Open(b.path(), OpenMode::ReadOnly));
    EXPECT_EQ(f.Size(), 3);
    ASSERT_EQ(f.ReadAt(0, &byte, 1), 1u);
    EXPECT_EQ(byte, 0xBB);
    EXPECT_FALSE(f.IsWritable());

    // A failed open still gives up the file held before.
    EXPECT_FALSE(f.Open(b.dir() + "/nothing", OpenMode::ReadOnly));
    EXPECT_FALSE(f.IsOpen());
}

TEST(ByteFileOpen, MoveHandsTheOpenFileOver) {
    TempFile file(std::vector<std::uint8_t>{0x11, 0x22});
    ByteFile first;
    ASSERT_TRUE(first.Open(file.path(), OpenMode::ReadWrite));
    std::uint8_t byte = 0;
    ASSERT_EQ(first.ReadAt(0, &byte, 1), 1u); // leaves a's bytes in the read block
    ByteFile second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    ASSERT_TRUE(second.IsWritable());
    ASSERT_EQ(second.ReadAt(1, &byte, 1), 1u);
    EXPECT_EQ(byte, 0x22);

    TempFile other(std::vector<std::uint8_t>{0x33});
    ByteFile third;
    ASSERT_TRUE(third.Open(other.path(), OpenMode::ReadOnly));
    ASSERT_EQ(third.ReadAt(0, &byte, 1), 1u);
    third = std::move(second);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(third.Size(), 2);
    ASSERT_EQ(third.ReadAt(0, &byte, 1), 1u);
    EXPECT_EQ(byte, 0x11);
}

TEST(ByteFileOpen, WhatWasMovedFromReadsNothing) {
    // Closed after the move: no byte may come from the block it had read.
    TempFile file(std::vector<std::uint8_t>{0x11, 0x22});
    for (bool assign : {false, true}) {
        SCOPED_TRACE(assign ? "move assignment" : "move construction");
        ByteFile from;
        ASSERT_TRUE(from.Open(file.path(), OpenMode::ReadOnly));
        std::uint8_t byte = 0;
        ASSERT_EQ(from.ReadAt(0, &byte, 1), 1u);
        ByteFile to;
        if (assign) {
            to = std::move(from);
        } else {
            ByteFile moved(std::move(from));
            to = std::move(moved);
        }
        EXPECT_EQ(from.Size(), 0);
        EXPECT_EQ(from.ReadAt(0, &byte, 1), 0u);
        EXPECT_EQ(ReadValue(from, 0, 3), 0);
        EXPECT_EQ(ReadValue(to, 0, 2), 0x2211);
    }
}

TEST(ByteFileRead, ReadsWhatTheFileHoldsAndStopsAtItsEnd) {
    const std::vector<std::uint8_t> bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    TempFile file(bytes);
    ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), OpenMode::ReadOnly));

    struct Case {
        std::int64_t pos;
        std::size_t asked;
        std::size_t got;
    };
    for (const Case& c : {Case{0, 10, 10}, Case{3, 4, 4}, Case{8, 4, 2}, Case{9, 1, 1},
                          Case{10, 1, 0}, Case{11, 4, 0}, Case{1LL << 40, 4, 0}, Case{-1, 4, 0},
                          Case{-4, 8, 0}, Case{INT64_MIN, 4, 0}, Case{5, 0, 0}}) {
        // Through the read block, and straight into the buffer.
        for (const bool direct : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.pos << (direct ? " direct" : " cached"));
            std::array<std::uint8_t, 16> buf{};
            buf.fill(0xEE);
            ASSERT_EQ(direct ? f.ReadDirect(c.pos, buf.data(), c.asked)
                             : f.ReadAt(c.pos, buf.data(), c.asked),
                      c.got);
            for (std::size_t i = 0; i < c.got; ++i) {
                EXPECT_EQ(buf[i], bytes[static_cast<std::size_t>(c.pos) + i]);
            }
            for (std::size_t i = c.got; i < buf.size(); ++i) {
                EXPECT_EQ(buf[i], 0xEE) << "nothing is written past what was read";
            }
        }
    }
    f.Close();
    std::uint8_t byte = 0xEE;
    EXPECT_EQ(f.ReadDirect(0, &byte, 1), 0u) << "a closed file reads nothing";
}

TEST(ByteFileRead, LargeFileReadsMatchAcrossBlocksAndEvictions) {
    // Many blocks long, read forwards and backwards, so that each block is
    // read again after others.
    const std::vector<std::uint8_t> bytes = Pattern(1200 * 1024 + 77);
    TempFile file(bytes);
    ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), OpenMode::ReadOnly));
    ASSERT_EQ(f.Size(), static_cast<std::int64_t>(bytes.size()));

    const std::int64_t block = 64 * 1024;
    std::vector<std::int64_t> positions;
    for (std::int64_t b = 0; b * block < static_cast<std::int64_t>(bytes.size()); ++b) {
        positions.push_back(b * block - 3); // straddles a block boundary
        positions.push_back(b * block + 100);
    }
    // Walk forwards, backwards and forwards again.
    std::vector<std::int64_t> walk(positions);
    walk.insert(walk.end(), positions.rbegin(), positions.rend());
    walk.insert(walk.end(), positions.begin(), positions.end());
    for (std::int64_t pos : walk) {
        if (pos < 0) {
            continue;
        }
        std::array<std::uint8_t, 8> buf{};
        const std::size_t expected =
            std::min<std::size_t>(8, bytes.size() - static_cast<std::size_t>(pos));
        ASSERT_EQ(f.ReadAt(pos, buf.data(), buf.size()), expected) << pos;
        for (std::size_t i = 0; i < expected; ++i) {
            ASSERT_EQ(buf[i], bytes[static_cast<std::size_t>(pos) + i]) << pos + i;
        }
    }

    // One read spanning many blocks, ending at the end of the file.
    std::vector<std::uint8_t> all(bytes.size() + 10, 0);
    EXPECT_EQ(f.ReadAt(0, all.data(), all.size()), bytes.size());
    all.resize(bytes.size());
    EXPECT_EQ(all, bytes);
}

TEST(ByteFileWrite, ReadOnlyFileWritesNothing) {
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
    TempFile file(bytes);
    ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), OpenMode::ReadOnly));
    const std::uint8_t data[2] = {0xAB, 0xCD};
    EXPECT_FALSE(f.WriteAt(1, data, 2));
    EXPECT_EQ(file.Read(), bytes);
    // The failed write leaves nothing behind: reads still work.
    std::uint8_t byte = 0;
    ASSERT_EQ(f.ReadAt(1, &byte, 1), 1u);
    EXPECT_EQ(byte, 2);
}

TEST(ByteFileWrite, WritesReachTheFileAndLaterReads) {
    TempFile file(Pattern(200 * 1024));
    ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), OpenMode::ReadWrite));
    std::array<std::uint8_t, 4> before{};
    const std::int64_t pos = 64 * 1024 - 2;         // across a block boundary
    ASSERT_EQ(f.ReadAt(pos, before.data(), 4), 4u); // caches the old bytes

    const std::uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(f.WriteAt(pos, data, 4));
    std::array<std::uint8_t, 4> after{};
    ASSERT_EQ(f.ReadAt(pos, after.data(), 4), 4u);
    EXPECT_EQ(after, (std::array<std::uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));

    std::vector<std::uint8_t> expected = Pattern(200 * 1024);
    std::copy(std::begin(data), std::end(data), expected.begin() + pos);
    EXPECT_EQ(file.Read(), expected);
    EXPECT_FALSE(f.WriteAt(-1, data, 1)) << "no write at a negative position";
    EXPECT_EQ(file.Read(), expected);
}

// The identity that a load records and a save compares: the same for every
// way of asking it about one unchanged file, different when the path names
// another file, when the contents change, and when only the change time
// moves (a write in place with the modification time put back).
TEST(FileIdentity, TellsTheSameFileUnchangedFromAnotherOrAChangedOne) {
    TempFile file(Pattern(4096));
    ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), OpenMode::ReadWrite));
    const std::optional<vm::FileIdentity> named = vm::IdentityOfPath(file.path());
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(*named, f.Identity());
    EXPECT_EQ(f.Check(file.path()), vm::FileCheck::Same);
    EXPECT_FALSE(vm::IdentityOfPath(file.dir() + "/none").has_value());
    EXPECT_FALSE(vm::IdentityOfDescriptor(-1).has_value());

    // The times move with the kernel's tick (a few ms); wait one out so
    // that the change below cannot fall within the tick of the open.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto mtime = std::filesystem::last_write_time(file.path());
    std::vector<std::uint8_t> other = Pattern(4096);
    other[100] ^= 0xFF;
    file.Write(other); // the same file, written in place: same size
    std::filesystem::last_write_time(file.path(), mtime);
    const std::optional<vm::FileIdentity> after = vm::IdentityOfPath(file.path());
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->SameFileAs(f.Identity()));
    EXPECT_EQ(after->size, f.Identity().size);
    EXPECT_EQ(after->mtimeNanoseconds, f.Identity().mtimeNanoseconds);
    EXPECT_NE(*after, f.Identity()) << "only the change time tells";
    EXPECT_EQ(f.Check(file.path()), vm::FileCheck::Changed);

    // The file's own write counts as seen.
    const std::uint8_t byte = 1;
    ASSERT_TRUE(f.WriteAt(0, &byte, 1));
    EXPECT_EQ(f.Check(file.path()), vm::FileCheck::Same);

    const std::string side = file.dir() + "/side.exe";
    std::filesystem::copy_file(file.path(), side);
    std::filesystem::rename(side, file.path());
    EXPECT_EQ(f.Check(file.path()), vm::FileCheck::Replaced);
    EXPECT_FALSE(vm::IdentityOfPath(file.path())->SameFileAs(f.Identity()));
}

TEST(ByteFileTruncation, AFileCutShortByAnotherProgramNeverCrashesAReader) {
    const std::vector<std::uint8_t> bytes = Pattern(300 * 1024);
    TempFile file(bytes);
    ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), OpenMode::ReadOnly));
    std::vector<std::uint8_t> buf(4096);
    ASSERT_EQ(f.ReadAt(200 * 1024, buf.data(), buf.size()), buf.size());

    std::filesystem::resize_file(file.path(), 100);
    EXPECT_EQ(f.Size(), 100);
    // Bytes past the new end may still come from what was read before the
    // cut, or not at all; they never come from outside the buffer.
    for (std::int64_t pos :
         {std::int64_t{0}, std::int64_t{96}, std::int64_t{100}, std::int64_t{64 * 1024},
          std::int64_t{200 * 1024}, std::int64_t{299 * 1024}}) {
        EXPECT_LE(f.ReadAt(pos, buf.data(), buf.size()), buf.size());
    }
    std::array<std::uint8_t, 4> head{};
    ASSERT_EQ(f.ReadAt(0, head.data(), 4), 4u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));

    // A fresh open sees the file as it now is.
    ByteFile g;
    ASSERT_TRUE(g.Open(file.path(), OpenMode::ReadOnly));
    EXPECT_EQ(g.ReadAt(96, buf.data(), 100), 4u);
    EXPECT_EQ(g.ReadAt(200 * 1024, buf.data(), 4), 0u);
}

TEST(OpenPolicySeam, DecidesEveryOpenAndIsRestored) {
    TempFile file(std::vector<std::uint8_t>{1});
    struct Seen {
        std::string path;
        OpenMode mode;
    };
    std::vector<Seen> seen;
    {
        PolicyGuard guard([&seen](const std::string& path, OpenMode mode) {
            seen.push_back({path, mode});
            return mode == OpenMode::ReadOnly;
        });
        ByteFile f;
        EXPECT_FALSE(f.Open(file.path(), OpenMode::ReadWrite));
        EXPECT_FALSE(f.IsOpen());
        EXPECT_TRUE(f.Open(file.path(), OpenMode::ReadOnly));
        EXPECT_FALSE(f.IsWritable());
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, file.path());
    EXPECT_EQ(seen[0].mode, OpenMode::ReadWrite);
    EXPECT_EQ(seen[1].mode, OpenMode::ReadOnly);

    // The guard put the previous (empty) policy back: everything opens again.
    ByteFile f;
    EXPECT_TRUE(f.Open(file.path(), OpenMode::ReadWrite));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(OpenPolicySeam, SetReturnsThePreviousPolicy) {
    TempFile file(std::vector<std::uint8_t>{1});
    int firstCalls = 0;
    vm::OpenPolicy before = vm::SetOpenPolicy([&firstCalls](const std::string&, OpenMode) {
        ++firstCalls;
        return false;
    });
    vm::OpenPolicy first = vm::SetOpenPolicy(nullptr);
    ASSERT_TRUE(static_cast<bool>(first));
    ByteFile f;
    EXPECT_TRUE(f.Open(file.path(), OpenMode::ReadOnly)) << "an empty policy allows all";
    EXPECT_FALSE(first(file.path(), OpenMode::ReadOnly));
    EXPECT_EQ(firstCalls, 1);
    vm::SetOpenPolicy(std::move(before));
}

} // namespace
