/*
 * Plays the far end of D-Bus connections for tests, either as a scripted socket or as a spawned
 * dbus-daemon. A FakeBus constructor opens its listening socket and starts a thread on Serve,
 * which accepts clients with poll, cuts their bytes into lines and sends back what ReplyTo picks
 * for the Manner. A RealBus constructor runs the daemon and blocks until it has read the address
 * printed through a pipe. In both classes an empty address_ is the sign of failure, so callers
 * check address() before connecting. The destructors end the thread or the daemon and wait for it.
 */
#include "SessionBusPeers.h"

#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testbus {

std::string Escaped(const std::string& value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : value) {
        // Unsigned, because a byte from 0x80 up could be negative as a char and the shift below
        // would then index before kHex. 0xe9 becomes "%e9", a space (0x20) "%20".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
            (byte >= 'A' && byte <= 'Z') || std::strchr("-_/.\\*", c) != nullptr) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        }
    }
    return escaped;
}

namespace {

// A server's GUID in the authentication's OK: 32 hexadecimal digits.
constexpr char kGuid[] = "0123456789abcdef0123456789abcdef";

// Returns the descriptor even when the name is too long or bind or listen fails. Success shows
// only in `address` being filled, and the caller still has to close the descriptor.
int ListenLocal(const std::string& name, bool abstract, std::string& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // An abstract name starts after a zero byte, which the zeroed sun_path already holds.
    const std::size_t offset = abstract ? 1 : 0;
    if (fd < 0 || offset + name.size() >= sizeof where.sun_path) {
        return fd;
    }
    name.copy(where.sun_path + offset, name.size());
    // The length decides what the name is. A path counts its terminating zero, while an abstract
    // name must not, since each counted byte belongs to it. With a two-byte sun_family, "/tmp/a"
    // gives 2+0+6+1 = 9 and abstract "ab" gives 2+1+2+0 = 5.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name.size() + (abstract ? 0 : 1));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0 &&
        ::listen(fd, 64) == 0) {
        address = (abstract ? "unix:abstract=" : "unix:path=") + Escaped(name);
    }
    return fd;
}

int ListenTcp(std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one at bind. getsockname then overwrites
    // `where` with the real port, which goes into the address.
    socklen_t length = sizeof where;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0 &&
        ::listen(fd, 64) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
        address = "tcp:host=127.0.0.1,port=" + std::to_string(ntohs(where.sin_port));
    }
    return fd;
}

// The reply to one line of a client's authentication, as `manner` gives it
// (empty: none).
std::string ReplyTo(Manner manner, const std::string& line, int linesBefore) {
    switch (manner) {
    case Manner::FirstLineOnly:
        return linesBefore == 0 ? std::string("OK ") + kGuid + "\r\n" : std::string();
    case Manner::AuthenticatesOnly:
        if (line.rfind("AUTH", 0) == 0) {
            return std::string("OK ") + kGuid + "\r\n";
        }
        if (line == "NEGOTIATE_UNIX_FD") {
            return "AGREE_UNIX_FD\r\n";
        }
        // BEGIN ends up here too: the protocol expects no reply to it, and the client goes on to
        // its messages.
        return std::string();
    case Manner::Rejects:
        return "REJECTED VELLMARK_TEST\r\n";
    case Manner::Silent:
    case Manner::HangsUp:
        break;
    }
    return std::string();
}

} // namespace

FakeBus::FakeBus(Where where, const std::string& name, Manner manner) : manner_(manner) {
    fd_ = where == Where::Tcp ? ListenTcp(address_)
                              : ListenLocal(name, where == Where::Abstract, address_);
    if (!address_.empty()) {
        // Started last, when fd_ and address_ are set, as Serve uses fd_ without a lock. Without
        // an address there is no thread, which is why the destructor tests joinable().
        thread_ = std::thread([this] { Serve(); });
    }
}

