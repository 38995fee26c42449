#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

using petest::LoadHeaders;
using petest::PolicyGuard;
using testpe::Bytes;
using testpe::PeImageBuilder;
using testpe::SectionSpec;
using testpe::TempFile;
namespace off = testpe::pe_off;

// TFileStruct holds dwords as signed numbers, so a pattern such as 0xC0000040 has to be compared
// as the negative number with the same bits.
std::int32_t I32(std::uint32_t pattern) {
    return static_cast<std::int32_t>(pattern);
}

// The numbers after the name are the RVA, the virtual size, the raw data's offset and size, and
// the characteristics. They differ within a section, so swapped fields show, and .data's raw data
// starts where .text's ends: 0x400 + 0x600 = 0xA00.
PeImageBuilder TwoSections() {
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x800, 0x400, 0x600, 0x60000020})
        .Section({".data", 0x2000, 0x100, 0xA00, 0x200, 0xC0000040});
    return b;
}

TEST(LoadFileStruct, ReadsEveryHeaderFieldFromItsOffset) {
    // Every field gets a value of its own, so a field read from a
    // neighbour's offset shows.
    struct Field {
        // Counted from the PE signature, not from the start of the file.
        std::size_t offset;
        int width;
        std::uint32_t value;
        // Naming the member by pointer lets one list drive both the writing of the image and the
        // comparison after the load.
        std::int32_t TFileStruct::*member;
        const char* name;
    };
    // The offsets from 120 on are data directory entries of eight bytes, RVA first and size
    // second: entry 1 (import) is at 128, entry 9 (TLS) at 120 + 72 = 192 and entry 12 (IAT) at
    // 120 + 96 = 216.
    const std::vector<Field> fields{
        {off::TimeDateStamp, 4, 0x5F5E1001, &TFileStruct::TimeDateStamp, "TimeDateStamp"},
        {off::Characteristics, 2, 0x8103, &TFileStruct::Characteristics, "Characteristics"},
        {off::Magic, 2, 0x010B, &TFileStruct::Magic, "Magic"},
        {off::AddressOfEntryPoint, 4, 0x00001234, &TFileStruct::AddressOfEntryPoint,
         "AddressOfEntryPoint"},
        {off::BaseOfCode, 4, 0x00001005, &TFileStruct::BaseOfCode, "BaseOfCode"},
        {off::BaseOfData, 4, 0x00002006, &TFileStruct::BaseOfData, "BaseOfData"},
        {off::ImageBase, 4, 0x80000000, &TFileStruct::ImageBase, "ImageBase"},
        {off::SectionAlignment, 4, 0x00001007, &TFileStruct::SectionAlignment, "SectionAlignment"},
        {off::FileAlignment, 4, 0x00000208, &TFileStruct::FileAlignment, "FileAlignment"},
        {off::SizeOfImage, 4, 0x00005009, &TFileStruct::SizeOfImage, "SizeOfImage"},
        {off::SizeOfHeaders, 4, 0x0000040A, &TFileStruct::SizeOfHeaders, "SizeOfHeaders"},
        {off::CheckSum, 4, 0xFFFFFFFF, &TFileStruct::CheckSum, "CheckSum"},
        {off::Subsystem, 2, 0xFFFF, &TFileStruct::Subsystem, "Subsystem"},
        {120, 4, 0x0000300B, &TFileStruct::ExportTableRVA, "ExportTableRVA"},
        {124, 4, 0x0000004C, &TFileStruct::ExportTableSize, "ExportTableSize"},
        {128, 4, 0x0000310D, &TFileStruct::ImportTableRVA, "ImportTableRVA"},
        {132, 4, 0x0000002E, &TFileStruct::ImportTableSize, "ImportTableSize"},
        {136, 4, 0x0000400F, &TFileStruct::ResourceTableRVA, "ResourceTableRVA"},
        {140, 4, 0x00000110, &TFileStruct::ResourceTableSize, "ResourceTableSize"},
        {192, 4, 0x00004111, &TFileStruct::TLSTableRVA, "TLSTableRVA"},
        {196, 4, 0x00000018, &TFileStruct::TLSTableSize, "TLSTableSize"},
        {216, 4, 0x00004213, &TFileStruct::IATRVA, "IATRVA"},
        {220, 4, 0x00000034, &TFileStruct::IATSize, "IATSize"},
        {off::NumberOfSections, 2, 2, &TFileStruct::NumberOfSections, "NumberOfSections"},
        {off::SizeOfOptionalHeader, 2, 224, &TFileStruct::SizeOfOptionalHeader,
         "SizeOfOptionalHeader"},
    };
    PeImageBuilder b = TwoSections();
    // NumberOfSections and SizeOfOptionalHeader are written as 2 and 224 to suit the image; other
    // values would make the loader look for a different section table.
    for (const Field& f : fields) {
        b.Field(f.offset, f.width, f.value);
    }
    // Non-zero neighbours after the 16-bit fields whose next bytes the
    // builder leaves zero (linker version, DllCharacteristics), so that a
    // 16-bit field read as a dword shows.
    b.Field(26, 2, 0x0A09).Field(94, 2, 0x8140);
    const Bytes image = b.Build();
    TempFile file(image);
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    for (const Field& f : fields) {
        // 16-bit fields are zero-extended; dwords keep their 32-bit pattern.
        EXPECT_EQ(info.*f.member, I32(f.value)) << f.name;
    }
    EXPECT_EQ(info.PEHeaderOffset, 0x80);
    // 248 is 24 bytes of signature and file header plus the 224 of SizeOfOptionalHeader.
    EXPECT_EQ(info.SectionTableOffset, 0x80 + 248);
    EXPECT_EQ(info.FileSize, static_cast<std::int32_t>(image.size()));
    EXPECT_EQ(info.FileName, "target.exe");
}

