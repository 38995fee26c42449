// The headers beyond the record: every field of the COFF file header, the
// optional header and the DOS header as the file holds it, their decoded
// values, the long section names through the COFF string table, the data
// directory's entries with their sections, and what is odd about them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/DataDirectories.h"
#include "pe/FileView.h"
#include "pe/HeaderNames.h"
#include "pe/Headers.h"
#include "pe/Image.h"
#include "pe/Parts.h"
#include "pe/SectionTable.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"

namespace {

using testpe::Bytes;
using testpe::PeImageBuilder;

// A built image read as a load reads it: the record, the image and every
// part.
class Loaded {
public:
    // The order of the steps matters: ReadFileStruct fills the record the image is built from, and
    // ReadParts reads through that image. A constructor cannot use gtest's ASSERT macros, so a
    // wrong status is reported by EXPECT and the reading goes on, and the checks of the calling
    // test may fail after it.
    explicit Loaded(Bytes bytes) : bytes_(std::move(bytes)), view_(bytes_.data()) {
        ReadFileStruct(view_, "t.exe", info_);
        EXPECT_EQ(info_.Status, kStatusLoaded);
        image_.emplace(view_, info_);
        parts = peparts::ReadParts(*image_, table_);
    }
    const TFileStruct& Info() const { return info_; }
    // The code has to match a whole entry of the anomalies; a prefix of one is not enough.
    bool Noted(std::string_view code) const {
        return std::find(parts.anomalies.begin(), parts.anomalies.end(), code) !=
               parts.anomalies.end();
    }

    peparts::Parts parts;

private:
    // The bytes have to be declared before the view: members are initialised in the order of
    // declaration, and the view is made from the data of the bytes already moved in here.
    Bytes bytes_;
    peview::FileView view_;
    TFileStruct info_;
    TDLLTable table_;
    // Optional because the image can only be made in the constructor's body, once the record has
    // been filled.
    std::optional<peimage::Image> image_;
};

// Gives nothing, rather than 0, for a field that the format lacks or the file ends in, so a test
// can tell an absent field from one that holds 0.
std::optional<std::uint64_t> Field(const Loaded& l, std::string_view name) {
    return peheader::FieldOf(l.parts.headers, name);
}

// The fields only the JSON gives, at the places the PE/COFF layout gives
// them (from the signature), each set to a value of its own; in PE32+ the
// stack and heap sizes are 8 bytes and move the fields after them.
TEST(Headers, EveryFieldIsReadAtItsPlaceInEachFormat) {
    struct Expect {
        const char* name;
        std::size_t at;
        int width;
        std::uint64_t value;
    };
    // These places are the same in both formats. The signature takes 4 bytes and the COFF header
    // 20, so the optional header starts at 24 and DllCharacteristics, 70 bytes into it, is at 94.
    // The values differ from one another, so a field read at a neighbour's place fails. Machine is
    // the same in both runs too, so the format cannot be taken from it.
    const std::vector<Expect> common = {
        {"Machine", 4, 2, 0x01C4},
        {"PointerToSymbolTable", 12, 4, 0x11223344},
        {"NumberOfSymbols", 16, 4, 0x55667788},
        {"MajorLinkerVersion", 26, 1, 0x0E},
        {"MinorLinkerVersion", 27, 1, 0x1D},
        {"SizeOfCode", 28, 4, 0x12340000},
        {"SizeOfInitializedData", 32, 4, 0x23450000},
        {"SizeOfUninitializedData", 36, 4, 0x34560000},
        {"MajorOperatingSystemVersion", 64, 2, 0x0A01},
        {"MinorOperatingSystemVersion", 66, 2, 0x0A02},
        {"MajorImageVersion", 68, 2, 0x0A03},
        {"MinorImageVersion", 70, 2, 0x0A04},
        {"MajorSubsystemVersion", 72, 2, 0x0A05},
        {"MinorSubsystemVersion", 74, 2, 0x0A06},
        {"Win32VersionValue", 76, 4, 0x0BADF00D},
        {"DllCharacteristics", 94, 2, 0x8160},
    };
    const std::vector<Expect> pe32 = {
        {"SizeOfStackReserve", 96, 4, 0x00100000}, {"SizeOfStackCommit", 100, 4, 0x00001000},
        {"SizeOfHeapReserve", 104, 4, 0x00200000}, {"SizeOfHeapCommit", 108, 4, 0x00002000},
        {"LoaderFlags", 112, 4, 0x00000007},
    };
    // Four fields that grow from 4 to 8 bytes push LoaderFlags on by 16, from 112 to 128. The
    // upper and lower halves of each 8-byte value differ, so a read of only 4 bytes shows.
    const std::vector<Expect> pe32Plus = {
        {"SizeOfStackReserve", 96, 8, 0x1122334455667788},
        {"SizeOfStackCommit", 104, 8, 0x2233445566778899},
        {"SizeOfHeapReserve", 112, 8, 0x33445566778899AA},
        {"SizeOfHeapCommit", 120, 8, 0x445566778899AABB},
        {"LoaderFlags", 128, 4, 0x00000007},
    };
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        PeImageBuilder b;
        if (plus) {
            b.Pe32Plus();
        }
        std::vector<Expect> all = common;
        // Both arms of the conditional are const vectors of one type, so it names the vector
        // itself and makes no copy; the begin and the end therefore belong to the same object.
        all.insert(all.end(), (plus ? pe32Plus : pe32).begin(), (plus ? pe32Plus : pe32).end());
        for (const Expect& e : all) {
            if (e.width == 8) {
                b.Field64(e.at, e.value);
            } else if (e.width == 1) {
                // The builder sets 2 or 4 bytes: the two linker versions
                // share one word.
                continue;
            } else {
                b.Field(e.at, e.width, static_cast<std::uint32_t>(e.value));
            }
        }
        // The word is little-endian: 0x0E lands at 26 as the major version and 0x1D at 27 as the
        // minor one, the two values the table expects.
        b.Field(26, 2, 0x1D0E);
        const Loaded l(b.Build());
        for (const Expect& e : all) {
            EXPECT_EQ(Field(l, e.name), e.value) << e.name;
        }
        // From here on the checks are of values this test never set, which the builder writes by
        // itself.
        EXPECT_EQ(Field(l, "Magic"), plus ? 0x20Bu : 0x10Bu);
        EXPECT_EQ(Field(l, "NumberOfRvaAndSizes"), 16u);
        // PE32+ drops BaseOfData and gives its 4 bytes to an ImageBase of 8, which is why the
        // image base below can exceed 32 bits.
        EXPECT_EQ(Field(l, "BaseOfData").has_value(), !plus) << "PE32+ has none";
        EXPECT_EQ(Field(l, "ImageBase"), plus ? 0x140000000u : 0x400000u);
        EXPECT_EQ(Field(l, "Subsystem"), 2u);
    }
}

