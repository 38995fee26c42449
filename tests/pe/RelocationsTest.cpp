// The base relocation reader on built images: the blocks and their entries
// as stored, the counts by type, and the walk's end at a block that cannot
// be stepped over (a size of 0 or below its header, past the directory,
// past the bytes the file holds), each with its anomaly.
#include <gtest/gtest.h>

#include <vector>

#include "LoadedImage.h"
#include "pe/Relocations.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::HasAnomaly;
using petest::LoadedImage;
using testpe::Bytes;
using testpe::PeImageBuilder;
using testpe::RelocationBlock;

constexpr std::uint32_t kReloc = 0x2000; // the .reloc section's RVA
constexpr std::uint32_t kRelocRaw = 0x200;

// An image whose .reloc section holds the bytes from its start and whose
// directory entry 5 is (kReloc, size).
Bytes ImageWithRelocs(const std::vector<std::uint8_t>& bytes, std::uint32_t size,
                      bool pe32Plus = false) {
    PeImageBuilder b;
    if (pe32Plus) {
        b.Pe32Plus();
    }
    b.Section({".text", 0x1000, 0x1000, 0x400, 0x200, 0x60000020})
        .Section({".reloc", kReloc, kRelocRaw, 0x600, kRelocRaw, 0x42000040})
        .Directory(testpe::kDirBaseReloc, kReloc, size);
    if (!bytes.empty()) {
        b.Data(kReloc, bytes);
    }
    return b.Build();
}

std::vector<std::uint8_t> Concat(std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct Read {
    std::optional<pereloc::Relocations> relocs;
    peimage::Anomalies anomalies;
};

Read ReadOf(const Bytes& image) {
    const LoadedImage loaded(image);
    EXPECT_TRUE(loaded.Loaded());
    Read r;
    r.relocs = pereloc::ReadRelocations(loaded.Image(), r.anomalies);
    return r;
}

TEST(RelocationsTest, BlocksEntriesAndTypesAsStored) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::uint16_t fix = plus ? 0xA000 : 0x3000; // DIR64, HIGHLOW
        // Three fix-ups and a padding entry; then one fix-up of type 1.
        const auto bytes =
            Concat({RelocationBlock(0x1000, {static_cast<std::uint16_t>(fix | 0x010),
                                             static_cast<std::uint16_t>(fix | 0x020),
                                             static_cast<std::uint16_t>(fix | 0xFFC), 0x0000}),
                    RelocationBlock(0x2000, {0x1004, 0x1008})});
        const Read r =
            ReadOf(ImageWithRelocs(bytes, static_cast<std::uint32_t>(bytes.size()), plus));
        ASSERT_TRUE(r.relocs);
        EXPECT_TRUE(r.anomalies.empty()) << r.anomalies.front();
        ASSERT_EQ(r.relocs->blocks.size(), 2u);
        EXPECT_EQ(r.relocs->blocks[0].virtualAddress, 0x1000u);
        EXPECT_EQ(r.relocs->blocks[0].sizeOfBlock, 16u);
        EXPECT_EQ(r.relocs->blocks[0].entryCount, 4u);
        EXPECT_EQ(r.relocs->blocks[1].virtualAddress, 0x2000u);
        EXPECT_EQ(r.relocs->blocks[1].sizeOfBlock, 12u);
        EXPECT_EQ(r.relocs->blocks[1].firstEntry, 4u);
        const std::vector<std::uint16_t> entries = {static_cast<std::uint16_t>(fix | 0x010),
                                                    static_cast<std::uint16_t>(fix | 0x020),
                                                    static_cast<std::uint16_t>(fix | 0xFFC),
                                                    0x0000,
                                                    0x1004,
                                                    0x1008};
        EXPECT_EQ(r.relocs->entries, entries);
        std::array<std::uint64_t, 16> types{};
        types[0] = 1;
        types[1] = 2;
        types[plus ? 10 : 3] = 3;
        EXPECT_EQ(r.relocs->byType, types);
        EXPECT_EQ(pereloc::TypeOf(0xAFFC), 10);
        EXPECT_EQ(pereloc::OffsetOf(0xAFFC), 0xFFCu);
    }
}

TEST(RelocationsTest, NoneWithoutTheDirectory) {
    const Read none = ReadOf(ImageWithRelocs({}, 0x40, false));
    // The directory points at zeros: a block of size 0 at once.
    ASSERT_TRUE(none.relocs);
    EXPECT_TRUE(none.relocs->blocks.empty());
    EXPECT_TRUE(HasAnomaly(none.anomalies, pereloc::kRelocBlockTooSmall));

    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x1000, 0x400, 0x200, 0x60000020});
    const Read absent = ReadOf(b.Build());
    EXPECT_FALSE(absent.relocs);
    EXPECT_TRUE(absent.anomalies.empty());
}

