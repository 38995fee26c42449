// The vellmark-report tool run as a program: its exit status, what it
// writes to OUT or standard output, and its messages on standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "ReportFixtures.h"
#include "report/Report.h"
#include "support/ChildExit.h"
#include "support/FifoGuard.h"
#include "support/PeImageBuilder.h"

namespace {

using testpe::WaitForExit;

namespace fs = std::filesystem;

struct RunResult {
    int status = -1; // exit status, -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vellmark-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // The argument vector execv takes: pointers into argv, then the null
    // pointer. argv must outlive it.
    static std::vector<char*> ExecArgs(std::vector<std::string>& argv) {
        std::vector<char*> cargs;
        for (std::string& a : argv) {
            cargs.push_back(a.data());
        }
        cargs.push_back(nullptr);
        return cargs;
    }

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
        const std::string outFile = stdoutPath.empty() ? Path("stdout") : stdoutPath;
        const std::string errFile = Path("stderr");
        std::vector<std::string> argv = {VELLMARK_REPORT_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs = ExecArgs(argv);

        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
                ::_exit(126);
            }
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        RunResult result;
        result.status = WaitForExit(pid);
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

    fs::path dir_;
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
    // 30 DLLs of 1000 functions, an import section large enough for the
    // tool to lay its table in huge pages: the report holds the same bytes
    // as one built from the load the windows make.
    std::vector<testpe::ImportDll> dlls;
    for (int k = 0; k < kMaxDLLs; ++k) {
        testpe::ImportDll dll{"dll" + std::to_string(k) + ".dll", {}};
        for (int j = 0; j < kMaxFuncs; ++j) {
            dll.funcs.push_back(j % 97 == 0 ? testpe::ImportFunc::Ordinal(0x80000000u + j)
                                            : testpe::ImportFunc::Named(
                                                  "Function_" + std::to_string(k * kMaxFuncs + j)));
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
    ASSERT_EQ(loaded->funcCount, kMaxDLLs * kMaxFuncs);
    const std::string expected = BuildReport(loaded->info, *loaded->table, loaded->dllCount);

    const std::string out = Path("full.txt");
    const RunResult r = Run({target, out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string written = reporttest::ReadFileBytes(out);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the reports differ";
    EXPECT_NE(written.find("1000- Function_29999\r\n"), std::string::npos);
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
    testpe::Bytes ne;
    ne.PutText(0, "MZ", false);
    ne.Put32(0x3C, 0x80);
    ne.PutText(0x80, "NE");
    ne.Resize(0x200);
    const std::string nePath = Path("old16.exe");
    WriteFile(nePath, std::string(ne.data().begin(), ne.data().end()));

    struct Case {
        std::string target;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Path("missing.exe"), "Cannot open the specified file !!\n"},
        {nePath, "The specified file isn'nt a valid PE format !!\n"},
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
        EXPECT_EQ(r.err, "Cannot open the specified file !!\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fifo.Finish()) << "the tool waited for a writer";
}

TEST_F(ToolTest, WrongUsageExits2) {
    const std::string target = Target();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {target, Path("a.txt"), Path("b.txt")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(Path("a.txt")));
    EXPECT_FALSE(fs::exists(Path("b.txt")));
}

TEST_F(ToolTest, FailedWriteExits1WithAMessage) {
    const std::string out = Path("no-such-dir/report.txt");
    const RunResult r = Run({Target(), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(ToolTest, FailedWriteToStandardOutputExits1) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const RunResult r = Run({Target()}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

} // namespace

// A target whose names carry control bytes: ESC sequences that would
// retitle the terminal, clear it and turn on bold, a bell, DEL, and a lone
// CR and LF that would overwrite or fake report lines.
class TerminalTest : public ToolTest {
protected:
    std::string HostileTarget() {
        using testpe::ImportFunc;
        testpe::PeImageBuilder b;
        b.Section({".t\x1B[1m", 0x1000, 0x200, 0x400, 0x200, 0x60000020})
            .Imports({{"evil\x1B]0;pwned\x07.dll",
                       {ImportFunc::Named("Clear\x1B[2J\x7F"), ImportFunc::Named("Back\rLine\nX"),
                        ImportFunc::Named("Plain")}}});
        const testpe::Bytes image = b.Build();
        const std::string path = Path("tar\x1Bget.exe");
        WriteFile(path, std::string(image.data().begin(), image.data().end()));
        return path;
    }

    // Runs the tool with standard output on a pseudo-terminal in raw mode
    // (no CR added before LF), and returns what the terminal received.
    std::string RunOnTerminal(const std::string& target, int& status) {
        std::vector<std::string> argv = {VELLMARK_REPORT_TOOL, target};
        std::vector<char*> cargs = ExecArgs(argv);
        struct termios raw {};
        ::cfmakeraw(&raw);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
        if (pid == 0) {
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        if (pid < 0) {
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
            return {};
        }
        const std::string received = ReadToEnd(master);
        ::close(master);
        status = WaitForExit(pid);
        return received;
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

TEST_F(TerminalTest, ControlBytesOfNamesAreEscapedOnATerminal) {
    const std::string target = HostileTarget();
    int status = -1;
    const std::string shown = RunOnTerminal(target, status);
    EXPECT_EQ(status, 0);

    // Every name, escaped; the report's own line ends kept.
    for (const char* expected :
         {"tar\\x1Bget.exe", ".t\\x1B[1m", "evil\\x1B]0;pwned\\x07.dll",
          "1- Clear\\x1B[2J\\x7F\r\n", "2- Back\\x0DLine\\x0AX\r\n", "3- Plain\r\n"}) {
        EXPECT_NE(shown.find(expected), std::string::npos) << expected;
    }
    // No control byte reaches the terminal but CR LF pairs.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') {
            ++i;
            continue;
        }
        ASSERT_FALSE(c < 0x20 || c == 0x7F) << "byte " << int(c) << " at " << i;
    }

    // The same report as to a pipe, but for the escapes: the escaped text
    // turned back gives the exact bytes, up to the blanks that fill the
    // section table's cells (an escaped name is a longer cell text).
    const std::string piped = RunOnPipe(target, status);
    EXPECT_EQ(status, 0);
    std::string unescaped;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 2, "\\x") == 0 && i + 4 <= shown.size()) {
            unescaped += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            unescaped += shown[i];
        }
    }
    const auto squeezeBlanks = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c != ' ' || out.empty() || out.back() != ' ') {
                out += c;
            }
        }
        return out;
    };
    EXPECT_EQ(squeezeBlanks(unescaped), squeezeBlanks(piped));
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
