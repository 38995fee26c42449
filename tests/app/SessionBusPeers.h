// What the session bus check and the window are started against: sockets
// that play a bus which fails in one way or another, and a real bus daemon.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>

namespace testbus {

// The text as a D-Bus address value: every byte but the few that may stand
// is written %XX.
std::string Escaped(const std::string& value);

// Where a socket listens: at a path, under an abstract name (Linux's local
// names with no file), or on a free TCP port of 127.0.0.1.
enum class Where { Path, Abstract, Tcp };

// How a fake bus behaves once it has accepted a connection.
enum class Manner {
    Silent,            // never says a word
    FirstLineOnly,     // replies OK to the first line of the authentication, then nothing
    AuthenticatesOnly, // goes through the whole authentication, never answers a message
    Rejects,           // replies to each line that it takes no mechanism the client has
    HangsUp,           // closes the connection at once
};

// A listening socket with a thread that accepts and answers as `manner`
// says, until the object goes.
class FakeBus {
public:
    // `name` is the path or the abstract name; unused for TCP.
    FakeBus(Where where, const std::string& name, Manner manner);
    ~FakeBus();
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    // Its D-Bus address; empty when it could not listen.
    const std::string& address() const { return address_; }

private:
    void Serve();

    Manner manner_;
    int fd_ = -1;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// dbus-daemon listening on `address` (its form for listening: port=0 picks
// a free TCP port), with the session bus's configuration, or with one that
// takes anonymous clients where `anonymous` is set (over TCP the peer's
// user cannot be known, and the session bus takes only that).
class RealBus {
public:
    // Whether there is a daemon to start.
    static bool Installed();

    RealBus(const std::string& address, const std::string& configDir, bool anonymous = false);
    ~RealBus();
    RealBus(const RealBus&) = delete;
    RealBus& operator=(const RealBus&) = delete;

    // The address the daemon listens on, as it printed it once it listened;
    // empty when it did not start.
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

} // namespace testbus
