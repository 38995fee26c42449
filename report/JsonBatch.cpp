#include "report/JsonBatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pe/WholeFile.h"
#include "platform/ByteFile.h"
#include "platform/OpenFile.h"
#include "report/Json.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;

// Gathers lines and hands them to write in pieces of kPiece or more; bytes
// that come kPiece or more at a time go as they are, after what it holds.
// It allocates nothing after it is made.
class PieceWriter {
public:
    explicit PieceWriter(const ReportWriter& write) : write_(write) { buffer_.reserve(kHold); }
    bool Add(std::string_view bytes) {
        if (buffer_.size() + bytes.size() <= kHold) {
            buffer_.append(bytes);
            return buffer_.size() < kPiece || Flush();
        }
        if (!Flush()) {
            return false;
        }
        if (bytes.size() >= kPiece) {
            return write_(bytes);
        }
        buffer_.append(bytes);
        return true;
    }
    bool Flush() {
        const bool ok = buffer_.empty() || write_(buffer_);
        buffer_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kHold = 2 * kPiece;
    const ReportWriter& write_;
    std::string buffer_;
};

// Runs of lines made ahead of the one being written are held at most this
// many per thread, so that one slow file cannot make the others pile up.
constexpr std::size_t kAheadPerThread = 4;
// The most files of one run.
constexpr std::size_t kRunMost = 16;

// A run of files on its way from the thread that reads them to the one that
// writes. The reading thread lends the writer bytes and waits until they
// are written, when its bytes reach its budget or a line is too long to
// hold; the last bytes of the run it gives, with done, and goes on.
struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::string_view lent;
    bool lending = false;
    bool lentWritten = false;
    std::string rest;
    bool done = false;
    bool failed = false;
};

// Lends the bytes to the writer of the slot and waits until they are
// written; false when they were not (a refused write, or the batch stopped).
bool Lend(Slot& slot, std::string_view bytes, const std::atomic<bool>& stop) {
    std::unique_lock lock(slot.mutex);
    slot.lent = bytes;
    slot.lending = true;
    slot.lentWritten = false;
    slot.changed.notify_all();
    slot.changed.wait(lock, [&] { return !slot.lending || stop.load(); });
    const bool written = !slot.lending && slot.lentWritten;
    slot.lending = false;
    return written;
}

// The line of a file that was read, or the object of why it was not.
JsonLineMade ReportFile(const std::string& file, JsonReading& reading,
                        const JsonLineOptions& options, const ReportWriter& hand) {
    // One open for the headers, the imports and the pass over every byte: the fewest
    // system calls, and one file read whatever is renamed over the path.
    vm::ByteFile target;
    const vm::OpenResult opened = vm::OpenFile(target, file, vm::OpenMode::ReadOnly);
    if (!opened.ok) {
        reading.line = JsonFailure(file, "cannotOpen", kLoadCannotOpen, opened.Reason());
        return {true, false, false};
    }
    if (!reading.table) {
        reading.table = std::make_unique<TDLLTable>();
    }
    TDLLTable& table = *reading.table;
    const peview::FileView view = ViewKeptBy(table, target);
    TFileStruct info;
    ReadFileStruct(view, file, info);
    if (info.Status != kStatusLoaded) {
        reading.line = JsonFailure(file, "notPE", kLoadNotPE, {});
        return {true, false, false};
    }
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
    ReadImports(view, info, table, dllCount, funcCount);
    // Every byte of the file is read once more, in one pass, for all that
    // needs them: the checksum, the entropies, the hashes, the signatures'
    // digests.
    JsonCheckSum sum{options.checkSum == CheckSumLine::With, std::nullopt};
    const pewholefile::ByteStream stream =
        pewholefile::StreamOf(target, view.Size(), reading.piece);
    const peparts::Parts parts =
        peparts::ReadParts(peimage::Image(view, info), table, sum.given ? &stream : nullptr);
    if (parts.wholeFile && parts.wholeFile->complete) {
        sum.value = parts.wholeFile->computedCheckSum;
    }
    const JsonTarget line{file, info, table, dllCount, funcCount, sum, &parts};
    const JsonLineResult r = MakeJsonReportLine(line, options.limits, reading.line, hand);
    return {r.truncated, !r.whole, r.handFailed};
}

} // namespace

JsonLineMade ProduceJsonLine(const std::string& file, JsonReading& reading,
                             const JsonLineOptions& options, const ReportWriter& hand) {
    bool handed = false;
    const ReportWriter handOn = [&](std::string_view bytes) {
        handed = true;
        return hand(bytes);
    };
    std::string reason;
    try {
        return ReportFile(file, reading, options, handOn);
    } catch (const std::bad_alloc&) {
        if (handed) {
            throw; // never: a line allocates all it needs before it is handed on
        }
        reason = "out of memory";
    } catch (const std::exception& e) {
        if (handed) {
            throw;
        }
        reason = e.what();
    }
    // What the file made this thread hold is given back before its line is
    // made: a names buffer, a line, a piece grown large.
    std::string().swap(reading.line);
    std::vector<std::uint8_t>().swap(reading.piece);
    if (reading.table) {
        ClearDLLTable(*reading.table, true, 0);
    }
    reading.line = JsonFailure(file, "error", "The file could not be reported", reason);
    return {true, false, false};
}

