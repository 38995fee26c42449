// The image the directory readers read through: the loader's translation
// of an RVA (a section's range, the part of it the file holds, the
// headers), sections out of order, overlapping or sharing a start, RVAs at
// the top of the 32-bit space, and the data directory entries, bounded by
// NumberOfRvaAndSizes, by 16 and by the end of the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Utiles.h"
#include "support/CheckedImage.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::CheckedImage;
using testpe::Bytes;
using testpe::PeImageBuilder;

struct At {
    std::uint32_t rva;
    std::optional<std::size_t> section;
    std::optional<std::int64_t> offset;
    std::uint64_t held;
};

void ExpectTranslations(const peimage::Image& image, const std::vector<At>& cases) {
    for (const At& c : cases) {
        SCOPED_TRACE(::testing::Message() << "RVA 0x" << std::hex << c.rva);
        EXPECT_EQ(image.SectionOf(c.rva), c.section);
        EXPECT_EQ(image.OffsetOf(c.rva), c.offset);
        EXPECT_EQ(image.BytesHeldFrom(c.rva), c.held);
        // Both in one look-up: present exactly where the offset is.
        const std::optional<peimage::Image::Held> held = image.HeldAt(c.rva);
        ASSERT_EQ(held.has_value(), c.offset.has_value());
        if (held) {
            EXPECT_EQ(held->offset, *c.offset);
            EXPECT_EQ(held->bytes, c.held);
        }
    }
}

// .text's raw data is shorter than its virtual size (the rest is memory
// the file does not hold); .data's raw data is longer than its virtual
// size (the section then holds all of it); .bss has no raw data; the
// headers are SizeOfHeaders (0x400) bytes.
TEST(Image, TranslatesByTheLoadersRule) {
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x800, 0x400, 0x200, 0x60000020})
        .Section({".data", 0x2000, 0x100, 0x600, 0x200, 0xC0000040})
        .Section({".bss", 0x3000, 0x400, 0, 0, 0xC0000080});
    const CheckedImage image(b.Build());
    ExpectTranslations(image.Image(), {
                                          {0x0, std::nullopt, 0x0, 0x400},        // the headers
                                          {0x3FF, std::nullopt, 0x3FF, 1},        //
                                          {0x400, std::nullopt, std::nullopt, 0}, // past them
                                          {0xFFF, std::nullopt, std::nullopt, 0}, //
                                          {0x1000, 0, 0x400, 0x200},              // .text
                                          {0x11FF, 0, 0x5FF, 1},        // its last raw byte
                                          {0x1200, 0, std::nullopt, 0}, // memory only
                                          {0x17FF, 0, std::nullopt, 0}, //
                                          {0x1800, std::nullopt, std::nullopt, 0}, // the gap
                                          {0x2000, 1, 0x600, 0x200},               // .data
                                          {0x2100, 1, 0x700, 0x100}, // past VirtualSize
                                          {0x21FF, 1, 0x7FF, 1},     //
                                          {0x2200, std::nullopt, std::nullopt, 0}, //
                                          {0x3000, 2, std::nullopt, 0},            // .bss
                                          {0x33FF, 2, std::nullopt, 0},            //
                                          {0x3400, std::nullopt, std::nullopt, 0},
                                      });
    // Reads stay inside one run of the file.
    EXPECT_TRUE(image.Image().BytesAt(0x1100, 0x100));
    EXPECT_FALSE(image.Image().BytesAt(0x1100, 0x101));
    EXPECT_FALSE(image.Image().LeAt<std::uint32_t>(0x11FE));
    EXPECT_EQ(image.Image().LeAt<std::uint16_t>(0x11FE), 0u);
}

// A section's range stops where the next one (by address) starts, and
// SizeOfHeaders past the first section's start gives the headers no more
// than up to that start.
TEST(Image, ASectionEndsWhereTheNextStartsAndTheHeadersWhereTheFirstStarts) {
    PeImageBuilder b;
    b.Field(testpe::pe_off::SizeOfHeaders, 4, 0x2000)
        .Section({".a", 0x800, 0x3000, 0x800, 0x1000, 0x60000020})
        .Section({".b", 0x1000, 0x200, 0x1800, 0x200, 0x60000020});
    const CheckedImage image(b.Build());
    ExpectTranslations(image.Image(), {
                                          {0x7FF, std::nullopt, 0x7FF, 1},
                                          {0x800, 0, 0x800, 0x800},
                                          {0xFFF, 0, 0xFFF, 1},
                                          {0x1000, 1, 0x1800, 0x200},
                                          {0x1200, std::nullopt, std::nullopt, 0},
                                      });
}

