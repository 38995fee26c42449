// The view of a file's bytes that every reader reads through: a view of
// memory and a view of the same bytes in a file answer alike at every
// offset, by chunk edges and at the end of the file; outside the file the
// answer is absent; the field rule of the window's fields holds at the end;
// what a view holds is read once; the memory of views is reused and
// bounded by the bytes read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "pe/FileView.h"
#include "pe/LittleEndian.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/BigTables.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

using peview::ByteStore;
using peview::FileView;
using testpe::TempFile;

// Bytes of every value, and runs of zeros so that texts end at all lengths.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = (seed >> 24) % 5 == 0 ? 0 : static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

// What the bytes hold at offset, worked out from them directly.
std::optional<std::uint64_t> ExpectedLe(const std::vector<std::uint8_t>& b, std::int64_t offset,
                                        std::size_t n) {
    if (offset < 0 || static_cast<std::size_t>(offset) + n > b.size()) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v |= std::uint64_t{b[static_cast<std::size_t>(offset) + i]} << (8 * i);
    }
    return v;
}

std::optional<std::string> ExpectedText(const std::vector<std::uint8_t>& b, std::int64_t offset,
                                        std::size_t most) {
    if (offset < 0 || static_cast<std::size_t>(offset) >= b.size()) {
        return std::nullopt;
    }
    std::string text;
    for (auto i = static_cast<std::size_t>(offset); i < b.size() && text.size() < most && b[i] != 0;
         ++i) {
        text += static_cast<char>(b[i]);
    }
    return text;
}

std::vector<std::int64_t> Probes(std::int64_t size) {
    std::vector<std::int64_t> probes = {-9, -1, 0, 1, 7};
    for (std::int64_t edge = 16384; edge < size; edge += 16384) { // the chunks' edges
        for (std::int64_t d = -9; d <= 9; ++d) {
            probes.push_back(edge + d);
        }
    }
    for (std::int64_t d = -9000; d <= 9; d += d < -20 ? 997 : 1) {
        probes.push_back(size + d);
    }
    return probes;
}

void ExpectSameAnswers(const FileView& view, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(view.Size(), static_cast<std::int64_t>(bytes.size()));
    for (const std::int64_t at : Probes(view.Size())) {
        SCOPED_TRACE(at);
        ASSERT_EQ(view.Le<std::uint16_t>(at), ExpectedLe(bytes, at, 2));
        ASSERT_EQ(view.Le<std::uint32_t>(at), ExpectedLe(bytes, at, 4));
        ASSERT_EQ(view.Le<std::uint64_t>(at), ExpectedLe(bytes, at, 8));
        for (const std::size_t most : {std::size_t{1}, std::size_t{8}, std::size_t{4096}}) {
            const std::optional<std::string_view> text = view.Text(at, most);
            const std::optional<std::string> expected = ExpectedText(bytes, at, most);
            ASSERT_EQ(text.has_value(), expected.has_value()) << most;
            if (text) {
                ASSERT_EQ(std::string(*text), *expected) << most;
            }
        }
        const std::span<const std::uint8_t> some = view.Available(at, 100);
        const std::size_t inside =
            at < 0 || at >= view.Size()
                ? 0
                : std::min<std::size_t>(100, bytes.size() - static_cast<std::size_t>(at));
        ASSERT_EQ(some.size(), inside);
        if (inside > 0) {
            ASSERT_EQ(std::memcmp(some.data(), bytes.data() + at, inside), 0);
        }
    }
}

TEST(FileView, MemoryAndFileGiveTheSameAnswersEverywhere) {
    const std::vector<std::uint8_t> bytes = Pattern(3 * 65536 + 5000);
    const FileView memory(bytes);
    ExpectSameAnswers(memory, bytes);

    TempFile file(bytes);
    vm::ByteFile open;
    ASSERT_TRUE(open.Open(file.path(), vm::OpenMode::ReadOnly));
    ByteStore store;
    const FileView read(open, store);
    ExpectSameAnswers(read, bytes);
    // With a piece held across a chunk edge, too.
    ByteStore heldStore;
    const FileView held(open, heldStore);
    held.Hold(60000, 20000);
    ExpectSameAnswers(held, bytes);
}

