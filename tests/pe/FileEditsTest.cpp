// The new files made from a loaded one, without a window: a section that
// holds another file's bytes, copies without the overlay or the signature.
// Each new file is compared byte for byte with the file it must be, read
// by python3-pefile, and a refusal or a failed write leaves no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "PefileScript.h"
#include "pe/CheckSum.h"
#include "pe/CopyPlan.h"
#include "pe/NewFileLayout.h"
#include "pe/PeLayout.h"
#include "pe/SectionDataPlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/SameBytes.h"
#include "support/SmallFileSystem.h"

namespace {

using testpe::Bytes;
using testpe::PeImageBuilder;
using testpe::TempDir;
namespace off = testpe::pe_off;

constexpr std::size_t kPe = 0x80;

// Three sections with patterned raw data, the file ending at the last one.
PeImageBuilder Builder(bool pe32Plus = false, std::uint32_t lastRaw = 0x200) {
    PeImageBuilder b;
    if (pe32Plus) {
        b.Pe32Plus();
    }
    b.Field(off::CheckSum, 4, 0x0001ABCD)
        .Field(off::SizeOfImage, 4, 0x4000)
        .Section({".text", 0x1000, 0x800, 0x400, 0x800, 0x60000020})
        .Section({".rdata", 0x2000, 0x300, 0xC00, 0x400, 0x40000040})
        .Section({".data", 0x3000, 0x180, 0x1000, lastRaw, 0xC0000040});
    return b;
}

std::vector<std::uint8_t> Patterned(Bytes bytes, std::size_t from) {
    for (std::size_t i = from; i < bytes.size(); ++i) {
        bytes.data()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes.data();
}

std::vector<std::uint8_t> DataBytes(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = static_cast<std::uint8_t>(0xA0 ^ (i * 13));
    }
    return data;
}

// A source file in a folder of its own, opened and read as the window reads
// it.
struct Loaded {
    explicit Loaded(const std::vector<std::uint8_t>& bytes) : path(dir.Write("target.exe", bytes)) {
        file.Open(path, vm::OpenMode::ReadOnly);
        ReadFileStruct(file, "target.exe", info);
        facts = *peedit::FactsOf(info, file);
    }
    TempDir dir;
    std::string path;
    vm::ByteFile file;
    TFileStruct info;
    peedit::FileFacts facts;
};

void SetChecksum(std::vector<std::uint8_t>& bytes) {
    const std::uint32_t sum = pechecksum::PeCheckSum(bytes, kPe + off::CheckSum);
    for (int i = 0; i < 4; ++i) {
        bytes[kPe + off::CheckSum + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    }
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// ---- A section with data ----

struct SectionCase {
    const char* what;
    bool pe32Plus;
    std::uint32_t lastRaw; // SizeOfRawData of the last section: the file's end
    std::size_t dataSize;
};

class SectionWithData : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionWithData, AppendsTheDataAlignedAndDescribesIt) {
    const SectionCase c = GetParam();
    const PeImageBuilder b = Builder(c.pe32Plus, c.lastRaw);
    const std::vector<std::uint8_t> source = Patterned(b.Build(), 0x400);
    Loaded loaded(source);
    const std::vector<std::uint8_t> data = DataBytes(c.dataSize);
    const std::string dataPath = loaded.dir.Write("data.bin", data);
    vm::ByteFile dataFile;
    ASSERT_TRUE(dataFile.Open(dataPath, vm::OpenMode::ReadOnly));

    peedit::SectionDataRequest request;
    request.dataSize = static_cast<std::int64_t>(data.size());
    const peedit::SectionDataPlan plan = peedit::PlanSectionWithData(loaded.facts, request);
    ASSERT_FALSE(plan.Refused()) << peedit::SectionDataMessage(plan.outcome);
    const std::string out = loaded.dir.Path("out.exe");
    ASSERT_EQ(peedit::WriteNewFile(plan.layout, loaded.file, &dataFile, out, 0755),
              peedit::NewFileWrite::Written);

    // What the file must be: the source, zeros to 0x200 past its end, the
    // data, zeros to the next 0x200; the header after the three others.
    const std::size_t raw = (source.size() + 0x1FF) / 0x200 * 0x200;
    const std::size_t rawSize = (c.dataSize + 0x1FF) / 0x200 * 0x200;
    std::vector<std::uint8_t> expected = source;
    expected.resize(raw, 0);
    expected.insert(expected.end(), data.begin(), data.end());
    expected.resize(raw + rawSize, 0);
    const std::size_t header = b.SectionTableOffset() + 3 * 40;
    const std::string name = ".vmdata";
    std::copy(name.begin(), name.end(), expected.begin() + static_cast<long>(header));
    Put32(expected, header + 8, static_cast<std::uint32_t>(c.dataSize));
    Put32(expected, header + 12, 0x4000);
    Put32(expected, header + 16, static_cast<std::uint32_t>(rawSize));
    Put32(expected, header + 20, static_cast<std::uint32_t>(raw));
    Put32(expected, header + 36, 0x40000040);
    expected[kPe + off::NumberOfSections] = 4;
    Put32(expected, kPe + off::SizeOfImage,
          static_cast<std::uint32_t>(0x4000 + (c.dataSize + 0xFFF) / 0x1000 * 0x1000));
    SetChecksum(expected);
    testpe::ExpectSameBytes(testpe::FileBytes(out), expected);
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);

    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed";
    }
    const std::string got = petest::RunPefileScript(R"(
import sys, pefile
pe = pefile.PE(sys.argv[1])
s = pe.sections[-1]
data = open(sys.argv[2], 'rb').read()
print(len(pe.sections), s.Name.rstrip(b'\0').decode(), hex(s.VirtualAddress), hex(s.Misc_VirtualSize),
      hex(s.PointerToRawData), hex(s.SizeOfRawData), hex(s.Characteristics),
      pe.get_data(s.VirtualAddress, len(data)) == data, hex(pe.OPTIONAL_HEADER.SizeOfImage),
      pe.verify_checksum())
)",
                                                    {out, dataPath});
    char want[256];
    std::snprintf(want, sizeof want,
                  "4 .vmdata 0x4000 0x%zx 0x%zx 0x%zx 0x40000040 True 0x%zx True\n", c.dataSize,
                  raw, rawSize, 0x4000 + (c.dataSize + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SectionWithData,
    ::testing::Values(SectionCase{"Pe32", false, 0x200, 0x345},
                      SectionCase{"Pe32Plus", true, 0x200, 0x1000},
                      // The file ends off the alignment: zeros before the data.
                      SectionCase{"UnalignedEnd", false, 0x1F0, 0x10},
                      SectionCase{"LongerThanAPage", true, 0x200, 0x12345}),
    [](const auto& info) { return std::string(info.param.what); });

struct RefusalCase {
    const char* what;
    peedit::SectionDataOutcome outcome;
    std::uint32_t alignment = 0x200; // FileAlignment
};

class SectionWithDataRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SectionWithDataRefused, SaysWhy) {
    const RefusalCase c = GetParam();
    using O = peedit::SectionDataOutcome;
    PeImageBuilder b = Builder();
    std::int64_t dataSize = 0x100;
    if (c.outcome == O::NoHeaderRoom) {
        // Three headers end at 0x1F0: a fourth would pass SizeOfHeaders.
        b.Field(off::SizeOfHeaders, 4, 0x1F0);
    } else if (c.outcome == O::BadAlignment) {
        b.Field(off::FileAlignment, 4, c.alignment);
    } else if (c.outcome == O::EmptyData) {
        dataSize = 0;
    }
    std::vector<std::uint8_t> bytes = b.Build().data();
    if (c.outcome == O::Overlay || c.outcome == O::Signature) {
        const std::size_t end = bytes.size();
        bytes.resize(end + 0x48, 0x5C);
        if (c.outcome == O::Signature) {
            Put32(bytes, kPe + off::DataDirectory + 8 * 4, static_cast<std::uint32_t>(end));
            Put32(bytes, kPe + off::DataDirectory + 8 * 4 + 4, 0x48);
        }
    }
    Loaded loaded(bytes);
    peedit::SectionDataRequest request;
    request.dataSize = dataSize;
    const peedit::SectionDataPlan plan = peedit::PlanSectionWithData(loaded.facts, request);
    EXPECT_EQ(plan.outcome, c.outcome);
    EXPECT_STRNE(peedit::SectionDataMessage(plan.outcome), "");
    EXPECT_TRUE(plan.layout.runs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SectionWithDataRefused,
    ::testing::Values(
        RefusalCase{"NoHeaderRoom", peedit::SectionDataOutcome::NoHeaderRoom},
        RefusalCase{"Overlay", peedit::SectionDataOutcome::Overlay},
        RefusalCase{"Signature", peedit::SectionDataOutcome::Signature},
        RefusalCase{"EmptyData", peedit::SectionDataOutcome::EmptyData},
        RefusalCase{"NotAPowerOfTwo", peedit::SectionDataOutcome::BadAlignment, 0x300},
        // Gigabytes of zeros before and after the data.
        RefusalCase{"HugeFileAlignment", peedit::SectionDataOutcome::BadAlignment, 0x40000000}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SectionWithDataDroppingOverlay, CutsTheOverlayAndItsSignatureEntry) {
    std::vector<std::uint8_t> source = Patterned(Builder().Build(), 0x400);
    const std::size_t end = source.size();
    source.resize(end + 0x50, 0x5C);
    Put32(source, kPe + off::DataDirectory + 8 * 4, static_cast<std::uint32_t>(end + 8));
    Put32(source, kPe + off::DataDirectory + 8 * 4 + 4, 0x48);
    Loaded loaded(source);
    const std::vector<std::uint8_t> data = DataBytes(0x20);
    vm::ByteFile dataFile;
    ASSERT_TRUE(dataFile.Open(loaded.dir.Write("d", data), vm::OpenMode::ReadOnly));
    peedit::SectionDataRequest request;
    request.dataSize = 0x20;
    request.dropOverlay = true;
    const peedit::SectionDataPlan plan = peedit::PlanSectionWithData(loaded.facts, request);
    ASSERT_FALSE(plan.Refused());
    EXPECT_EQ(plan.pointerToRawData, end); // where the overlay was
    const std::string out = loaded.dir.Path("copy.exe");
    ASSERT_EQ(peedit::WriteNewFile(plan.layout, loaded.file, &dataFile, out, 0644),
              peedit::NewFileWrite::Written);
    const std::vector<std::uint8_t> got = testpe::FileBytes(out);
    ASSERT_EQ(got.size(), end + 0x200);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + static_cast<long>(end),
                                        got.begin() + static_cast<long>(end) + 0x20),
              data);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(got[kPe + off::DataDirectory + 8 * 4 + i], 0) << i;
    }
    EXPECT_EQ(testpe::FileBytes(loaded.path), source); // the loaded file as it was
}

