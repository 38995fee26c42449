#include "app/SessionBus.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <dbus/dbus.h>

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, rounded up (0 once it has passed).
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Says Hello on the connection, the first call of every bus client, and
// lets the library read and write until the reply or the deadline. The
// library authenticates first (the call waits in its queue until then), so
// a reply means the whole handshake Qt's connection waits for is done.
bool HelloAnswered(DBusConnection* connection, Clock::time_point deadline) {
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                      DBUS_INTERFACE_DBUS, "Hello");
    if (hello == nullptr) {
        return false;
    }
    DBusPendingCall* pending = nullptr;
    const int left = MillisecondsLeft(deadline);
    const bool sent = left > 0 &&
                      dbus_connection_send_with_reply(connection, hello, &pending, left) &&
                      pending != nullptr;
    dbus_message_unref(hello);
    if (!sent) {
        return false;
    }
    // Each round waits at most for what is left; the library ends the call
    // with an error reply of its own when the connection is lost.
    while (!dbus_pending_call_get_completed(pending)) {
        const int wait = MillisecondsLeft(deadline);
        if (wait == 0 || !dbus_connection_read_write_dispatch(connection, wait)) {
            break;
        }
    }
    bool answered = false;
    if (dbus_pending_call_get_completed(pending)) {
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        answered =
            reply != nullptr && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        if (reply != nullptr) {
            dbus_message_unref(reply);
        }
    } else {
        dbus_pending_call_cancel(pending);
    }
    dbus_pending_call_unref(pending);
    return answered;
}

bool AnswersBy(const std::string& addresses, Clock::time_point deadline) {
    if (addresses.empty()) {
        return false;
    }
    // A private connection: the library's shared session connection, which
    // Qt does not use either, is left alone. It parses the list, tries its
    // entries in order and keeps the first it can connect to, the way every
    // D-Bus client does.
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(addresses.c_str(), &error);
    dbus_error_free(&error);
    if (connection == nullptr) {
        return false;
    }
    const bool answered = HelloAnswered(connection, deadline);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return answered;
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
    return AnswersBy(addresses, Clock::now() + limit);
}

struct SessionBusCheck::Result {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> answers;
};

SessionBusCheck::SessionBusCheck(std::string addresses, std::chrono::milliseconds limit)
    : result_(std::make_shared<Result>()), deadline_(Clock::now() + limit) {
    try {
        std::thread([result = result_, addresses = std::move(addresses), deadline = deadline_] {
            const bool answers = AnswersBy(addresses, deadline);
            const std::lock_guard<std::mutex> lock(result->mutex);
            result->answers = answers;
            result->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the connection cannot be opened here without the risk
        // of waiting past the limit, so the bus counts as not answering.
        answers_ = false;
    }
}

bool SessionBusCheck::Answers() {
    if (!answers_) {
        std::unique_lock<std::mutex> lock(result_->mutex);
        result_->done.wait_until(lock, deadline_, [this] { return result_->answers.has_value(); });
        answers_ = result_->answers.value_or(false);
    }
    return *answers_;
}

} // namespace vm