TEST(LoadFileStruct, ReadsTheSectionHeaders) {
    TempFile file(TwoSections().Build());
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    ASSERT_EQ(info.NumberOfSections, 2);
    const SectionStruct& text = info.Sections[0];
    EXPECT_EQ(text.Name, ".text");
    EXPECT_EQ(text.VirtualAddress, 0x1000);
    EXPECT_EQ(text.VirtualSize, 0x800);
    EXPECT_EQ(text.PointerToRawData, 0x400);
    EXPECT_EQ(text.SizeOfRawData, 0x600);
    EXPECT_EQ(text.Characteristics, 0x60000020);
    const SectionStruct& data = info.Sections[1];
    EXPECT_EQ(data.Name, ".data");
    EXPECT_EQ(data.VirtualAddress, 0x2000);
    EXPECT_EQ(data.VirtualSize, 0x100);
    EXPECT_EQ(data.PointerToRawData, 0xA00);
    EXPECT_EQ(data.SizeOfRawData, 0x200);
    EXPECT_EQ(data.Characteristics, I32(0xC0000040));
}

TEST(LoadFileStruct, SectionNamesStopAtZeroOrAfterEightBytes) {
    struct Case {
        std::string stored; // the 8 name bytes (shorter ones are zero-filled)
        std::string expected;
    };
    // The last case has more text after its zero byte, which must not come back as part of the
    // name.
    const std::vector<Case> cases{
        {".text", ".text"},
        {"ABCDEFGH", "ABCDEFGH"}, // all eight non-zero: the bytes after are not part of it
        {"", ""},
        {"\xB4\xFA\xC2\xEB", "\xB4\xFA\xC2\xEB"}, // GBK bytes as stored
        {std::string("ab\0cdefg", 8), "ab"},
    };
    PeImageBuilder b;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto va = static_cast<std::uint32_t>(0x1000 * (i + 1));
        // VirtualSize 0x41414141: non-zero bytes right after the name field.
        b.Section({"", va, 0x41414141, 0, 0, 0});
    }
    Bytes image = b.Build();
    const std::size_t table = b.SectionTableOffset();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t k = 0; k < 8; ++k) {
            const char c = k < cases[i].stored.size() ? cases[i].stored[k] : '\0';
            // The names are patched into the finished image, so all eight bytes reach the file
            // exactly as listed. A section header takes 40 bytes and begins with its name, so the
            // third one starts at table + 80.
            image.Put8(table + 40 * i + k, static_cast<std::uint8_t>(c));
        }
    }
    TempFile file(image);
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // 0x41 is the letter A, so a reader without the limit of eight bytes would return
        // "ABCDEFGHAAAA" for the second case.
        EXPECT_EQ(info.Sections[i].Name, cases[i].expected) << "section " << i;
        // Also shows that the patched names did not run over into the next field.
        EXPECT_EQ(info.Sections[i].VirtualSize, 0x41414141);
    }
}

