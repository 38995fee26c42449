// Whether the session bus answers: buses that answer Hello, over each kind of
// address; sockets that accept and never reply, that stop after the first
// line of the authentication or after all of it, that hang up, that are not
// there; lists of addresses; the address looked for without
// DBUS_SESSION_BUS_ADDRESS.
#include <QDBusConnection>
#include <QString>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "SessionBusPeers.h"
#include "app/SessionBus.h"
#include "support/PeImageBuilder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testbus::Escaped;
using testbus::FakeBus;
using testbus::Manner;
using testbus::RealBus;
using testbus::Where;

class SessionBusTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return dir_.Path(name); }
    // A name no other run of the tests takes, for an abstract socket.
    static std::string AbstractName(const char* name) {
        return "vellmark-test-" + std::to_string(::getpid()) + "-" + name;
    }

    testpe::TempDir dir_{"vellmark bus-"};
};

struct Case {
    const char* name;
    std::string addresses;
    bool answers;
    bool waitsTheLimit; // false: decided before the limit
};

// A busy machine may take long to schedule a bus: the cases that are to be
// decided before the limit get a long one and only have to end well before
// it; those that wait for the limit get a short one, and must not give up
// before it.
void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    const auto limit = c.waitsTheLimit ? 300ms : 20000ms;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(vm::SessionBusAnswers(c.addresses, limit), c.answers) << c.addresses;
    const Clock::duration took = Clock::now() - start;
    if (c.waitsTheLimit) {
        EXPECT_GE(took, 290ms);
    } else {
        EXPECT_LT(took, limit / 2);
    }
}

// A free TCP port of 127.0.0.1 with nothing listening on it.
std::string ClosedTcpAddress() {
    const FakeBus bus(Where::Tcp, "", Manner::HangsUp);
    return bus.address(); // closed when the bus goes
}

// Sockets that are no working bus, over each kind of socket.
TEST_F(SessionBusTest, OnlyABusThatAnswersHelloAnswers) {
    const FakeBus silentTcp(Where::Tcp, "", Manner::Silent);
    const FakeBus silent(Where::Path, Path("silent"), Manner::Silent);
    const FakeBus silentAbstract(Where::Abstract, AbstractName("silent"), Manner::Silent);
    const FakeBus firstLine(Where::Path, Path("first line"), Manner::FirstLineOnly);
    const FakeBus firstLineTcp(Where::Tcp, "", Manner::FirstLineOnly);
    const FakeBus authenticates(Where::Path, Path("authenticates"), Manner::AuthenticatesOnly);
    const FakeBus rejects(Where::Path, Path("rejects"), Manner::Rejects);
    const FakeBus hangsUp(Where::Path, Path("hangs up"), Manner::HangsUp);
    const FakeBus hangsUpTcp(Where::Tcp, "", Manner::HangsUp);
    for (const FakeBus* bus : {&silentTcp, &silent, &silentAbstract, &firstLine, &firstLineTcp,
                               &authenticates, &rejects, &hangsUp, &hangsUpTcp}) {
        ASSERT_FALSE(bus->address().empty());
    }

    const Case cases[] = {
        {"a TCP bus that never replies", silentTcp.address(), false, true},
        {"a bus that never replies", silent.address(), false, true},
        {"an abstract bus that never replies", silentAbstract.address(), false, true},
        {"a bus that stops after the first line", firstLine.address(), false, true},
        {"a TCP bus that stops after the first line", firstLineTcp.address(), false, true},
        {"a bus that authenticates and never answers Hello", authenticates.address(), false, true},
        {"a bus that takes none of the client's mechanisms", rejects.address(), false, false},
        {"a bus that hangs up", hangsUp.address(), false, false},
        {"a TCP bus that hangs up", hangsUpTcp.address(), false, false},
        {"no socket at the path", "unix:path=" + Escaped(Path("none")), false, false},
        {"a file that is no socket", "unix:path=/dev/null", false, false},
        {"nothing listening on the port", ClosedTcpAddress(), false, false},
        {"nothing given", "", false, false},
        {"the address that stands for no bus", vm::kNoSessionBusAddress, false, false},
        {"a kind D-Bus does not know", "vellmark:path=/tmp", false, false},
        {"no address, only a separator", ";", false, false},
        {"launchd, which is not on this system", "launchd:env=VELLMARK_TEST_NO_SUCH_VARIABLE",
         false, false},
        {"a form only for listening", "unix:tmpdir=/tmp", false, false},
        {"a program that ends at once", "unixexec:path=/bin/true", false, false},
        {"the first that connects decides: one that never replies",
         "unix:path=" + Escaped(Path("none")) + ";" + silentTcp.address(), false, true},
        {"the first that connects decides: one that hangs up",
         hangsUp.address() + ";" + silent.address(), false, false},
    };
    for (const Case& c : cases) {
        Check(c);
    }
}