// The section table out of address order, two sections sharing a start
// (one of them empty), and one inside another.
TEST(Image, SectionsOutOfOrderOverlappingOrSharingAStart) {
    PeImageBuilder b;
    b.Section({".c", 0x3000, 0x100, 0x800, 0x200, 0})
        .Section({".empty", 0x1000, 0, 0, 0, 0})
        .Section({".a", 0x1000, 0x100, 0x400, 0x200, 0})
        .Section({".a2", 0x1000, 0x400, 0xC00, 0x400, 0})
        .Section({".b", 0x2000, 0x800, 0x600, 0x200, 0})
        .Section({".inner", 0x2100, 0x100, 0xA00, 0x100, 0});
    const CheckedImage image(b.Build());
    ExpectTranslations(image.Image(), {
                                          {0x1000, 2, 0x400, 0x200}, // the first that holds it
                                          {0x11FF, 2, 0x5FF, 1},
                                          {0x1200, 3, 0xE00, 0x200}, // .a ends, .a2 goes on
                                          {0x13FF, 3, 0xFFF, 1},
                                          {0x1400, std::nullopt, std::nullopt, 0},
                                          {0x2000, 4, 0x600, 0x100}, // .b, up to .inner
                                          {0x20FF, 4, 0x6FF, 1},
                                          {0x2100, 5, 0xA00, 0x100},
                                          {0x2200, std::nullopt, std::nullopt, 0},
                                          {0x3000, 0, 0x800, 0x200},
                                      });
}

// Many sections at one address: the first of them that holds the RVA,
// found without walking them all for every RVA (a hostile table of 65535
// headers at one address must cost no more than a sorted one).
TEST(Image, ManySectionsSharingOneStart) {
    constexpr int kSections = 0xFFFF;
    PeImageBuilder b;
    for (int i = 0; i < kSections - 2; ++i) {
        b.Section({".z", 0x1000, 0, 0, 0, 0});
    }
    // Their raw data after the 2.6 MB of the section table.
    b.Section({".small", 0x1000, 0x10, 0x300000, 0x10, 0})
        .Section({".large", 0x1000, 0x800, 0x300000, 0x200, 0});
    const CheckedImage image(b.Build());
    ExpectTranslations(image.Image(), {
                                          {0x1000, kSections - 2, 0x300000, 0x10},
                                          {0x100F, kSections - 2, 0x30000F, 1},
                                          {0x1010, kSections - 1, 0x300010, 0x1F0},
                                          {0x17FF, kSections - 1, std::nullopt, 0},
                                          {0x1800, std::nullopt, std::nullopt, 0},
                                      });
    for (std::uint32_t rva = 0x1000; rva < 0x1800; ++rva) {
        ASSERT_TRUE(image.Image().SectionOf(rva)) << rva;
    }
}

// A section at the top of the 32-bit RVA space: its range ends past 4 GiB
// in 64 bits, nothing wraps to 0.
TEST(Image, RvasNearFourGiB) {
    PeImageBuilder b;
    b.Field(testpe::pe_off::SizeOfImage, 4, 0xFFFFFFFF)
        .Section({".top", 0xFFFFF000, 0x2000, 0x400, 0x1000, 0});
    const CheckedImage image(b.Build());
    ExpectTranslations(image.Image(), {
                                          {0xFFFFF000, 0, 0x400, 0x1000},
                                          {0xFFFFFFFF, 0, 0x13FF, 1},
                                          {0x0, std::nullopt, 0x0, 0x400},
                                          {0x7FFFFFFF, std::nullopt, std::nullopt, 0},
                                      });
    EXPECT_FALSE(image.Image().BytesAt(0xFFFFFFFE, 4));
    EXPECT_TRUE(image.Image().LeAt<std::uint16_t>(0xFFFFFFFE));
    EXPECT_EQ(image.Image().TextAt(0xFFFFFFFF, 100), ""); // the byte there is 0
    // VAs: the ImageBase (0x400000) and up to 4 GiB - 1 above it.
    EXPECT_EQ(image.Image().RvaOfVa(0x400000 + 0xFFFFFFFFull), 0xFFFFFFFFu);
    EXPECT_FALSE(image.Image().RvaOfVa(0x400000 + 0x100000000ull));
    EXPECT_FALSE(image.Image().RvaOfVa(0x3FFFFF));
    EXPECT_EQ(image.Image().RvaOfVa(0x401000), 0x1000u);
}

// Texts end at their zero, at the caller's limit or at the end of the run
// the file holds.
TEST(Image, TextsStayInTheirRun) {
    PeImageBuilder b;
    b.Section({".rdata", 0x1000, 0x1000, 0x400, 0x200, 0});
    Bytes bytes = b.Build();
    bytes.PutText(0x400, "hello");
    for (std::size_t i = 0x500; i < 0x600; ++i) {
        bytes.Put8(i, 'x');
    }
    const CheckedImage image(bytes);
    EXPECT_EQ(image.Image().TextAt(0x1000, 100), "hello");
    EXPECT_EQ(image.Image().TextAt(0x1000, 3), "hel");
    EXPECT_EQ(image.Image().TextAt(0x1100, 0x1000), std::string(0x100, 'x'));
    EXPECT_FALSE(image.Image().TextAt(0x1200, 10));
}

