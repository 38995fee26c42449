// The structure view's whole-file part against the real window: the
// file's size, MD5, SHA-1, SHA-256, checksum and entropy and each
// section's entropy, equal to what the test works out on its own (OpenSSL's
// one-shot digests, its own byte count and checksum), read from the file
// when the part is first shown (not when the view opens), each load
// showing its own file, a file cut short showing none and why, and the
// checksum's meaning against the header's CheckSum.
#include <QGuiApplication>
#include <QTreeWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "StructureViewKit.h"
#include "UiTestSupport.h"
#include "ui/HexPane.h"
#include "ui/StructureRows.h"
#include "ui/StructureView.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

using vmstruct::ByteSpan;
using vmstruct::Hex;
using vmstruct::StructureRow;

// The sections of the image, their raw data where the builder puts it.
constexpr std::uint32_t kZeros = 0x400;   // .zero: 0x200 zero bytes
constexpr std::uint32_t kAll = 0x600;     // .all: every byte value twice
constexpr std::uint32_t kText = 0x800;    // .text: a pattern of the seed
constexpr std::uint32_t kCut = 0xA00;     // .cut: 0x400 bytes named, 0x100 held
constexpr std::uint32_t kFileEnd = 0xB00; // where the file ends
constexpr std::size_t kCheckSumField = 0x80 + testpe::pe_off::CheckSum;

testpe::PeImageBuilder Builder(std::uint32_t checkSum) {
    testpe::PeImageBuilder builder;
    builder.Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x3000);
    builder.Field(testpe::pe_off::CheckSum, 4, checkSum);
    builder.Section({".zero", 0x1000, 0x200, kZeros, 0x200, 0x40000040});
    builder.Section({".all", 0x2000, 0x200, kAll, 0x200, 0x40000040});
    builder.Section({".text", 0x3000, 0x200, kText, 0x200, 0x60000020});
    builder.Section({".bss", 0x4000, 0x800, 0, 0, 0xC0000080});
    builder.Section({".cut", 0x5000, 0x400, kCut, 0x400, 0x40000040});
    return builder;
}

testpe::Bytes Image(std::uint8_t seed, std::uint32_t checkSum = 0) {
    testpe::Bytes image = Builder(checkSum).Build();
    image.Resize(kFileEnd);
    for (std::uint32_t i = 0; i < 0x200; ++i) {
        image.Put8(kAll + i, static_cast<std::uint8_t>(i));
        image.Put8(kText + i, static_cast<std::uint8_t>((i * i) / 7 + seed));
    }
    for (std::uint32_t i = kCut; i < kFileEnd; ++i) {
        image.Put8(i, static_cast<std::uint8_t>(i % 5 + seed));
    }
    return image;
}

// ---- What the test works out itself ----

std::string Digest(const EVP_MD* md, const std::vector<std::uint8_t>& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr) != 1) {
        return {};
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kDigits[out[i] >> 4];
        hex += kDigits[out[i] & 0xF];
    }
    return hex;
}

// Shannon entropy of the bytes, in bits per byte, to three decimals.
QString Entropy(const std::vector<std::uint8_t>& bytes) {
    std::array<double, 256> count{};
    for (const std::uint8_t b : bytes) {
        count[b] += 1;
    }
    double bits = 0;
    for (const double c : count) {
        if (c > 0) {
            const double p = c / static_cast<double>(bytes.size());
            bits -= p * std::log2(p);
        }
    }
    return QString::number(bits, 'f', 3);
}

// The PE checksum: the little-endian 16-bit words summed with their carries
// folded back, the CheckSum field counted as zero, plus the file's size.
std::uint32_t CheckSum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t word = bytes[i];
        if (i + 1 < bytes.size()) {
            word |= std::uint32_t{bytes[i + 1]} << 8;
        }
        if (i >= kCheckSumField && i < kCheckSumField + 4) {
            word = 0;
        }
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<std::uint32_t>(bytes.size());
}

std::vector<std::uint8_t> Slice(const testpe::Bytes& image, std::uint32_t from, std::uint32_t to) {
    return image.Slice(from, to - from);
}

class StructureWholeFileTest : public WindowTest {
protected:
    void TearDown() override {
        LeaveViewAtRest(Form1->StructureView());
        WindowTest::TearDown();
    }

    // Opens the view through its menu command, at a part other than the
    // whole file's, so that nothing is read for it yet.
    static TFormStructure* Open() {
        Form1->ViewStructure1->trigger();
        TFormStructure* view = Form1->StructureView();
        EXPECT_TRUE(view != nullptr && view->isVisible());
        if (view != nullptr) {
            EXPECT_TRUE(view->SelectedPart() == nullptr ||
                        std::string_view(view->SelectedPart()->key) != kWholeFilePart);
        }
        return view;
    }

