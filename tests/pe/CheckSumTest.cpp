// The PE checksum: the sum in pieces and after replaced bytes against a
// plain word-by-word reference, and the whole against python3-pefile's
// generate_checksum() on real files, one of them of odd size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "pe/CheckSum.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/SameBytes.h"

namespace {

using testpe::TempFile;

// The rule as it is usually written: word by word, the carry folded back
// after every word, the CheckSum dword skipped (taken as 0), an odd last
// byte as a word of its own.
std::uint32_t ReferenceCheckSum(const std::vector<std::uint8_t>& file, std::size_t checkSumOffset) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < file.size(); i += 2) {
        auto byteAt = [&](std::size_t p) -> std::uint32_t {
            if (p >= file.size() || (p >= checkSumOffset && p < checkSumOffset + 4)) {
                return 0;
            }
            return file[p];
        };
        sum += byteAt(i) | (byteAt(i + 1) << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum + static_cast<std::uint32_t>(file.size());
}

// Bytes where every word differs, so that a word counted twice, left out
// or read with its halves swapped shows.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed;
    for (std::uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

struct SumCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int64_t checkSumOffset;
};

void PrintTo(const SumCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckSumSumTest : public ::testing::TestWithParam<SumCase> {};

TEST_P(CheckSumSumTest, WholeAndInPiecesMatchTheWordByWordRule) {
    const SumCase& c = GetParam();
    const std::uint32_t expected =
        ReferenceCheckSum(c.bytes, static_cast<std::size_t>(c.checkSumOffset));
    EXPECT_EQ(pechecksum::PeCheckSum(c.bytes, c.checkSumOffset), expected);

    // The same read from a file in pieces (1 MiB each) by SumFile.
    TempFile file(c.bytes);
    vm::ByteFile held;
    ASSERT_TRUE(held.Open(file.path(), vm::OpenMode::ReadOnly));
    const std::optional<pechecksum::FileSum> sum = pechecksum::SumFile(held, c.checkSumOffset);
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum->size, static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(pechecksum::CheckSumAfter(*sum, held, {}), expected);

    // Pieces that start at odd offsets add up to the same.
    std::uint64_t pieces = 0;
    const std::span<const std::uint8_t> all(c.bytes);
    for (std::size_t at = 0; at < all.size(); at += 7) {
        pieces = pechecksum::AddBytes(pieces, static_cast<std::int64_t>(at),
                                      all.subspan(at, std::min<std::size_t>(7, all.size() - at)));
    }
    EXPECT_EQ(pieces, pechecksum::AddBytes(0, 0, all));
}

std::vector<std::uint8_t> AllOnes(std::size_t size) {
    return std::vector<std::uint8_t>(size, 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckSumSumTest,
    ::testing::Values(SumCase{"Empty", {}, 0x98}, SumCase{"OneByte", {0x5A}, 0x98},
                      SumCase{"EvenSize", Pattern(0x400, 1), 0x98},
                      SumCase{"OddSizeLastByteCounts", Pattern(0x401, 2), 0x98},
                      SumCase{"FieldAtOddOffset", Pattern(0x300, 3), 0xD5},
                      SumCase{"FieldCutByTheEnd", Pattern(0x9A, 4), 0x98},
                      SumCase{"FieldPastTheEnd", Pattern(0x80, 5), 0x98},
                      // Carries all the way round: every word FFFF.
                      SumCase{"CarriesFoldBack", AllOnes(0x1000), 0x98},
                      // More than one piece of SumFile, the last one odd.
                      SumCase{"SeveralPieces", Pattern((std::size_t{1} << 21) + 3, 6), 0x11C}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pending writes ----

struct AfterCase {
    const char* name;
    std::vector<ByteRun> runs;
};

void PrintTo(const AfterCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckSumAfterTest : public ::testing::TestWithParam<AfterCase> {};

TEST_P(CheckSumAfterTest, IsTheChecksumOfTheFileWithTheRunsWritten) {
    constexpr std::int64_t kField = 0xD8;
    const std::vector<std::uint8_t> before = Pattern(0x601, 7);
    std::vector<std::uint8_t> after = before;
    for (const ByteRun& run : GetParam().runs) {
        for (std::size_t i = 0; i < run.bytes.size(); ++i) {
            const std::size_t p = static_cast<std::size_t>(run.offset) + i;
            if (p < after.size()) {
                after[p] = static_cast<std::uint8_t>(run.bytes[i]);
            }
        }
    }
    TempFile file(before);
    vm::ByteFile held;
    ASSERT_TRUE(held.Open(file.path(), vm::OpenMode::ReadOnly));
    const std::optional<pechecksum::FileSum> sum = pechecksum::SumFile(held, kField);
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(pechecksum::CheckSumAfter(*sum, held, GetParam().runs),
              ReferenceCheckSum(after, kField));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CheckSumAfterTest,
    ::testing::Values(
        AfterCase{"Nothing", {}},
        AfterCase{"OneField", {{0xA8, std::string("\x10\x20\x30\x40", 4), {}}}},
        AfterCase{"OddOffset", {{0x133, std::string("\xFF\x01\xFE", 3), {}}}},
        AfterCase{"SameBytesAgain", {{0x40, std::string("\x00\x00", 2), {}}, {0x40, "AB", {}}}},
        AfterCase{"LaterRunWins", {{0x100, "abcdefgh", {}}, {0x104, "WXYZ", {}}}},
        // The CheckSum field itself never counts, whatever is written there.
        AfterCase{"IntoTheField", {{0xD6, std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8), {}}}},
        AfterCase{"TheOddLastByte", {{0x600, std::string("\x9C", 1), {}}}},
        // A save never makes the file longer; bytes past its end are not in it.
        AfterCase{"PastTheEnd", {{0x5FE, std::string("\x01\x02\x03\x04\x05", 5), {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- python3-pefile on real files ----

constexpr const char* kScript = R"PY(
import sys, pefile
for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    print(pe.OPTIONAL_HEADER.get_file_offset() + 64, pe.generate_checksum())
)PY";

TEST(CheckSumPefileCrossCheck, AgreesWithGenerateChecksumOnRealFiles) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << petest::kPython;
    }
    // The samples are programs and a DLL the mingw toolchain made. One of
    // them, with a byte added at the end, is the file of odd size.
    std::vector<std::string> paths;
    for (const char* name : {"hello.exe", "window.exe", "ordinals.exe", "vmsample.dll"}) {
        paths.push_back(std::string(VM_SAMPLES_DIR) + "/" + name);
    }
    std::vector<std::uint8_t> odd = testpe::FileBytes(paths.front());
    ASSERT_FALSE(odd.empty());
    odd.push_back(0xE7);
    TempFile oddFile(odd, "odd.exe");
    paths.push_back(oddFile.path());
    // The toolchain's own DLLs (PE32+), where it is installed.
    for (const char* dll : {"/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll",
                            "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libstdc++-6.dll"}) {
        if (std::filesystem::exists(dll)) {
            paths.push_back(dll);
        }
    }

    std::istringstream theirs(petest::RunPefileScript(kScript, paths));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::int64_t fieldOffset = 0;
        std::uint32_t expected = 0;
        ASSERT_TRUE(theirs >> fieldOffset >> expected) << "pefile gave no checksum";
        const std::vector<std::uint8_t> bytes = testpe::FileBytes(path);
        EXPECT_EQ(pechecksum::PeCheckSum(bytes, fieldOffset), expected);

        vm::ByteFile held;
        ASSERT_TRUE(held.Open(path, vm::OpenMode::ReadOnly));
        const std::optional<pechecksum::FileSum> sum = pechecksum::SumFile(held, fieldOffset);
        ASSERT_TRUE(sum.has_value());
        EXPECT_EQ(pechecksum::CheckSumAfter(*sum, held, {}), expected);
    }
    EXPECT_EQ(testpe::FileBytes(oddFile.path()).size() % 2, 1u);
}

} // namespace