TEST(LoadFileStruct, SectionTableFollowsSizeOfOptionalHeader) {
    // 224 puts the table at PE + 248, 240 at PE + 264; the table is found
    // through the field, wherever it points.
    for (std::uint16_t size : {std::uint16_t{224}, std::uint16_t{240}}) {
        PeImageBuilder b = TwoSections();
        b.SizeOfOptionalHeader(size);
        TempFile file(b.Build());
        const TFileStruct info = LoadHeaders(file.path());
        ASSERT_EQ(info.Status, kStatusLoaded);
        EXPECT_EQ(info.SizeOfOptionalHeader, size);
        // 128 + 24 + 224 gives 376 and 128 + 24 + 240 gives 392.
        EXPECT_EQ(info.SectionTableOffset, 0x80 + 24 + size);
        // The second header is the one checked, which needs both the right start and the right
        // step of 40 bytes.
        EXPECT_EQ(info.Sections[1].Name, ".data") << size;
        EXPECT_EQ(info.Sections[1].VirtualAddress, 0x2000) << size;
    }
}

TEST(LoadFileStruct, SizeOfOptionalHeaderFFFFIsUnsigned) {
    // 0xFFFF is 65535, not -1: the section table lies 64 KiB further on.
    PeImageBuilder b;
    // The builder gets no sections; the two fields only claim them, and the headers are put in by
    // hand at the place the claim leads to.
    b.Field(off::NumberOfSections, 2, 2).Field(off::SizeOfOptionalHeader, 2, 0xFFFF);
    Bytes image = b.Build();
    // This is 128 + 24 + 65535 = 65687. Taken as -1, the field would put the table at 151, inside
    // the headers.
    const std::size_t far = 0x80 + 24 + 0xFFFF;
    image.PutText(far, ".far");
    image.Put32(far + 12, 0x7000); // VirtualAddress
    image.Put32(far + 36, 0x40000040);
    // The second header is cut by the end of the file after its name.
    image.PutText(far + 40, "cut", false);
    TempFile file(image);
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_EQ(info.SizeOfOptionalHeader, 0xFFFF);
    EXPECT_EQ(info.SectionTableOffset, static_cast<std::int32_t>(far));
    EXPECT_EQ(info.Sections[0].Name, ".far");
    EXPECT_EQ(info.Sections[0].VirtualAddress, 0x7000);
    EXPECT_EQ(info.Sections[0].Characteristics, 0x40000040);
    EXPECT_EQ(info.Sections[1].Name, "cut");
    // VirtualAddress lies 12 bytes into the header and so wholly beyond the end: it reads as 0,
    // and no earlier byte is repeated.
    EXPECT_EQ(info.Sections[1].VirtualAddress, 0);
}