    static QString Value(const TFormStructure* view, const QString& name) {
        const std::optional<StructureRow> row = Named(view, name);
        if (!row) {
            ADD_FAILURE() << "no row " << name.toStdString();
        }
        return row ? row->value : QString();
    }

    // Shows the part and checks its values are those of image.
    static void ExpectValuesOf(TFormStructure* view, const testpe::Bytes& image) {
        ASSERT_TRUE(view->SelectPart(kWholeFilePart));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        const std::vector<std::uint8_t>& bytes = image.data();
        const auto size = static_cast<std::int64_t>(bytes.size());
        const ByteSpan whole{0, size};
        EXPECT_EQ(view->StructureHex->Range(), whole);
        const std::vector<StructureRow> rows = Rows(view);
        ASSERT_EQ(rows.size(), 6u + 5u);
        const std::string md5 = Digest(EVP_md5(), bytes);
        const struct {
            const char* name;
            QString value;
        } fileRows[] = {
            {"文件大小", Hex(bytes.size(), 8)},
            // OpenSSL may refuse MD5 (a FIPS configuration): the row says so.
            {"MD5", md5.empty() ? QStringLiteral("(无)") : QString::fromStdString(md5)},
            {"SHA-1", QString::fromStdString(Digest(EVP_sha1(), bytes))},
            {"SHA-256", QString::fromStdString(Digest(EVP_sha256(), bytes))},
            {"校验和", Hex(CheckSum(bytes), 8)},
            {"熵", Entropy(bytes)},
        };
        for (std::size_t i = 0; i < std::size(fileRows); ++i) {
            SCOPED_TRACE(fileRows[i].name);
            EXPECT_EQ(rows[i].name, QString::fromUtf8(fileRows[i].name));
            EXPECT_EQ(rows[i].value, fileRows[i].value);
            EXPECT_EQ(rows[i].bytes, whole);
        }
        EXPECT_EQ(rows[0].meaning, QString::number(bytes.size()) + QStringLiteral(" 字节"));
        EXPECT_EQ(rows[3].value.size(), 64);
        EXPECT_EQ(rows[5].meaning, QStringLiteral("每字节位数, 最大 8"));

        const struct {
            const char* name;
            std::uint32_t from, to; // the raw bytes the file holds
            const char* entropy;    // where the content fixes it
        } sections[] = {
            {"[0] .zero", kZeros, kZeros + 0x200, "0.000"},
            {"[1] .all", kAll, kAll + 0x200, "8.000"},
            {"[2] .text", kText, kText + 0x200, nullptr},
            {"[3] .bss", 0, 0, nullptr},
            {"[4] .cut", kCut, kFileEnd, nullptr},
        };
        for (std::size_t k = 0; k < std::size(sections); ++k) {
            SCOPED_TRACE(sections[k].name);
            const StructureRow& row = rows[6 + k];
            EXPECT_EQ(row.name, QString::fromUtf8(sections[k].name));
            const std::uint32_t held = sections[k].to - sections[k].from;
            if (held == 0) {
                EXPECT_EQ(row.value, QStringLiteral("(无)"));
                EXPECT_EQ(row.meaning, QStringLiteral("文件中没有它的原始数据"));
                EXPECT_EQ(row.bytes.size, 0);
                continue;
            }
            EXPECT_EQ(row.value, Entropy(Slice(image, sections[k].from, sections[k].to)));
            if (sections[k].entropy != nullptr) {
                EXPECT_EQ(row.value, QString::fromUtf8(sections[k].entropy));
            }
            EXPECT_EQ(row.meaning, QString::number(held) + QStringLiteral(" 字节"));
            EXPECT_EQ(row.bytes, (ByteSpan{sections[k].from, held}));
        }
    }
};

// The values are those the test works out from the file's bytes; a row
// selected marks its bytes, a byte of a section clicked selects the
// section's row.
TEST_F(StructureWholeFileTest, ValuesAreThoseOfTheFilesBytes) {
    const testpe::Bytes image = Image(3);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectValuesOf(view, image));
    const std::size_t place = static_cast<std::size_t>(
        std::find_if(vmstruct::StructureParts().begin(), vmstruct::StructureParts().end(),
                     [](const auto& part) { return std::string_view(part.key) == "wholeFile"; }) -
        vmstruct::StructureParts().begin());
    EXPECT_EQ(std::string_view(vmstruct::StructureParts()[place - 1].key), "overlay");
    EXPECT_EQ(std::string_view(vmstruct::StructureParts()[place + 1].key), kAnomalyPart);
    EXPECT_EQ(view->StructureTree->topLevelItem(static_cast<int>(place))->text(0),
              QStringLiteral("整个文件"));

    view->SelectRowHolding(kText + 5);
    EXPECT_EQ(view->StructureHex->Mark(), (ByteSpan{kText, 0x200}));
    view->SelectRowHolding(0x10);
    EXPECT_EQ(view->StructureHex->Mark(), (ByteSpan{0, kFileEnd}));
}

