#include "pe/SaveAs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NewFile.h"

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
        if (!vm::WriteAllAt(fd, at, std::string_view(buffer.data(), want))) {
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
    // Written beside the new name and renamed onto it once whole, as every
    // save is. The copy takes the loaded file's permissions as they are
    // (mkstemp makes 0600).
    vm::NewFile copy;
    if (!copy.Create(newPath, vm::ModeOfPath(sourcePath, 0600), vm::ModeBits::AsGiven)) {
        return FromErrno(errno);
    }
    if (const SaveAsWrite written = WriteEditedCopy(source, plan, copy.Fd());
        written != SaveAsWrite::Written) {
        return written;
    }
    if (!copy.Commit()) {
        return FromErrno(errno);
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
        if (!vm::WriteAllAt(fd, run.offset, run.bytes)) {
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