TEST(LoadFileStruct, SignatureMustBeExactlyPE) {
    struct Case {
        const char* what;
        std::uint32_t peOffset; // the dword at 0x3C
        std::vector<std::uint8_t> atOffset;
        std::uint8_t status;
    };
    const std::vector<Case> cases{
        {"PE\\0\\0", 0x80, {'P', 'E', 0, 0}, kStatusLoaded},
        {"PE at 0x40", 0x40, {'P', 'E', 0, 0}, kStatusLoaded},
        {"NE executable", 0x80, {'N', 'E', 0x05, 0x0A}, kStatusNotPE},
        {"PEX", 0x80, {'P', 'E', 'X', 0}, kStatusNotPE},
        {"PE then non-zero", 0x80, {'P', 'E', 1, 0}, kStatusNotPE},
        {"lower case", 0x80, {'p', 'e', 0, 0}, kStatusNotPE},
        {"P only", 0x80, {'P', 0, 0, 0}, kStatusNotPE},
        {"zero byte", 0x80, {0, 'P', 'E', 0}, kStatusNotPE},
        {"beyond the end", 0x100000, {}, kStatusNotPE},
        {"offset 0xFFFFFFFF", 0xFFFFFFFF, {}, kStatusNotPE},
        {"negative offset", 0x80000000, {}, kStatusNotPE},
        {"offset 0xFFFFFFFE", 0xFFFFFFFE, {}, kStatusNotPE},
    };
    // The order of the steps counts: the builder first places its own signature, then the dword at
    // 0x3C and the case's four bytes overwrite what it wrote, and the decoy at offset 0 comes
    // last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeImageBuilder b = TwoSections();
        // The large offsets lie outside the image, so for them only the dword at 0x3C changes and
        // the builder's signature stays where it was.
        if (c.peOffset < 0x1000) {
            b.PeOffset(c.peOffset);
        }
        Bytes image = b.Build();
        image.Put32(0x3C, c.peOffset);
        if (!c.atOffset.empty()) {
            image.PutBytes(c.peOffset, c.atOffset);
        }
        // Something that reads like a signature right at the start of the
        // file, which a negative offset must not reach.
        image.PutText(0, "PE");
        TempFile file(image);
        // A new struct for each case, so a status cannot be carried over from the one before.
        TFileStruct info;
        LoadFileStruct(file.path(), info);
        EXPECT_EQ(info.Status, c.status);
        if (c.status == kStatusLoaded) {
            EXPECT_EQ(info.PEHeaderOffset, static_cast<std::int32_t>(c.peOffset));
        }
    }
}

TEST(LoadFileStruct, SignatureAtTheVeryEndOfTheFile) {
    // "PE\0" as the last three bytes: the signature is complete, and every
    // header field after it lies beyond the end and reads as 0.
    Bytes image(std::vector<std::uint8_t>(0x40, 0));
    image.Put32(0x3C, 0x40);
    image.PutText(0x40, "PE");
    TempFile file(image);
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    // 0x40 + 3: PutText adds the zero byte after "PE".
    EXPECT_EQ(info.FileSize, 0x43);
    EXPECT_EQ(info.NumberOfSections, 0);
    EXPECT_EQ(info.SizeOfOptionalHeader, 0);
    // The offset is worked out from the fields even though nothing is stored there: 64 + 24 + 0 =
    // 88.
    EXPECT_EQ(info.SectionTableOffset, 0x40 + 24);
    EXPECT_EQ(info.ImageBase, 0);

    // "PE" as the last two bytes lacks the signature's zero byte.
    image.Resize(0x42);
    TempFile cut(image);
    EXPECT_EQ(LoadHeaders(cut.path()).Status, kStatusNotPE);
}

TEST(LoadFileStruct, TinyFilesAreNotPE) {
    // The dword at 0x3C takes bytes 60 to 63: a file of 59 bytes ends before it, and one of 62
    // bytes holds half of it. Either way the offset reads as 0, where no signature stands.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{59}, std::size_t{62}}) {
        TempFile file(std::vector<std::uint8_t>(size, 0));
        EXPECT_EQ(LoadHeaders(file.path()).Status, kStatusNotPE) << size;
    }
}

TEST(LoadFileStruct, CannotOpen) {
    TempFile file(TwoSections().Build());
    EXPECT_EQ(LoadHeaders(file.dir() + "/missing.exe").Status, kStatusCannotOpen);
    // A path that exists but is a directory counts as a file that cannot be opened.
    EXPECT_EQ(LoadHeaders(file.dir()).Status, kStatusCannotOpen);
    {
        // A file locked against reading.
        PolicyGuard guard([](const std::string&, vm::OpenMode) { return false; });
        EXPECT_EQ(LoadHeaders(file.path()).Status, kStatusCannotOpen);
    }
    // Earlier failures have no influence on the next load.
    EXPECT_EQ(LoadHeaders(file.path()).Status, kStatusLoaded);
}

