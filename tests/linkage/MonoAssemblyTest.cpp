// The CLR header and metadata root of real .NET assemblies: Mono's
// mscorlib.dll and Mono.Posix.dll from Debian's packages, fetched when the
// tests are set up (fetch_mono.sh, a CTest fixture). Debian 12's
// python3-pefile (2023.2.7) does not parse the COM_DESCRIPTOR directory, so
// the check is a reading of its own in Python: pefile translates the RVAs,
// struct unpacks the header, the root and the stream headers as ECMA-335
// lays them out.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LoadedImage.h"
#include "pe/Clr.h"
#include "pe/PefileScript.h"
#include "support/FetchedFiles.h"

namespace {

namespace fs = std::filesystem;
using linktest::LoadedImage;

// "F path", then "C" and the header's first seven fields, "V version",
// and "S name offset size" a stream.
constexpr const char* kScript = R"PY(
import sys, struct, pefile
for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    data = pe.__data__
    print("F", path)
    clr = pe.OPTIONAL_HEADER.DATA_DIRECTORY[14]
    h = struct.unpack_from("<IHHIIII", data, pe.get_offset_from_rva(clr.VirtualAddress))
    print("C", *h)
    md = pe.get_offset_from_rva(h[3])
    signature, major, minor, reserved, length = struct.unpack_from("<IHHII", data, md)
    print("V", data[md + 16 : md + 16 + length].split(b"\0")[0].decode())
    flags, count = struct.unpack_from("<HH", data, md + 16 + length)
    at = md + 20 + length
    for i in range(count):
        offset, size = struct.unpack_from("<II", data, at)
        name = data[at + 8 : at + 40].split(b"\0")[0]
        print("S", name.decode(), offset, size)
        at += 8 + (len(name) + 4) // 4 * 4
)PY";

std::string OursOf(const std::string& path, const peclr::ClrRead& read) {
    std::ostringstream out;
    out << "F " << path << '\n';
    if (!read.clr) {
        return out.str();
    }
    out << 'C';
    for (std::size_t i = 0; i <= peclr::kEntryPointToken; ++i) {
        out << ' ' << read.clr->fields[i].value_or(0xDEAD);
    }
    out << '\n';
    if (read.clr->metadata) {
        out << "V " << read.clr->metadata->version << '\n';
        for (const peclr::Stream& s : read.clr->metadata->streams) {
            out << "S " << s.name << ' ' << s.offset << ' ' << s.size << '\n';
        }
    }
    return out.str();
}

class MonoAssemblies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        assemblies_ = new std::vector<std::string>;
        reason_ = new std::string;
        testfetch::Fetched fetched = testfetch::FetchedFiles(
            VM_MONO_DIR, VM_FETCH_MONO_SCRIPT, "assemblies", "Mono's assemblies were not fetched",
            "no Mono assembly was unpacked");
        *assemblies_ = std::move(fetched.files);
        *reason_ = std::move(fetched.skipReason);
    }
    static void TearDownTestSuite() {
        delete assemblies_;
        delete reason_;
    }
    void SetUp() override {
        if (!reason_->empty()) {
            GTEST_SKIP() << *reason_;
        }
    }

    static std::vector<std::string>* assemblies_;
    static std::string* reason_;
};
std::vector<std::string>* MonoAssemblies::assemblies_ = nullptr;
std::string* MonoAssemblies::reason_ = nullptr;

// What every assembly of Mono's 4.5 profile holds: a 72-byte header of
// runtime 2.5, metadata of version "v4.0.30319" and its five streams.
TEST_F(MonoAssemblies, HoldTheHeaderOfRuntime25AndFiveStreams) {
    for (const std::string& path : *assemblies_) {
        SCOPED_TRACE(path);
        const std::unique_ptr<LoadedImage> loaded = LoadedImage::FromFile(path);
        ASSERT_TRUE(loaded->Loaded());
        const peclr::ClrRead read = peclr::ReadClr(loaded->Image());
        EXPECT_TRUE(read.anomalies.empty()) << read.anomalies.front();
        ASSERT_TRUE(read.clr && read.clr->metadata);
        EXPECT_EQ(read.clr->Field(peclr::kCb), 72u);
        EXPECT_EQ(read.clr->Field(peclr::kMajorRuntimeVersion), 2u);
        EXPECT_EQ(read.clr->Field(peclr::kMinorRuntimeVersion), 5u);
        EXPECT_EQ(read.clr->metadata->version, "v4.0.30319");
        std::vector<std::string> names;
        for (const peclr::Stream& s : read.clr->metadata->streams) {
            names.emplace_back(s.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"#~", "#Strings", "#US", "#GUID", "#Blob"}));
    }
}

TEST_F(MonoAssemblies, AgreeWithAReadingThroughPefile) {
    if (!petest::HavePefile()) {
        GTEST_SKIP() << "python3-pefile is not installed for " << petest::kPython;
    }
    std::string ours;
    for (const std::string& path : *assemblies_) {
        const std::unique_ptr<LoadedImage> loaded = LoadedImage::FromFile(path);
        ASSERT_TRUE(loaded->Loaded()) << path;
        ours += OursOf(path, peclr::ReadClr(loaded->Image()));
    }
    EXPECT_EQ(ours, petest::RunPefileScript(kScript, *assemblies_));
}

} // namespace