// A field the file ends in is absent, not read as the window would.
TEST(Headers, AFieldTheFileEndsInIsAbsent) {
    PeImageBuilder b;
    b.Field(94, 2, 0x0140);
    Bytes bytes = b.Build();
    // Subsystem, at 92 and 93, stays whole, while DllCharacteristics keeps only its low byte,
    // 0x40. A reader that filled the missing byte with zero would give 0x0040 instead of nothing.
    bytes.Resize(b.PeOffsetValue() + 95); // one byte of DllCharacteristics
    const Loaded l(bytes);
    EXPECT_EQ(Field(l, "Subsystem"), 2u);
    EXPECT_FALSE(Field(l, "DllCharacteristics"));
    EXPECT_FALSE(Field(l, "SizeOfStackReserve"));
    EXPECT_FALSE(Field(l, "NumberOfRvaAndSizes"));
    // A decoded value follows its field: it is there when the field was read whole and absent when
    // the field is.
    EXPECT_TRUE(l.parts.headers.decoded.subsystem);
    EXPECT_FALSE(l.parts.headers.decoded.dllCharacteristics);
}

// The DOS header: its fields in order, e_res and e_res2 as their words.
TEST(Headers, TheDosHeaderFieldByField) {
    PeImageBuilder b;
    Bytes bytes = b.Build();
    // Each word gets 0x100 plus its own offset, so the one at 28 holds 0x11C and a value tells
    // where it was read. The loop leaves out e_magic at 0 and e_lfanew at 60, without which the
    // image would not load.
    for (std::size_t i = 2; i < 60; i += 2) {
        bytes.Put16(i, static_cast<std::uint16_t>(0x100 + i));
    }
    const Loaded l(bytes);
    const auto& dos = l.parts.headers.dos;
    // Bytes 0 to 59 give 30 words, and the 4-byte e_lfanew is the last value.
    ASSERT_EQ(dos.size(), 31u);
    EXPECT_EQ(dos[0], 0x5A4Du) << "e_magic";
    // e_cblp (2) to e_ovno (26), e_res (28 to 34), e_oemid, e_oeminfo,
    // e_res2 (40 to 58): one word each, in the order of the bytes.
    for (std::size_t k = 1; k < 30; ++k) {
        EXPECT_EQ(dos[k], 0x100 + 2 * k) << k;
    }
    EXPECT_EQ(dos[30], b.PeOffsetValue()) << "e_lfanew";
    // A row stands for a whole array, but the values are flat. Rows and values share their index
    // up to e_res at 14; its 4 words and the two fields after it put the first word of e_res2, row
    // 17, at value 20.
    EXPECT_EQ(pedos::kDosHeaderRows[14].field.name, "e_res");
    EXPECT_EQ(pedos::kDosHeaderRows[14].count, 4);
    EXPECT_EQ(pedos::kDosHeaderRows[17].field.name, "e_res2");
    EXPECT_EQ(pedos::kDosHeaderRows[17].count, 10);
}

