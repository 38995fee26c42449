#include "ByteFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {
namespace {

OpenPolicy& CurrentPolicy() {
    static OpenPolicy policy;
    return policy;
}

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    id.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    id.ctimeSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    id.ctimeNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return id;
}

} // namespace

OpenPolicy SetOpenPolicy(OpenPolicy policy) {
    return std::exchange(CurrentPolicy(), std::move(policy));
}

ByteFile::~ByteFile() {
    Close();
}

ByteFile::ByteFile(ByteFile&& other) noexcept {
    *this = std::move(other);
}

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        identity_ = other.identity_;
        block_ = std::move(other.block_);
        blockStart_ = std::exchange(other.blockStart_, -1);
        blockLength_ = std::exchange(other.blockLength_, 0);
    }
    return *this;
}

bool ByteFile::Open(const std::string& path, OpenMode mode) {
    Close();
    const OpenPolicy& policy = CurrentPolicy();
    if (policy && !policy(path, mode)) {
        return false;
    }
    // O_NONBLOCK: opening a FIFO (or a symbolic link to one) for reading
    // would otherwise wait for a writer, for ever. The file type is checked
    // on what was opened, so nothing can swap it in between.
    const int flags =
        (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    // Only regular files are targets: a directory opens read-only on Linux,
    // and a FIFO or device could block or never end.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Reads and writes of a regular file then behave as ordinary blocking
    // ones (the flag means nothing for them, but it is not left behind).
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    mode_ = mode;
    identity_ = IdentityOf(st);
    return true;
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return IdentityOf(st);
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return IdentityOf(st);
}

namespace {

// How a held file compares with what its path names now and what it was:
// `held` is the identity the file has now through its descriptor, `named`
// what the path names now, `recorded` the identity taken at the open.
FileCheck CompareIdentity(const std::optional<FileIdentity>& held,
                          const std::optional<FileIdentity>& named, const FileIdentity& recorded) {
    if (!held || !named || !named->SameFileAs(*held)) {
        return FileCheck::Replaced;
    }
    return *held == recorded ? FileCheck::Same : FileCheck::Changed;
}

} // namespace

FileCheck ByteFile::Check(const std::string& path) const {
    if (fd_ < 0) {
        return FileCheck::Replaced;
    }
    return CompareIdentity(IdentityOfDescriptor(fd_), IdentityOfPath(path), identity_);
}

void ByteFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    identity_ = {};
    DropBlock();
}

std::int64_t ByteFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        return 0;
    }
    return st.st_size;
}

std::span<const std::uint8_t> ByteFile::PeekBlock(std::int64_t pos) const {
    if (fd_ < 0 || pos < 0) {
        return {};
    }
    if (!block_) {
        block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
    }
    blockStart_ = pos & ~static_cast<std::int64_t>(kBlockSize - 1);
    blockLength_ = PreadFully(fd_, blockStart_, block_.get(), kBlockSize);
    const auto within = static_cast<std::size_t>(pos - blockStart_);
    if (within >= blockLength_) {
        return {}; // the end of the file
    }
    return {block_.get() + within, blockLength_ - within};
}

std::size_t PreadFully(int fd, std::int64_t pos, void* buf, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(buf);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got,
                                  static_cast<off_t>(pos + static_cast<std::int64_t>(got)));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break; // the end of the file, or an error: fewer bytes
        }
        got += static_cast<std::size_t>(r);
    }
    return got;
}

namespace {

// Hands bytes to write(at, rest) until all are taken: at is how many were
// taken so far; false with errno set (EIO for a write that takes nothing).
template <typename Write> bool WriteThrough(std::string_view bytes, Write write) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(done, bytes.substr(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool WriteAll(int fd, std::string_view bytes) {
    return WriteThrough(bytes, [fd](std::size_t, std::string_view rest) {
        return ::write(fd, rest.data(), rest.size());
    });
}

bool WriteAllAt(int fd, std::int64_t pos, std::string_view bytes) {
    return WriteThrough(bytes, [fd, pos](std::size_t done, std::string_view rest) {
        return ::pwrite(fd, rest.data(), rest.size(),
                        static_cast<off_t>(pos + static_cast<std::int64_t>(done)));
    });
}

std::size_t ByteFile::ReadAt(std::int64_t pos, void* buf, std::size_t n) const {
    auto* out = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const std::span<const std::uint8_t> bytes = Peek(pos + static_cast<std::int64_t>(done));
        const std::size_t take = std::min(n - done, bytes.size());
        if (take == 0) {
            break;
        }
        std::memcpy(out + done, bytes.data(), take);
        done += take;
    }
    return done;
}

std::size_t ByteFile::ReadDirect(std::int64_t pos, void* buf, std::size_t n) const {
    if (fd_ < 0 || pos < 0) {
        return 0;
    }
    return PreadFully(fd_, pos, buf, n);
}

Reservation ByteFile::Reserve(std::int64_t pos, std::size_t n) {
    if (fd_ < 0 || mode_ != OpenMode::ReadWrite || pos < 0) {
        return Reservation::Failed;
    }
    if (n == 0) {
        return Reservation::Done;
    }
    int result;
    do {
        result =
            ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(pos), static_cast<off_t>(n));
    } while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    // The allocation moves the change time: this file's own doing.
    if (const std::optional<FileIdentity> now = IdentityOfDescriptor(fd_)) {
        identity_ = *now;
    }
    switch (error) {
    case 0:
        return Reservation::Done;
    case ENOSPC:
    case EDQUOT:
        return Reservation::NoRoom;
    case EOPNOTSUPP:
    case ENOSYS:
        return Reservation::Unsupported;
    default:
        return Reservation::Failed;
    }
}

bool ByteFile::Sync() {
    if (fd_ < 0) {
        return false;
    }
    int result;
    do {
        result = ::fdatasync(fd_);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool ByteFile::WriteAt(std::int64_t pos, const void* buf, std::size_t n) {
    if (fd_ < 0 || mode_ != OpenMode::ReadWrite || pos < 0) {
        return false;
    }
    DropBlock();
    const auto* in = static_cast<const std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w =
            ::pwrite(fd_, in + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    if (const std::optional<FileIdentity> now = IdentityOfDescriptor(fd_)) {
        identity_ = *now;
    }
    return true;
}

} // namespace vm