// Opening the view reads nothing of the file for the part: bytes changed
// on disk (in place, the size kept) after the view opened are those the
// part shows.
TEST_F(StructureWholeFileTest, TheFileIsReadWhenThePartIsShown) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(Image(3)));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    const testpe::Bytes changed = Image(9);
    file_->Write(changed.data());
    ASSERT_NO_FATAL_FAILURE(ExpectValuesOf(view, changed));
}

// The values belong to the load: another file loaded while the part is in
// sight shows its own at once, and the same path loaded again with other
// bytes shows them, not what the earlier load worked out.
TEST_F(StructureWholeFileTest, EachLoadShowsItsOwnFilesValues) {
    const testpe::Bytes first = Image(3);
    const testpe::Bytes second = Image(9, 0x1234);
    ASSERT_NO_FATAL_FAILURE(LoadTemp(first));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectValuesOf(view, first));

    const testpe::TempFile other(second, "other.exe");
    OpenThroughDialog(other.path());
    ASSERT_TRUE(FileOpened);
    ASSERT_NE(view->SelectedPart(), nullptr);
    EXPECT_STREQ(view->SelectedPart()->key, kWholeFilePart);
    EXPECT_EQ(Value(view, "SHA-256"), QString::fromStdString(Digest(EVP_sha256(), second.data())));
    ASSERT_NO_FATAL_FAILURE(ExpectValuesOf(view, second));

    ASSERT_TRUE(view->SelectPart("dos"));
    file_->Write(second.data());
    OpenThroughDialog(file_->path());
    ASSERT_TRUE(FileOpened);
    ASSERT_NO_FATAL_FAILURE(ExpectValuesOf(view, second));
}

// A file cut short after the load: every row says the file could not be
// read to its end, and the anomaly part names it.
TEST_F(StructureWholeFileTest, AFileCutShortShowsWhy) {
    ASSERT_NO_FATAL_FAILURE(LoadTemp(Image(3)));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(AnomalyListed(view, "fileReadFailed"));
    std::filesystem::resize_file(file_->path(), kAll);
    ASSERT_TRUE(view->SelectPart(kWholeFilePart));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    const std::vector<StructureRow> rows = Rows(view);
    ASSERT_EQ(rows.size(), 11u);
    for (const StructureRow& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(row.value, QStringLiteral("(未能读完文件)"));
    }
    (void)view->grab();
    EXPECT_TRUE(AnomalyListed(view, "fileReadFailed"));
    EXPECT_FALSE(AnomalyListed(view, "checkSumMismatch"));
    // Shown again, the file is not read again: the same rows.
    ASSERT_TRUE(view->SelectPart(kWholeFilePart));
    EXPECT_EQ(Value(view, "SHA-256"), QStringLiteral("(未能读完文件)"));
}

// The checksum's meaning against the header's CheckSum: the one the file's
// bytes make, another one, or none (0); a mismatch is an anomaly too.
struct CheckSumCase {
    const char* name;
    bool zero;     // the header's CheckSum is 0
    bool matching; // else it is the computed one with its low bit flipped
};

class CheckSumMeaningTest : public StructureWholeFileTest,
                            public ::testing::WithParamInterface<CheckSumCase> {};

TEST_P(CheckSumMeaningTest, MeaningComparesWithTheHeader) {
    const CheckSumCase& c = GetParam();
    const std::uint32_t computed = CheckSum(Image(3).data());
    const std::uint32_t stored = c.zero ? 0 : (c.matching ? computed : computed ^ 1);
    const testpe::Bytes image = Image(3, stored);
    ASSERT_EQ(CheckSum(image.data()), computed); // the field counts as zero
    ASSERT_NO_FATAL_FAILURE(LoadTemp(image));
    TFormStructure* view = Open();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->SelectPart(kWholeFilePart));
    const std::optional<StructureRow> row = Named(view, QStringLiteral("校验和"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value, Hex(computed, 8));
    const QString expected = c.zero ? QStringLiteral("文件头为 0")
                             : c.matching
                                 ? QStringLiteral("与文件头相符")
                                 : QStringLiteral("与文件头不符 (文件头: ") + Hex(stored, 8) + ')';
    EXPECT_EQ(row->meaning, expected);
    EXPECT_EQ(AnomalyListed(view, "checkSumMismatch"), !c.zero && !c.matching);
}

INSTANTIATE_TEST_SUITE_P(HeaderCheckSums, CheckSumMeaningTest,
                         ::testing::Values(CheckSumCase{"Matching", false, true},
                                           CheckSumCase{"Mismatching", false, false},
                                           CheckSumCase{"Zero", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace uitest