// Covers named codes, codes without a name, and flag words. 6 is a gap among the subsystem values
// and 17 is one past the last named here.
TEST(HeaderNames, CodesAndFlags) {
    EXPECT_EQ(peheader::MachineName(0x8664), "AMD64");
    EXPECT_EQ(peheader::MachineName(0x014C), "I386");
    EXPECT_EQ(peheader::MachineName(0xAA64), "ARM64");
    EXPECT_EQ(peheader::MachineName(0x0284), "AXP64");
    EXPECT_EQ(peheader::MachineName(0), "UNKNOWN");
    EXPECT_FALSE(peheader::MachineName(0x1234));
    EXPECT_EQ(peheader::SubsystemName(2), "WINDOWS_GUI");
    EXPECT_EQ(peheader::SubsystemName(3), "WINDOWS_CUI");
    EXPECT_EQ(peheader::SubsystemName(16), "WINDOWS_BOOT_APPLICATION");
    EXPECT_FALSE(peheader::SubsystemName(6));
    EXPECT_FALSE(peheader::SubsystemName(17));
    using Names = std::vector<std::string>;
    // 0x2102 is 0x0002, 0x0100 and 0x2000, and the names come lowest bit first.
    EXPECT_EQ(peheader::CharacteristicsNames(0x2102),
              (Names{"EXECUTABLE_IMAGE", "32BIT_MACHINE", "DLL"}));
    EXPECT_EQ(peheader::CharacteristicsNames(0x8001),
              (Names{"RELOCS_STRIPPED", "BYTES_REVERSED_HI"}));
    EXPECT_EQ(peheader::CharacteristicsNames(0), Names{});
    EXPECT_EQ(peheader::DllCharacteristicsNames(0x8160),
              (Names{"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVER_AWARE"}));
    // Bit 0x0010 has no name, so it is listed as its hex text and not dropped.
    EXPECT_EQ(peheader::DllCharacteristicsNames(0x001F),
              (Names{"PROCESS_INIT", "PROCESS_TERM", "THREAD_INIT", "THREAD_TERM", "0x0010"}));
    // Each set bit gives one entry, named or not, so 16 bits give 16 entries.
    EXPECT_EQ(peheader::DllCharacteristicsNames(0xFFFF).size(), 16u);
}