// The data directory: NumberOfRvaAndSizes entries, never more than 16,
// fewer where the file ends inside it; entries past those are not present.
TEST(Image, DirectoriesAsManyAsTheFieldAndTheFileAllow) {
    struct Case {
        const char* name;
        bool plus;
        std::uint32_t count;
        std::optional<std::size_t> cutAfterEntry; // the file ends after this many entries
        int present;
    };
    const Case cases[] = {
        {"sixteen", false, 16, std::nullopt, 16},
        {"more than sixteen", false, 0x40000000, std::nullopt, 16},
        {"three", false, 3, std::nullopt, 3},
        {"none", true, 0, std::nullopt, 0},
        {"PE32+ sixteen", true, 16, std::nullopt, 16},
        {"file ends in the directory", false, 16, 5, 5},
        {"PE32+ file ends in the directory", true, 16, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeImageBuilder b;
        if (c.plus) {
            b.Pe32Plus();
        }
        const std::size_t countAt = c.plus ? testpe::pe32plus_off::NumberOfRvaAndSizes
                                           : testpe::pe_off::NumberOfRvaAndSizes;
        b.Field(countAt, 4, c.count);
        for (int n = 0; n < 16; ++n) {
            b.Directory(n, 0x1000 * (n + 1), 0x10 + n);
        }
        Bytes bytes = b.Build();
        if (c.cutAfterEntry) {
            // Through the last whole entry, and half of the next.
            bytes.Resize(b.PeOffsetValue() + countAt + 4 + 8 * *c.cutAfterEntry + 6);
        }
        const CheckedImage image(bytes);
        EXPECT_EQ(image.Image().NumberOfRvaAndSizes(), c.count);
        EXPECT_EQ(image.Image().DirectoriesPresent(), c.present);
        for (int n = 0; n < 16; ++n) {
            SCOPED_TRACE(n);
            const peimage::Directory d = image.Image().DirectoryAt(n);
            EXPECT_EQ(d.present, n < c.present);
            EXPECT_EQ(d.rva, n < c.present ? 0x1000u * (n + 1) : 0u);
            EXPECT_EQ(d.size, n < c.present ? 0x10u + n : 0u);
        }
        EXPECT_FALSE(image.Image().DirectoryAt(-1).present);
        EXPECT_FALSE(image.Image().DirectoryAt(16).present);
    }
}

// The file ends before NumberOfRvaAndSizes: no count and no entry.
TEST(Image, NoDirectoryWhereTheFileEndsBeforeTheCount) {
    PeImageBuilder b;
    Bytes bytes = b.Build();
    bytes.Resize(b.PeOffsetValue() + testpe::pe_off::NumberOfRvaAndSizes + 2);
    const CheckedImage image(bytes);
    EXPECT_FALSE(image.Image().NumberOfRvaAndSizes());
    EXPECT_EQ(image.Image().DirectoriesPresent(), 0);
}

// A directory whose RVA the sections hold but past what the file holds:
// the file ends inside the section's raw data.
TEST(Image, ADirectoryPastTheEndOfTheFileIsNotRead) {
    PeImageBuilder b;
    b.Section({".rdata", 0x1000, 0x1000, 0x400, 0x1000, 0})
        .Directory(testpe::kDirExport, 0x1800, 0x28);
    Bytes bytes = b.Build();
    bytes.Resize(0x800); // the file holds .rdata's first 0x400 bytes only
    const CheckedImage image(bytes);
    const peimage::Directory exports = image.Image().DirectoryAt(peimage::kExport);
    ASSERT_TRUE(exports.present);
    EXPECT_EQ(image.Image().SectionOf(exports.rva), 0u);
    EXPECT_FALSE(image.Image().OffsetOf(exports.rva));
    EXPECT_EQ(image.Image().BytesHeldFrom(exports.rva), 0u);
    EXPECT_FALSE(image.Image().BytesAt(exports.rva, 0x28));
    EXPECT_EQ(image.Image().BytesHeldFrom(0x13F0), 0x10u); // up to the end of the file
    EXPECT_FALSE(image.Image().BytesAt(0x13F0, 0x11));
}

TEST(Image, DirectoryNames) {
    EXPECT_EQ(peimage::DirectoryName(peimage::kExport), "EXPORT");
    EXPECT_EQ(peimage::DirectoryName(peimage::kSecurity), "SECURITY");
    EXPECT_EQ(peimage::DirectoryName(peimage::kComDescriptor), "COM_DESCRIPTOR");
    EXPECT_EQ(peimage::DirectoryName(peimage::kReserved), "RESERVED");
    EXPECT_EQ(peimage::DirectoryName(16), "");
    EXPECT_EQ(peimage::DirectoryName(-1), "");
}

TEST(Image, NoteNamesACodeOnce) {
    peimage::Anomalies found;
    peimage::Note(found, "b");
    peimage::Note(found, "a");
    peimage::Note(found, "b");
    EXPECT_EQ(found, (peimage::Anomalies{"b", "a"}));
}

} // namespace
