#include "report/ReportFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ByteFile.h"
#include "report/Report.h"

namespace {

ReportFileResult Failure(ReportFileResult::Step step, int error) {
    return {false, step, error};
}

// The file a name stands for: a symbolic link resolved to what it points
// to, so the link stays; anything else (a dangling link too) as it is.
std::string Destination(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
}

// A name for the new file in the destination's directory, hidden and not
// yet taken; the open with O_EXCL is what makes sure of that.
std::string TemporaryName(const std::string& destination, unsigned attempt) {
    const std::size_t slash = destination.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string base =
        slash == std::string::npos ? destination : destination.substr(slash + 1);
    return dir + "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
           ".part";
}

// A writer of fd that keeps the errno of the write it refused, whichever
// thread wrote: errno itself belongs to that thread.
ReportWriter KeepingError(int fd, int& error) {
    return [fd, &error](std::string_view bytes) {
        if (vm::WriteAll(fd, bytes)) {
            return true;
        }
        error = errno != 0 ? errno : EIO;
        return false;
    };
}

// The file written where it is: opened for writing, truncated only now that
// the bytes are ready to go, and flushed, so that the exit status tells
// whether they reached the disk.
ReportFileResult WriteInPlace(const std::string& destination, const FileContents& contents) {
    int fd;
    do {
        fd = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Failure(ReportFileResult::Step::Open, errno);
    }
    int error = 0;
    bool written = contents(KeepingError(fd, error));
    if (written && ::fsync(fd) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::close(fd);
        return Failure(ReportFileResult::Step::Write, error);
    }
    if (::close(fd) != 0) {
        return Failure(ReportFileResult::Step::Write, errno);
    }
    return {};
}

} // namespace

ReportFileResult WriteOutputFile(const std::string& path, const FileContents& contents) {
    const std::string destination = Destination(path);

    struct stat existing {};
    const bool regular = ::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (regular) {
        // The tool is never set-user-ID: the real IDs access() asks about are
        // the ones an open would be checked with (ACLs and a read-only mount
        // included).
        if (::access(destination.c_str(), W_OK) != 0) {
            return Failure(ReportFileResult::Step::Open, errno);
        }
        if (existing.st_nlink > 1) {
            return WriteInPlace(destination, contents);
        }
    }

    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = TemporaryName(destination, attempt);
        // The mode gives a new file the permissions any created file gets
        // (the umask applies).
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return Failure(ReportFileResult::Step::Create, errno);
    }

    const auto abandon = [&](ReportFileResult::Step step, int error) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        return Failure(step, error);
    };

    if (regular) {
        ::fchmod(fd, existing.st_mode & 07777);
    }

    int error = 0;
    if (!contents(KeepingError(fd, error))) {
        return abandon(ReportFileResult::Step::Write, error);
    }
    // On disk before it takes the name, so that not even a crash leaves a
    // report cut short under it.
    if (::fsync(fd) != 0) {
        return abandon(ReportFileResult::Step::Write, errno);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return abandon(ReportFileResult::Step::Write, errno);
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        return abandon(ReportFileResult::Step::Create, errno);
    }
    return {};
}

ReportFileResult WriteReportFile(const std::string& path, const TFileStruct& info,
                                 const TDLLTable& table, std::int32_t dllCount) {
    return WriteOutputFile(path, [&](const ReportWriter& write) {
        return StreamReport(info, table, dllCount, write);
    });
}
