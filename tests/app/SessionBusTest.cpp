// Whether the session bus answers: local sockets that reply, that accept and
// never reply, that are not there; the address forms D-Bus takes; the
// address looked for without DBUS_SESSION_BUS_ADDRESS.
#include <QDBusConnection>
#include <QString>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/SessionBus.h"
#include "support/PeImageBuilder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listening local socket: at a path, or abstract (a name with no file).
// Answering, it replies to what a client sends as a bus does; silent, it
// accepts and never says a word; hanging up, it closes each connection at
// once.
enum class Peer { Answering, Silent, HangingUp };

class LocalServer {
public:
    LocalServer(const std::string& name, bool abstract, bool answering)
        : LocalServer(name, abstract, answering ? Peer::Answering : Peer::Silent) {}
    LocalServer(const std::string& name, bool abstract, Peer peer) : peer_(peer) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        name.copy(where.sun_path + offset, sizeof where.sun_path - 1 - offset);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                   name.size() + 1 - offset);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&where), length) != 0 ||
            ::listen(fd_, 16) != 0) {
            ADD_FAILURE() << "cannot listen on " << name;
            return;
        }
        if (peer != Peer::Silent) {
            thread_ = std::thread([this] { Answer(); });
        }
    }
    ~LocalServer() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(fd_);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

private:
    void Answer() {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) {
                continue;
            }
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            char request[64];
            if (peer_ == Peer::Answering && ::recv(client, request, sizeof request, 0) > 0) {
                static constexpr char kReply[] = "REJECTED EXTERNAL\r\n";
                ::send(client, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    Peer peer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SessionBusTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return dir_.Path(name); }
    // The path as an address value: the folder's blank escaped.
    static std::string Escaped(std::string path) {
        for (std::size_t at; (at = path.find(' ')) != std::string::npos;) {
            path.replace(at, 1, "%20");
        }
        return path;
    }

    testpe::TempDir dir_{"vellmark bus-"};
};

TEST_F(SessionBusTest, OnlyASocketThatRepliesInTimeAnswers) {
    const std::string abstractName = "vellmark-test-" + std::to_string(::getpid());
    LocalServer answering(Path("answering"), false, true);
    LocalServer silent(Path("silent"), false, false);
    LocalServer answeringAbstract(abstractName, true, true);
    LocalServer silentAbstract(abstractName + "-silent", true, false);
    const std::string answeringPath = "unix:path=" + Escaped(Path("answering"));
    const std::string silentPath = "unix:path=" + Escaped(Path("silent"));

    struct Case {
        const char* name;
        std::string addresses;
        bool answers;
        bool waitsTheLimit; // false: decided at once
    } cases[] = {
        {"a bus that replies", answeringPath + ",guid=0123456789abcdef", true, false},
        {"an abstract bus that replies", "unix:abstract=" + abstractName, true, false},
        {"a bus that never replies", silentPath, false, true},
        {"an abstract bus that never replies", "unix:abstract=" + abstractName + "-silent", false,
         true},
        {"no socket at the path", "unix:path=" + Escaped(Path("none")), false, false},
        {"a file that is no socket", "unix:path=/dev/null", false, false},
        {"nothing given", "", false, false},
        {"the first that connects decides: one that replies",
         "unix:path=" + Escaped(Path("none")) + ";" + answeringPath, true, false},
        {"the first that connects decides: one that never replies",
         silentPath + ";" + answeringPath, false, true},
        {"a kind left to D-Bus", "tcp:host=localhost,port=1", true, false},
        {"a form only for listening", "unix:tmpdir=/tmp", true, false},
    };
    // A busy machine may take long to schedule the answering thread: the
    // cases that are to be decided before the limit get a long one, and
    // only have to end well before it; those that wait get a short one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto limit = c.waitsTheLimit ? 300ms : 20000ms;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(vm::SessionBusAnswers(c.addresses, limit), c.answers);
        const Clock::duration took = Clock::now() - start;
        if (c.waitsTheLimit) {
            EXPECT_GE(took, 290ms);
        } else {
            EXPECT_LT(took, limit / 2);
        }
    }
}

// The first address that connects decides: a bus that hangs up is no bus,
// though one that answers comes after it.
TEST_F(SessionBusTest, TheFirstAddressThatConnectsDecides) {
    LocalServer hangingUp(Path("hanging up"), false, Peer::HangingUp);
    LocalServer answering(Path("answering"), false, true);
    const std::string answeringPath = "unix:path=" + Escaped(Path("answering"));
    EXPECT_FALSE(vm::SessionBusAnswers(
        "unix:path=" + Escaped(Path("hanging up")) + ";" + answeringPath, 20s));
    EXPECT_TRUE(
        vm::SessionBusAnswers("unix:path=" + Escaped(Path("none")) + ";" + answeringPath, 20s));
}

// The check on a thread of its own gives the same answers.
TEST_F(SessionBusTest, TheCheckOnItsThreadGivesTheSameAnswer) {
    LocalServer answering(Path("answering"), false, true);
    LocalServer silent(Path("silent"), false, false);
    vm::SessionBusCheck replies("unix:path=" + Escaped(Path("answering")), 20s);
    vm::SessionBusCheck never("unix:path=" + Escaped(Path("silent")), 300ms);
    EXPECT_TRUE(replies.Answers());
    EXPECT_FALSE(never.Answers());
}

TEST(SessionBusAddresses, TheVariableOrTheRuntimeFoldersBus) {
    struct Case {
        const char* busAddress;
        const char* runtimeDir;
        std::string expected;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", "/elsewhere", "unix:path=/run/user/1000/bus"},
        {"", "/run/user/1000", ""}, // set, though empty: D-Bus takes it as it is
        {nullptr, "/run/user/1000", "unix:path=/run/user/1000/bus"},
        {nullptr, "/tmp/a b;c,d=e", "unix:path=/tmp/a%20b%3bc%2cd%3de/bus"},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtimeDir != nullptr ? c.runtimeDir : "(none)");
        EXPECT_EQ(vm::SessionBusAddresses(c.busAddress, c.runtimeDir), c.expected);
    }
}

// A real bus daemon, where one is installed, answers.
TEST_F(SessionBusTest, ARealBusAnswers) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
        GTEST_SKIP() << "no dbus-daemon installed";
    }
    const std::string address = "unix:path=" + Escaped(Path("real"));
    const std::string command =
        "/usr/bin/dbus-daemon --session --nofork --address='" + address + "' --print-pid";
    std::FILE* daemon = ::popen(command.c_str(), "r");
    ASSERT_NE(daemon, nullptr);
    char pid[32] = {};
    ASSERT_NE(std::fgets(pid, sizeof pid, daemon), nullptr); // written once it listens
    EXPECT_TRUE(vm::SessionBusAnswers(address, 2s));
    ::kill(std::atoi(pid), SIGTERM);
    ::pclose(daemon);
}

// The address given to Qt in place of a silent one: its connection fails
// at once, without waiting on anything.
TEST(SessionBusAddresses, TheAddressInPlaceOfASilentOneIsRefusedAtOnce) {
    const Clock::time_point start = Clock::now();
    const QDBusConnection connection = QDBusConnection::connectToBus(
        QString::fromLatin1(vm::kNoSessionBusAddress), QStringLiteral("vellmark-test"));
    EXPECT_FALSE(connection.isConnected());
    EXPECT_LT(Clock::now() - start, 5s);
    QDBusConnection::disconnectFromBus(QStringLiteral("vellmark-test"));
}

} // namespace
