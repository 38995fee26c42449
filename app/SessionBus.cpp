#include "app/SessionBus.h"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// The value of key in "kind:key=value,key=value", unescaped (%XX), or none.
std::optional<std::string> AddressValue(std::string_view address, std::string_view key) {
    std::string_view rest = address.substr(address.find(':') + 1);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (pair.size() <= key.size() || pair.substr(0, key.size()) != key ||
            pair[key.size()] != '=') {
            continue;
        }
        std::string value;
        const std::string_view escaped = pair.substr(key.size() + 1);
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            // "%XX", two hexadecimal digits, stands for the byte XX.
            unsigned byte = 0;
            const char* digits = escaped.data() + i + 1;
            if (escaped[i] == '%' && i + 2 < escaped.size() &&
                std::from_chars(digits, digits + 2, byte, 16).ptr == digits + 2) {
                value += static_cast<char>(byte);
                i += 2;
            } else {
                value += escaped[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

// Milliseconds left until deadline, for poll (0 once it has passed).
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until deadline; true when they came.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Connects to the local socket and starts an authentication the way every
// D-Bus client does (a NUL byte, then a command): a bus replies with the
// mechanisms it takes. Nothing is authenticated; the connection is closed.
// What asking one address of the list found.
enum class Probe {
    NotAsked,     // a kind of address only D-Bus itself can ask
    NoConnection, // nothing to connect to there: D-Bus tries the next address
    Answered,
    Silent, // connected, and no word before the deadline
};

Probe SocketAnswers(const sockaddr_un& where, socklen_t length, Clock::time_point deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Probe::NoConnection;
    }
    bool answers = false;
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), length);
    } while (result != 0 && errno == EINTR);
    bool connected = result == 0;
    if (!connected && (errno == EINPROGRESS || errno == EAGAIN) && WaitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    static constexpr char kHello[] = "\0AUTH\r\n";
    if (connected && ::send(fd, kHello, sizeof kHello - 1, MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(sizeof kHello - 1)) {
        while (WaitFor(fd, POLLIN, deadline)) {
            char reply[64];
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            answers = n > 0;
            break;
        }
    }
    ::close(fd);
    if (!connected) {
        return Probe::NoConnection;
    }
    return answers ? Probe::Answered : Probe::Silent;
}

// The answer for one address; none for an address of a kind not asked here.
Probe AddressAnswers(std::string_view address, Clock::time_point deadline) {
    if (address.substr(0, 5) != "unix:") {
        return Probe::NotAsked;
    }
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::size_t offset = 0;
    std::optional<std::string> name = AddressValue(address, "path");
    if (!name) {
        name = AddressValue(address, "abstract");
        offset = 1; // an abstract name starts with a NUL byte
    }
    if (!name) {
        return Probe::NotAsked; // a form for listening (dir=, tmpdir=, runtime=)
    }
    if (name->empty() || offset + name->size() >= sizeof where.sun_path) {
        return Probe::NoConnection;
    }
    std::memcpy(where.sun_path + offset, name->data(), name->size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name->size() + (offset == 0 ? 1 : 0));
    return SocketAnswers(where, length, deadline);
}

} // namespace

std::string SessionBusAddresses(const char* busAddress, const char* runtimeDir) {
    if (busAddress != nullptr) {
        return busAddress;
    }
    if (runtimeDir == nullptr || *runtimeDir == '\0') {
        return std::string();
    }
    // Escaped as an address value is: every byte but the few that may stand.
    std::string address = "unix:path=";
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : std::string(runtimeDir) + "/bus") {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
            (byte >= 'A' && byte <= 'Z') || std::strchr("-_/.\\*", c) != nullptr) {
            address += c;
        } else {
            address += '%';
            address += kHex[byte >> 4];
            address += kHex[byte & 15];
        }
    }
    return address;
}

bool SessionBusAnswers(const std::string& addresses, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    std::string_view rest = addresses;
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view address = rest.substr(0, semicolon);
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (address.empty()) {
            continue;
        }
        // D-Bus takes the first address it can connect to: that one
        // decides, whether it answers or not.
        switch (AddressAnswers(address, deadline)) {
        case Probe::NotAsked:
        case Probe::Answered:
            return true;
        case Probe::Silent:
            return false;
        case Probe::NoConnection:
            break;
        }
    }
    return false;
}

SessionBusCheck::SessionBusCheck(std::string addresses, std::chrono::milliseconds limit)
    : addresses_(std::move(addresses)) {
    try {
        thread_ = std::thread([this, limit] { answers_ = SessionBusAnswers(addresses_, limit); });
    } catch (const std::system_error&) {
        // No thread: asked here, within the same limit.
        answers_ = SessionBusAnswers(addresses_, limit);
    }
}

SessionBusCheck::~SessionBusCheck() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool SessionBusCheck::Answers() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return answers_;
}

} // namespace vm
