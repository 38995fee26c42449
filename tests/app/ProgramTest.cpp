// The window program started as a user or a script starts it: its two
// options answered without a window, its ordinary end with a library that
// finishes fontconfig at exit, and its start with a session bus that does
// not answer. Each run is a child process with a time limit; a program that
// hangs is killed and the test fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SessionBusPeers.h"
#include "support/PeImageBuilder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A run of a program: its arguments, the environment changes (a value, or
// none to remove the variable), the folder it starts in.
struct Launch {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    fs::path cwd;

    // The variable's value from now on (none: removed), in place of an
    // earlier change.
    void Set(const std::string& name, std::optional<std::string> value) {
        for (auto& change : env) {
            if (change.first == name) {
                change.second = std::move(value);
                return;
            }
        }
        env.emplace_back(name, std::move(value));
    }
};

struct Ended {
    bool exited = false; // on its own, within the limit
    int status = -1;     // its exit status, when it exited normally
    std::string out, err;
};

class ProgramTest : public ::testing::Test {
protected:
    // Starts the run and waits for it to end, at most `limit`; then kills it.
    Ended LaunchAndWait(const Launch& run, std::chrono::milliseconds limit) {
        std::vector<std::string> envs;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& change : run.env) {
                replaced = replaced || change.first == name;
            }
            if (!replaced) {
                envs.push_back(entry);
            }
        }
        for (const auto& [name, value] : run.env) {
            if (value) {
                envs.push_back(name + "=" + *value);
            }
        }
        std::vector<char*> cenv;
        for (std::string& e : envs) {
            cenv.push_back(e.data());
        }
        cenv.push_back(nullptr);
        std::vector<std::string> args = run.argv;
        std::vector<char*> cargs;
        for (std::string& a : args) {
            cargs.push_back(a.data());
        }
        cargs.push_back(nullptr);

        const fs::path out = dir_.Path("stdout.txt");
        const fs::path err = dir_.Path("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (!run.cwd.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, run.cwd.c_str());
        }
        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        Ended ended;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << run.argv[0];
            return ended;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        if (done != pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else {
            ended.exited = true;
            ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ended.out = ReadAll(out);
        ended.err = ReadAll(err);
        return ended;
    }

    // The program, with the library that ends it after its first frame.
    Launch WindowRun(std::vector<std::string> arguments = {}) const {
        Launch run;
        run.argv = {VELLMARK_PROGRAM};
        run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
        run.env = {{"LD_PRELOAD", VELLMARK_QUIT_AFTER_FIRST_PAINT},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"ASAN_OPTIONS", AsanOptions()}};
        return run;
    }

    // For a sanitizer build of the program: its runtime checks that it is
    // loaded first, which it is not with a library preloaded; and
    // libxkbcommon-x11 (the X platform's keymap) hands strndup names that
    // are not NUL-terminated, within the length it gives, which the strict
    // string checks take for an overflow.
    static std::string AsanOptions() {
        const char* own = std::getenv("ASAN_OPTIONS");
        return std::string(own != nullptr ? own : "") +
               ":verify_asan_link_order=0:strict_string_checks=0";
    }

    std::string WriteTarget(const std::string& name) const {
        testpe::PeImageBuilder b;
        b.Section({".text", 0x1000, 0x180, 0x400, 0x200, 0x60000020})
            .Imports({{"KERNEL32.dll", {testpe::ImportFunc::Named("ExitProcess")}}});
        const testpe::Bytes image = b.Build();
        return dir_.Write(name, image.data());
    }

    testpe::TempDir dir_{"vellmark-program-"};
};

// --help and --version print to standard output and end with 0 before any
// window: with no display to connect to, an application object would end
// the program with an error.
TEST_F(ProgramTest, HelpAndVersionPrintAndExitWithoutAWindow) {
    struct Case {
        const char* option;
        std::string expected;
    } cases[] = {
        {"--version", "vellmark 1.0.1\n"},
        {"--help", "Usage: vellmark [FILE]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Launch run;
        run.argv = {VELLMARK_PROGRAM, c.option};
        run.env = {{"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QT_QPA_PLATFORM", "xcb"}};
        const Ended ended = LaunchAndWait(run, 20s);
        ASSERT_TRUE(ended.exited);
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_EQ(ended.out.substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(ended.err, "");
    }
    // Standard output that cannot be written: the failure is the status.
    Launch full;
    full.argv = {"/bin/sh", "-c", std::string("exec '") + VELLMARK_PROGRAM + "' --help >/dev/full"};
    const Ended ended = LaunchAndWait(full, 20s);
    ASSERT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 1);
}

// Any other command line means what it meant: "--version target" after the
// program name is one path, and the window loads that file (and holds it
// open) before it paints.
TEST_F(ProgramTest, AnOptionWithMoreArgumentsIsPartOfTheTargetsPath) {
    const std::string target = WriteTarget("--version target");
    Launch run = WindowRun({"--version", "target"});
    run.cwd = dir_.path();
    const Ended ended = LaunchAndWait(run, 60s);
    ASSERT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, ""); // no version printed
    // The main window painted first (no message box about the target), with
    // the path it loaded.
    EXPECT_NE(ended.err.find("first frame: TForm1\nEdit1: --version target\n"), std::string::npos)
        << ended.err;
}

