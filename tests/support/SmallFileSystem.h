// A tmpfs of a few blocks mounted on a directory for one test and unmounted
// with the object, for tests of a full disk. Mounting needs the right to
// mount (root, as CI runs); where it is refused, Mounted() is false and
// Error() says why, and the test skips.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testpe {

class SmallFileSystem {
public:
    // Mounts a tmpfs of `bytes` bytes on dir, made here when it is missing.
    SmallFileSystem(std::string dir, std::size_t bytes) : dir_(std::move(dir)) {
        std::error_code made;
        std::filesystem::create_directory(dir_, made);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
        std::error_code ignored;
        std::filesystem::remove(dir_, ignored);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes a file that takes every block left, to the last byte.
    void Fill() const {
        const int fd = ::open(Path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    // Removes the file that Fill() wrote.
    void MakeRoom() const { std::filesystem::remove(Path("filler")); }

private:
    std::string dir_;
    std::string error_;
    bool mounted_ = false;
};

} // namespace testpe
