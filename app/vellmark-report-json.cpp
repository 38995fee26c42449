// vellmark-report-json [OPTION]... --json FILE...
//
// The JSON lines of vellmark-report --json (report/Json.h): one line for
// each FILE, read on a few threads and written in the order given, to -o
// OUT or to standard output. vellmark-report starts it with its own
// command line, which is read here the same way; a user runs
// vellmark-report. Exit status as vellmark-report's.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "app/ReportTool.h"
#include "platform/Memory.h"
#include "platform/OpenFile.h"
#include "report/JsonBatch.h"

namespace {

using namespace reporttool;

// The threads --json reads on by default: the cores this process may run on.
unsigned Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// The first of files that is the file output, asked on up to `jobs`
// threads: a stat of every file on one thread, all of it ahead of the
// first read, would hold the reading threads back.
std::optional<std::size_t> FirstFileThatIs(const struct stat& output,
                                           const std::vector<std::string>& files, unsigned jobs) {
    // Fewer files than this a thread cost more to start a thread for.
    constexpr std::size_t kFilesAThread = 256;
    const std::size_t ranges = std::clamp<std::size_t>(files.size() / kFilesAThread, 1, jobs);
    std::vector<std::size_t> first(ranges, files.size());
    const auto scan = [&](std::size_t range) {
        const std::size_t end = files.size() * (range + 1) / ranges;
        for (std::size_t i = files.size() * range / ranges; i < end; ++i) {
            const std::optional<vm::FileIdentity> identity = vm::IdentityOfPath(files[i]);
            if (identity && SameFile(output, identity->device, identity->inode)) {
                first[range] = i;
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    std::size_t started = 1;
    for (; started < ranges; ++started) {
        try {
            threads.emplace_back(scan, started);
        } catch (const std::system_error&) {
            break; // the ranges no thread took are scanned here
        }
    }
    for (std::size_t range = started; range < ranges; ++range) {
        scan(range);
    }
    scan(0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::size_t found = *std::min_element(first.begin(), first.end());
    return found < files.size() ? std::optional<std::size_t>(found) : std::nullopt;
}

// The heaps of the reading threads grow in steps this large: a step of the
// default size per file or two made the threads wait on each other's steps
// more than they read. With one thread too: the export tables and lines of
// large DLLs, made and freed file after file, otherwise give their pages
// back to the kernel and fault them in again for the next file.
constexpr std::size_t kJsonHeapStep = std::size_t{16} << 20;

int JsonMain(const std::vector<std::string>& files, unsigned jobs, const JsonLineOptions& options,
             const std::optional<std::string>& out) {
    // Every FILE asked before a line is written: one that is the output
    // stops the run.
    if (const std::optional<struct stat> output = OutputFile(out)) {
        if (const std::optional<std::size_t> first = FirstFileThatIs(*output, files, jobs)) {
            return RefuseOutputIsFile(files[*first], out);
        }
    }
    vm::GrowHeapsInSteps(kJsonHeapStep);
    JsonBatchResult result;
    const int status = WriteOutput(out, [&](const ReportWriter& write, bool) {
        result = WriteJsonLines(files, jobs, write, options);
        return !result.writeFailed;
    });
    return status != 0 ? status : result.anyFailed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    Request request;
    if (const std::optional<int> status = StartRun(argc, argv, request)) {
        return *status;
    }
    if (!request.json) {
        return Usage("the JSON lines' program takes --json");
    }
    return JsonMain(request.operands, request.jobs == 0 ? Cores() : request.jobs,
                    request.jsonOptions, request.output);
}
