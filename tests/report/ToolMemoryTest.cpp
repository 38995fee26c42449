// The vellmark-report tool as a child on files whose import tables are small
// in the file and large once read (support/PeImageBuilder.h,
// SharedNameImportsBytes): the child's peak memory stays small; every line
// it writes is one JSON object (as Python reads it), a line that would be
// too long cut to one of status "truncated", and the files after it get
// their lines whole. Also the size of a file past 4 GiB.
//
// The tool runs under vm_peak_memory (support/PeakMemory.cpp), which tells
// its peak as wait4 gives it: forked from the test itself, the tool's peak
// would count the test's own pages.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ReportFixtures.h"
#include "support/ChildStart.h"
#include "support/JsonLinesCheck.h"
#include "support/PartsImage.h"
#include "support/PeImageBuilder.h"

namespace {

using testpe::ExecArgs;

constexpr long kPeakMostKb = 64 * 1024;
const std::string kHello = std::string(VELLMARK_SAMPLES_DIR) + "/hello.exe";
const std::string kVmSample = std::string(VELLMARK_SAMPLES_DIR) + "/vmsample.dll";

struct ChildRun {
    int status = -1;  // exit status; 128 + the signal that ended it
    long peakKb = 0;  // its peak resident memory
    std::string err;  // what it wrote to standard error
    bool ran = false; // it was started, waited for and measured
};

// Waits for the measuring process and reads what it measured.
void WaitFor(pid_t pid, const std::string& result, ChildRun& run) {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(result);
    run.ran = done == pid && static_cast<bool>(in >> run.peakKb);
}

// The arguments that run the tool under vm_peak_memory: its peak into
// result, with addressSpace (0: no limit).
std::vector<std::string> Measured(const std::vector<std::string>& args, const std::string& result,
                                  rlim_t addressSpace = 0) {
    std::vector<std::string> argv = {VM_PEAK_MEMORY, result, std::to_string(addressSpace),
                                     VELLMARK_REPORT_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

class ToolMemoryTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.Path(name); }

    // The file whose 30 DLLs share one list of 1000 entries naming one name
    // of 4095 bytes 0x01: some 14 KB, a text report of 123 MB, a JSON line
    // of some 740 MB (each byte escaped as \u0001). With nameApart, the
    // name lies outside the import section (a reader that copied it for
    // each of the 30 000 entries would hold 120 MB of it).
    std::string SharedName(bool nameApart = false) {
        const std::string name = nameApart ? "apart.exe" : "shared.exe";
        return dir_.Write(
            name, testpe::SharedNameImportsBytes({30, 1000, std::string(4095, '\x01'), nameApart})
                      .data());
    }

    // One DLL importing six million functions by ordinal: a 24 MB file of
    // thunks, whose function entries take 96 MB however they are held.
    std::string ManyOrdinals() {
        const std::string path = Path("ordinals.exe");
        if (::access(path.c_str(), F_OK) != 0) {
            dir_.Write("ordinals.exe",
                       testpe::SharedNameImportsBytes({1, 6'000'000, "", false}).data());
        }
        return path;
    }

    // Runs the tool with the arguments, standard output into out, standard
    // error into a file read back; with addressSpace, under that limit of
    // its address space.
    ChildRun Run(const std::vector<std::string>& args, const std::string& out,
                 rlim_t addressSpace = 0) {
        const std::string result = Path("peak");
        std::vector<std::string> argv = Measured(args, result, addressSpace);
        std::vector<char*> cargs = ExecArgs(argv);
        const std::string errPath = Path("stderr");
        ChildRun run;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
                ::_exit(126);
            }
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        if (pid < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return run;
        }
        WaitFor(pid, result, run);
        run.err = reporttest::ReadFileBytes(errPath);
        return run;
    }

    // The line the tool writes for file alone.
    std::string LineAlone(const std::string& file) {
        const std::string out = Path("alone.jsonl");
        const ChildRun run = Run({"--json", file}, out);
        EXPECT_EQ(run.status, 0) << file;
        return reporttest::ReadFileBytes(out);
    }

    // Line `index` (from 0) of the file at path, with its LF.
    static std::string LineAt(const std::string& path, std::size_t index) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        for (std::size_t i = 0; i <= index; ++i) {
            if (!std::getline(in, line)) {
                return {};
            }
        }
        return line + "\n";
    }

    static std::vector<testpe::CheckedJsonLine> Check(const std::string& path) {
        const auto lines = testpe::CheckJsonLines(path);
        return lines ? *lines : std::vector<testpe::CheckedJsonLine>{};
    }

    testpe::TempDir dir_{"vellmark-memory-"};
};

bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A line that would be some 740 MB is cut within its limit to one JSON
// object of status "truncated", made and written in a few MB; the file
// after it gets its line whole; a file not reported in full gives exit
// status 1. On one thread and on several, with the default limit and with
// --max-line-bytes.
TEST_F(ToolMemoryTest, ASharedNameGivesACutLineInLittleMemory) {
    if (::access(testpe::kPython, X_OK) != 0) {
        GTEST_SKIP() << "no " << testpe::kPython << " to read the lines";
    }
    const std::string shared = SharedName();
    ASSERT_LT(reporttest::ReadFileBytes(shared).size(), 16u * 1024);
    const std::string hello = LineAlone(kHello);
    ASSERT_FALSE(hello.empty());

    struct Case {
        std::vector<std::string> options;
        std::size_t limit;
    };
    const std::vector<Case> cases = {
        {{"-j", "1"}, 67108864},
        {{"-j", "2"}, 67108864},
        {{"-j", "3", "--max-line-bytes=1048576"}, 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {shared, kHello, shared, kHello});
        const std::string out = Path("out.jsonl");
        const ChildRun run = Run(args, out);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_LT(run.peakKb, kPeakMostKb) << "peak resident memory in KiB";

        const std::vector<testpe::CheckedJsonLine> lines = Check(out);
        ASSERT_EQ(lines.size(), 4u);
        for (const std::size_t cut : {0u, 2u}) {
            EXPECT_TRUE(lines[cut].object) << lines[cut].reason;
            EXPECT_EQ(lines[cut].status, "truncated");
            EXPECT_EQ(lines[cut].reason,
                      "line limit of " + std::to_string(c.limit) + " bytes reached");
            EXPECT_LE(lines[cut].bytes, c.limit);
            // Cut after the last function that fits, not long before.
            EXPECT_GT(lines[cut].bytes, c.limit - 64 * 1024);
        }
        EXPECT_EQ(LineAt(out, 1), hello);
        EXPECT_EQ(LineAt(out, 3), hello);
    }
}

// Under a limit of its address space, a file that needs more memory than
// the limit leaves (here: six million imports by ordinal, 24 MB of thunks
// whose entries take 96 MB) gives a line of status "error" and the files
// after it are reported; the files of the shared name, in the import
// section or apart from it, give their cut line within the limit, as
// without it.
TEST_F(ToolMemoryTest, ABadFileBetweenGoodOnesUnderAnAddressSpaceLimit) {
    if (SanitizerBuild()) {
        GTEST_SKIP() << "the sanitizer's runtime reserves terabytes of address space: no limit "
                        "of it can be set";
    }
    if (::access(testpe::kPython, X_OK) != 0) {
        GTEST_SKIP() << "no " << testpe::kPython << " to read the lines";
    }
    const std::string hello = LineAlone(kHello);
    const std::string vmsample = LineAlone(kVmSample);
    struct Case {
        bool nameApart;
        const char* jobs;
        rlim_t limit;
        const char* status;
        const char* reason;
    };
    const Case cases[] = {
        {false, "1", 256u << 20, "truncated", "line limit of 67108864 bytes reached"},
        {false, "3", 256u << 20, "truncated", "line limit of 67108864 bytes reached"},
        {true, "1", 96u << 20, "truncated", "line limit of 67108864 bytes reached"},
        {false, "1", 96u << 20, "error", "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " -j " + c.jobs);
        const bool needsMemory = std::string_view(c.status) == "error";
        const std::string bad = needsMemory ? ManyOrdinals() : SharedName(c.nameApart);
        const std::string out = Path("out.jsonl");
        const ChildRun run = Run({"--json", "-j", c.jobs, kHello, bad, kVmSample}, out, c.limit);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<testpe::CheckedJsonLine> lines = Check(out);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[1].object) << lines[1].reason;
        EXPECT_EQ(lines[1].status, c.status);
        EXPECT_EQ(lines[1].reason, c.reason);
        EXPECT_EQ(LineAt(out, 0), hello);
        EXPECT_EQ(LineAt(out, 2), vmsample);
    }
}

