// Whether the session bus answers, asked before the windows are made.
//
// Qt's windows connect to the session bus while they are built (the
// accessibility bridge, and the platform theme looking for a global menu
// bar), and wait for the connection without a time limit: a bus that
// accepts the connection and never finishes the D-Bus handshake would keep
// the window from ever appearing. So the start first connects to the bus
// itself the way Qt does, through libdbus (the library Qt's connection is
// made with), and says Hello, with a time limit; when the bus has not
// answered in time, Qt is told there is no bus (kNoSessionBusAddress) and
// the window starts without what it would have asked the bus for (the
// native global menu bar, the accessibility bridge).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vm {

// The addresses to try, in the syntax of DBUS_SESSION_BUS_ADDRESS, for the
// values of DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR (either may be
// null): the variable's own value when it is set, otherwise the socket
// "bus" of the runtime directory, which is where D-Bus looks then. Empty
// when there is nothing to try.
std::string SessionBusAddresses(const char* busAddress, const char* runtimeDir);

// True when the bus at `addresses` (one or several separated by ';', of any
// kind libdbus connects to: unix, tcp, nonce-tcp, unixexec, autolaunch,
// ...) completes the authentication and replies to Hello within `limit`.
// The addresses are tried in order as D-Bus tries them, and the first that
// connects decides. False when none is given or can be connected, when the
// kind is unknown, and when the bus is silent, hangs up, refuses or is too
// slow. Opening the connection is the library's and may take longer than
// the limit (a TCP connect to a host that drops the packets, a socket whose
// queue is full): the start asks through SessionBusCheck, which does not
// wait for it.
bool SessionBusAnswers(const std::string& addresses, std::chrono::milliseconds limit);

// The address given to Qt in place of one that does not answer: D-Bus
// refuses an address of a kind it does not know at once, and does not go on
// to start a bus of its own the way it does with none set.
inline constexpr const char* kNoSessionBusAddress = "disabled:";

// SessionBusAnswers asked on a thread of its own, while the application
// object connects to the display. The thread only talks to the bus; it is
// left to finish on its own, so that its caller never waits past the limit
// for it.
class SessionBusCheck {
public:
    SessionBusCheck(std::string addresses, std::chrono::milliseconds limit);
    SessionBusCheck(const SessionBusCheck&) = delete;
    SessionBusCheck& operator=(const SessionBusCheck&) = delete;

    // Waits for the answer until the limit, counted from the start, has
    // passed; false when none came by then (or no thread could be started).
    // Decided once: later calls give the same.
    bool Answers();

private:
    struct Result; // shared with the thread, which may outlive this

    std::shared_ptr<Result> result_;
    std::chrono::steady_clock::time_point deadline_;
    std::optional<bool> answers_;
};

} // namespace vm