// The arguments are the target as they are, wherever the program lies: here
// in a folder whose name holds a quotation mark and a blank, and with the
// target's path split at its blank into two arguments.
TEST_F(ProgramTest, TheArgumentsJoinedAreTheTargetWhateverTheProgramsPath) {
    const fs::path folder = dir_.Path("my \" tools");
    fs::create_directories(folder);
    const fs::path program = folder / "vellmark";
    fs::copy_file(VELLMARK_PROGRAM, program);
    const std::string target = WriteTarget("my target.exe");
    Launch run = WindowRun({dir_.Path("my"), "target.exe"});
    run.argv[0] = program.string();
    run.Set("XDG_CONFIG_HOME", dir_.Path("config"));
    run.Set("XDG_DATA_HOME", dir_.Path("data"));
    const Ended ended = LaunchAndWait(run, 60s);
    ASSERT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_NE(ended.err.find("first frame: TForm1\nEdit1: " + target + "\n"), std::string::npos)
        << ended.err;
}

// The start makes all six windows before the main window's first frame and
// shows only the main window, with a target as without one.
TEST_F(ProgramTest, AtTheFirstFrameAllSevenWindowsExistAndOnlyTheMainOneIsShown) {
    const std::string target = WriteTarget("target.exe");
    for (const bool withTarget : {false, true}) {
        SCOPED_TRACE(withTarget ? "with a target" : "without a target");
        Launch run =
            WindowRun(withTarget ? std::vector<std::string>{target} : std::vector<std::string>{});
        run.Set("XDG_CONFIG_HOME", dir_.Path("config"));
        run.Set("XDG_DATA_HOME", dir_.Path("data"));
        const Ended ended = LaunchAndWait(run, 60s);
        ASSERT_TRUE(ended.exited);
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.err.find("first frame: TForm1\n"), std::string::npos) << ended.err;
        EXPECT_NE(
            ended.err.find("windows: TForm1(shown) TForm2 TForm3 TForm4 TForm5 TForm6 TForm7\n"),
            std::string::npos)
            << ended.err;
    }
}

// A library of the process that calls FcFini() at exit, after the window
// has painted its text and the program has left main(): the program ends
// with 0, with or without a target loaded.
TEST_F(ProgramTest, ALibraryFinishingFontconfigAtExitLeavesTheExitStatusAlone) {
    const std::string target = WriteTarget("target.exe");
    for (const bool withTarget : {false, true}) {
        SCOPED_TRACE(withTarget ? "with a target" : "without a target");
        Launch run =
            WindowRun(withTarget ? std::vector<std::string>{target} : std::vector<std::string>{});
        run.Set("VELLMARK_TEST_FCFINI", "1");
        const Ended ended = LaunchAndWait(run, 60s);
        ASSERT_TRUE(ended.exited);
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.err.find("first frame: TForm1\n"), std::string::npos) << ended.err;
        EXPECT_NE(ended.err.find("FcFini done\n"), std::string::npos) << ended.err;
    }
}

// An X server of the test's own (Xvfb, which picks a free display), for the
// runs that need the real platform: the offscreen one asks no session bus.
class XServer {
public:
    explicit XServer(const fs::path& dir) {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) {
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {
            "/usr/bin/Xvfb", "-displayfd", fd,    "-screen", "0",
            "1024x768x24",   "-nolisten",  "tcp", "-auth",   (dir / "no-auth").string()};
        std::vector<char*> cargs;
        for (std::string& a : args) {
            cargs.push_back(a.data());
        }
        cargs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]); // kept open across exec
        const int spawned =
            ::posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// On the real platform, where Qt asks the session bus for a global menu bar
// while it builds the window, with a session bus that accepts and never
// answers (at a path, on a TCP port), one that stops after the first line of
// the authentication, or none at all, the window appears (and the program,
// ended after its first frame, exits with 0): the check of the bus gives up
// after a quarter of a second, where Qt, connecting itself, would wait for
// the bus without end (a build without the check, run so, was still waiting
// when killed after 150 s). So a run is given two minutes before it is taken
// for such a wait and killed: on a loaded machine a start that waits for
// nothing has taken over 30 s. How soon the window appears tells nothing
// here.
TEST_F(ProgramTest, TheWindowAppearsWithASessionBusThatNeverAnswersOrNone) {
    XServer server(dir_.path());
    if (server.display().empty()) {
        GTEST_SKIP() << "no Xvfb to start an X server with";
    }
    const testbus::FakeBus silent(testbus::Where::Path, dir_.Path("bus"), testbus::Manner::Silent);
    const testbus::FakeBus silentTcp(testbus::Where::Tcp, "", testbus::Manner::Silent);
    const testbus::FakeBus firstLine(testbus::Where::Path, dir_.Path("first-line"),
                                     testbus::Manner::FirstLineOnly);
    for (const testbus::FakeBus* bus : {&silent, &silentTcp, &firstLine}) {
        ASSERT_FALSE(bus->address().empty());
    }
    const fs::path emptyRuntime = dir_.Path("runtime");
    fs::create_directory(emptyRuntime);
    fs::permissions(emptyRuntime, fs::perms::owner_all);

    struct Case {
        const char* name;
        std::optional<std::string> busAddress;
        std::optional<std::string> runtimeDir;
    } cases[] = {
        {"a silent bus", silent.address(), std::nullopt},
        {"a silent bus in the runtime folder", std::nullopt, dir_.path()},
        {"a silent TCP bus", silentTcp.address(), std::nullopt},
        {"a bus that stops after the first line", firstLine.address(), std::nullopt},
        {"no bus", std::nullopt, emptyRuntime.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch run = WindowRun();
        run.Set("QT_QPA_PLATFORM", "xcb");
        run.Set("DISPLAY", server.display());
        run.Set("DBUS_SESSION_BUS_ADDRESS", c.busAddress);
        run.Set("XDG_RUNTIME_DIR", c.runtimeDir);
        const Ended ended = LaunchAndWait(run, 120s);
        if (!ended.exited) {
            ADD_FAILURE() << "the window did not appear within 120 s";
            continue;
        }
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.err.find("first frame: TForm1\n"), std::string::npos) << ended.err;
    }
}

} // namespace
