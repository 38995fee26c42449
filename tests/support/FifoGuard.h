// A FIFO in a directory of the caller's, for tests that open it where a
// regular file is expected. An open that wrongly waits for a writer would
// hang the test run; the guard ends that wait after a few seconds by opening
// the FIFO for writing itself (again, while the test runs on), and records
// that it had to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testpe {

class FifoGuard {
public:
    explicit FifoGuard(std::string path, std::chrono::seconds patience = std::chrono::seconds(5))
        : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0644) != 0) {
            throw std::runtime_error("cannot make the FIFO " + path_);
        }
        watcher_ = std::thread([this, patience] {
            std::unique_lock lock(mutex_);
            if (cv_.wait_for(lock, patience, [this] { return done_; })) {
                return;
            }
            blocked_ = true;
            // A reader is waiting in open(): a writer lets it through. Go on
            // doing so until the test ends, for every open that still waits.
            do {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                }
            } while (!cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; }));
        });
    }
    ~FifoGuard() {
        Finish();
        ::unlink(path_.c_str());
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    const std::string& path() const { return path_; }

    // Ends the watch; true when an open had blocked until the guard ended it.
    bool Finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (watcher_.joinable()) {
            watcher_.join();
        }
        return blocked_;
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool blocked_ = false;
    std::thread watcher_;
};

} // namespace testpe
