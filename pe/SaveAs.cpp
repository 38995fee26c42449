#include "pe/SaveAs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SaveAsWrite FromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return SaveAsWrite::NoPermission;
    case ENOSPC:
    case EDQUOT:
        return SaveAsWrite::NoRoom;
    case EISDIR:
        return SaveAsWrite::IsDirectory;
    default:
        return SaveAsWrite::Failed;
    }
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file beside the new name, removed unless kept.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& newPath)
        : path_(FolderOf(newPath) + "/." + BaseOf(newPath) + ".vellmark-XXXXXX") {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        error_ = fd_ < 0 ? errno : 0;
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!kept_ && error_ == 0) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Fd() const { return fd_; }
    int Error() const { return error_; }
    const std::string& Path() const { return path_; }
    // Closes the descriptor: false (errno set) when the close reports a
    // failed write.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool kept_ = false;
};

// Writes n bytes at pos, through short writes; false with errno set.
bool PwriteAll(int fd, std::int64_t pos, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, bytes, n, pos);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
        pos += done;
    }
    return true;
}

// Copies the source's size bytes into fd; false with errno set (EIO when
// the source gives fewer bytes than its size).
bool CopyInto(const vm::ByteFile& source, std::int64_t size, int fd) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, kChunk)));
    for (std::int64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, kChunk));
        if (source.ReadDirect(at, buffer.data(), want) != want) {
            errno = EIO;
            return false;
        }
        if (!PwriteAll(fd, at, buffer.data(), want)) {
            return false;
        }
        at += static_cast<std::int64_t>(want);
    }
    return true;
}

} // namespace

SaveAsWrite WriteSaveAs(const vm::ByteFile& source, const std::string& sourcePath,
                        const std::string& newPath, const SavePlan& plan) {
    if (plan.Refused() || !source.IsOpen() || newPath.empty()) {
        return SaveAsWrite::Failed;
    }
    struct stat target {};
    if (::stat(newPath.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) {
            return SaveAsWrite::IsDirectory;
        }
        if (target.st_dev == source.Identity().device && target.st_ino == source.Identity().inode) {
            return SaveAsWrite::SameFile;
        }
    }
    switch (source.Check(sourcePath)) {
    case vm::FileCheck::Replaced:
        return SaveAsWrite::Replaced;
    case vm::FileCheck::Changed:
        return SaveAsWrite::Changed;
    case vm::FileCheck::Same:
        break;
    }
    TemporaryFile copy(newPath);
    if (copy.Fd() < 0) {
        return FromErrno(copy.Error());
    }
    // The copy takes the loaded file's permissions (mkstemp makes 0600).
    struct stat loaded {};
    if (::stat(sourcePath.c_str(), &loaded) == 0) {
        ::fchmod(copy.Fd(), loaded.st_mode & 0777);
    }
    if (const SaveAsWrite written = WriteEditedCopy(source, plan, copy.Fd());
        written != SaveAsWrite::Written) {
        return written;
    }
    if (::fsync(copy.Fd()) != 0 || !copy.Close()) {
        return FromErrno(errno);
    }
    if (::rename(copy.Path().c_str(), newPath.c_str()) != 0) {
        return FromErrno(errno);
    }
    copy.Keep();
    // The rename itself made lasting.
    const int folder = ::open(FolderOf(newPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return SaveAsWrite::Written;
}

SaveAsWrite WriteEditedCopy(const vm::ByteFile& source, const SavePlan& plan, int fd) {
    if (plan.Refused() || !source.IsOpen()) {
        return SaveAsWrite::Failed;
    }
    const std::int64_t size = source.Identity().size;
    for (const ByteRun& run : plan.runs) {
        if (run.offset < 0 || run.offset + static_cast<std::int64_t>(run.bytes.size()) > size) {
            return SaveAsWrite::Failed; // a plan never makes the file longer
        }
    }
    // Its blocks first, so that a full disk refuses before any copying.
    if (size > 0) {
        const int reserved = ::posix_fallocate(fd, 0, size);
        if (reserved == ENOSPC || reserved == EDQUOT) {
            return SaveAsWrite::NoRoom;
        }
    }
    if (!CopyInto(source, size, fd)) {
        return FromErrno(errno);
    }
    for (const ByteRun& run : plan.runs) {
        if (!PwriteAll(fd, run.offset, run.bytes.data(), run.bytes.size())) {
            return FromErrno(errno);
        }
    }
    return SaveAsWrite::Written;
}

const char* SaveAsMessage(SaveAsWrite outcome) {
    switch (outcome) {
    case SaveAsWrite::SameFile:
        return kSaveAsSameFile;
    case SaveAsWrite::IsDirectory:
        return kSaveAsIsDirectory;
    case SaveAsWrite::NoPermission:
        return kSaveAsNoPermission;
    case SaveAsWrite::NoRoom:
        return kSaveAsNoRoom;
    case SaveAsWrite::Replaced:
        return kSaveReplaced;
    case SaveAsWrite::Changed:
        return kSaveChanged;
    case SaveAsWrite::Failed:
        return kSaveAsFailed;
    case SaveAsWrite::Written:
        break;
    }
    return "";
}
