// The save plan and its writes, without a window: what a save writes for
// the header values and section rows it is given, checked byte for byte
// over the whole file, what it refuses, and that it never writes into a
// file other than the one loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LoadedTarget.h"
#include "pe/HeaderFields.h"
#include "pe/PeLayout.h"
#include "pe/SavePlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/FaultySaveTarget.h"
#include "support/FifoGuard.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"
#include "support/SameBytes.h"

namespace {

using testpe::Bytes;
using testpe::ExpectSameBytes;
using testpe::PeImageBuilder;
using testpe::SectionSpec;
using testpe::TempFile;
namespace off = testpe::pe_off;

constexpr std::size_t kPe = 0x80;              // the builder's signature offset
constexpr std::size_t kTable = kPe + 24 + 224; // its section table
constexpr std::size_t Header(std::size_t i) {  // section header i
    return kTable + 40 * i;
}

// Three sections whose relocation fields and raw data hold patterns, and
// header values unlike the builder's defaults, so a stray write shows.
PeImageBuilder Builder() {
    PeImageBuilder b;
    b.Field(off::AddressOfEntryPoint, 4, 0x1010)
        .Field(off::TimeDateStamp, 4, 0x5A5A1234)
        .Field(off::CheckSum, 4, 0x0001ABCD)
        .Field(off::Subsystem, 2, 0x0303)
        .Section({".text", 0x1000, 0x800, 0x400, 0x800, 0x60000020})
        .Section({".rdata", 0x2000, 0x300, 0xC00, 0x400, 0x40000040})
        .Section({".data", 0x3000, 0x200, 0x1000, 0x200, 0xC0000040});
    return b;
}

Bytes Plain() {
    Bytes image = Builder().Build();
    for (std::size_t i = 0; i < 3; ++i) {
        image.Put32(Header(i) + 24, 0x11110000 + static_cast<std::uint32_t>(i));
        image.Put32(Header(i) + 28, 0x22220000 + static_cast<std::uint32_t>(i));
        image.Put32(Header(i) + 32, 0x33330000 + static_cast<std::uint32_t>(i));
    }
    for (std::size_t at = Header(3); at < 0x400; ++at) {
        image.Put8(at, static_cast<std::uint8_t>(at * 7));
    }
    return image;
}

// A target on disk, loaded as the window loads it, and saved as it is.
struct Loaded : petest::LoadedTarget {
    using LoadedTarget::LoadedTarget;
    SaveWrite Save() { return WriteSavePlan(target, file.path(), MakeSavePlan(input)); }
};

// ---- Odd files saved unchanged stay byte-identical ----

struct OddFile {
    const char* name;
    std::function<void(Bytes&)> patch;
};

void PrintTo(const OddFile& c, std::ostream* os) {
    *os << c.name;
}

class UnchangedSaveTest : public ::testing::TestWithParam<OddFile> {};

TEST_P(UnchangedSaveTest, WritesExactlyTheBytesTheFileHolds) {
    Bytes image = Plain();
    GetParam().patch(image);
    Loaded t(image);
    const SavePlan plan = MakeSavePlan(t.input);
    ASSERT_FALSE(plan.Refused()) << plan.refusal;
    for (const ByteRun& run : plan.runs) {
        ASSERT_GE(run.offset, 0);
        ASSERT_LE(run.offset + static_cast<std::int64_t>(run.bytes.size()),
                  static_cast<std::int64_t>(image.size()))
            << "a run past the end at 0x" << std::hex << run.offset;
        EXPECT_EQ(Bytes(image).Slice(static_cast<std::size_t>(run.offset), run.bytes.size()),
                  std::vector<std::uint8_t>(run.bytes.begin(), run.bytes.end()))
            << "at 0x" << std::hex << run.offset;
    }
    EXPECT_EQ(WriteSavePlan(t.target, t.file.path(), plan), SaveWrite::Written);
    ExpectSameBytes(t.file.Read(), image.data());
}

INSTANTIATE_TEST_SUITE_P(
    Odd, UnchangedSaveTest,
    ::testing::Values(
        OddFile{"Plain", [](Bytes&) {}},
        // A packer's name field: "MEW", a zero, and four bytes more.
        OddFile{"PackedNameTail",
                [](Bytes& b) {
                    b.PutBytes(Header(0), {'M', 'E', 'W', 0, 0x12, 0x9C, 0xFF, 1});
                }},
        OddFile{"EightByteName", [](Bytes& b) { b.PutText(Header(1), "ABCDEFGH", false); }},
        // The section table starts inside the optional header and shares
        // SizeOfImage, SizeOfHeaders, CheckSum and Subsystem with header 0.
        OddFile{"TableOverlapsTheHeader",
                [](Bytes& b) { b.Put16(kPe + off::SizeOfOptionalHeader, 0x30); }},
        OddFile{"EndsInsideTheLastHeader", [](Bytes& b) { b.Resize(Header(2) + 22); }},
        OddFile{"EndsInsideSubsystem", [](Bytes& b) { b.Resize(kPe + 93); }},
        OddFile{"EndsBeforeSubsystem", [](Bytes& b) { b.Resize(kPe + 92); }},
        // Every row lies wholly past the end: they were never read.
        OddFile{"TablePastTheEnd",
                [](Bytes& b) { b.Put16(kPe + off::SizeOfOptionalHeader, 0xFFFF); }},
        OddFile{"RawDataAtOne", [](Bytes& b) { b.Put32(Header(0) + 20, 1); }},
        OddFile{"RawDataAt0x10", [](Bytes& b) { b.Put32(Header(0) + 20, 0x10); }},
        OddFile{"HeadersEndBeforeTheTable", [](Bytes& b) { b.Put32(kPe + off::SizeOfHeaders, 8); }},
        OddFile{"MoreSectionsThanHeld",
                [](Bytes& b) { b.Put16(kPe + off::NumberOfSections, 30); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One changed value changes exactly its bytes ----

TEST(SavePlan, EachHeaderEntryChangesOnlyItsOwnBytes) {
    for (int k = 0; k < pelayout::kHeaderFieldCount; ++k) {
        SCOPED_TRACE("entry " + std::to_string(k + 1));
        const Bytes image = Plain();
        Loaded t(image);
        const pelayout::Place place = pelayout::HeaderFieldPlace(pelayout::Format::PE32, k + 1);
        const std::uint32_t value = place.bytes == 2 ? 0xBEEF : 0xC0FFEE11;
        t.input.header[static_cast<std::size_t>(k)] = value;
        ASSERT_EQ(t.Save(), SaveWrite::Written);
        Bytes expected = image;
        const auto at = static_cast<std::size_t>(kPe + place.offset);
        place.bytes == 2 ? expected.Put16(at, static_cast<std::uint16_t>(value))
                         : expected.Put32(at, value);
        ExpectSameBytes(t.file.Read(), expected.data());
    }
}

TEST(SavePlan, ChangedNamesAreFilledWithZerosUnchangedOnesKeepTheirTail) {
    Bytes image = Plain();
    image.PutBytes(Header(0), {'M', 'E', 'W', 0, 0x12, 0x9C, 0xFF, 1});
    image.PutBytes(Header(1), {'.', 'r', 'd', 0, 'X', 'Y', 'Z', 0});
    Loaded t(image);
    ASSERT_EQ(t.input.rows[1].name, ".rd");
    t.input.rows[0].name = "MEW"; // typed again as it was: no change
    t.input.rows[1].name = ".abc";
    t.input.rows[2].name = "LONGERTHAN8"; // only 8 bytes fit
    ASSERT_EQ(t.Save(), SaveWrite::Written);
    Bytes expected = image;
    expected.PutBytes(Header(1), {'.', 'a', 'b', 'c', 0, 0, 0, 0});
    expected.PutText(Header(2), "LONGERTH", false);
    ExpectSameBytes(t.file.Read(), expected.data());
}

// ---- Header fields and rows that share bytes ----

struct OverlapCase {
    const char* name;
    std::optional<std::uint32_t> checkSum;      // entry 13, at row 0's SizeOfRawData
    std::optional<std::uint32_t> rowRawSize;    // row 0's SizeOfRawData
    std::optional<std::uint32_t> timeDateStamp; // entry 10, shared with no row
    bool written;
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << c.name;
}

class OverlapTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapTest, SharedBytesMustAgree) {
    const OverlapCase& c = GetParam();
    Bytes image = Plain();
    image.Put16(kPe + off::SizeOfOptionalHeader, 0x30); // table at kPe + 72
    Loaded t(image);
    ASSERT_EQ(t.input.sectionTableOffset, static_cast<std::int64_t>(kPe + 72));
    Bytes expected = image;
    if (c.checkSum) {
        t.input.header[12] = *c.checkSum;
        expected.Put32(kPe + off::CheckSum, *c.checkSum);
    }
    if (c.rowRawSize) {
        t.input.rows[0].cells[kCellSizeOfRawData] = *c.rowRawSize;
        expected.Put32(kPe + 72 + 16, *c.rowRawSize);
    }
    if (c.timeDateStamp) {
        t.input.header[9] = *c.timeDateStamp;
        expected.Put32(kPe + off::TimeDateStamp, *c.timeDateStamp);
    }
    const SavePlan plan = MakeSavePlan(t.input);
    if (c.written) {
        ASSERT_FALSE(plan.Refused()) << plan.refusal;
        ASSERT_EQ(WriteSavePlan(t.target, t.file.path(), plan), SaveWrite::Written);
        ExpectSameBytes(t.file.Read(), expected.data());
    } else {
        EXPECT_EQ(plan.refusal, kSaveOverlap);
        EXPECT_TRUE(plan.runs.empty());
        EXPECT_EQ(WriteSavePlan(t.target, t.file.path(), plan), SaveWrite::Failed);
        ExpectSameBytes(t.file.Read(), image.data());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Overlap, OverlapTest,
    ::testing::Values(OverlapCase{"HeaderFieldOnly", 0x12345678, std::nullopt, std::nullopt, false},
                      OverlapCase{"RowCellOnly", std::nullopt, 0x12345678, std::nullopt, false},
                      OverlapCase{"BothAgree", 0x12345678, 0x12345678, std::nullopt, true},
                      OverlapCase{"BothDisagree", 0x12345678, 0x87654321, std::nullopt, false},
                      OverlapCase{"FieldOutsideTheTable", std::nullopt, std::nullopt, 0x600DF00D,
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The end of the file ----

// A save that made SizeOfOptionalHeader FFFF is mended by the next one.
TEST(SavePlan, TablePastTheEndIsLeftOutSoTheOldValueCanGoBack) {
    const Bytes good = Plain();
    Bytes broken = good;
    broken.Put16(kPe + off::SizeOfOptionalHeader, 0xFFFF);
    Loaded t(broken);
    ASSERT_EQ(t.input.rows.size(), 3u);
    t.input.header[13] = 0xE0;
    t.input.rows[1].cells[kCellVirtualSize] = 0x999; // a row never read: nothing to put back
    ASSERT_EQ(t.Save(), SaveWrite::Written);
    ExpectSameBytes(t.file.Read(), good.data());
}

struct CutCase {
    const char* name;
    std::size_t fileSize;
    int entry; // 1..14, changed to value
    std::uint32_t value;
    const char* refusal; // nullptr: written
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutFieldTest : public ::testing::TestWithParam<CutCase> {};

// A field cut by the end of the file reads with its last byte repeated; a
// value that keeps to that is written up to the end, any other is refused.
TEST_P(CutFieldTest, FieldsCutByTheEndKeepToWhatTheFileCanHold) {
    const CutCase& c = GetParam();
    Bytes image = Plain();
    image.Resize(c.fileSize);
    Loaded t(image);
    t.input.header[static_cast<std::size_t>(c.entry - 1)] = c.value;
    const SavePlan plan = MakeSavePlan(t.input);
    if (c.refusal != nullptr) {
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_TRUE(plan.runs.empty());
        ExpectSameBytes(t.file.Read(), image.data());
        return;
    }
    ASSERT_FALSE(plan.Refused()) << plan.refusal;
    ASSERT_EQ(WriteSavePlan(t.target, t.file.path(), plan), SaveWrite::Written);
    const std::vector<std::uint8_t> saved = t.file.Read();
    ASSERT_EQ(saved.size(), c.fileSize);
    vm::ByteFile again;
    ASSERT_TRUE(again.Open(t.file.path(), vm::OpenMode::ReadOnly));
    const pelayout::Place place = pelayout::HeaderFieldPlace(pelayout::Format::PE32, c.entry);
    EXPECT_EQ(static_cast<std::uint32_t>(ReadValue(
                  again, static_cast<std::int32_t>(kPe + place.offset), place.bytes == 2 ? 2 : 3)),
              c.value);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutFieldTest,
                         ::testing::Values(
                             // Subsystem 03 03 with only its first byte in the file reads 0303.
                             CutCase{"CutFieldSameValue", kPe + 93, 8, 0x0303, nullptr},
                             CutCase{"CutFieldRepeatedByte", kPe + 93, 8, 0x0505, nullptr},
                             CutCase{"CutFieldNeedsTheMissingByte", kPe + 93, 8, 0x0005,
                                     kSaveDoesNotFit},
                             CutCase{"FieldPastTheEndStaysZero", kPe + 92, 8, 0, nullptr},
                             CutCase{"FieldPastTheEndChanged", kPe + 92, 8, 2, kSaveDoesNotFit},
                             CutCase{"FieldBeforeTheCut", kPe + 92, 13, 0xCAFEBABE, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Room: only rows added since the load must fit the headers region ----

struct RoomCase {
    const char* name;
    std::uint32_t firstRawPointer; // section 0's PointerToRawData in the file
    bool addRow;
    const char* refusal;
};

void PrintTo(const RoomCase& c, std::ostream* os) {
    *os << c.name;
}

class RoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomTest, LoadedRowsAreSectionHeadersAlready) {
    const RoomCase& c = GetParam();
    Bytes image = Plain();
    image.Put32(Header(0) + 20, c.firstRawPointer);
    Loaded t(image);
    t.input.header[9] = 0x01020304; // TimeDateStamp
    Bytes expected = image;
    expected.Put32(kPe + off::TimeDateStamp, 0x01020304);
    if (c.addRow) {
        t.input.rows.push_back(SaveRow{".new", "", {0x4000, 0x100, 0x1800, 0x200, 0xC0000040}});
        t.input.header[8] = 4;
        expected.Put16(kPe + off::NumberOfSections, 4);
        expected.PutBytes(Header(3), {'.', 'n', 'e', 'w', 0, 0, 0, 0});
        expected.Put32(Header(3) + 8, 0x100);
        expected.Put32(Header(3) + 12, 0x4000);
        expected.Put32(Header(3) + 16, 0x200);
        expected.Put32(Header(3) + 20, 0x1800);
        expected.Put32(Header(3) + 36, 0xC0000040);
    }
    const SavePlan plan = MakeSavePlan(t.input);
    if (c.refusal != nullptr) {
        EXPECT_EQ(plan.refusal, c.refusal);
        ExpectSameBytes(t.file.Read(), image.data());
        return;
    }
    ASSERT_FALSE(plan.Refused()) << plan.refusal;
    ASSERT_EQ(WriteSavePlan(t.target, t.file.path(), plan), SaveWrite::Written);
    ExpectSameBytes(t.file.Read(), expected.data());
}

INSTANTIATE_TEST_SUITE_P(Room, RoomTest,
                         ::testing::Values(RoomCase{"RawDataAtOne", 1, false, nullptr},
                                           RoomCase{"RawDataAt0x10", 0x10, false, nullptr},
                                           RoomCase{"AddedRowAfterRawDataAt0x10", 0x10, true,
                                                    kSaveNoRoom},
                                           RoomCase{"AddedRowWithRoom", 0x400, true, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SavePlan, AddedRowPastTheEndIsRefused) {
    Bytes image = Plain();
    image.Resize(Header(3) + 20); // room for half a fourth header only
    Loaded t(image);
    t.input.header[10] = 0x10000; // SizeOfHeaders gives room
    t.input.rows.push_back(SaveRow{".new", "", {0x4000, 0x100, 0, 0, 0}});
    EXPECT_EQ(MakeSavePlan(t.input).refusal, kSaveDoesNotFit);
}

// ---- Past 2 GiB ----

// A sparse file whose signature lies just below 2 GiB: some header fields
// and the whole section table lie above it.
TEST(SavePlan, SignatureNearTwoGiBSavesEveryByteAtItsPlace) {
    constexpr std::int64_t kFar = 0x7FFFFFC0;
    const Bytes image = Plain();
    std::vector<std::uint8_t> head = image.Slice(0, kPe);
    Bytes dos(head);
    dos.Put32(pelayout::kPEOffsetField, static_cast<std::uint32_t>(kFar));
    const std::vector<std::uint8_t> tail = image.Slice(kPe, image.size() - kPe);

    TempFile file(dos);
    {
        const int fd = ::open(file.path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kFar), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    const std::int64_t size = kFar + static_cast<std::int64_t>(tail.size());

    TFileStruct info;
    LoadFileStruct(file.path(), info);
    ASSERT_EQ(info.Status, kStatusLoaded);
    EXPECT_EQ(info.PEHeaderOffset, kFar);
    EXPECT_EQ(static_cast<std::uint32_t>(info.CheckSum), 0x0001ABCDu); // above 2 GiB
    EXPECT_EQ(info.Sections[1].Name, ".rdata");
    vm::ByteFile target;
    ASSERT_TRUE(target.Open(file.path(), vm::OpenMode::ReadWrite));
    SaveInput input = SaveInputFromLoad(info, target.Identity().size);
    input.header[0] = 0x11223344;  // AddressOfEntryPoint, below 2 GiB
    input.header[12] = 0x55667788; // CheckSum, above it
    input.rows[2].name = ".new";
    input.rows[2].cells[kCellCharacteristics] = 0xE0000020;
    ASSERT_EQ(WriteSavePlan(target, file.path(), MakeSavePlan(input)), SaveWrite::Written);
    target.Close();

    Bytes expectedTail(tail);
    expectedTail.Put32(off::AddressOfEntryPoint, 0x11223344);
    expectedTail.Put32(off::CheckSum, 0x55667788);
    expectedTail.PutBytes(Header(2) - kPe, {'.', 'n', 'e', 'w', 0, 0, 0, 0});
    expectedTail.Put32(Header(2) - kPe + 36, 0xE0000020);

    // The whole file: the same size, data only where it was written, and
    // those bytes as expected.
    const int fd = ::open(file.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, size);
    for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0; at = ::lseek(fd, at, SEEK_DATA)) {
        const off_t end = ::lseek(fd, at, SEEK_HOLE);
        EXPECT_TRUE(at < 4096 || (end == size && at >= (kFar & ~4095)))
            << "data at 0x" << std::hex << at;
        at = end;
        if (at >= size) {
            break;
        }
    }
    std::vector<std::uint8_t> readHead(kPe), readTail(tail.size());
    ASSERT_EQ(::pread(fd, readHead.data(), kPe, 0), static_cast<ssize_t>(kPe));
    ASSERT_EQ(::pread(fd, readTail.data(), readTail.size(), kFar),
              static_cast<ssize_t>(readTail.size()));
    std::vector<std::uint8_t> gap(static_cast<std::size_t>(kFar & 4095));
    ASSERT_EQ(::pread(fd, gap.data(), gap.size(), kFar & ~4095), static_cast<ssize_t>(gap.size()));
    ::close(fd);
    ExpectSameBytes(readHead, dos.data());
    ExpectSameBytes(readTail, expectedTail.data());
    EXPECT_EQ(gap, std::vector<std::uint8_t>(gap.size(), 0));
}

// ---- The file on disk must be the one loaded ----

struct SwapCase {
    const char* name;
    // What another program does to the path between load and save.
    std::function<void(const TempFile&, const std::vector<std::uint8_t>&)> act;
    SaveWrite outcome;
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class SwappedFileTest : public ::testing::TestWithParam<SwapCase> {};

void ShiftMtime(const std::string& path) {
    namespace fs = std::filesystem;
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
}

TEST_P(SwappedFileTest, SaveIsRefusedAndNothingIsWritten) {
    const SwapCase& c = GetParam();
    const Bytes image = Plain();
    Loaded t(image);
    t.input.header[9] = 0x01020304;
    std::vector<std::uint8_t> other = image.data();
    other[0x200] ^= 0xFF;
    c.act(t.file, other);
    const std::vector<std::uint8_t> before =
        std::filesystem::exists(t.file.path()) ? t.file.Read() : std::vector<std::uint8_t>{};

    ASSERT_EQ(t.Save(), c.outcome);
    if (c.outcome == SaveWrite::Written) {
        EXPECT_EQ(Bytes(t.file.Read()).Get32(kPe + off::TimeDateStamp), 0x01020304u);
        return;
    }
    if (std::filesystem::exists(t.file.path())) {
        ExpectSameBytes(t.file.Read(), before);
    }
    // The file held open (the old one, when it was replaced) got nothing either.
    std::vector<std::uint8_t> held(static_cast<std::size_t>(t.target.Size()));
    ASSERT_EQ(t.target.ReadAt(0, held.data(), held.size()), held.size());
    EXPECT_NE(Bytes(held).Get32(kPe + off::TimeDateStamp), 0x01020304u);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedFileTest,
    ::testing::Values(
        SwapCase{"Untouched", [](const TempFile&, const std::vector<std::uint8_t>&) {},
                 SaveWrite::Written},
        SwapCase{"ReplacedByUnlinkAndCreate",
                 [](const TempFile& f, const std::vector<std::uint8_t>& bytes) {
                     std::filesystem::remove(f.path());
                     f.Write(bytes);
                 },
                 SaveWrite::Replaced},
        SwapCase{"ReplacedByRename",
                 [](const TempFile& f, const std::vector<std::uint8_t>& bytes) {
                     const std::string side = f.dir() + "/new.exe";
                     std::ofstream(side, std::ios::binary)
                         .write(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<std::streamsize>(bytes.size()));
                     std::filesystem::rename(side, f.path());
                 },
                 SaveWrite::Replaced},
        SwapCase{"Removed",
                 [](const TempFile& f, const std::vector<std::uint8_t>&) {
                     std::filesystem::remove(f.path());
                 },
                 SaveWrite::Replaced},
        SwapCase{"GrewLonger",
                 [](const TempFile& f, std::vector<std::uint8_t> bytes) {
                     bytes.push_back(0);
                     f.Write(bytes);
                 },
                 SaveWrite::Changed},
        SwapCase{"OtherContentSameSize",
                 [](const TempFile& f, const std::vector<std::uint8_t>& bytes) {
                     f.Write(bytes);
                     ShiftMtime(f.path());
                 },
                 SaveWrite::Changed},
        // Another program's change in place with its time put back (touch -d):
        // only the change time tells.
        SwapCase{"SameSizeWithTheTimePutBack",
                 [](const TempFile& f, const std::vector<std::uint8_t>& bytes) {
                     const auto before = std::filesystem::last_write_time(f.path());
                     // The file times move with the kernel's tick (a few ms):
                     // a change within the tick of the load would not show.
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     std::fstream(f.path(), std::ios::binary | std::ios::in | std::ios::out)
                         .write(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<std::streamsize>(bytes.size()));
                     std::filesystem::last_write_time(f.path(), before);
                     ASSERT_EQ(std::filesystem::last_write_time(f.path()), before);
                 },
                 SaveWrite::Changed},
        SwapCase{"TouchedOnly",
                 [](const TempFile& f, const std::vector<std::uint8_t>&) { ShiftMtime(f.path()); },
                 SaveWrite::Changed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SavePlan, TheFilesOwnWritesDoNotCountAsAChange) {
    Loaded t(Plain());
    t.input.header[9] = 0x01020304;
    ASSERT_EQ(t.Save(), SaveWrite::Written);
    t.input.header[9] = 0x05060708;
    EXPECT_EQ(t.Save(), SaveWrite::Written);
    EXPECT_EQ(Bytes(t.file.Read()).Get32(kPe + off::TimeDateStamp), 0x05060708u);
}

TEST(SavePlan, ReadOnlyTargetIsRefused) {
    const Bytes image = Plain();
    TempFile file(image);
    TFileStruct info;
    LoadFileStruct(file.path(), info);
    vm::ByteFile target;
    ASSERT_TRUE(target.Open(file.path(), vm::OpenMode::ReadOnly));
    SaveInput input = SaveInputFromLoad(info, target.Identity().size);
    input.header[9] = 1;
    EXPECT_EQ(WriteSavePlan(target, file.path(), MakeSavePlan(input)), SaveWrite::NotWritable);
    ExpectSameBytes(file.Read(), image.data());
}

// ---- Opening never waits ----

TEST(ByteFileOpen, FifoAndALinkToOneAreRefusedAtOnce) {
    TempFile dir(std::vector<std::uint8_t>{});
    testpe::FifoGuard fifo(dir.dir() + "/fifo");
    const std::string link = dir.dir() + "/link.exe";
    std::filesystem::create_symlink(fifo.path(), link);
    for (const std::string& path : {fifo.path(), link}) {
        for (vm::OpenMode mode : {vm::OpenMode::ReadOnly, vm::OpenMode::ReadWrite}) {
            vm::ByteFile f;
            EXPECT_FALSE(f.Open(path, mode)) << path;
            EXPECT_FALSE(f.IsOpen());
        }
        TFileStruct info;
        LoadFileStruct(path, info);
        EXPECT_EQ(info.Status, kStatusCannotOpen) << path;
    }
    EXPECT_FALSE(fifo.Finish()) << "an open waited for a writer";
}

TEST(ByteFileOpen, RegularFileIsReadAndWrittenAsUsual) {
    TempFile file(std::vector<std::uint8_t>{1, 2, 3, 4});
    vm::ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), vm::OpenMode::ReadWrite));
    EXPECT_EQ(f.Identity().size, 4);
    EXPECT_EQ(f.Check(file.path()), vm::FileCheck::Same);
}

// ---- All or none when a step of the write fails ----

using testpe::FaultySaveTarget;
using testpe::SaveFault;
using Step = SaveFault::Step;

struct FaultCase {
    const char* name;
    SaveFault fault;
    SaveWrite outcome;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveFaultTest : public ::testing::TestWithParam<FaultCase> {};

// A TimeDateStamp and a section name changed: runs early and late in the
// plan. The file ends with exactly its old bytes or exactly the new ones,
// except where the put-back itself fails, and the outcome says which.
TEST_P(SaveFaultTest, TheFileHoldsItsOldBytesOrTheNewOnesAndTheOutcomeSaysWhich) {
    const FaultCase& c = GetParam();
    const Bytes image = Plain();
    Loaded t(image);
    t.input.header[9] = 0x01020304;
    t.input.rows[2].name = ".new";
    Bytes expected = image;
    expected.Put32(kPe + off::TimeDateStamp, 0x01020304);
    for (std::size_t i = 0; i < 8; ++i) {
        expected.Put8(Header(2) + i, static_cast<std::uint8_t>(i < 4 ? ".new"[i] : 0));
    }
    const SavePlan plan = MakeSavePlan(t.input);
    ASSERT_FALSE(plan.Refused()) << plan.refusal;
    SaveFault fault = c.fault;
    if (fault.at == 1000) {
        fault.at = static_cast<int>(plan.runs.size()) - 1; // the last run
    }

    ByteFileSaveTarget real(t.target);
    FaultySaveTarget faulty(real, fault);
    EXPECT_EQ(ApplySavePlan(faulty, plan), c.outcome);
    switch (c.outcome) {
    case SaveWrite::Written:
        ExpectSameBytes(t.file.Read(), expected.data());
        break;
    case SaveWrite::NotPutBack: {
        // Nothing but the old bytes and the new ones, wherever they stand.
        const std::vector<std::uint8_t> now = t.file.Read();
        ASSERT_EQ(now.size(), image.size());
        for (std::size_t i = 0; i < now.size(); ++i) {
            ASSERT_TRUE(now[i] == image.data()[i] || now[i] == expected.data()[i])
                << "at 0x" << std::hex << i;
        }
        break;
    }
    default:
        ExpectSameBytes(t.file.Read(), image.data());
        break;
    }
    // Every failure has its own words for the user.
    EXPECT_EQ(std::string(SaveWriteMessage(c.outcome)).empty(), c.outcome == SaveWrite::Written);
    // The file's own writes, put-back included, are no change of another
    // program's: the save can be tried again.
    EXPECT_EQ(t.target.Check(t.file.path()), vm::FileCheck::Same);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SaveFaultTest,
    ::testing::Values(
        FaultCase{"NoFault", {}, SaveWrite::Written},
        FaultCase{"NoRoomForARun", {Step::Reserve, 3}, SaveWrite::NoRoom},
        FaultCase{"NoRoomForTheLastRun", {Step::Reserve, 1000}, SaveWrite::NoRoom},
        FaultCase{"CannotReserveAtAll",
                  {Step::Reserve, -1, vm::Reservation::Unsupported},
                  SaveWrite::Written},
        FaultCase{"ReserveError", {Step::Reserve, 0, vm::Reservation::Failed}, SaveWrite::Failed},
        FaultCase{"OldBytesUnreadable", {Step::Read, 5}, SaveWrite::Failed},
        FaultCase{"FirstWriteFails", {Step::Write, 0}, SaveWrite::PutBack},
        FaultCase{"AWriteFailsHalfWayAfterOthers", {Step::Write, 12, {}, 1}, SaveWrite::PutBack},
        FaultCase{"TheLastWriteFailsHalfWay", {Step::Write, 1000, {}, 3}, SaveWrite::PutBack},
        FaultCase{"TheSyncFails", {Step::Sync, 0}, SaveWrite::PutBack},
        FaultCase{"ThePutBackFailsToo", {Step::Write, 1000, {}, 0, true}, SaveWrite::NotPutBack},
        FaultCase{"EverySyncFails", {Step::Sync, -1}, SaveWrite::NotPutBack}),
    [](const auto& info) { return std::string(info.param.name); });

// The reservation on this machine's temporary directory: a hole inside the
// file and a range past its end are reserved (or the file system says it
// cannot), and neither the size nor a byte changes.
TEST(ByteFileReserve, KeepsTheSizeAndTheBytes) {
    TempFile file(std::vector<std::uint8_t>(16, 0xAB));
    {
        // A hole of 64 KiB after the 16 bytes, then 16 more.
        std::fstream out(file.path(), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0x10010);
        out.write("0123456789abcdef", 16);
    }
    const std::vector<std::uint8_t> before = file.Read();
    vm::ByteFile f;
    ASSERT_TRUE(f.Open(file.path(), vm::OpenMode::ReadWrite));
    for (const auto& [pos, n] :
         {std::pair<std::int64_t, std::size_t>{0x20, 0x8000}, {0x10000, 0x10000}, {0, 0}}) {
        const vm::Reservation r = f.Reserve(pos, n);
        EXPECT_TRUE(r == vm::Reservation::Done || r == vm::Reservation::Unsupported);
    }
    EXPECT_EQ(file.Read(), before);
    EXPECT_EQ(f.Check(file.path()), vm::FileCheck::Same);
    EXPECT_EQ(f.Reserve(-1, 4), vm::Reservation::Failed);

    vm::ByteFile readOnly;
    ASSERT_TRUE(readOnly.Open(file.path(), vm::OpenMode::ReadOnly));
    EXPECT_EQ(readOnly.Reserve(0, 4), vm::Reservation::Failed);
}

} // namespace
