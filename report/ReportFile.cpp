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

} // namespace

ReportFileResult WriteReportFile(const std::string& path, const TFileStruct& info,
                                 const TDLLTable& table, std::int32_t dllCount) {
    const std::string destination = Destination(path);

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

    struct stat existing {};
    if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd, existing.st_mode & 07777);
    }

    errno = 0;
    const bool written = StreamReport(
        info, table, dllCount, [fd](std::string_view bytes) { return vm::WriteAll(fd, bytes); });
    if (!written) {
        return abandon(ReportFileResult::Step::Write, errno);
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
