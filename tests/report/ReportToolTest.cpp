// The vellmark-report tool run as a program: its exit status, what it
// writes to OUT or standard output, and its messages on standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ReportFixtures.h"

namespace {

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

    // Runs the tool with the arguments; its standard output goes to stdoutPath
    // when one is given, else to a file that is read back.
    RunResult Run(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
        const std::string outFile = stdoutPath.empty() ? Path("stdout") : stdoutPath;
        const std::string errFile = Path("stderr");
        std::vector<std::string> argv = {VELLMARK_REPORT_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (std::string& a : argv) {
            cargs.push_back(a.data());
        }
        cargs.push_back(nullptr);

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
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (done == pid && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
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

    std::string Target() {
        const std::string path = Path(reporttest::kGoldenFileName);
        const testpe::Bytes image = reporttest::GoldenImage();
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