// ---- Copies ----

// The source with an overlay: zeros to align, then a certificate table of
// 0x48 bytes at the end (entry 4 pointing at it) when signed, or plain
// bytes.
std::vector<std::uint8_t> WithOverlay(bool signedFile, std::size_t* tableAt = nullptr) {
    std::vector<std::uint8_t> bytes = Patterned(Builder().Build(), 0x400);
    bytes.push_back(0x11); // an odd end: the table is aligned to 8 past it
    bytes.push_back(0x22);
    const std::size_t table = (bytes.size() + 7) / 8 * 8;
    bytes.resize(table, 0);
    for (int i = 0; i < 0x48; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(0x30 + i));
    }
    if (signedFile) {
        Put32(bytes, kPe + off::DataDirectory + 8 * 4, static_cast<std::uint32_t>(table));
        Put32(bytes, kPe + off::DataDirectory + 8 * 4 + 4, 0x48);
    }
    if (tableAt != nullptr) {
        *tableAt = table;
    }
    return bytes;
}

TEST(CopyWithoutSignature, KeepsEveryByteUpToTheTableAndClearsEntryFour) {
    std::size_t table = 0;
    const std::vector<std::uint8_t> source = WithOverlay(true, &table);
    Loaded loaded(source);
    const peedit::CopyPlan plan =
        peedit::PlanCopy(loaded.facts, peedit::CopyKind::WithoutSignature);
    ASSERT_FALSE(plan.Refused()) << peedit::CopyMessage(plan.outcome);
    const std::string out = loaded.dir.Path("unsigned.exe");
    ASSERT_EQ(peedit::WriteNewFile(plan.layout, loaded.file, nullptr, out, 0644),
              peedit::NewFileWrite::Written);
    std::vector<std::uint8_t> expected(source.begin(), source.begin() + static_cast<long>(table));
    Put32(expected, kPe + off::DataDirectory + 8 * 4, 0);
    Put32(expected, kPe + off::DataDirectory + 8 * 4 + 4, 0);
    SetChecksum(expected);
    testpe::ExpectSameBytes(testpe::FileBytes(out), expected);
    EXPECT_EQ(testpe::FileBytes(loaded.path), source);

    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed";
    }
    EXPECT_EQ(petest::RunPefileScript(R"(
import sys, pefile
pe = pefile.PE(sys.argv[1])
d = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
print(d.VirtualAddress, d.Size, hasattr(pe, 'DIRECTORY_ENTRY_SECURITY'), pe.verify_checksum())
)",
                                      {out}),
              "0 0 False True\n");
}