FakeBus::~FakeBus() {
    // The thread has to be joined before fd_ is closed, because Serve still polls and accepts on
    // it until it sees the flag.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void FakeBus::Serve() {
    // Each client's unread text, and how many lines it has sent; after
    // BEGIN a client sends messages, which no fake bus reads.
    struct Client {
        std::string pending;
        int lines = 0;
        bool begun = false;
    };
    std::map<int, Client> clients;
    while (!stop_) {
        std::vector<pollfd> entries{{fd_, POLLIN, 0}};
        for (const auto& [fd, client] : clients) {
            // With no events requested, poll still reports POLLHUP and POLLERR, so a client past
            // BEGIN is noticed when it goes, but its messages don't wake the loop.
            entries.push_back({fd, static_cast<short>(client.begun ? 0 : POLLIN), 0});
        }
        // The 20 ms limit bounds how long a quiet loop takes to see stop_.
        if (::poll(entries.data(), entries.size(), 20) <= 0) {
            continue;
        }
        if (entries[0].revents & POLLIN) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0 && manner_ == Manner::HangsUp) {
                ::close(client);
            } else if (client >= 0) {
                clients[client];
            }
        }
        // Entry 0 is the listener. A client accepted just above is not in `entries` yet and is
        // first polled in the next round.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            Client& client = clients[entries[i].fd];
            char bytes[512];
            const ssize_t n = ::recv(entries[i].fd, bytes, sizeof bytes, 0);
            if (n <= 0) {
                ::close(entries[i].fd);
                // This leaves the reference `client` dangling, so nothing may use it before the
                // continue.
                clients.erase(entries[i].fd);
                continue;
            }
            // The bytes are read and dropped rather than left in the socket, so that a later
            // hangup shows as recv returning 0.
            if (manner_ == Manner::Silent) {
                continue;
            }
            client.pending.append(bytes, static_cast<std::size_t>(n));
            // One recv may bring half a line or several. "AUTH EXT" stays in `pending` until the
            // rest arrives with its "\r\n". The loop stops at BEGIN, since what follows is binary
            // and may contain "\r\n" by chance.
            for (std::size_t end;
                 !client.begun && (end = client.pending.find("\r\n")) != std::string::npos;) {
                std::string line = client.pending.substr(0, end);
                client.pending.erase(0, end + 2);
                if (client.lines == 0 && !line.empty() && line[0] == '\0') {
                    line.erase(0, 1); // the byte a client starts with
                }
                client.begun = line == "BEGIN";
                // The increment comes after the value is passed, so the first line is answered
                // with linesBefore 0, the one case in which FirstLineOnly replies.
                const std::string reply = ReplyTo(manner_, line, client.lines++);
                if (!reply.empty()) {
                    ::send(entries[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
        }
    }
    for (const auto& entry : clients) {
        ::close(entry.first);
    }
}

bool RealBus::Installed() {
    return ::access("/usr/bin/dbus-daemon", X_OK) == 0;
}

RealBus::RealBus(const std::string& address, const std::string& configDir, bool anonymous) {
    std::string config = "--session";
    if (anonymous) {
        const std::string path = configDir + "/anonymous-bus.conf";
        // The stream is a temporary, closed and flushed at the end of this statement, so the file
        // is complete before the daemon is spawned to read it.
        std::ofstream(path)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>"
            << address // the daemon needs one here, though --address replaces it
            << "</listen>\n"
               "  <auth>ANONYMOUS</auth>\n"
               "  <allow_anonymous/>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n" // and with it every message received
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        config = "--config-file=" + path;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> args = {"/usr/bin/dbus-daemon", config, "--nofork",
                                     "--address=" + address, "--print-address=1"};
    // These pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> cargs;
    for (std::string& a : args) {
        cargs.push_back(a.data());
    }
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy at descriptor 1 loses the close-on-exec flag, so the daemon keeps it as standard
    // output, matching --print-address=1, while both original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        // posix_spawn leaves the pid unspecified on failure, and the destructor signals any pid
        // above 0.
        pid_ = -1;
        ::close(fds[0]);
        return;
    }
    // The daemon prints its address once it listens.
    std::string printed;
    char c;
    // The write end is closed on this side by now, so a daemon that exits without printing ends
    // the read with 0 instead of blocking it forever, and the address stays empty.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        printed += c;
    }
    ::close(fds[0]);
    address_ = printed;
}

RealBus::~RealBus() {
    // Waiting after the signal reaps the child, so the daemon has ended when the destructor
    // returns.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

} // namespace testbus
