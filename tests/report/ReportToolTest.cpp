// The vellmark-report tool run as a program: its exit status, what it
// writes to OUT or standard output, and its messages on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ReportFixtures.h"
#include "report/Report.h"
#include "support/ChildExit.h"
#include "support/ChildStart.h"
#include "support/FifoGuard.h"
#include "support/PeImageBuilder.h"
#include "support/SmallFileSystem.h"

namespace {

using testpe::ExecArgs;
using testpe::WaitForExit;

namespace fs = std::filesystem;

struct RunResult {
    int status = -1; // exit status, -1 when the tool did not exit normally
    std::string out;
    std::string err;
    std::string skipped; // why the tool could not be started as asked, when it was not
};

// Exit statuses of the child before the tool runs, which the tool never
// gives (it exits with 0, 1 or 2).
constexpr int kCannotBecomeNobody = 125;
constexpr int kNobodyCannotRunTheTool = 124;
constexpr uid_t kNobody = 65534;

// How the tool's process is started.
struct Child {
    std::string stdoutPath; // where standard output goes; empty: a file read back
    int stdoutFlags = O_WRONLY | O_CREAT | O_TRUNC; // how standard output is opened
    bool asNobody = false;                          // as user and group 65534, with no other groups
    std::string program = VELLMARK_REPORT_TOOL;     // the program run
    std::vector<std::pair<std::string, std::string>> environment; // set for it
};

class ToolTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.Path(name); }

    // Everything read from fd until its end or an error (EIO on a terminal
    // whose other side has closed).
    static std::string ReadToEnd(int fd) {
        std::string received;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return received;
            }
        }
    }

    // Runs the tool with the arguments; its standard output goes to stdoutPath
    // when one is given, else to a file that is read back.
    RunResult Run(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
        Child child;
        child.stdoutPath = stdoutPath;
        return Run(args, child);
    }
    RunResult Run(const std::vector<std::string>& args, const Child& child) {
        const std::string& stdoutPath = child.stdoutPath;
        const std::string outFile = stdoutPath.empty() ? Path("stdout") : stdoutPath;
        const std::string errFile = Path("stderr");
        std::vector<std::string> argv = {child.program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs = ExecArgs(argv);

        const std::string dir = dir_.path();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // In the test's directory, so that a file the tool should not
            // make (one named after an option) would be found there.
            if (::chdir(dir.c_str()) != 0) {
                ::_exit(126);
            }
            const int out = ::open(outFile.c_str(), child.stdoutFlags, 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
                ::_exit(126);
            }
            if (child.asNobody) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                    ::setuid(kNobody) != 0) {
                    ::_exit(kCannotBecomeNobody);
                }
                if (::access(cargs[0], X_OK) != 0) {
                    ::_exit(kNobodyCannotRunTheTool);
                }
            }
            for (const auto& [name, value] : child.environment) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        RunResult result;
        result.status = WaitForExit(pid);
        if (child.asNobody && result.status == kCannotBecomeNobody) {
            result.skipped = "cannot switch to user and group 65534 (the test needs root)";
        } else if (child.asNobody && result.status == kNobodyCannotRunTheTool) {
            result.skipped = "user 65534 cannot run " + child.program;
        }
        if (stdoutPath.empty()) {
            result.out = reporttest::ReadFileBytes(outFile);
        }
        result.err = reporttest::ReadFileBytes(errFile);
        return result;
    }

    void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string Target(bool pe32Plus = false) {
        const std::string path = Path(reporttest::kGoldenFileName);
        const testpe::Bytes image = reporttest::GoldenImage(pe32Plus);
        WriteFile(path, std::string(image.data().begin(), image.data().end()));
        return path;
    }

    testpe::TempDir dir_{"vellmark-tool-"};
};