JsonLine MakeJsonLine(const std::string& file, JsonReading& reading,
                      const JsonLineOptions& options) {
    std::string text;
    const JsonLineMade made = ProduceJsonLine(file, reading, options, [&](std::string_view bytes) {
        text.append(bytes);
        return true;
    });
    if (!made.handed) {
        text = reading.line;
    }
    return {std::move(text), made.failed};
}

JsonBatchResult WriteJsonLines(const std::vector<std::string>& files, unsigned jobs,
                               const ReportWriter& write, const JsonLineOptions& options) {
    JsonBatchResult result;
    PieceWriter out(write);
    const std::size_t count = files.size();
    jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(count, 1)));
    const std::size_t budget = std::max<std::size_t>(options.limits.budget, 1);

    const auto onThisThread = [&] {
        JsonReading reading;
        const ReportWriter hand = [&](std::string_view bytes) { return out.Add(bytes); };
        for (const std::string& file : files) {
            const JsonLineMade line = ProduceJsonLine(file, reading, options, hand);
            result.anyFailed = result.anyFailed || line.failed;
            if (line.handFailed || (!line.handed && !out.Add(reading.line))) {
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
        // counter, makes the run's lines and gives them to the run's slot;
        // this thread takes the slots in order and writes them. (One
        // hand-over a file cost more than reading a small one.) What a
        // thread holds is kept within its budget: the lines of its run it
        // lends to the writer once they reach it, as the lines too long to
        // hold, waiting until its run is the one being written; a thread
        // starts no run while the runs made and not yet written hold the
        // budgets of all the threads, or more runs than a few per thread.
        // The run being written never waits.
        const std::size_t run = std::clamp<std::size_t>(count / (jobs * 4), 1, kRunMost);
        const std::size_t runs = (count + run - 1) / run;
        const auto slots = std::make_unique<Slot[]>(runs);
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> written{0};
        std::atomic<std::size_t> held{0}; // bytes of runs made, not yet written
        std::atomic<bool> stop{false};
        const std::size_t ahead = kAheadPerThread * jobs;
        const std::size_t heldMost = budget * jobs;

        const auto work = [&] {
            JsonReading reading;
            for (;;) {
                const std::size_t index = next.fetch_add(1);
                if (index >= runs) {
                    return;
                }
                for (std::size_t done = written.load();
                     index != done && (index >= done + ahead || held.load() >= heldMost) &&
                     !stop.load();
                     done = written.load()) {
                    written.wait(done);
                }
                if (stop.load()) {
                    return;
                }
                Slot& slot = slots[index];
                std::string lines;
                bool failed = false;
                bool stopped = false;
                const auto lend = [&](std::string_view bytes) { return Lend(slot, bytes, stop); };
                // A line too long to hold goes after the lines before it.
                const ReportWriter hand = [&](std::string_view bytes) {
                    if (!lines.empty()) {
                        if (!lend(lines)) {
                            return false;
                        }
                        lines.clear();
                    }
                    return lend(bytes);
                };
                for (std::size_t f = index * run; f < std::min(count, (index + 1) * run); ++f) {
                    const JsonLineMade line = ProduceJsonLine(files[f], reading, options, hand);
                    failed = failed || line.failed;
                    if (line.handFailed) {
                        stopped = true;
                        break;
                    }
                    if (line.handed) {
                        continue;
                    }
                    try {
                        lines += reading.line;
                    } catch (const std::bad_alloc&) {
                        // No room to gather them: written one after the other.
                        stopped = !lend(lines) || !lend(reading.line);
                        lines.clear();
                    }
                    if (!stopped && lines.size() >= budget) {
                        stopped = !lend(lines);
                        lines.clear();
                    }
                    if (stopped) {
                        break;
                    }
                }
                {
                    const std::lock_guard lock(slot.mutex);
                    held.fetch_add(lines.size());
                    slot.rest = std::move(lines);
                    slot.failed = failed;
                    slot.done = true;
                }
                slot.changed.notify_all();
                if (stopped) {
                    return;
                }
            }
        };
        // Writes the slot's bytes as they come; false when a write failed,
        // its errno in result.writeError.
        const auto writeSlot = [&](Slot& slot) {
            std::unique_lock lock(slot.mutex);
            for (;;) {
                slot.changed.wait(lock, [&] { return slot.lending || slot.done; });
                if (slot.lending) {
                    // Its thread waits until they are written.
                    const bool ok = out.Add(slot.lent);
                    result.writeError = ok ? 0 : errno;
                    slot.lentWritten = ok;
                    slot.lending = false;
                    slot.changed.notify_all();
                    if (!ok) {
                        return false;
                    }
                    continue;
                }
                result.anyFailed = result.anyFailed || slot.failed;
                const bool ok = out.Add(slot.rest);
                result.writeError = ok ? 0 : errno;
                held.fetch_sub(slot.rest.size());
                std::string().swap(slot.rest);
                return ok;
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
            const bool ok = writeSlot(slots[index]);
            if (!ok) {
                result.writeFailed = true;
                stop.store(true);
                // Threads lending bytes to later runs wait no longer.
                for (std::size_t later = index + 1; later < runs; ++later) {
                    const std::lock_guard lock(slots[later].mutex);
                    slots[later].changed.notify_all();
                }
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