TEST(FileView, OutsideTheFileEveryAnswerIsAbsent) {
    const std::vector<std::uint8_t> bytes = {'P', 'E', 0, 0, 0x34, 0x12};
    const FileView view(bytes);
    EXPECT_FALSE(view.Bytes(-1, 1).has_value());
    EXPECT_FALSE(view.Bytes(6, 1).has_value());
    EXPECT_FALSE(view.Bytes(4, 3).has_value()) << "one byte past the end";
    EXPECT_TRUE(view.Bytes(4, 2).has_value());
    EXPECT_FALSE(view.Le<std::uint32_t>(3).has_value());
    EXPECT_EQ(view.Le<std::uint16_t>(4), 0x1234u);
    EXPECT_FALSE(view.Text(6, 10).has_value());
    EXPECT_FALSE(view.Text(-1, 10).has_value());
    EXPECT_EQ(view.Text(0, 10), "PE");
    EXPECT_EQ(view.Text(4, 10), "\x34\x12") << "ended by the end of the file";
    EXPECT_TRUE(view.Available(6, 4).empty());
    const FileView empty(std::span<const std::uint8_t>{});
    EXPECT_FALSE(empty.Le<std::uint8_t>(0).has_value());
    EXPECT_EQ(empty.Field(0, 4), 0u);
}

// The rule of the window's fields (ReadValue's): a byte past the end of the
// file repeats the one before it; a field wholly past the end, or at a
// negative offset, is 0.
TEST(FileView, FieldsAtTheEndRepeatTheLastByteRead) {
    const std::vector<std::uint8_t> bytes = {0x78, 0x56, 0x34, 0x12};
    const FileView view(bytes);
    EXPECT_EQ(view.Field(0, 4), 0x12345678u);
    EXPECT_EQ(view.Field(2, 4), 0x12121234u);
    EXPECT_EQ(view.Field(3, 2), 0x1212u);
    EXPECT_EQ(view.Field(2, 8), 0x1212121212121234u);
    EXPECT_EQ(view.Field(4, 4), 0u);
    EXPECT_EQ(view.Field(-2, 4), 0u);
    EXPECT_EQ(peview::FieldValue(bytes, 1), 0x78u);
    EXPECT_EQ(peview::FieldValue({}, 4), 0u);

    TempFile file(bytes);
    vm::ByteFile open;
    ASSERT_TRUE(open.Open(file.path(), vm::OpenMode::ReadOnly));
    EXPECT_EQ(ReadValue(open, 2, 3), static_cast<std::int32_t>(0x12121234)) << "the same rule";
}

// What a view holds it read once: a file changed afterwards still reads as
// the view took it, where it held it.
TEST(FileView, WhatIsHeldIsReadOnce) {
    std::vector<std::uint8_t> bytes = Pattern(20000);
    TempFile file(bytes);
    vm::ByteFile open;
    ASSERT_TRUE(open.Open(file.path(), vm::OpenMode::ReadWrite));
    ByteStore store;
    const FileView view(open, store);
    view.Hold(1000, 4000);
    const std::optional<std::uint64_t> before = view.Le<std::uint64_t>(2000);
    const std::uint8_t changed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(open.WriteAt(2000, changed, sizeof changed));
    EXPECT_EQ(view.Le<std::uint64_t>(2000), before);
    EXPECT_EQ(store.InUse().size(), 1u) << "one read";
}