TEST(CopyWithoutOverlay, EndsWhereTheOverlayBegan) {
    for (const bool signedFile : {false, true}) {
        SCOPED_TRACE(signedFile ? "signed" : "plain overlay");
        const std::vector<std::uint8_t> source = WithOverlay(signedFile);
        Loaded loaded(source);
        const std::size_t start = 0x1000 + 0x200; // the end of .data's raw data
        ASSERT_EQ(loaded.facts.overlayStart, std::optional<std::int64_t>(start));
        const peedit::CopyPlan plan =
            peedit::PlanCopy(loaded.facts, peedit::CopyKind::WithoutOverlay);
        ASSERT_FALSE(plan.Refused());
        const std::string out = loaded.dir.Path("cut.exe");
        ASSERT_EQ(peedit::WriteNewFile(plan.layout, loaded.file, nullptr, out, 0644),
                  peedit::NewFileWrite::Written);
        std::vector<std::uint8_t> expected(source.begin(),
                                           source.begin() + static_cast<long>(start));
        if (signedFile) {
            Put32(expected, kPe + off::DataDirectory + 8 * 4, 0);
            Put32(expected, kPe + off::DataDirectory + 8 * 4 + 4, 0);
        }
        SetChecksum(expected);
        testpe::ExpectSameBytes(testpe::FileBytes(out), expected);
    }
}