TEST_F(ToolTest, WritesTheReportToOutUnderExactlyThatName) {
    const std::string golden = reporttest::GoldenReport();
    ASSERT_FALSE(golden.empty());
    const std::string out = Path("report");
    const RunResult r = Run({Target(), out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(reporttest::ReadFileBytes(out), golden);
    EXPECT_FALSE(fs::exists(out + ".txt"));
}

TEST_F(ToolTest, Pe32PlusTargetGivesItsGoldenReport) {
    const std::string golden = reporttest::GoldenReport(true);
    ASSERT_FALSE(golden.empty());
    const RunResult r = Run({Target(true)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, golden);
}

TEST_F(ToolTest, AFullImportTableGivesTheReportOfTheWindowsLoad) {
    // 40 DLLs of 1000 functions and one of 1500, an import section large
    // enough for the tool to lay its table in huge pages: the report holds
    // the same bytes as one built from the load the windows make, and every
    // function.
    constexpr int kDlls = 41, kFuncs = 1000;
    std::vector<testpe::ImportDll> dlls;
    for (int k = 0; k < kDlls; ++k) {
        testpe::ImportDll dll{"dll" + std::to_string(k) + ".dll", {}};
        for (int j = 0; j < (k == kDlls - 1 ? 1500 : kFuncs); ++j) {
            dll.funcs.push_back(j % 97 == 0 ? testpe::ImportFunc::Ordinal(0x80000000u + j)
                                            : testpe::ImportFunc::Named(
                                                  "Function_" + std::to_string(k * kFuncs + j)));
        }
        dlls.push_back(std::move(dll));
    }
    testpe::PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020}).Imports(dlls);
    const testpe::Bytes image = b.Build();
    ASSERT_GE(image.Get32(b.SectionTableOffset() + 40 + 16), 256u * 1024) << ".idata raw size";
    const std::string target = Path("full.exe");
    WriteFile(target, std::string(image.data().begin(), image.data().end()));
    const auto loaded = reporttest::LoadTarget(target);
    ASSERT_EQ(loaded->funcCount, (kDlls - 1) * kFuncs + 1500);
    const std::string expected = BuildReport(loaded->info, *loaded->table, loaded->dllCount);

    const std::string out = Path("full.txt");
    const RunResult r = Run({target, out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string written = reporttest::ReadFileBytes(out);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the reports differ";
    EXPECT_NE(written.find("1000- Function_39999\r\n"), std::string::npos);
    EXPECT_NE(written.find("       dll40.dll\r\n"), std::string::npos);
    EXPECT_NE(written.find("1500- Function_41499\r\n"), std::string::npos);
}

TEST_F(ToolTest, ReplacesAnExistingOut) {
    const std::string out = Path("old.txt");
    WriteFile(out, std::string(200000, 'x'));
    const RunResult r = Run({Target(), out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reporttest::ReadFileBytes(out), reporttest::GoldenReport());
    EXPECT_FALSE(fs::exists(out + ".txt"));
}

TEST_F(ToolTest, WritesToStandardOutputWithoutOut) {
    const RunResult r = Run({Target()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reporttest::GoldenReport());
}

TEST_F(ToolTest, LoadFailuresWriteNothing) {
    // A 16-bit executable: the dword at 0x3C points at an NE mark.
    const testpe::Bytes ne = testpe::NotPeBytes();
    const std::string nePath = Path("old16.exe");
    WriteFile(nePath, std::string(ne.data().begin(), ne.data().end()));

    struct Case {
        std::string target;
        std::string message;
    };
    // The program, the file as given (its control characters escaped), the
    // program's own sentence, and the system's reason where there is one.
    const std::string hostile = Path("mi\x1B[2Jss\xC2\x9B.exe");
    const std::vector<Case> cases = {
        {Path("missing.exe"),
         "vellmark-report: " + Path("missing.exe") +
             ": Cannot open the specified file !! (No such file or directory)\n"},
        {dir_.path(), "vellmark-report: " + dir_.path() +
                          ": Cannot open the specified file !! (Is a directory)\n"},
        {hostile, "vellmark-report: " + Path("mi\\x1B[2Jss\\xC2\\x9B.exe") +
                      ": Cannot open the specified file !! (No such file or directory)\n"},
        {nePath,
         "vellmark-report: " + nePath + ": The specified file isn'nt a valid PE format !!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string fresh = Path("fresh.txt");
        RunResult r = Run({c.target, fresh});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(fresh + ".txt"));

        const std::string kept = Path("kept.txt");
        WriteFile(kept, "previous contents\r\n");
        const auto before = fs::last_write_time(kept);
        r = Run({c.target, kept});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(reporttest::ReadFileBytes(kept), "previous contents\r\n");
        EXPECT_EQ(fs::last_write_time(kept), before);

        r = Run({c.target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

// A FIFO, or a link to one, is no target: the tool says so at once instead
// of waiting in open() for a writer (the guard ends such a wait).
TEST_F(ToolTest, FifoTargetIsRefusedAtOnce) {
    testpe::FifoGuard fifo(Path("fifo.exe"));
    const std::string link = Path("link.exe");
    fs::create_symlink(fifo.path(), link);
    for (const std::string& target : {fifo.path(), link}) {
        SCOPED_TRACE(target);
        const RunResult r = Run({target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vellmark-report: " + target +
                             ": Cannot open the specified file !! (not a regular file)\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fifo.Finish()) << "the tool waited for a writer";
}

TEST_F(ToolTest, WrongUsageExits2WithTheUsage) {
    const std::string target = Target();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {target, Path("a.txt"), Path("b.txt")},
        {"--bogus", target},
        {target, "--bogus"},
        {"-x", target},
        {"--json"},
        {"--json", "-j", "0", target},
        {"--json", "-j", "many", target},
        {"--json", target, "-j"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("vellmark-report: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: vellmark-report"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(Path("a.txt")));
    EXPECT_FALSE(fs::exists(Path("b.txt")));
    EXPECT_FALSE(fs::exists(Path("--bogus")));
}

// Help and version go to standard output with status 0, wherever they
// stand, and write no report: not even into a file named after the option.
TEST_F(ToolTest, HelpAndVersionAreOptionsNotFileNames) {
    const std::string target = Target();
    struct Case {
        std::vector<std::string> args;
        std::string starts; // how standard output begins
    };
    const std::vector<Case> cases = {
        {{"--help"}, "usage: vellmark-report"},
        {{"-h"}, "usage: vellmark-report"},
        {{target, "--help"}, "usage: vellmark-report"},
        {{"--version"}, "vellmark-report (Vellmark) 1.0.1\n"},
        {{"-V", target}, "vellmark-report (Vellmark) 1.0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
    }
    EXPECT_FALSE(fs::exists(Path("--help")));
    const std::string help = Run({"--help"}).out;
    EXPECT_NE(help.find("--json"), std::string::npos);
    EXPECT_NE(help.find("--keep-order"), std::string::npos) << "runs side by side";
}

// After --, a name that looks like an option is a file name.
TEST_F(ToolTest, DoubleDashEndsTheOptions) {
    // The fixture under the name "--json": its report names that file.
    std::string expected = reporttest::GoldenReport();
    const std::size_t at = expected.find(reporttest::kGoldenFileName);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, std::strlen(reporttest::kGoldenFileName), "--json");
    WriteFile(Path("--json"), reporttest::ReadFileBytes(Target()));

    RunResult r = Run({"--", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    r = Run({"--", "--json", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(reporttest::ReadFileBytes(Path("--help")), expected);
}

// OUT that is FILE, under any name, is refused before anything is written:
// the report would otherwise replace the program it describes.
TEST_F(ToolTest, OutThatIsFileIsRefused) {
    const std::string target = Target();
    const std::string original = reporttest::ReadFileBytes(target);
    fs::create_hard_link(target, Path("hard.exe"));
    fs::create_symlink(target, Path("soft.exe"));
    const std::vector<std::string> outs = {target, Path("hard.exe"), Path("soft.exe"),
                                           dir_.path() + "/./" + reporttest::kGoldenFileName};
    for (const std::string& out : outs) {
        SCOPED_TRACE(out);
        const RunResult r = Run({target, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vellmark-report: " + out +
                             ": is FILE itself: the report would replace it; nothing written\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(reporttest::ReadFileBytes(target), original);
        EXPECT_TRUE(fs::is_symlink(Path("soft.exe")));
    }
    // Through the link, FILE is OUT too.
    const RunResult r = Run({Path("soft.exe"), target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(reporttest::ReadFileBytes(target), original);
}

TEST_F(ToolTest, FailedWriteExits1WithAMessage) {
    const std::string out = Path("no-such-dir/report.txt");
    const RunResult r = Run({Target(), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vellmark-report: " + out +
                         ": cannot create the report (No such file or directory)\n");
    EXPECT_FALSE(fs::exists(out));

    // A name with control characters is shown escaped.
    const std::string hostile = Path("no\x1B]0;x\x07"
                                     "dir/report.txt");
    const RunResult h = Run({Target(), hostile});
    EXPECT_EQ(h.status, 1);
    EXPECT_NE(h.err.find("no\\x1B]0;x\\x07dir/report.txt: cannot create"), std::string::npos)
        << h.err;
    EXPECT_EQ(h.err.find('\x1B'), std::string::npos);
}

// --json: one line a file in the order given, a failed file's line among
// them, status 1 when one failed, nothing on standard error.
TEST_F(ToolTest, JsonLinesForManyFilesInTheirOrder) {
    const std::string target = Target();
    const std::string missing = Path("missing.exe");
    const auto lines = [](const std::string& out) {
        std::vector<std::string> split;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            split.push_back(out.substr(at, end - at));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return split;
    };
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        RunResult r = Run({"--json", "-j", jobs, target, missing, target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> got = lines(r.out);
        ASSERT_EQ(got.size(), 3u) << r.out;
        EXPECT_EQ(got[0].rfind(
                      "{\"schemaVersion\":2,\"file\":\"" + target + "\",\"status\":\"loaded\"", 0),
                  0u);
        EXPECT_EQ(got[1].rfind("{\"schemaVersion\":2,\"file\":\"" + missing +
                                   "\",\"status\":\"cannotOpen\"",
                               0),
                  0u);
        EXPECT_EQ(got[2], got[0]);

        EXPECT_NE(got[0].find(",\"computedCheckSum\":"), std::string::npos);

        r = Run({"--json", "--no-checksum", "--jobs=" + std::string(jobs), target, target});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lines(r.out).size(), 2u);
        // What needs every byte is left out, key and all, by the old name
        // and by the new one alike.
        for (const char* key : {"computedCheckSum", "\"entropy\"", "\"hashes\""}) {
            EXPECT_NE(got[0].find(key), std::string::npos) << key;
            EXPECT_EQ(r.out.find(key), std::string::npos) << key;
        }
        const RunResult renamed =
            Run({"--json", "--no-full-read", "--jobs=" + std::string(jobs), target, target});
        EXPECT_EQ(renamed.status, 0);
        EXPECT_EQ(renamed.out, r.out);
    }
}

// On a full disk, OUT keeps its old bytes (the report goes into a new file
// that never takes its name), nothing is left beside it, and the failure is
// told with its reason.
// The text report starts without OpenSSL's libcrypto, which would cost it
// more than the report of a small file; the JSON lines' program links it.
// The dynamic loader lists what it loads for each (LD_TRACE_LOADED_OBJECTS).
TEST_F(ToolTest, OnlyTheJsonProgramLoadsOpenSsl) {
    const std::pair<std::string, bool> programs[] = {{VELLMARK_REPORT_TOOL, false},
                                                     {VELLMARK_JSON_PROGRAM, true}};
    for (const auto& [program, loadsCrypto] : programs) {
        Child child;
        child.program = program;
        child.environment = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
        const RunResult r = Run({}, child);
        ASSERT_EQ(r.status, 0) << program << ": " << r.err;
        EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("libcrypto.so") != std::string::npos, loadsCrypto)
            << program << " loads:\n"
            << r.out;
    }
}

// --json runs the JSON lines' program found at its place from the tool's
// own file (as in an installed tree), whatever the tool is called through;
// without it the run fails with the reason and writes nothing.
TEST_F(ToolTest, JsonRunsTheProgramAtItsPlaceFromTheTool) {
    const std::string target = Target();
    // The tool names the place as it found it: from its own file, links
    // resolved.
    fs::create_directories(Path("tree/bin"));
    const fs::path tool = fs::canonical(Path("tree/bin")) / "vellmark-report";
    const fs::path json =
        tool.parent_path() / fs::path(VELLMARK_JSON_PROGRAM)
                                 .lexically_relative(fs::path(VELLMARK_REPORT_TOOL).parent_path());
    fs::copy_file(VELLMARK_REPORT_TOOL, tool);

    Child child;
    child.program = tool.string();
    const RunResult missing = Run({"--json", target}, child);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find(json.string() + ": cannot start the JSON lines' program (" +
                               std::strerror(ENOENT) + ")"),
              std::string::npos)
        << missing.err;

    fs::create_directories(json.parent_path());
    fs::copy_file(VELLMARK_JSON_PROGRAM, json);
    const RunResult found = Run({"--json", target}, child);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_TRUE(found.out.starts_with("{\"schemaVersion\":2,\"file\":\"" + target + "\""))
        << found.out;
    EXPECT_EQ(found.out, Run({"--json", target}).out);
}

TEST_F(ToolTest, OutOnAFullFileSystemKeepsItsOldBytes) {
    // A file system of 128 KiB, mounted for the test and gone after it.
    testpe::SmallFileSystem small(Path("small"), 128 * 1024);
    if (!small.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << small.Error()
                     << "): the test needs the right to mount, as root has";
    }
    const std::string out = Path("small/report.txt");
    const std::string old = "the report of yesterday\r\n";
    WriteFile(out, old);
    small.Fill();

    const RunResult r = Run({Target(), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vellmark-report: " + out + ": cannot write the report (No space left on device)\n");
    EXPECT_EQ(reporttest::ReadFileBytes(out), old);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Path("small"))) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "report.txt"}));
}

TEST_F(ToolTest, FailedWriteToStandardOutputExits1) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const RunResult r = Run({Target()}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

// An output that is a FILE, standard output as well as OUT, is refused
// before a byte is written: "FILE >> FILE" would append the report to the
// program it describes, and standard output opened on FILE without
// truncating it (the shell's 1<>FILE) would write the report over its
// headers. --json asks every FILE before its first line.
TEST_F(ToolTest, OutputThatIsAFileIsRefusedBeforeAByte) {
    const std::string target = Target();
    const std::string original = reporttest::ReadFileBytes(target);
    const std::string hard = Path("hard.exe");
    fs::create_hard_link(target, hard);
    const std::string other = Path("other.exe");
    WriteFile(other, original);

    const std::string intoStdout =
        ": is standard output: the report would be written into it; nothing written\n";
    const std::string intoOut = ": is FILE itself: the report would replace it; nothing written\n";
    constexpr int kAppend = O_WRONLY | O_APPEND;
    constexpr int kOver = O_WRONLY;
    constexpr int kOwnFile = O_WRONLY | O_CREAT | O_TRUNC;
    struct Case {
        std::vector<std::string> args;
        std::string stdoutPath; // empty: a file of its own
        int stdoutFlags;
        std::string message;
    };
    // Enough files for the tool to ask them on several threads, the one
    // that is standard output last.
    std::vector<std::string> many = {"--json", "-j", "4"};
    many.insert(many.end(), 1500, other);
    many.push_back(hard);
    const std::vector<Case> cases = {
        {{target}, target, kAppend, target + intoStdout},
        {{target}, target, kOver, target + intoStdout},
        {{hard}, target, kAppend, hard + intoStdout},
        {{"--json", other, target}, target, kAppend, target + intoStdout},
        {{"--json", "-j", "3", other, other, hard}, target, kOver, hard + intoStdout},
        {many, target, kAppend, hard + intoStdout},
        {{"-o", hard, target}, "", kOwnFile, hard + intoOut},
        {{"--json", "-o", hard, other, target}, "", kOwnFile, hard + intoOut},
    };
    for (const Case& c : cases) {
        const std::string args = c.args.size() < 10 ? ::testing::PrintToString(c.args)
                                                    : std::to_string(c.args.size()) + " arguments";
        SCOPED_TRACE(args + " > " + c.stdoutPath + " flags " + std::to_string(c.stdoutFlags));
        WriteFile(target, original); // in place: the link stays
        Child child;
        child.stdoutPath = c.stdoutPath;
        child.stdoutFlags = c.stdoutFlags;
        const RunResult r = Run(c.args, child);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vellmark-report: " + c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(reporttest::ReadFileBytes(target) == original) << "FILE was written";
    }
}

// An existing OUT the user may not write is left as it is, as the shell's
// ">" leaves it ("Permission denied"), also in a folder where the user
// could replace it by a rename. For root every file is writable: the tool
// runs as user 65534 here.
TEST_F(ToolTest, OutTheUserMayNotWriteIsLeftAlone) {
    // The test's folder open to others to pass through.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    const std::string image = reporttest::ReadFileBytes(Target());
    const std::string golden = reporttest::GoldenReport();
    const std::string kept = "root's own report\r\n";
    Child nobody;
    nobody.asNobody = true;
    for (const mode_t folderMode : {mode_t{0777}, mode_t{01777}}) {
        SCOPED_TRACE(folderMode == 0777 ? "world-writable folder" : "sticky folder");
        const std::string folder = Path(folderMode == 0777 ? "open" : "sticky");
        ASSERT_TRUE(fs::create_directory(folder));
        ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);
        const std::string target = folder + "/" + reporttest::kGoldenFileName;
        WriteFile(target, image);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const std::string ro = folder + "/ro.txt";
        WriteFile(ro, kept);
        ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
        struct stat before {};
        ASSERT_EQ(::stat(ro.c_str(), &before), 0);

        // A new file there is written: what is refused is ro.txt alone.
        const std::string fresh = folder + "/fresh.txt";
        RunResult r = Run({target, fresh}, nobody);
        if (!r.skipped.empty()) {
            GTEST_SKIP() << r.skipped;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(reporttest::ReadFileBytes(fresh), golden);

        const std::vector<std::vector<std::string>> runs = {
            {target, ro}, {"-o", ro, target}, {"--json", "-o", ro, target}};
        for (const std::vector<std::string>& args : runs) {
            SCOPED_TRACE(::testing::PrintToString(args));
            r = Run(args, nobody);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err,
                      "vellmark-report: " + ro + ": cannot open for writing (Permission denied)\n");
            struct stat after {};
            ASSERT_EQ(::stat(ro.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "ro.txt was replaced";
            EXPECT_EQ(after.st_uid, 0u);
            EXPECT_EQ(reporttest::ReadFileBytes(ro), kept);
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"fresh.txt", "golden.exe", "ro.txt"}));
    }
}

// An OUT with more than one name is written in place, as the shell's ">"
// writes it: a rename would give that name a new file and leave the other
// names on the old bytes.
TEST_F(ToolTest, HardLinkedOutKeepsItsLinks) {
    const std::string target = Target();
    const std::string golden = reporttest::GoldenReport();
    const std::string json = Run({"--json", target}).out;
    ASSERT_FALSE(json.empty());
    const std::string out = Path("out.txt");
    const std::string link = Path("link.txt");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{target, out}, golden},
        {{"-o", link, target}, golden},
        {{"--json", "-o", out, target}, json},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove(out);
        fs::remove(link);
        WriteFile(out, std::string(300000, 'x')); // longer than what replaces it
        fs::create_hard_link(out, link);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(reporttest::ReadFileBytes(out) == c.expected);
        EXPECT_TRUE(reporttest::ReadFileBytes(link) == c.expected);
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat(out.c_str(), &a), 0);
        ASSERT_EQ(::stat(link.c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(a.st_nlink, 2u);
    }
}

// A wrong option is told in getopt_long's words, whole (the arguments'
// control characters escaped), then the usage; the tool's own checks of
// what an option takes in its own.
TEST_F(ToolTest, OptionErrorsAreToldWholeWithTheUsage) {
    const std::string target = Target();
    const std::string usage = Run({"--help"}).out;
    ASSERT_EQ(usage.rfind("usage: vellmark-report", 0), 0u);
    const std::string a = Path("a.txt");
    const std::string b = Path("b.txt");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--json=1", target}, "option '--json' doesn't allow an argument"},
        {{"--json", "--no-checksum=2", target}, "option '--no-checksum' doesn't allow an argument"},
        {{"--help=3"}, "option '--help' doesn't allow an argument"},
        {{target, "--version=1"}, "option '--version' doesn't allow an argument"},
        {{"--vers=1"}, "option '--version' doesn't allow an argument"},
        {{"--x", target}, "unrecognized option '--x'"},
        {{"--x=1", target}, "unrecognized option '--x=1'"},
        {{"--x\x1B]0;t\x07", target}, "unrecognized option '--x\\x1B]0;t\\x07'"},
        {{"--j", target}, "option '--j' is ambiguous; possibilities: '--json' '--jobs'"},
        {{"-q", target}, "invalid option -- 'q'"},
        {{"--json", target, "-j"}, "option requires an argument -- 'j'"},
        {{"--json", target, "--jobs"}, "option '--jobs' requires an argument"},
        {{target, "-o"}, "option requires an argument -- 'o'"},
        {{target, "--output"}, "option '--output' requires an argument"},
        {{target, "--encoding"}, "option '--encoding' requires an argument"},
        {{"--json", "-j", "0", target}, "-j takes a number of threads from 1 to 1024, not '0'"},
        {{"--encoding=latin1", target}, "--encoding takes utf-8 or gbk, not 'latin1'"},
        {{"--json", "--encoding=utf-8", target},
         "--encoding is for the text report; --json writes UTF-8"},
        {{"-o", a, target, b}, "OUT and -o both given: name the output once"},
        {{"-o", a, "-o", b, target}, "more than one output file (-o) given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vellmark-report: " + c.message + "\n" + usage);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

// -o names the output as OUT does, for the text report and for --json,
// and it is written the same way.
TEST_F(ToolTest, OutputOptionWritesWhereOutWould) {
    const std::string target = Target();
    const std::string golden = reporttest::GoldenReport();
    const std::string json = Run({"--json", target, target}).out;
    ASSERT_EQ(std::count(json.begin(), json.end(), '\n'), 2) << json;
    const std::string out = Path("out.txt");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"-o", out, target}, golden},
        {{"--output=" + out, target}, golden},
        {{target, "--output", out}, golden},
        {{"--json", "-o", out, target, target}, json},
        {{"--json", target, "--output=" + out, target}, json},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        WriteFile(out, "yesterday's\n");
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(reporttest::ReadFileBytes(out), c.expected);
    }
    const std::string missing = Path("no-such-dir/out.txt");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-o", missing, target}, {"--json", "-o", missing, target}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vellmark-report: " + missing +
                             ": cannot create the report (No such file or directory)\n");
        EXPECT_EQ(r.out, "");
    }
}

// text converted by the C library's iconv; nothing when it holds bytes that
// are no text of `from`.
std::optional<std::string> Iconv(const char* from, const char* to, const std::string& text) {
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* put = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = ::iconv(cd, &in, &inLeft, &put, &outLeft);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || inLeft != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

bool ValidUtf8(const std::string& text) {
    return Iconv("UTF-8", "UTF-32LE", text).has_value();
}

// --encoding=utf-8: the text of the report in UTF-8 with LF line ends, the
// GBK report as iconv decodes it; gbk, the default, the window's bytes.
TEST_F(ToolTest, Utf8EncodingIsTheGbkReportDecodedWithLfEnds) {
    const iconv_t gbk = ::iconv_open("UTF-8", "GBK");
    if (gbk == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "the C library's iconv has no GBK here";
    }
    ::iconv_close(gbk);
    const std::string golden = reporttest::GoldenReport();
    const std::optional<std::string> decoded = Iconv("GBK", "UTF-8", golden);
    ASSERT_TRUE(decoded);
    std::string expected;
    for (std::size_t i = 0; i < decoded->size(); ++i) {
        if (!((*decoded)[i] == '\r' && i + 1 < decoded->size() && (*decoded)[i + 1] == '\n')) {
            expected += (*decoded)[i];
        }
    }
    ASSERT_NE(expected.find("[→基本√信息]\n"), std::string::npos);

    const std::string target = Target();
    RunResult r = Run({"--encoding=utf-8", target});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_TRUE(ValidUtf8(r.out));

    const std::string out = Path("report.txt");
    r = Run({target, out, "--encoding=UTF-8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reporttest::ReadFileBytes(out), expected);

    r = Run({"--encoding=gbk", target});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == golden);

    // A section name with a byte that is no GBK character gets U+FFFD for
    // it; a DLL named in GBK Chinese, its characters.
    testpe::PeImageBuilder builder;
    builder.Section({".a\x9B", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports({{"\xC4\xE3\xBA\xC3.dll", {testpe::ImportFunc::Named("F")}}});
    const testpe::Bytes image = builder.Build();
    const std::string odd = Path("odd.exe");
    WriteFile(odd, std::string(image.data().begin(), image.data().end()));
    r = Run({"--encoding=utf-8", odd});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("|.a\xEF\xBF\xBD        |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n       你好.dll\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ValidUtf8(r.out));
}

} // namespace

// A target whose names carry control bytes: ESC sequences that would
// retitle the terminal and clear it (in a section name that, escaped, is
// wider than its cell), a bell, DEL, and a lone
// CR and LF that would overwrite or fake report lines.
class TerminalTest : public ToolTest {
protected:
    std::string HostileTarget() {
        using testpe::ImportFunc;
        testpe::PeImageBuilder b;
        b.Section({"\x1B[2J\x1B]0;", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
            .Imports({{"evil\x1B]0;pwned\x07.dll",
                       {ImportFunc::Named("Clear\x1B[2J\x7F"), ImportFunc::Named("Back\rLine\nX"),
                        ImportFunc::Named("Plain")}}});
        const testpe::Bytes image = b.Build();
        const std::string path = Path("tar\x1Bget.exe");
        WriteFile(path, std::string(image.data().begin(), image.data().end()));
        return path;
    }

    // Runs the tool with standard output on a pseudo-terminal in raw mode
    // (no CR added before LF), under the locale given (LC_ALL), and returns
    // what the terminal received.
    std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& locale,
                              int& status) {
        std::vector<std::string> argv = {VELLMARK_REPORT_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        int master = -1;
        const pid_t pid = testpe::StartOnTerminal(argv, locale, master);
        if (pid < 0) {
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
            return {};
        }
        const std::string received = ReadToEnd(master);
        ::close(master);
        status = WaitForExit(pid);
        return received;
    }
    std::string RunOnTerminal(const std::string& target, int& status) {
        return RunOnTerminal({target}, "C.UTF-8", status);
    }

    // Runs the tool with standard output on a pipe.
    std::string RunOnPipe(const std::string& target, int& status) {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return {};
        }
        std::vector<std::string> argv = {VELLMARK_REPORT_TOOL, target};
        std::vector<char*> cargs = ExecArgs(argv);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        const std::string received = ReadToEnd(fds[0]);
        ::close(fds[0]);
        status = WaitForExit(pid);
        return received;
    }
};

// No control character reaches the terminal but the CR LF of each line:
// no C0 byte, DEL, or C1 character (U+0080 to U+009F in UTF-8, 0x80 to
// 0x9F as a byte of any other output).
void ExpectNoControls(const std::string& shown, bool utf8) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') {
            ++i;
            continue;
        }
        ASSERT_FALSE(c < 0x20 || c == 0x7F) << "byte " << int(c) << " at " << i;
        if (utf8) {
            ASSERT_FALSE(c == 0xC2 && i + 1 < shown.size() &&
                         static_cast<unsigned char>(shown[i + 1]) <= 0x9F)
                << "C1 control at " << i;
        } else {
            ASSERT_FALSE(c >= 0x80 && c <= 0x9F) << "byte " << int(c) << " at " << i;
        }
    }
}

TEST_F(TerminalTest, ControlBytesOfNamesAreEscapedOnATerminal) {
    const std::string target = HostileTarget();
    int status = -1;
    const std::string shown = RunOnTerminal(target, status);
    EXPECT_EQ(status, 0);

    // Every name, escaped, the section name whole with the cell's bar after
    // it; the report's own line ends kept, its labels in the locale's UTF-8.
    for (const char* expected :
         {"tar\\x1Bget.exe", "|\\x1B[2J\\x1B]0;|    00001000", "evil\\x1B]0;pwned\\x07.dll",
          "1- Clear\\x1B[2J\\x7F\r\n", "2- Back\\x0DLine\\x0AX\r\n", "3- Plain\r\n",
          "[→基本√信息]\r\n", "→文件名 :                tar"}) {
        EXPECT_NE(shown.find(expected), std::string::npos) << expected;
    }
    ExpectNoControls(shown, true);
}

// C1 controls: a lone 0x9B byte in a section name (no GBK character), and
// U+009B and U+009D in the file name (UTF-8 on the file system); and, in
// the C locale, every character beyond ASCII shown as its GBK bytes.
TEST_F(TerminalTest, C1ControlsAndCharactersTheLocaleLacksAreEscaped) {
    testpe::PeImageBuilder b;
    b.Section({".a\x9B", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
        .Imports({{"k.dll", {testpe::ImportFunc::Named("F\x9B")}}});
    const testpe::Bytes image = b.Build();
    const std::string target = Path("c1\xC2\x9B\xC2\x9D.exe");
    WriteFile(target, std::string(image.data().begin(), image.data().end()));

    struct Case {
        std::string locale;
        bool utf8;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"C.UTF-8",
         true,
         {"c1\\xC2\\x9B\\xC2\\x9D.exe", "|.a\\x9B     |    00001000", "1- F\\x9B\r\n",
          "[→基本√信息]"}},
        {"C",
         false,
         {"c1\\xC2\\x9B\\xC2\\x9D.exe", "|.a\\x9B     |    00001000", "1- F\\x9B\r\n",
          "[\\xA1\\xFA\\xBB\\xF9\\xB1\\xBE\\xA1\\xCC\\xD0\\xC5\\xCF\\xA2]\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        int status = -1;
        const std::string shown = RunOnTerminal({target}, c.locale, status);
        EXPECT_EQ(status, 0);
        for (const std::string& expected : c.expected) {
            EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
        }
        ExpectNoControls(shown, c.utf8);
        if (!c.utf8) {
            for (const char ch : shown) {
                ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << shown;
            }
        }
    }
}

// OUT naming the terminal is written as the terminal is: escaped, in the
// locale's characters; and it is written directly, not replaced.
TEST_F(TerminalTest, OutThatIsTheTerminalGetsTerminalText) {
    const std::string target = HostileTarget();
    for (const char* out : {"/dev/tty", "/dev/stdout"}) {
        SCOPED_TRACE(out);
        int status = -1;
        const std::string shown = RunOnTerminal({target, out}, "C.UTF-8", status);
        EXPECT_EQ(status, 0) << shown;
        EXPECT_NE(shown.find("evil\\x1B]0;pwned\\x07.dll"), std::string::npos) << shown;
        EXPECT_NE(shown.find("[→基本√信息]"), std::string::npos);
        ExpectNoControls(shown, true);
    }
}

// --encoding is the report's away from a terminal: a terminal gets the
// text of its locale whatever it says.
TEST_F(TerminalTest, EncodingLeavesTheTerminalTextAsItIs) {
    const std::string target = HostileTarget();
    int status = -1;
    const std::string plain = RunOnTerminal({target}, "C.UTF-8", status);
    ASSERT_EQ(status, 0);
    for (const char* encoding : {"--encoding=utf-8", "--encoding=gbk"}) {
        SCOPED_TRACE(encoding);
        const std::string shown = RunOnTerminal({encoding, target}, "C.UTF-8", status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(shown, plain);
    }
}

TEST_F(TerminalTest, PipesAndFilesGetTheExactBytes) {
    const std::string target = HostileTarget();
    int status = -1;
    const std::string piped = RunOnPipe(target, status);
    EXPECT_EQ(status, 0);
    for (const std::string& expected :
         {std::string("evil\x1B]0;pwned\x07.dll\r\n"), std::string("1- Clear\x1B[2J\x7F\r\n"),
          std::string("2- Back\rLine\nX\r\n"), std::string("tar\x1Bget.exe")}) {
        EXPECT_NE(piped.find(expected), std::string::npos);
    }
    EXPECT_EQ(piped.find("\\x"), std::string::npos);

    const std::string out = Path("report.txt");
    EXPECT_EQ(Run({target, out}).status, 0);
    EXPECT_EQ(reporttest::ReadFileBytes(out), piped);
}