TEST(LoadFileStruct, OpensReadOnlyAndWritesNothing) {
    const Bytes image = TwoSections().Build();
    TempFile file(image);
    // Declared before the guard, so the list outlives the policy that holds a reference to it.
    std::vector<vm::OpenMode> modes;
    PolicyGuard guard([&modes](const std::string&, vm::OpenMode mode) {
        modes.push_back(mode);
        // Lets each open through; this policy only records the modes.
        return true;
    });
    EXPECT_EQ(LoadHeaders(file.path()).Status, kStatusLoaded);
    // Without a recorded open the loop below would pass without checking anything.
    ASSERT_FALSE(modes.empty());
    for (vm::OpenMode mode : modes) {
        EXPECT_EQ(mode, vm::OpenMode::ReadOnly);
    }
    EXPECT_EQ(file.Read(), image.data());
}

TEST(LoadFileStruct, FileNameIsWhatFollowsTheLastSeparator) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // On POSIX systems a backslash and a colon are ordinary characters in a file name, so files
    // with these names can be created. The loader still has to treat both as separators, and the
    // last one counts, whichever kind it is.
    for (const Case& c :
         {Case{"target.exe", "target.exe"}, Case{"a\\b.exe", "b.exe"}, Case{"c:d.exe", "d.exe"},
          Case{"x\\y:z.dll", "z.dll"}, Case{"p:q\\r.exe", "r.exe"}, Case{"noext", "noext"}}) {
        TempFile file(TwoSections().Build(), c.name);
        const TFileStruct info = LoadHeaders(file.path());
        ASSERT_EQ(info.Status, kStatusLoaded) << c.name;
        EXPECT_EQ(info.FileName, c.expected) << file.path();
    }
    // "/" ends the directory too, also in a relative path.
    TempFile file(TwoSections().Build(), "rel.exe");
    const std::filesystem::path cwd = std::filesystem::current_path();
    // Moves to the parent of the temporary directory, so that the directory's name followed by
    // "/rel.exe" is a valid relative path.
    std::filesystem::current_path(std::filesystem::path(file.dir()).parent_path());
    const std::string relative = std::filesystem::path(file.dir()).filename().string() + "/rel.exe";
    const TFileStruct info = LoadHeaders(relative);
    // The working directory belongs to the whole process. It is set back before the assertion,
    // since a failing ASSERT leaves the test at once and later tests would run in the wrong place.
    std::filesystem::current_path(cwd);
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_EQ(info.FileName, "rel.exe");
}

TEST(LoadFileStruct, ZeroSectionsHoldNoEntries) {
    PeImageBuilder b;
    TempFile file(b.Build());
    TFileStruct info;
    info.Sections.resize(3);
    info.Sections[0].Name = "before";
    LoadFileStruct(file.path(), info);
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_EQ(info.NumberOfSections, 0);
    EXPECT_EQ(SectionsHeld(info), 0);
    EXPECT_TRUE(info.Sections.empty()) << "nothing of an earlier record stays";
    EXPECT_EQ(RvaToOffset(info, 0x1234), -1);
    EXPECT_EQ(OffsetToRva(info, 0), -1);
}

TEST(LoadFileStruct, HoldsExactlyTheSectionsOfTheFile) {
    TempFile file(TwoSections().Build());
    TFileStruct info;
    info.Sections.resize(20);
    info.Sections[2].Name = "before";
    LoadFileStruct(file.path(), info);
    ASSERT_EQ(info.Status, kStatusLoaded);
    ASSERT_EQ(info.Sections.size(), 2u);
    EXPECT_EQ(info.Sections[1].Name, ".data");
}

TEST(LoadFileStruct, EverySectionOfALongTableIsHeld) {
    // Section i (from 0) at RVA 0x1000 * (i + 1), raw data at raw(i).
    auto raw = [](std::int32_t i) { return 0x800 + 0x200 * i; };
    PeImageBuilder b;
    b.Field(off::SizeOfHeaders, 4, 0x800);
    for (std::int32_t i = 0; i < 25; ++i) {
        b.Section({"s" + std::to_string(i + 1), static_cast<std::uint32_t>(0x1000 * (i + 1)), 0x100,
                   static_cast<std::uint32_t>(raw(i)), 0x200, 0x40000040});
    }
    TempFile file(b.Build());
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_EQ(info.NumberOfSections, 25);
    ASSERT_EQ(SectionsHeld(info), 25);
    ASSERT_EQ(info.Sections.size(), 25u);
    EXPECT_EQ(info.Sections[0].Name, "s1");
    EXPECT_EQ(info.Sections[19].Name, "s20");
    EXPECT_EQ(info.Sections[20].Name, "s21");
    EXPECT_EQ(info.Sections[24].Name, "s25");
    EXPECT_EQ(info.Sections[24].VirtualAddress, 0x19000);
    EXPECT_EQ(info.Sections[24].PointerToRawData, raw(24));
    EXPECT_EQ(info.Sections[24].Characteristics, 0x40000040);
    // Translations go on past the 20th entry up to the 25th, which is
    // bounded by its own size.
    EXPECT_EQ(RvaToOffset(info, 0x15000), raw(20));
    EXPECT_EQ(RvaToOffset(info, 0x19100), raw(24) + 0x100);
    EXPECT_EQ(RvaToOffset(info, 0x19101), -1);
    EXPECT_EQ(OffsetToRva(info, raw(24) + 0x200), 0x19200);
    EXPECT_EQ(OffsetToRva(info, raw(24) + 0x201), -1);
}