// A real bus daemon answers over each kind of socket, and in a list of
// addresses when it is the first that connects.
TEST_F(SessionBusTest, ARealBusAnswers) {
    if (!RealBus::Installed()) {
        GTEST_SKIP() << "no dbus-daemon installed";
    }
    const RealBus local("unix:path=" + Escaped(Path("real")), dir_.path());
    const RealBus abstract("unix:abstract=" + AbstractName("real"), dir_.path());
    const RealBus tcp("tcp:host=127.0.0.1,bind=127.0.0.1,port=0", dir_.path(), true);
    for (const RealBus* bus : {&local, &abstract, &tcp}) {
        ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    }
    const FakeBus silent(Where::Path, Path("silent"), Manner::Silent);
    const FakeBus firstLine(Where::Tcp, "", Manner::FirstLineOnly);

    const Case cases[] = {
        {"a bus at a path", local.address(), true, false},
        {"an abstract bus", abstract.address(), true, false},
        {"a TCP bus", tcp.address(), true, false},
        {"no socket, then a bus", "unix:path=" + Escaped(Path("none")) + ";" + tcp.address(), true,
         false},
        {"an unknown kind, then a bus",
         std::string(vm::kNoSessionBusAddress) + ";" + local.address(), true, false},
        {"nothing on the port, then a bus", ClosedTcpAddress() + ";" + abstract.address(), true,
         false},
        {"a bus, then a silent one", local.address() + ";" + silent.address(), true, false},
        {"a silent bus, then a real one", silent.address() + ";" + local.address(), false, true},
        {"a bus that stops after the first line, then a real one",
         firstLine.address() + ";" + tcp.address(), false, true},
    };
    for (const Case& c : cases) {
        Check(c);
    }
}

// A program that speaks D-Bus on its standard input and output (unixexec),
// here systemd's bridge to a real bus.
TEST_F(SessionBusTest, ABusReachedThroughAProgramAnswers) {
    if (!RealBus::Installed() || ::access("/usr/bin/systemd-stdio-bridge", X_OK) != 0) {
        GTEST_SKIP() << "no dbus-daemon or no systemd-stdio-bridge installed";
    }
    const RealBus bus("unix:path=" + Escaped(Path("real")), dir_.path());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    Check({"a bridge to the bus",
           "unixexec:path=/usr/bin/systemd-stdio-bridge,argv1=" +
               Escaped("--bus-path=" + bus.address()),
           true, false});
    const FakeBus silent(Where::Path, Path("silent"), Manner::Silent);
    Check({"a bridge to a silent bus",
           "unixexec:path=/usr/bin/systemd-stdio-bridge,argv1=" +
               Escaped("--bus-path=" + silent.address()),
           false, true});
}

// The check on a thread of its own gives the same answers.
TEST_F(SessionBusTest, TheCheckOnItsThreadGivesTheSameAnswer) {
    const FakeBus firstLine(Where::Path, Path("first line"), Manner::FirstLineOnly);
    vm::SessionBusCheck never(firstLine.address(), 300ms);
    EXPECT_FALSE(never.Answers());
    EXPECT_FALSE(never.Answers()); // decided once
    if (!RealBus::Installed()) {
        GTEST_SKIP() << "no dbus-daemon installed";
    }
    const RealBus bus("unix:path=" + Escaped(Path("real")), dir_.path());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    vm::SessionBusCheck replies(bus.address(), 20s);
    EXPECT_TRUE(replies.Answers());
}

// A local socket whose queue of connections is full: connecting to it waits
// until the listener takes one, which the library's connect does with no
// time limit of its own. The check's caller still has its answer.
TEST_F(SessionBusTest, TheCheckDoesNotWaitForAConnectThatHangs) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string path = Path("full");
    path.copy(where.sun_path, sizeof where.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Fill the queue: connections that are never accepted, until one more
    // would have to wait.
    std::vector<int> queued;
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const bool accepted =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
        const int error = errno;
        if (accepted) {
            queued.push_back(fd);
            continue;
        }
        ::close(fd);
        ASSERT_EQ(error, EAGAIN);
        break;
    }
    ASSERT_FALSE(queued.empty());

    vm::SessionBusCheck check("unix:path=" + Escaped(path), 300ms);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(check.Answers());
    // Without the bound the caller would wait as long as the connect does,
    // which is until the listener goes.
    EXPECT_LT(Clock::now() - start, 10s);
    for (const int fd : queued) {
        ::close(fd);
    }
    ::close(listener); // ends the connect, and with it the check's thread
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