TEST(CopyRefused, SaysWhyAndPlansNothing) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        peedit::CopyKind kind;
        peedit::CopyOutcome outcome;
    };
    std::vector<std::uint8_t> notAtEnd = WithOverlay(true);
    notAtEnd.push_back(0x99);
    std::vector<std::uint8_t> inImage = Builder().Build().data();
    Put32(inImage, kPe + off::DataDirectory + 8 * 4, 0x1000);
    Put32(inImage, kPe + off::DataDirectory + 8 * 4 + 4,
          static_cast<std::uint32_t>(inImage.size() - 0x1000));
    const std::vector<Case> cases = {
        {"no overlay", Builder().Build().data(), peedit::CopyKind::WithoutOverlay,
         peedit::CopyOutcome::NoOverlay},
        {"no signature", WithOverlay(false), peedit::CopyKind::WithoutSignature,
         peedit::CopyOutcome::NoSignature},
        {"table not at the end", notAtEnd, peedit::CopyKind::WithoutSignature,
         peedit::CopyOutcome::SignatureNotAtEnd},
        {"table in a section", inImage, peedit::CopyKind::WithoutSignature,
         peedit::CopyOutcome::SignatureInImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded(c.bytes);
        const peedit::CopyPlan plan = peedit::PlanCopy(loaded.facts, c.kind);
        EXPECT_EQ(plan.outcome, c.outcome);
        EXPECT_STRNE(peedit::CopyMessage(plan.outcome), "");
    }
}

// ---- Writes that fail leave nothing behind ----

TEST(NewFileWrite, ADataFileShorterThanPlannedLeavesTheTargetAsItWas) {
    const std::vector<std::uint8_t> source = Builder().Build().data();
    Loaded loaded(source);
    const std::string dataPath = loaded.dir.Write("data.bin", DataBytes(0x80));
    vm::ByteFile dataFile;
    ASSERT_TRUE(dataFile.Open(dataPath, vm::OpenMode::ReadOnly));
    peedit::SectionDataRequest request;
    request.dataSize = 0x100; // the file holds less by the time it is read
    const peedit::SectionDataPlan plan = peedit::PlanSectionWithData(loaded.facts, request);
    ASSERT_FALSE(plan.Refused());
    const std::vector<std::string> before = testpe::NamesIn(loaded.dir.path());
    EXPECT_EQ(peedit::WriteNewFile(plan.layout, loaded.file, &dataFile, loaded.path, 0644),
              peedit::NewFileWrite::SourceShort);
    EXPECT_EQ(testpe::FileBytes(loaded.path), source);
    EXPECT_EQ(testpe::NamesIn(loaded.dir.path()), before);
}

TEST(NewFileWrite, AFullDiskLeavesNothingBehind) {
    TempDir dir;
    testpe::SmallFileSystem small(dir.Path("small"), 64 * 1024);
    if (!small.Mounted()) {
        GTEST_SKIP() << "cannot mount a small file system: " << small.Error();
    }
    std::vector<std::uint8_t> source = Builder().Build().data();
    source.resize(source.size() + 256 * 1024, 0x77); // an overlay larger than the disk
    Loaded loaded(source);
    peedit::NewFileLayout whole;
    whole.keep = static_cast<std::int64_t>(source.size());
    whole.checkSumOffset = kPe + off::CheckSum;
    EXPECT_EQ(
        peedit::WriteNewFile(whole, loaded.file, nullptr, dir.Path("small") + "/copy.exe", 0644),
        peedit::NewFileWrite::NoRoom);
    EXPECT_TRUE(testpe::NamesIn(dir.Path("small")).empty());
}

} // namespace
