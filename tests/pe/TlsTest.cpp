// The TLS reader on built PE32 and PE32+ images: the directory's fields at
// their places in each format, the callbacks up to the zero entry with
// their RVA, section and file offset, and the arrays that have no zero
// where the file or the cap ends them, each with its anomaly.
#include <gtest/gtest.h>

#include <vector>

#include "LoadedImage.h"
#include "pe/Tls.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::HasAnomaly;
using petest::LoadedImage;
using testpe::Bytes;
using testpe::PeImageBuilder;

constexpr std::uint32_t kTlsRva = 0x2000;
constexpr std::uint32_t kArrayRva = 0x2040;

std::uint64_t BaseOf(bool plus) {
    return plus ? 0x140000000 : 0x400000;
}

// .text (0x1000 bytes of memory, 0x200 in the file at 0x400) and .tls (at
// 0x2000, `tlsRaw` bytes in the file at 0x600), the directory at 0x2000.
PeImageBuilder Builder(bool plus, std::uint32_t tlsRaw = 0x200) {
    PeImageBuilder b;
    if (plus) {
        b.Pe32Plus();
    }
    b.Section({".text", 0x1000, 0x1000, 0x400, 0x200, 0x60000020})
        .Section({".tls", kTlsRva, tlsRaw, 0x600, tlsRaw, 0xC0000040})
        .Directory(testpe::kDirTls, kTlsRva, plus ? 40 : 24);
    return b;
}

struct Read {
    std::optional<petls::Tls> tls;
    peimage::Anomalies anomalies;
};

Read ReadOf(const Bytes& image) {
    const LoadedImage loaded(image);
    EXPECT_TRUE(loaded.Loaded());
    Read r;
    r.tls = petls::ReadTls(loaded.Image(), r.anomalies);
    return r;
}

TEST(TlsTest, TheDirectoryAndItsCallbacksInBothFormats) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::uint64_t base = BaseOf(plus);
        testpe::TlsFields fields{base + 0x2100,    base + 0x2108, base + 0x2110,
                                 base + kArrayRva, 0x24,          0x00300000};
        // In the file, in zero-filled memory of .text, below the image and
        // past its end.
        const std::vector<std::uint64_t> vas = {base + 0x1000, base + 0x1010,  base + 0x1800,
                                                base - 0x1000, base + 0x10000, 0};
        const Read r = ReadOf(Builder(plus)
                                  .Data(kTlsRva, testpe::TlsDirectory(plus, fields))
                                  .Data(kArrayRva, testpe::VaArray(plus, vas))
                                  .Build());
        ASSERT_TRUE(r.tls);
        EXPECT_EQ(r.tls->Field(petls::kStartAddressOfRawData), base + 0x2100);
        EXPECT_EQ(r.tls->Field(petls::kEndAddressOfRawData), base + 0x2108);
        EXPECT_EQ(r.tls->Field(petls::kAddressOfIndex), base + 0x2110);
        EXPECT_EQ(r.tls->Field(petls::kAddressOfCallBacks), base + kArrayRva);
        EXPECT_EQ(r.tls->Field(petls::kSizeOfZeroFill), 0x24u);
        EXPECT_EQ(r.tls->Field(petls::kCharacteristics), 0x00300000u);

        using petls::Callback;
        const std::vector<Callback> want = {
            {base + 0x1000, 0x1000, 0, 0x400},
            {base + 0x1010, 0x1010, 0, 0x410},
            {base + 0x1800, 0x1800, 0, std::nullopt},
            {base - 0x1000, std::nullopt, std::nullopt, std::nullopt},
            {base + 0x10000, std::nullopt, std::nullopt, std::nullopt},
        };
        EXPECT_EQ(r.tls->callbacks, want);
        EXPECT_EQ(r.anomalies, peimage::Anomalies{std::string(petls::kTlsCallbackOutsideImage)});
    }
}