// Directories that claim far more than they hold: relocation blocks of
// size 0 (a walk stepping by it would never end) and of 0xFFFFFFFF, a TLS
// callback array of 32 MiB with no zero (8 million entries), a debug
// directory of 4 GiB over 32 MiB of zeros (a million entries) and a load
// configuration of Size 0xFFFFFFFF: each file gets its line, in little
// memory, naming what it met.
TEST_F(ToolMemoryTest, HostileDirectoriesAreReadInLittleMemory) {
    constexpr std::uint32_t kBig = 32u << 20;
    struct Case {
        const char* name;
        testpe::Bytes image;
        const char* anomaly;
    };
    const Case cases[] = {
        {"reloc0.exe", testpe::RelocationBlockOfSize(0), "relocBlockTooSmall"},
        {"relocAll.exe", testpe::RelocationBlockOfSize(0xFFFFFFFF), "relocBlockCut"},
        {"tls.exe", testpe::TlsCallbacksWithoutZero(kBig), "tlsCallbacksCapped"},
        {"debug.exe", testpe::DebugDirectoryOfFourGiB(kBig), "debugEntriesCapped"},
        {"loadconfig.exe", testpe::LoadConfigOfSizeAll(), "loadConfigCut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_.Write(c.name, c.image.data());
        const std::string out = Path("hostile.jsonl");
        const ChildRun run = Run({"--json", file}, out);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_LT(run.peakKb, kPeakMostKb) << "peak resident memory in KiB";
        const std::string line = reporttest::ReadFileBytes(out);
        const std::size_t anomalies = line.find("\"anomalies\":[");
        ASSERT_NE(anomalies, std::string::npos) << line.substr(0, 200);
        EXPECT_NE(line.find('"' + std::string(c.anomaly) + '"', anomalies), std::string::npos)
            << line.substr(anomalies);
    }
}

// FileSize in JSON is the file's size in full: 4 GiB + 4 KiB, where the
// header record's 32-bit field, which the text report shows, holds 4096.
TEST_F(ToolMemoryTest, FileSizePastFourGiBIsExact) {
    const std::string big = Path("big.exe");
    {
        const testpe::Bytes image = reporttest::GoldenImage();
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const bool written =
            ::write(fd, image.data().data(), image.size()) == static_cast<ssize_t>(image.size());
        const bool grown = ::ftruncate(fd, (off_t{4} << 30) + 4096) == 0;
        const int error = errno;
        ::close(fd);
        ASSERT_TRUE(written);
        if (!grown) {
            GTEST_SKIP() << "the file system holds no sparse file of 4 GiB here ("
                         << std::strerror(error) << ")";
        }
    }
    const std::string out = Path("big.jsonl");
    ChildRun run = Run({"--json", "--no-checksum", big}, out);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string line = reporttest::ReadFileBytes(out);
    EXPECT_NE(line.find("\"header\":{\"FileSize\":4294971392,"), std::string::npos) << line;

    const std::string report = Path("big.txt");
    run = Run({big, report}, Path("stdout"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(reporttest::ReadFileBytes(report).find("00001000 bytes\r\n"), std::string::npos);
}

// The text report of the shared name on a terminal: 30 000 function lines
// of the name escaped (16 380 bytes each, some 490 MB in all), streamed in
// little memory while the terminal reads it.
TEST_F(ToolMemoryTest, TheTerminalReportOfASharedNameStreams) {
    const std::string shared = SharedName();
    const std::string result = Path("peak");
    std::vector<std::string> argv = Measured({shared}, result);
    int master = -1;
    const pid_t pid = testpe::StartOnTerminal(argv, "C.UTF-8", master);
    ASSERT_GE(pid, 0) << "forkpty: " << std::strerror(errno);

    // Function lines ("N- " and the name escaped) counted as they come.
    std::string escaped;
    for (int i = 0; i < 4095; ++i) {
        escaped += "\\x01";
    }
    std::size_t functionLines = 0;
    std::size_t bytes = 0;
    std::string line; // the line read so far, of which at most a function line's length is kept
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // EIO once the tool has closed the terminal
        }
        bytes += static_cast<std::size_t>(n);
        for (std::string_view rest(buffer, static_cast<std::size_t>(n)); !rest.empty();) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            if (line.size() < escaped.size() + 16) {
                line.append(part.substr(0, escaped.size() + 16 - line.size()));
            }
            if (end == std::string_view::npos) {
                break;
            }
            const std::size_t dash = line.find("- ");
            if (dash != std::string::npos && dash > 0 &&
                line.compare(dash + 2, std::string::npos, escaped + "\r") == 0) {
                ++functionLines;
            }
            line.clear();
            rest.remove_prefix(end + 1);
        }
    }
    ::close(master);
    ChildRun run;
    WaitFor(pid, result, run);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(functionLines, 30000u) << bytes << " bytes shown";
    EXPECT_LT(run.peakKb, kPeakMostKb) << "peak resident memory in KiB";
}

// --max-line-bytes takes a number of bytes of at least 1 MiB.
TEST_F(ToolMemoryTest, MaxLineBytesBelowItsLeastIsAWrongCommandLine) {
    for (const char* option : {"--max-line-bytes=1048575", "--max-line-bytes=0",
                               "--max-line-bytes=-5", "--max-line-bytes=1M", "--max-line-bytes="}) {
        SCOPED_TRACE(option);
        const ChildRun run = Run({"--json", option, kHello}, Path("stdout"));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--max-line-bytes"), std::string::npos) << run.err;
        EXPECT_EQ(reporttest::ReadFileBytes(Path("stdout")), "");
    }
    const ChildRun run = Run({"--json", "--max-line-bytes=1048576", kHello}, Path("stdout"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(reporttest::ReadFileBytes(Path("stdout")), LineAlone(kHello));
}

} // namespace
