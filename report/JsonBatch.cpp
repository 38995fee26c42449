#include "report/JsonBatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pe/CheckSum.h"
#include "pe/PeLayout.h"
#include "platform/ByteFile.h"
#include "report/Json.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;

// Gathers lines and hands them to write in pieces of kPiece or more.
class PieceWriter {
public:
    explicit PieceWriter(const ReportWriter& write) : write_(write) { buffer_.reserve(2 * kPiece); }
    bool Add(const std::string& line) {
        buffer_ += line;
        return buffer_.size() < kPiece || Flush();
    }
    bool Flush() {
        const bool ok = buffer_.empty() || write_(buffer_);
        buffer_.clear();
        return ok;
    }

private:
    const ReportWriter& write_;
    std::string buffer_;
};

// Runs of lines made ahead of the one being written are held at most this
// many per thread, so that one slow file cannot make the others pile up.
constexpr std::size_t kAheadPerThread = 4;
// The most files of one run.
constexpr std::size_t kRunMost = 16;

} // namespace

std::string OpenFailureReason(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat st {};
    const int statted = ::fstat(fd, &st);
    const int error = errno;
    ::close(fd);
    if (statted != 0) {
        return std::strerror(error);
    }
    if (S_ISDIR(st.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    return {}; // it opens now: it changed since the read
}

std::optional<std::uint32_t> ComputedCheckSum(const vm::ByteFile& file, const TFileStruct& info,
                                              std::vector<std::uint8_t>& piece) {
    const std::optional<pechecksum::FileSum> sum = pechecksum::SumFile(
        file, std::int64_t{info.PEHeaderOffset} + pelayout::pe::CheckSum, piece);
    if (!sum) {
        return std::nullopt;
    }
    return pechecksum::FoldCheckSum(sum->sum, static_cast<std::uint64_t>(sum->size));
}

JsonLine MakeJsonLine(const std::string& file, JsonReading& reading, CheckSumLine checkSum) {
    // One open for the headers, the imports and the checksum: the fewest
    // system calls, and one file read whatever is renamed over the path.
    vm::ByteFile target;
    if (!target.Open(file, vm::OpenMode::ReadOnly)) {
        return {JsonFailure(file, "cannotOpen", "Cannot open the specified file !!",
                            OpenFailureReason(file)),
                true};
    }
    TFileStruct info;
    ReadFileStruct(target, file, info);
    if (info.Status != kStatusLoaded) {
        return {JsonFailure(file, "notPE", "The specified file isn'nt a valid PE format !!", {}),
                true};
    }
    TDLLTable& table = *reading.table;
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
    ClearDLLTable(table, true, 0);
    ReadImports(target, info, table, dllCount, funcCount);
    JsonCheckSum sum{checkSum == CheckSumLine::With, std::nullopt};
    if (sum.given) {
        sum.value = ComputedCheckSum(target, info, reading.piece);
    }
    return {JsonReport(file, info, table, dllCount, funcCount, sum), false};
}

JsonBatchResult WriteJsonLines(const std::vector<std::string>& files, unsigned jobs,
                               const ReportWriter& write, CheckSumLine checkSum) {
    JsonBatchResult result;
    PieceWriter out(write);
    const std::size_t count = files.size();
    jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(count, 1)));

    const auto onThisThread = [&] {
        JsonReading reading;
        for (const std::string& file : files) {
            const JsonLine line = MakeJsonLine(file, reading, checkSum);
            result.anyFailed = result.anyFailed || line.failed;
            if (!out.Add(line.text)) {
                result.writeFailed = true;
                result.writeError = errno;
                break;
            }
        }
    };
    if (jobs == 1) {
        onThisThread();
    } else {
        // The files go in runs of a few: a thread takes the next run by a
        // counter, puts the run's lines in its slot and marks it ready; this
        // thread waits on that slot and writes the runs in order. A thread
        // that gets too far ahead of the writing waits on the count of runs
        // written. (One hand-over a file cost more than reading a small one.)
        const std::size_t run = std::clamp<std::size_t>(count / (jobs * 4), 1, kRunMost);
        const std::size_t runs = (count + run - 1) / run;
        struct Slot {
            std::string lines;
            bool failed = false;
            std::atomic<int> ready{0};
        };
        const auto slots = std::make_unique<Slot[]>(runs);
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> written{0};
        std::atomic<bool> stop{false};
        const std::size_t ahead = kAheadPerThread * jobs;

        const auto work = [&] {
            std::unique_ptr<JsonReading> reading; // made at the first run taken
            for (;;) {
                const std::size_t index = next.fetch_add(1);
                if (index >= runs) {
                    return;
                }
                if (!reading) {
                    reading = std::make_unique<JsonReading>();
                }
                for (std::size_t done = written.load(); index >= done + ahead && !stop.load();
                     done = written.load()) {
                    written.wait(done);
                }
                if (stop.load()) {
                    return;
                }
                Slot& slot = slots[index];
                for (std::size_t f = index * run; f < std::min(count, (index + 1) * run); ++f) {
                    const JsonLine line = MakeJsonLine(files[f], *reading, checkSum);
                    slot.lines += line.text;
                    slot.failed = slot.failed || line.failed;
                }
                slot.ready.store(1, std::memory_order_release);
                slot.ready.notify_one();
            }
        };
        std::vector<std::thread> threads;
        const std::size_t starting = std::min<std::size_t>(jobs, runs);
        threads.reserve(starting);
        for (std::size_t t = 0; t < starting; ++t) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break; // the threads there are do the work
            }
        }
        for (std::size_t index = 0; index < runs && !threads.empty(); ++index) {
            Slot& slot = slots[index];
            slot.ready.wait(0, std::memory_order_acquire);
            result.anyFailed = result.anyFailed || slot.failed;
            const bool ok = out.Add(slot.lines);
            std::string().swap(slot.lines);
            if (!ok) {
                result.writeFailed = true;
                result.writeError = errno;
                stop.store(true);
            }
            written.store(index + 1);
            written.notify_all();
            if (!ok) {
                break;
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        if (threads.empty()) {
            onThisThread();
        }
    }
    if (!result.writeFailed && !out.Flush()) {
        result.writeFailed = true;
        result.writeError = errno;
    }
    return result;
}
