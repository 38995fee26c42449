// Both programs started with standard descriptors closed: no target may be
// opened under one of their numbers, where a diagnostic written to
// "standard error" would land in it. The programs run as child processes
// with the chosen descriptors closed; the target must be byte-identical
// afterwards and the program must have done its work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildExit.h"
#include "support/PeImageBuilder.h"

namespace {

namespace fs = std::filesystem;
using testpe::ImportFunc;
using testpe::WaitForExit;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

testpe::Bytes TargetImage() {
    testpe::PeImageBuilder b;
    b.Section({".text", 0x1000, 0x180, 0x400, 0x200, 0x60000020})
        .Imports({{"KERNEL32.dll",
                   {ImportFunc::Named("ExitProcess"), ImportFunc::Ordinal(0x80000010)}}});
    return b.Build();
}

// A child process: argv[0] is the program. The descriptors in `closed` are
// closed before exec; standard output goes to `out` unless 1 is closed, and
// standard error to `err` unless 2 is closed.
struct Child {
    Child(std::vector<std::string> args, std::vector<int> closedFds = {})
        : argv(std::move(args)), closed(std::move(closedFds)) {}

    std::vector<std::string> argv;
    std::vector<int> closed;
    std::string out = "/dev/null";
    std::string err = "/dev/null";
    std::vector<std::string> env; // NAME=value, added to the test's own

    pid_t Start() const {
        std::vector<std::string> args = argv;
        std::vector<char*> cargs;
        for (std::string& a : args) {
            cargs.push_back(a.data());
        }
        cargs.push_back(nullptr);
        std::vector<std::string> envs;
        for (char** e = environ; *e != nullptr; ++e) {
            envs.emplace_back(*e);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> cenv;
        for (std::string& e : envs) {
            cenv.push_back(e.data());
        }
        cenv.push_back(nullptr);
        auto isClosed = [&](int fd) {
            for (int c : closed) {
                if (c == fd) {
                    return true;
                }
            }
            return false;
        };
        const bool close0 = isClosed(0), close1 = isClosed(1), close2 = isClosed(2);

        const pid_t pid = ::fork();
        if (pid != 0) {
            return pid;
        }
        // Child: async-signal-safe calls only.
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
            ::_exit(126);
        }
        for (int fd : {in, o, e}) {
            if (fd > 2) {
                ::close(fd);
            }
        }
        if (close0) {
            ::close(0);
        }
        if (close1) {
            ::close(1);
        }
        if (close2) {
            ::close(2);
        }
        ::execve(cargs[0], cargs.data(), cenv.data());
        ::_exit(127);
    }
};

std::string DescriptorTarget(pid_t pid, int fd) {
    std::error_code error;
    const fs::path link = fs::read_symlink(
        fs::path("/proc") / std::to_string(pid) / "fd" / std::to_string(fd), error);
    return error ? std::string() : link.string();
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        target_ = (dir_ / "target.exe").string();
        const testpe::Bytes image = TargetImage();
        image_.assign(image.data().begin(), image.data().end());
        std::ofstream(target_, std::ios::binary) << image_;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    testpe::TempDir temp_{"vellmark-startup-"};
    // The folder's path with no symbolic link in it.
    const fs::path dir_ = fs::canonical(temp_.path());
    std::string target_;
    std::string image_;
};

const std::vector<std::vector<int>> kClosedSets = {{2}, {1}, {0}, {1, 2}, {0, 1, 2}};

std::string Describe(const std::vector<int>& closed) {
    std::string text = "closed:";
    for (int fd : closed) {
        text += " " + std::to_string(fd);
    }
    return text;
}

TEST_F(StartupTest, ReportToolWithStandardDescriptorsClosed) {
    // The report written with every descriptor open, to compare against.
    Child reference({VELLMARK_REPORT_TOOL, target_});
    reference.out = Path("reference.txt");
    ASSERT_EQ(WaitForExit(reference.Start()), 0);
    const std::string expected = ReadBytes(reference.out);
    ASSERT_FALSE(expected.empty());

    for (const std::vector<int>& closed : kClosedSets) {
        SCOPED_TRACE(Describe(closed));
        const bool toStdout = std::find(closed.begin(), closed.end(), 1) == closed.end();
        // To standard output where it is open, else to OUT.
        Child child({VELLMARK_REPORT_TOOL, target_}, closed);
        const std::string out = Path("report.txt");
        fs::remove(out);
        if (toStdout) {
            child.out = out;
        } else {
            child.argv.push_back(out);
        }
        EXPECT_EQ(WaitForExit(child.Start()), 0);
        EXPECT_EQ(ReadBytes(out), expected);
        EXPECT_EQ(ReadBytes(target_), image_);
        if (!toStdout) {
            // Standard output closed and no OUT: the report goes to
            // /dev/null, a write that succeeds.
            Child quiet({VELLMARK_REPORT_TOOL, target_}, closed);
            EXPECT_EQ(WaitForExit(quiet.Start()), 0);
            EXPECT_EQ(ReadBytes(target_), image_);
        }
    }
}

// The window program holds the target open from the load on. Once it does,
// the target must not be one of descriptors 0 to 2, which must be /dev/null
// where they were closed; then the program is ended, and the target must be
// as it was.
TEST_F(StartupTest, WindowProgramWithStandardDescriptorsClosed) {
    for (const std::vector<int>& closed : kClosedSets) {
        SCOPED_TRACE(Describe(closed));
        Child child({VELLMARK_WINDOW_PROGRAM, target_}, closed);
        child.env = {"QT_QPA_PLATFORM=offscreen"};
        const pid_t pid = child.Start();
        ASSERT_GT(pid, 0);

        bool holding = false;
        int where = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holding && std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            for (const auto& entry :
                 fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", error)) {
                std::error_code linkError;
                if (fs::read_symlink(entry.path(), linkError) == target_) {
                    holding = true;
                    where = std::stoi(entry.path().filename().string());
                }
            }
            int status = 0;
            if (!holding && ::waitpid(pid, &status, WNOHANG) == pid) {
                FAIL() << "the program ended before it held the target open";
            }
            if (!holding) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_TRUE(holding) << "the program never held the target open";
        EXPECT_GT(where, 2);
        for (int fd : closed) {
            EXPECT_EQ(DescriptorTarget(pid, fd), "/dev/null") << "descriptor " << fd;
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(ReadBytes(target_), image_);
    }
}

} // namespace
