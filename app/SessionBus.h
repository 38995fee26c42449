// Whether the session bus answers, asked before the windows are made.
//
// Qt's windows connect to the session bus while they are built (the
// accessibility bridge, and the platform theme looking for a global menu
// bar), and wait for the connection without a time limit: a bus that
// accepts the connection and never answers would keep the window from ever
// appearing. So the start first says hello to the bus itself, with a time
// limit; when nothing answers in time, Qt is told there is no bus
// (NoSessionBusAddress) and the window starts without what it would have
// asked the bus for (the native global menu bar, the accessibility bridge).
// Standard C++ and POSIX only.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace vm {

// The addresses to try, in the syntax of DBUS_SESSION_BUS_ADDRESS, for the
// values of DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR (either may be
// null): the variable's own value when it is set, otherwise the socket
// "bus" of the runtime directory, which is where D-Bus looks then. Empty
// when there is nothing to try.
std::string SessionBusAddresses(const char* busAddress, const char* runtimeDir);

// True when one of the addresses (separated by ';') is a local socket that
// replies to the start of a D-Bus authentication within `limit`, or is of a
// kind that cannot be asked without connecting the D-Bus way (TCP, launchd,
// autolaunch, ...), which is left to D-Bus. False when none is given, none
// can be connected or nothing replies in time.
bool SessionBusAnswers(const std::string& addresses, std::chrono::milliseconds limit);

// The address given to Qt in place of one that does not answer: D-Bus
// refuses an address of a kind it does not know at once, and does not go on
// to start a bus of its own the way it does with none set.
inline constexpr const char* kNoSessionBusAddress = "disabled:";

// SessionBusAnswers asked on a thread of its own, while the application
// object connects to the display. The thread only talks to the socket.
class SessionBusCheck {
public:
    SessionBusCheck(std::string addresses, std::chrono::milliseconds limit);
    ~SessionBusCheck();
    SessionBusCheck(const SessionBusCheck&) = delete;
    SessionBusCheck& operator=(const SessionBusCheck&) = delete;

    // Waits for the answer (at most the limit, counted from the start).
    bool Answers();

private:
    std::string addresses_;
    bool answers_ = false;
    std::thread thread_;
};

} // namespace vm
