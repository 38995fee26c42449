#include "platform/NewFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ByteFile.h"

namespace vm {
namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

NewFile::~NewFile() {
    Discard();
}

void NewFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool NewFile::Create(const std::string& target, unsigned mode, ModeBits bits) {
    Discard();
    target_ = target;
    size_ = 0;
    // Hidden, beside the target (the same file system, so the rename is
    // one step), and named after it so that a left-over after a crash says
    // whose it was.
    std::string pattern = FolderOf(target) + "/." + NameOf(target) + ".vellmark-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    fd_ = fd;
    temporary_ = name.data();
    // mkostemp makes it 0600; the new file gets the old one's bits.
    mode_t mask = 0;
    if (bits == ModeBits::LessUmask) {
        mask = ::umask(0);
        ::umask(mask);
    }
    if (::fchmod(fd_, static_cast<mode_t>(mode & 0777) & ~mask) != 0) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    return true;
}

bool NewFile::Append(std::string_view bytes) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!WriteAll(fd_, bytes)) {
        return false;
    }
    size_ += static_cast<std::int64_t>(bytes.size());
    return true;
}

bool NewFile::WriteAt(std::int64_t pos, std::string_view bytes) {
    if (fd_ < 0 || pos < 0 || pos + static_cast<std::int64_t>(bytes.size()) > size_) {
        errno = EINVAL;
        return false;
    }
    return WriteAllAt(fd_, pos, bytes);
}

bool NewFile::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // The bytes on the device before the name points at them: a crash
    // after the rename must not leave the target empty.
    if (::fsync(fd_) != 0) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    temporary_.clear();
    // The rename itself on the device; a folder that cannot be synced
    // (some network file systems) does not undo a rename that is done.
    const int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

unsigned ModeOfPath(const std::string& path, unsigned def) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return def;
    }
    return static_cast<unsigned>(st.st_mode) & 0777U;
}

std::string ResolvedTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return path;
    }
    std::string resolved(real);
    std::free(real);
    return resolved;
}

} // namespace vm