// Where the walk ends: the blocks before the one that cannot be stepped
// over are kept, and the anomaly names why. A walk that stepped by a size
// of 0 would never end; one that trusted 0xFFFFFFFF would read 4 GiB.
TEST(RelocationsTest, TheWalkEndsAtABlockItCannotStepOver) {
    const auto good = RelocationBlock(0x1000, {0x3010, 0x3020});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t directorySize; // 0: the bytes' size
        std::size_t blocks;
        std::string_view anomaly;
    };
    const Case cases[] = {
        {"size 0", Concat({good, RelocationBlock(0x2000, {0x3010}, 0)}), 0, 1,
         pereloc::kRelocBlockTooSmall},
        {"size 4", Concat({good, RelocationBlock(0x2000, {0x3010}, 4)}), 0, 1,
         pereloc::kRelocBlockTooSmall},
        {"size 0xFFFFFFFF", Concat({good, RelocationBlock(0x2000, {0x3010}, 0xFFFFFFFF)}), 0, 1,
         pereloc::kRelocBlockPastDirectory},
        {"first block size 0xFFFFFFFF", RelocationBlock(0x1000, {0x3010}, 0xFFFFFFFF), 0, 0,
         pereloc::kRelocBlockPastDirectory},
        {"past the directory", Concat({good, RelocationBlock(0x2000, {0x3010, 0x3014})}),
         static_cast<std::uint32_t>(good.size()) + 10, 1, pereloc::kRelocBlockPastDirectory},
        // The directory claims 4 GiB; the section's raw data ends within
        // the second block (its size is what the section has left and more).
        {"past the bytes held", Concat({good, RelocationBlock(0x2000, {0x3010}, kRelocRaw)}),
         0xFFFFFFFF, 1, pereloc::kRelocBlockCut},
        {"tail of 4 bytes", Concat({good, {1, 2, 3, 4}}), 0, 1, pereloc::kRelocDirectoryTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t size =
            c.directorySize != 0 ? c.directorySize : static_cast<std::uint32_t>(c.bytes.size());
        const Read r = ReadOf(ImageWithRelocs(c.bytes, size));
        ASSERT_TRUE(r.relocs);
        EXPECT_EQ(r.relocs->blocks.size(), c.blocks);
        EXPECT_EQ(r.relocs->entries.size(), 2 * c.blocks);
        EXPECT_TRUE(HasAnomaly(r.anomalies, c.anomaly));
        EXPECT_EQ(r.anomalies.size(), 1u) << r.anomalies.back();
    }
}

// Stepped over but odd: the walk goes on.
TEST(RelocationsTest, OddBlocksAreReadAndNamed) {
    // An odd SizeOfBlock: its last byte is no entry; then the next block
    // starts right after it (the walk steps by SizeOfBlock).
    auto odd = RelocationBlock(0x1000, {0x3010, 0x3020}, 11);
    odd.resize(11);
    const auto bytes = Concat({odd, RelocationBlock(0x1000, {0x3030})});
    const Read r = ReadOf(ImageWithRelocs(bytes, static_cast<std::uint32_t>(bytes.size())));
    ASSERT_TRUE(r.relocs);
    ASSERT_EQ(r.relocs->blocks.size(), 2u);
    EXPECT_EQ(r.relocs->blocks[0].entryCount, 1u);
    EXPECT_EQ(r.relocs->blocks[1].entryCount, 1u);
    EXPECT_EQ(r.relocs->entries, (std::vector<std::uint16_t>{0x3010, 0x3030}));
    EXPECT_TRUE(HasAnomaly(r.anomalies, pereloc::kRelocBlockSizeOdd));

    // A page past SizeOfImage (0x3000 here).
    const auto far = RelocationBlock(0x7000, {0x3010, 0x0000});
    const Read outside = ReadOf(ImageWithRelocs(far, static_cast<std::uint32_t>(far.size())));
    ASSERT_TRUE(outside.relocs);
    EXPECT_EQ(outside.relocs->blocks.size(), 1u);
    EXPECT_EQ(outside.anomalies, peimage::Anomalies{std::string(pereloc::kRelocPageOutsideImage)});
}

// A block of more entries than one read of the view gives (4096 of 2
// bytes): every one is read.
TEST(RelocationsTest, ALargeBlockIsReadWhole) {
    std::vector<std::uint16_t> entries;
    for (int i = 0; i < 6000; ++i) {
        entries.push_back(static_cast<std::uint16_t>(0x3000 | (i & 0xFFF)));
    }
    const auto block = RelocationBlock(0x1000, entries);
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x1000, 0x400, 0x200, 0x60000020})
        .Section({".reloc", 0x2000, 0x4000, 0x600, 0x4000, 0x42000040})
        .Directory(testpe::kDirBaseReloc, 0x2000, static_cast<std::uint32_t>(block.size()))
        .Data(0x2000, block);
    const Read r = ReadOf(b.Build());
    ASSERT_TRUE(r.relocs);
    ASSERT_EQ(r.relocs->blocks.size(), 1u);
    EXPECT_EQ(r.relocs->entries, entries);
    EXPECT_EQ(r.relocs->byType[3], 6000u);
    EXPECT_TRUE(r.anomalies.empty());
}

} // namespace