// Scattered reads of a large file cost memory in proportion to the bytes
// around them, never more than the file; a store cleared keeps an ordinary
// amount for the next view and reuses it.
TEST(FileView, MemoryIsBoundedByTheFileAndReused) {
    const std::vector<std::uint8_t> bytes = Pattern(std::size_t{1} << 20);
    TempFile file(bytes);
    vm::ByteFile open;
    ASSERT_TRUE(open.Open(file.path(), vm::OpenMode::ReadOnly));
    ByteStore store;
    {
        const FileView view(open, store);
        for (std::int64_t at = 0; at < view.Size(); at += 4096) {
            ASSERT_TRUE(view.Le<std::uint8_t>(at).has_value());
        }
        // Chunks of 16 KiB, each reaching 8 KiB into the next.
        EXPECT_LE(store.BytesInUse(), bytes.size() + bytes.size() / 2 + 8192);
    }
    std::vector<const std::uint8_t*> used;
    for (const ByteStore::Buffer& b : store.InUse()) {
        used.push_back(b.data);
    }
    store.Clear();
    EXPECT_EQ(store.BytesInUse(), 0u);
    EXPECT_GT(store.BytesKept(), 0u);
    EXPECT_LE(store.BytesKept(), ByteStore::kKeptBytes);
    const std::uint8_t* again = store.Allocate(1000, false);
    EXPECT_NE(std::find(used.begin(), used.end(), again), used.end())
        << "a kept buffer is given again";
}

// The import reader reads a file in memory as it reads it through an open
// file: the same table, names and all, for files small and large.
TEST(FileView, ImportsFromMemoryAreThoseReadThroughTheFile) {
    std::vector<testpe::BigTable> tables = testpe::BigTables();
    testpe::PeImageBuilder plus;
    plus.Pe32Plus()
        .Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports(
            {{"k.dll",
              {testpe::ImportFunc::Named("A"), testpe::ImportFunc::Ordinal(0x8000000000000007)}}});
    tables.push_back({"Pe32Plus", plus, {}});
    for (const testpe::BigTable& t : tables) {
        SCOPED_TRACE(t.name);
        const testpe::Bytes image = t.builder.Build();
        TempFile file(image);
        const petest::ImportResult fromFile = petest::ReadImports(file.path());

        const FileView memory(image.data());
        TFileStruct info;
        ReadFileStruct(memory, "target.exe", info);
        ASSERT_EQ(info.Status, kStatusLoaded);
        EXPECT_EQ(info.Sections.size(), petest::LoadHeaders(file.path()).Sections.size());
        TDLLTable table;
        std::int32_t dllCount = -1, funcCount = -1;
        ReadImports(memory, info, table, dllCount, funcCount);
        ASSERT_EQ(dllCount, fromFile.dllCount);
        ASSERT_EQ(funcCount, fromFile.funcCount);
        for (std::size_t k = 0; k < table.size(); ++k) {
            const DLLStruct& a = table[k];
            const DLLStruct& b = (*fromFile.table)[k];
            ASSERT_EQ(a.Name, b.Name);
            ASSERT_EQ(a.Funcs.size(), b.Funcs.size());
            for (std::size_t j = 0; j < a.Funcs.size(); ++j) {
                ASSERT_EQ(a.Funcs[j].Name, b.Funcs[j].Name) << k << " " << j;
                ASSERT_EQ(a.Funcs[j].Thunk, b.Funcs[j].Thunk) << k << " " << j;
            }
        }
        // The names are views of the memory given, not copies.
        const auto* begin = reinterpret_cast<const char*>(image.data().data());
        const std::string_view name = table[0].Name;
        EXPECT_TRUE(name.data() >= begin && name.data() < begin + image.size());
    }
}

// The codec: little-endian on any host, cut to the width asked.
TEST(LittleEndian, LoadsAndStoresLeastSignificantFirst) {
    const std::uint8_t bytes[8] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
    EXPECT_EQ(le::Load<std::uint16_t>(bytes), 0x5678u);
    EXPECT_EQ(le::Load<std::uint32_t>(bytes), 0x12345678u);
    EXPECT_EQ(le::Load<std::uint64_t>(bytes), 0x9ABCDEF012345678u);
    EXPECT_EQ(le::Load(bytes, 3), 0x345678u);
    std::uint8_t out[8] = {};
    le::Store(out, 0x1122334455667788u, 2);
    EXPECT_EQ(out[0], 0x88);
    EXPECT_EQ(out[1], 0x77);
    EXPECT_EQ(out[2], 0x00) << "nothing past the width";
    EXPECT_EQ(le::Bytes(0x1234, 4), std::string("\x34\x12\x00\x00", 4));
}

} // namespace