TEST(LoadFileStruct, HugeSectionCountInATinyFile) {
    // 65535 claimed, none stored: 20 entries of zeros read past the end,
    // and no more.
    PeImageBuilder b;
    b.Field(off::NumberOfSections, 2, 0xFFFF);
    TempFile file(b.Build());
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_EQ(info.NumberOfSections, 65535);
    EXPECT_EQ(SectionsHeld(info), kSectionsHeldPastEnd);
    for (const SectionStruct& s : info.Sections) {
        EXPECT_EQ(s.Name, "");
        EXPECT_EQ(s.VirtualAddress, 0);
    }
}

TEST(LoadFileStruct, ATableCutByTheEndOfTheFileHoldsTheHeadersThatBeginInIt) {
    // 40 claimed; the file ends 12 bytes into header 31 (number 30 from 0).
    struct Case {
        int headers;
        int held;
    };
    for (const Case c : {Case{31, 31}, Case{5, kSectionsHeldPastEnd}}) {
        SCOPED_TRACE(c.headers);
        PeImageBuilder b;
        b.Field(off::NumberOfSections, 2, 40);
        Bytes image = b.Build();
        const std::size_t table = b.SectionTableOffset();
        image.Resize(table + 40 * (static_cast<std::size_t>(c.headers) - 1) + 12);
        image.PutText(table + 40 * (static_cast<std::size_t>(c.headers) - 1), "last");
        image.Put32(table + 40 * (static_cast<std::size_t>(c.headers) - 1) + 8, 0x1234);
        TempFile file(image);
        const TFileStruct info = LoadHeaders(file.path());
        ASSERT_EQ(info.Status, kStatusLoaded);
        ASSERT_EQ(SectionsHeld(info), c.held);
        const SectionStruct& cut = info.Sections[static_cast<std::size_t>(c.headers) - 1];
        EXPECT_EQ(cut.Name, "last");
        EXPECT_EQ(cut.VirtualSize, 0x1234);
        EXPECT_EQ(cut.VirtualAddress, 0) << "past the end of the file";
    }
}

TEST(LoadFileStruct, HeadersCutByTheEndOfTheFile) {
    // The file ends two bytes into ImageBase, which reads 34 12 12 12; all
    // later fields read as 0.
    Bytes image = TwoSections().Build();
    image.Put32(0x80 + off::ImageBase, 0x00001234);
    // Has to follow the write above: cutting leaves 34 12 as the last two bytes, and the 12 is
    // repeated to fill the dword.
    image.Resize(0x80 + off::ImageBase + 2);
    TempFile file(image);
    const TFileStruct info = LoadHeaders(file.path());
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_EQ(info.ImageBase, 0x12121234);
    EXPECT_EQ(info.SectionAlignment, 0);
    EXPECT_EQ(info.IATSize, 0);
    // The count lies before the cut and survives, while the table it describes lies beyond the
    // end, so both sections come out with empty names and zero fields.
    EXPECT_EQ(info.NumberOfSections, 2);
    EXPECT_EQ(info.Sections[0].Name, "");
    EXPECT_EQ(info.Sections[1].VirtualAddress, 0);
    EXPECT_EQ(info.FileSize, 0x80 + off::ImageBase + 2);
}

} // namespace