TEST(HeaderNames, TimeDateStampInUtc) {
    // The cases are an ordinary time, zero, which is decoded as the epoch and not taken as absent,
    // the leap day of a century year, and the largest stamp. Read as a signed number, the last
    // would be -1 and fall in 1969.
    EXPECT_EQ(peheader::TimeDateStampText(1705358336), "2024-01-15T22:38:56Z");
    EXPECT_EQ(peheader::TimeDateStampText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(peheader::TimeDateStampText(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(peheader::TimeDateStampText(0xFFFFFFFF), "2106-02-07T06:28:15Z");
}

// The decoded values of a load, from the fields the file holds.
TEST(HeaderNames, DecodedFromTheLoadedFields) {
    PeImageBuilder b;
    b.Pe32Plus()
        .Field(testpe::pe_off::TimeDateStamp, 4, 1705358336)
        .Field(94, 2, 0x0160)
        .Field(testpe::pe_off::Subsystem, 2, 0x99);
    const Loaded l(b.Build());
    const peheader::Decoded& d = l.parts.headers.decoded;
    EXPECT_EQ(d.machine, "AMD64");
    // The field itself is present here; only its decoded name is missing.
    EXPECT_FALSE(d.subsystem) << "0x99 has no name";
    ASSERT_TRUE(d.characteristics);
    // The expected names are made from the record's own value, so this checks that both readings
    // agree whatever flags the builder writes.
    EXPECT_EQ(*d.characteristics,
              peheader::CharacteristicsNames(static_cast<std::uint16_t>(l.Info().Characteristics)));
    ASSERT_TRUE(d.dllCharacteristics);
    EXPECT_EQ(*d.dllCharacteristics,
              (std::vector<std::string>{"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"}));
    EXPECT_EQ(d.timeDateStamp, "2024-01-15T22:38:56Z");
}

// ---- Long section names ----

// Sections named "/4" and "/19" and a COFF string table after the raw
// data: two symbols (36 bytes), then the table's size and its strings.
struct StringTableImage {
    Bytes bytes;
    std::uint32_t table = 0; // the string table's file offset
};

// Lays the sections out 0x1000 apart in memory and 0x200 apart in the file. The table's size field
// is a parameter of its own, apart from the strings, so that a test can write one that does not
// fit them.
StringTableImage WithStringTable(const std::vector<std::string>& names, const std::string& strings,
                                 std::uint32_t sizeField) {
    PeImageBuilder b;
    std::uint32_t va = 0x1000, raw = 0x400;
    for (const std::string& name : names) {
        b.Section({name, va, 0x100, raw, 0x200, 0x42000040});
        va += 0x1000;
        raw += 0x200;
    }
    // The symbols start where the last section's raw data ends. With five sections that is 0x400 +
    // 5 * 0x200 = 0xE00, and two symbols of 18 bytes put the string table at 0xE24.
    const std::uint32_t symbols = raw;
    b.Field(12, 4, symbols).Field(16, 4, 2);
    StringTableImage out{b.Build(), symbols + 36};
    out.bytes.Resize(out.table);
    out.bytes.Put32(out.table, sizeField);
    // The strings bring their own zeros, which lets a test leave the last one unended.
    out.bytes.PutText(out.table + 4, strings, false);
    return out;
}

TEST(LongNames, ResolvedThroughTheStringTable) {
    // Offsets: 4 ".debug_info", 16 ".debug_abbrev".
    const std::string strings = std::string(".debug_info") + '\0' + ".debug_abbrev" + '\0';
    // Offsets count from the table's size field, so the first string is at 4. ".debug_info" and
    // its zero take 12 bytes, which puts the next at 16, and the whole table is 30 bytes.
    const auto image = WithStringTable({".text", "/4", "/16", "/abc", "/"}, strings,
                                       4 + static_cast<std::uint32_t>(strings.size()));
    const Loaded l(image.bytes);
    const auto& names = l.parts.headers.longNames;
    ASSERT_EQ(names.size(), 5u);
    EXPECT_FALSE(names[0]);
    EXPECT_EQ(names[1], ".debug_info");
    EXPECT_EQ(names[2], ".debug_abbrev");
    EXPECT_FALSE(names[3]) << "not /N";
    EXPECT_FALSE(names[4]) << "not /N";
    // A name that merely starts with a slash is an ordinary name, not a fault.
    EXPECT_FALSE(l.Noted(pesection::kLongNameUnresolved));
}

// Names that cannot be read, each noted: past the table's size, inside its
// size field, without a zero before the table's end, without a table.
TEST(LongNames, UnresolvableNamesAreNullAndNoted) {
    // The first string takes 12 bytes, so "unended" starts at 16, and the right size is 4 + 19 =
    // 23. "/23" therefore points just past the last byte.
    const std::string strings = std::string(".debug_info") + '\0' + "unended";
    const std::uint32_t size = 4 + static_cast<std::uint32_t>(strings.size());
    struct Case {
        const char* what;
        std::string name;
        std::uint32_t sizeField;
        bool dropTable;
    };
    const Case cases[] = {
        {"past the table's size", "/40", size, false},
        {"at the table's end", "/" + std::to_string(size), size, false},
        {"in the size field", "/2", size, false},
        {"no zero before the table's end", "/16", size, false},
        {"the size field beyond the file", "/16", 0x7FFFFFFF, false},
        {"a size field under 4", "/4", 3, false},
        {"no table: the file ends at the symbols", "/4", size, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = WithStringTable({c.name}, strings, c.sizeField);
        if (c.dropTable) {
            // Cuts the file where the table's size field would begin, so the header fields still
            // point at a table but not one byte of it is there.
            image.bytes.Resize(image.table);
        }
        const Loaded l(image.bytes);
        ASSERT_EQ(l.parts.headers.longNames.size(), 1u);
        EXPECT_FALSE(l.parts.headers.longNames[0]);
        EXPECT_TRUE(l.Noted(pesection::kLongNameUnresolved));
    }
}

// A long name is read up to kMostLongName bytes; a longer one is not read,
// whatever the table's size says.
TEST(LongNames, BoundedInLength) {
    const std::string fits(pesection::kMostLongName, 'a');
    const std::string tooLong(pesection::kMostLongName + 1, 'b');
    const std::string strings = fits + '\0' + tooLong + '\0';
    // The size field is right and both names end in a zero, so length is the only ground for
    // refusing the second. The first is still read: one refused name does not spoil the others.
    const auto image = WithStringTable({"/4", "/" + std::to_string(4 + fits.size() + 1)}, strings,
                                       4 + static_cast<std::uint32_t>(strings.size()));
    const Loaded l(image.bytes);
    EXPECT_EQ(l.parts.headers.longNames[0], fits);
    EXPECT_FALSE(l.parts.headers.longNames[1]);
    EXPECT_TRUE(l.Noted(pesection::kLongNameUnresolved));
}

// A hostile table: 65535 sections naming one long name, and a string table
// placed past 4 GiB. The names take no more bytes than the table holds.
TEST(LongNames, ManySectionsNamingOneNameTakeNoMoreThanTheTable) {
    const std::string name(1000, 'n');
    PeImageBuilder b;
    // 0xFFFF is the most that the 16-bit section count can hold. At 40 bytes each the section
    // headers take 0x27FFD8 bytes, which is why the string table is put as far out as 0x290000.
    for (int i = 0; i < 0xFFFF; ++i) {
        b.Section({"/4", 0x1000, 0, 0, 0, 0});
    }
    const std::uint32_t table = 0x290000; // after the section table
    // With no symbols the string table starts right at PointerToSymbolTable. SizeOfHeaders is
    // raised so that the headers cover the whole section table.
    b.Field(12, 4, table).Field(16, 4, 0).Field(testpe::pe_off::SizeOfHeaders, 4, table);
    Bytes bytes = b.Build();
    bytes.Resize(table);
    bytes.Put32(table, 4 + 1001);
    bytes.PutText(table + 4, name);
    const Loaded l(bytes);
    const auto& names = l.parts.headers.longNames;
    ASSERT_EQ(names.size(), 0xFFFFu);
    EXPECT_EQ(names[0], name);
    // The first name uses up nearly all of the 1005 bytes the table holds, so a second copy of
    // 1000 would go over and the other 65534 stay empty. They are noted as cut, not as unresolved,
    // since the name itself can be read.
    EXPECT_EQ(std::count(names.begin(), names.end(), std::nullopt), 0xFFFE);
    EXPECT_TRUE(l.Noted(pesection::kLongNamesCut));
    EXPECT_FALSE(l.Noted(pesection::kLongNameUnresolved));

    // The string table past 4 GiB (PointerToSymbolTable + NumberOfSymbols
    // * 18): no table in the file.
    PeImageBuilder far;
    // The sum comes to just under 76 GiB, far more than 32 bits can hold, so the offset has to be
    // worked out in a wider type.
    far.Section({"/4", 0x1000, 0x10, 0x400, 0x200, 0})
        .Field(12, 4, 0xFFFFFFF0)
        .Field(16, 4, 0xFFFFFFFF);
    const Loaded farImage(far.Build());
    EXPECT_FALSE(farImage.parts.headers.longNames[0]);
    EXPECT_TRUE(farImage.Noted(pesection::kLongNameUnresolved));
}

// A section name has 8 bytes, so a slash leaves room for seven digits and 9999999 is the largest
// offset. All that follows the slash must be digits: "/12a" gives nothing, not 12.
TEST(LongNames, OnlyDecimalNamesAreOffsets) {
    EXPECT_EQ(pesection::LongNameOffset("/4"), 4u);
    EXPECT_EQ(pesection::LongNameOffset("/9999999"), 9999999u);
    EXPECT_FALSE(pesection::LongNameOffset("/"));
    EXPECT_FALSE(pesection::LongNameOffset("/12a"));
    EXPECT_FALSE(pesection::LongNameOffset("//AAAAAA"));
    EXPECT_FALSE(pesection::LongNameOffset(".text"));
    EXPECT_FALSE(pesection::LongNameOffset("4"));
}

// ---- Overlapping sections ----

TEST(SectionTable, OverlapsInTheFileOrInMemory) {
    struct Case {
        const char* what;
        std::vector<testpe::SectionSpec> sections;
        bool overlap;
    };
    // Each section gives its address, VirtualSize, raw offset and raw size. Ranges that only touch
    // do not overlap: in the first case one's raw data ends at 0x600, where the next begins. In
    // the fourth the raw data only touches too, but 0x1000 + 0x1200 reaches 0x2200 in memory, past
    // 0x2000. In the fifth the two that collide are not neighbours in the table, so comparing
    // neighbours in table order would miss them.
    const Case cases[] = {
        {"apart",
         {{".a", 0x1000, 0x100, 0x400, 0x200, 0}, {".b", 0x2000, 0x100, 0x600, 0x200, 0}},
         false},
        {"raw data overlaps",
         {{".a", 0x1000, 0x100, 0x400, 0x200, 0}, {".b", 0x2000, 0x100, 0x500, 0x200, 0}},
         true},
        {"memory overlaps",
         {{".a", 0x1000, 0x1800, 0x400, 0x200, 0}, {".b", 0x2000, 0x100, 0x600, 0x200, 0}},
         true},
        {"raw data longer than VirtualSize reaches the next",
         {{".a", 0x1000, 0x10, 0x400, 0x1200, 0}, {".b", 0x2000, 0x100, 0x1600, 0x200, 0}},
         true},
        {"unsorted, the last inside the first",
         {{".a", 0x1000, 0x3000, 0x400, 0x200, 0},
          {".c", 0x5000, 0x100, 0x800, 0x200, 0},
          {".b", 0x2000, 0x100, 0x600, 0x200, 0}},
         true},
        {"unsorted, apart",
         {{".c", 0x5000, 0x100, 0x800, 0x200, 0}, {".a", 0x1000, 0x100, 0x400, 0x200, 0}},
         false},
        {"empty sections overlap nothing",
         {{".a", 0x1000, 0x1000, 0x400, 0x200, 0}, {".e", 0x1800, 0, 0x500, 0, 0}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeImageBuilder b;
        for (const auto& s : c.sections) {
            b.Section(s);
        }
        const Loaded l(b.Build());
        // The test on the record and the note made by the load have to give the same answer.
        EXPECT_EQ(pesection::SectionsOverlap(l.Info()), c.overlap);
        EXPECT_EQ(l.Noted(pesection::kSectionsOverlap), c.overlap);
    }
}

// ---- Data directories ----

TEST(DataDirectories, EveryEntryWithItsSection) {
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x800, 0x400, 0x800, 0x60000020})
        .Section({".rdata", 0x2000, 0x400, 0xC00, 0x400, 0x40000040})
        .Directory(peimage::kExport, 0x2000, 0x100)
        .Directory(peimage::kImport, 0x1400, 0x28)
        .Directory(peimage::kSecurity, 0x1000, 0x10)   // a file offset: in no section
        .Directory(peimage::kBoundImport, 0x300, 0x20) // in the headers
        .Directory(peimage::kIat, 0x2000, 0);
    Bytes bytes = b.Build();
    // The raw data ends at 0x1000, so 16 more bytes make room for the certificate entry.
    bytes.Resize(0x1010);
    const Loaded l(bytes);
    const auto& d = l.parts.dataDirectories;
    ASSERT_EQ(d.size(), 16u);
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(d[static_cast<std::size_t>(n)].index, n);
    }
    EXPECT_EQ(d[peimage::kExport].section, 1u);
    EXPECT_EQ(d[peimage::kExport].sectionName, ".rdata");
    EXPECT_EQ(d[peimage::kImport].section, 0u);
    EXPECT_EQ(d[peimage::kImport].sectionName, ".text");
    EXPECT_EQ(d[peimage::kSecurity].rva, 0x1000u);
    // As an RVA 0x1000 would be the start of .text, so this fails if the entry is looked up like
    // the others.
    EXPECT_FALSE(d[peimage::kSecurity].section);
    EXPECT_FALSE(d[peimage::kBoundImport].section);
    EXPECT_EQ(d[peimage::kIat].section, 1u) << "an RVA with no size still has its section";
    EXPECT_FALSE(d[peimage::kResource].section);
    // None of the directory's own (the certificate table's reader has its
    // say about the bytes SECURITY points at).
    for (const std::string& code : l.parts.anomalies) {
        // A search from the back limited to position 0 finds only a prefix, so no code may begin
        // with either word.
        EXPECT_NE(code.rfind("directory", 0), 0u) << code;
        EXPECT_NE(code.rfind("section", 0), 0u) << code;
    }
}

// Entries the file does not hold, or that cross their section's end, each
// named; NumberOfRvaAndSizes over 16.
TEST(DataDirectories, OddEntriesAreNamed) {
    struct Case {
        const char* what;
        int entry;
        std::uint32_t rva, size;
        bool outsideFile, outsideSection;
    };
    // The two faults are independent. 0x2300 + 0x110 crosses the end of .rdata at 0x2400, yet the
    // bytes go on in .data, so only the section is left. 0x1900 lies in the memory of .text but
    // past its 0x800 raw bytes, so only the file is. 0xFFFFFF00 + 0x1000 would wrap to 0xF00 in 32
    // bits and seem to end low in the image. Certificates are measured by file offset alone and
    // have no section to leave.
    const Case cases[] = {
        {"inside .rdata", peimage::kExport, 0x2000, 0x400, false, false},
        {"from .rdata into .data", peimage::kExport, 0x2300, 0x110, false, true},
        {"past the last section", peimage::kExport, 0x2408, 0x10, true, true},
        {"in the memory past the raw data", peimage::kDebug, 0x1900, 0x10, true, false},
        {"in no section", peimage::kTls, 0x8000, 0x10, true, true},
        {"up to the top of the RVA space", peimage::kImport, 0xFFFFFF00, 0x1000, true, true},
        {"certificates past the end of the file", peimage::kSecurity, 0x1000, 0x100, true, false},
        {"certificates inside the file", peimage::kSecurity, 0x1000, 0x10, false, false},
        {"in the headers", peimage::kBoundImport, 0x300, 0x100, false, false},
        {"out of the headers", peimage::kBoundImport, 0x300, 0x200, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // .data's raw data ends the file, at 0x1010.
        PeImageBuilder b;
        b.Section({".text", 0x1000, 0x1000, 0x400, 0x800, 0x60000020})
            .Section({".rdata", 0x2000, 0x400, 0xC00, 0x400, 0x40000040})
            .Section({".data", 0x2400, 0x10, 0x1000, 0x10, 0xC0000040})
            .Directory(c.entry, c.rva, c.size);
        const Loaded l(b.Build());
        // The certificate cases turn on this size: 0x1000 + 0x10 ends exactly at the end of the
        // file, and 0x1000 + 0x100 goes past it.
        ASSERT_EQ(l.Info().FileBytes, 0x1010);
        EXPECT_EQ(l.Noted(pedirectory::kDirectoryOutsideFile), c.outsideFile);
        EXPECT_EQ(l.Noted(pedirectory::kDirectoryOutsideSection), c.outsideSection);
        EXPECT_FALSE(l.Noted(pedirectory::kTooManyDirectories));
    }
}

TEST(DataDirectories, MoreThanSixteenAreNamedAndSixteenListed) {
    // One over the limit and the largest count the field can hold; the second would be ruinous if
    // the list were sized by it.
    for (const std::uint32_t count : {17u, 0xFFFFFFFFu}) {
        PeImageBuilder b;
        b.Field(testpe::pe_off::NumberOfRvaAndSizes, 4, count);
        const Loaded l(b.Build());
        EXPECT_TRUE(l.Noted(pedirectory::kTooManyDirectories));
        EXPECT_EQ(l.parts.dataDirectories.size(), 16u);
    }
    PeImageBuilder few;
    few.Field(testpe::pe_off::NumberOfRvaAndSizes, 4, 2);
    const Loaded l(few.Build());
    EXPECT_FALSE(l.Noted(pedirectory::kTooManyDirectories));
    // A count under 16 shortens the list: entries past it are left out, not given as empty ones.
    EXPECT_EQ(l.parts.dataDirectories.size(), 2u);
}

} // namespace