TEST(TlsTest, NoCallbacksAndNoDirectory) {
    const Read none = ReadOf(Builder(false).Data(kTlsRva, testpe::TlsDirectory(false, {})).Build());
    ASSERT_TRUE(none.tls);
    EXPECT_TRUE(none.tls->callbacks.empty());
    EXPECT_TRUE(none.anomalies.empty());

    const Read absent = ReadOf(Builder(false).Directory(testpe::kDirTls, 0, 24).Build());
    EXPECT_FALSE(absent.tls);
    EXPECT_TRUE(absent.anomalies.empty());
}

// The directory must lie whole in the file; a Size below it is named but
// the directory read all the same (as the loader reads it).
TEST(TlsTest, ADirectoryTheFileCutsIsNotRead) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::uint32_t at = kTlsRva + 0x200 - (plus ? 32 : 16);
        const Read cut = ReadOf(Builder(plus).Directory(testpe::kDirTls, at, 0x28).Build());
        EXPECT_FALSE(cut.tls);
        EXPECT_EQ(cut.anomalies, peimage::Anomalies{std::string(petls::kTlsDirectoryCut)});
    }
    const Read small = ReadOf(Builder(false).Directory(testpe::kDirTls, kTlsRva, 8).Build());
    ASSERT_TRUE(small.tls);
    EXPECT_EQ(small.anomalies, peimage::Anomalies{std::string(petls::kTlsDirectorySizeSmall)});
}

// An array without its zero: read up to the end of the section's raw data,
// or up to kMostCallbacks entries of a long run of bytes that are never 0.
TEST(TlsTest, ACallbackArrayWithoutItsZeroEnds) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::uint64_t base = BaseOf(plus);
        const std::size_t width = plus ? 8 : 4;
        // The array runs to the end of .tls's 0x200 bytes: (0x200 - 0x40) / width
        // entries, none of them 0.
        const std::size_t held = (0x200 - 0x40) / width;
        const std::vector<std::uint64_t> vas(held, base + 0x1000);
        const Read ended =
            ReadOf(Builder(plus)
                       .Data(kTlsRva, testpe::TlsDirectory(plus, {0, 0, 0, base + kArrayRva}))
                       .Data(kArrayRva, testpe::VaArray(plus, vas))
                       .Build());
        ASSERT_TRUE(ended.tls);
        EXPECT_EQ(ended.tls->callbacks.size(), held);
        EXPECT_EQ(ended.anomalies,
                  peimage::Anomalies{std::string(petls::kTlsCallbacksUnterminated)});

        // 0x20000 bytes of 0x41 from the array on: far more entries than the cap.
        const std::uint32_t big = 0x20000;
        const Read capped =
            ReadOf(Builder(plus, big)
                       .Data(kTlsRva, testpe::TlsDirectory(plus, {0, 0, 0, base + kArrayRva}))
                       .Data(kArrayRva, std::vector<std::uint8_t>(big - 0x40, 0x41))
                       .Build());
        ASSERT_TRUE(capped.tls);
        EXPECT_EQ(capped.tls->callbacks.size(), petls::kMostCallbacks);
        EXPECT_GT((big - 0x40) / width, petls::kMostCallbacks);
        EXPECT_TRUE(HasAnomaly(capped.anomalies, petls::kTlsCallbacksCapped));
        EXPECT_FALSE(HasAnomaly(capped.anomalies, petls::kTlsCallbacksUnterminated));
        EXPECT_TRUE(HasAnomaly(capped.anomalies, petls::kTlsCallbackOutsideImage));
    }
}

// AddressOfCallBacks that the file holds no entry of: outside the image,
// or in memory the file does not hold.
TEST(TlsTest, ACallbackArrayTheFileDoesNotHold) {
    for (const std::uint64_t rva : {std::uint64_t{0x1800}, std::uint64_t{0x9000}}) {
        SCOPED_TRACE(rva);
        const Read r =
            ReadOf(Builder(false)
                       .Data(kTlsRva, testpe::TlsDirectory(false, {0, 0, 0, 0x400000 + rva}))
                       .Build());
        ASSERT_TRUE(r.tls);
        EXPECT_TRUE(r.tls->callbacks.empty());
        EXPECT_EQ(r.anomalies, peimage::Anomalies{std::string(petls::kTlsCallbacksUnreadable)});
    }
}

} // namespace
