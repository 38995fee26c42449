// vellmark-report [OPTION]... FILE [OUT]
// vellmark-report --json [--no-checksum] [-j N] [--max-line-bytes=N] FILE...
//
// Writes the text report of a PE32 file without any window, for scripts and
// batch use: to OUT, exactly that name, or to standard output. The file is
// loaded the way the main window loads a target, and the report holds the
// same bytes the export command writes. With --json, one line of JSON for
// each FILE instead (report/Json.h), read on a few threads and written in
// the order given, in memory bounded in bytes whatever the files hold.
//
// A regular OUT is written as the export command writes its file: into a
// new file beside it that takes its name only once whole, so a failed write
// leaves OUT as it was. An OUT that is no regular file (a pipe, a terminal,
// /dev/stdout) is written directly. OUT naming FILE itself is refused.
//
// On a terminal (standard output, or an OUT that opens one) the report is
// text the terminal can show: in the locale's character set, with the
// control characters of the names taken from the file escaped as \xHH
// (report/TerminalText.h), so that a file cannot move the cursor, retitle
// the window or clear the screen of whoever looks at its report. To a file
// or a pipe the report is the exact bytes.
//
// Exit status: 0 when the report was written; 1 when FILE cannot be opened
// or is not a PE file (nothing is written then), OUT is FILE, the report
// cannot be written, a file of --json could not be reported, or a closed
// standard descriptor cannot be put on /dev/null; 2 for a wrong command line.
#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/Memory.h"
#include "platform/StandardStreams.h"
#include "report/JsonBatch.h"
#include "report/Report.h"
#include "report/ReportFile.h"
#include "report/TerminalText.h"

#ifndef VELLMARK_VERSION
#define VELLMARK_VERSION "unknown"
#endif

namespace {

// The import table is some 700 KB of entries: kept off the stack, in zeroed
// static storage that costs nothing until a load writes to it. It fills a
// 2 MiB-aligned extent of its own, so that for a large file one huge page
// can back it: a full table written 4 KiB page by page costs some 180 page
// faults, each a few microseconds, a fifth of the run.
struct alignas(vm::kHugePageBytes) TableStorage {
    TDLLTable table;
};
TFileStruct g_info;
constinit TableStorage g_storage;
TDLLTable& g_table = g_storage.table;

// An import section smaller than this cannot hold enough imports for a huge
// page (2 MiB cleared at its first write, some 0.2 ms here) to cost less
// than the small pages a load of them writes (about 2.4 µs each).
constexpr std::uint32_t kHugePagesImportSection = 256 * 1024;

// The raw size of the section that holds the import directory, 0 for none:
// a load writes table entries and names in proportion to it at most.
std::uint32_t ImportSectionBytes(const TFileStruct& info) {
    const auto rva = static_cast<std::uint32_t>(info.ImportTableRVA);
    for (int i = SectionsHeld(info) - 1; i >= 0; --i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        const auto start = static_cast<std::uint32_t>(s.VirtualAddress);
        const auto raw = static_cast<std::uint32_t>(s.SizeOfRawData);
        if (rva - start < std::max(static_cast<std::uint32_t>(s.VirtualSize), raw)) {
            return raw;
        }
    }
    return 0;
}

using vm::WriteAll;

constexpr char kUsage[] =
    "usage: vellmark-report [OPTION]... FILE [OUT]\n"
    "       vellmark-report --json [--no-checksum] [-j N] [--max-line-bytes=N] FILE...\n"
    "Writes the text report of the PE file FILE (GBK text, as the window's export\n"
    "command writes it) to OUT or to standard output; with --json, one line of\n"
    "JSON for each FILE, in the order given.\n"
    "\n"
    "  --json         JSON Lines (UTF-8) instead of the text report\n"
    "  --no-checksum  with --json, leave out computedCheckSum (which reads every\n"
    "                 byte of every file)\n"
    "  -j, --jobs=N   with --json, read the files on N threads (default: the cores)\n"
    "  --max-line-bytes=N\n"
    "                 with --json, cut a line that would be longer than N bytes\n"
    "                 to one of status \"truncated\" (N at least 1048576;\n"
    "                 default 67108864)\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

static_assert(kMinMaxLineBytes == 1048576 && kDefaultMaxLineBytes == 67108864,
              "the usage gives the least and the default line limit");

int Usage(const std::string& problem) {
    std::fprintf(stderr, "vellmark-report: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// "vellmark-report: NAME: WHAT (REASON)", NAME escaped for a terminal; no
// reason for error 0.
int Fail(const std::string& name, const char* what, int error) {
    const std::string shown = MessageName(name);
    if (error != 0) {
        std::fprintf(stderr, "vellmark-report: %s: %s (%s)\n", shown.c_str(), what,
                     std::strerror(error));
    } else {
        std::fprintf(stderr, "vellmark-report: %s: %s\n", shown.c_str(), what);
    }
    return 1;
}

// The threads --json reads on by default: the cores this process may run on.
unsigned Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

bool SameFile(const char* a, const char* b) {
    struct stat sa {
    }, sb{};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The report into fd; on a terminal as text it can show.
bool WriteReport(int fd, TFileStruct& info, TDLLTable& table, std::int32_t dllCount) {
    errno = 0;
    if (::isatty(fd) != 1) {
        return StreamReport(info, table, dllCount,
                            [fd](std::string_view bytes) { return WriteAll(fd, bytes); });
    }
    return StreamTerminalReport(info, table, dllCount,
                                [fd](std::string_view bytes) { return WriteAll(fd, bytes); });
}

// The heaps of the reading threads grow in steps this large: a step of the
// default size per file or two made the threads wait on each other's steps
// more than they read.
constexpr std::size_t kJsonHeapStep = std::size_t{16} << 20;

int JsonMain(const std::vector<std::string>& files, unsigned jobs, const JsonLineOptions& options) {
    if (jobs > 1) {
        vm::GrowHeapsInSteps(kJsonHeapStep);
    }
    const JsonBatchResult result = WriteJsonLines(
        files, jobs, [](std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); },
        options);
    if (result.writeFailed) {
        return Fail("standard output", "cannot write", result.writeError);
    }
    return result.anyFailed ? 1 : 0;
}
} // namespace

int main(int argc, char** argv) {
    // With a standard descriptor closed, FILE or OUT would be opened under
    // its number, and a message meant for standard error would be written
    // into it.
    if (!vm::OpenClosedStandardStreams()) {
        return 1;
    }
    // The terminal's character set; messages stay in English.
    std::setlocale(LC_CTYPE, "");

    enum { kJson = 256, kNoCheckSum, kMaxLineBytes };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"json", no_argument, nullptr, kJson},
        {"no-checksum", no_argument, nullptr, kNoCheckSum},
        {"jobs", required_argument, nullptr, 'j'},
        {"max-line-bytes", required_argument, nullptr, kMaxLineBytes},
        {nullptr, 0, nullptr, 0},
    };
    bool json = false;
    JsonLineOptions jsonOptions;
    unsigned jobs = 0;
    opterr = 0; // the messages are ours, with the usage
    for (;;) {
        const int previous = optind;
        const int c = ::getopt_long(argc, argv, ":hVj:", kOptions, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'h':
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        case 'V':
            std::fputs("vellmark-report (Vellmark) " VELLMARK_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        case kJson:
            json = true;
            break;
        case kNoCheckSum:
            jsonOptions.checkSum = CheckSumLine::Without;
            break;
        case kMaxLineBytes: {
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || optarg[0] == '-' ||
                n < kMinMaxLineBytes || static_cast<std::size_t>(n) != n) {
                return Usage("--max-line-bytes takes a number of bytes from " +
                             std::to_string(kMinMaxLineBytes) + " up, not '" + MessageName(optarg) +
                             "'");
            }
            jsonOptions.limits.maxLineBytes = static_cast<std::size_t>(n);
            break;
        }
        case 'j': {
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || n < 1 || n > 1024 ||
                optarg[0] == '-') {
                return Usage("-j takes a number of threads from 1 to 1024, not '" +
                             MessageName(optarg) + "'");
            }
            jobs = static_cast<unsigned>(n);
            break;
        }
        case ':':
            return Usage("option '" + MessageName(argv[std::min(optind, argc) - 1]) +
                         "' needs an argument");
        default:
            // An unknown short option is optopt; a long one is the
            // argument getopt_long stopped at.
            return Usage("unknown option '" +
                         (optopt != 0 ? "-" + std::string(1, static_cast<char>(optopt))
                                      : MessageName(argv[std::max(previous, optind - 1)])) +
                         "'");
        }
    }
    const std::vector<std::string> operands(argv + optind, argv + argc);
    if (json) {
        if (operands.empty()) {
            return Usage("--json needs at least one FILE");
        }
        return JsonMain(operands, jobs == 0 ? Cores() : jobs, jsonOptions);
    }
    if (operands.empty() || operands.size() > 2) {
        return Usage(operands.empty() ? "no FILE given" : "too many arguments");
    }
    const std::string& file = operands[0];
    if (operands.size() == 2 && SameFile(file.c_str(), operands[1].c_str())) {
        return Fail(operands[1], "is FILE itself: the report would replace it; nothing written", 0);
    }

    // One open for the headers and the imports: the fewest system calls,
    // and one file read whatever is renamed over the name meanwhile.
    vm::ByteFile target;
    if (target.Open(file, vm::OpenMode::ReadOnly)) {
        ReadFileStruct(target, file, g_info);
    } else {
        g_info.Status = kStatusCannotOpen;
    }
    if (g_info.Status == kStatusCannotOpen) {
        const std::string reason = OpenFailureReason(file);
        const std::string shown = MessageName(file);
        std::fprintf(stderr, "vellmark-report: %s: Cannot open the specified file !!%s%s%s\n",
                     shown.c_str(), reason.empty() ? "" : " (", reason.c_str(),
                     reason.empty() ? "" : ")");
        return 1;
    }
    if (g_info.Status != kStatusLoaded) {
        return Fail(file, "The specified file isn'nt a valid PE format !!", 0);
    }
    if (ImportSectionBytes(g_info) >= kHugePagesImportSection) {
        vm::AdviseHugePages(&g_storage, sizeof g_storage);
        g_table.PreferHugeNamePages();
    }
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
    ClearDLLTable(g_table, true, 0);
    ReadImports(target, g_info, g_table, dllCount, funcCount);
    target.Close();

    if (operands.size() == 1) {
        if (!WriteReport(STDOUT_FILENO, g_info, g_table, dllCount)) {
            return Fail("standard output", "cannot write", errno);
        }
        return 0;
    }
    const std::string& outName = operands[1];
    struct stat st {};
    if (::stat(outName.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        // New, or a regular file: written whole under the name, or not at all.
        const ReportFileResult r = WriteReportFile(outName, g_info, g_table, dllCount);
        if (!r.ok) {
            return Fail(outName,
                        r.failed == ReportFileResult::Step::Create ? "cannot create the report"
                                                                   : "cannot write the report",
                        r.error);
        }
        return 0;
    }
    int out;
    do {
        out = ::open(outName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (out < 0 && errno == EINTR);
    if (out < 0) {
        return Fail(outName, "cannot open", errno);
    }
    const bool written = WriteReport(out, g_info, g_table, dllCount);
    const int writeError = errno;
    if (::close(out) != 0 || !written) {
        return Fail(outName, "cannot write the report", written ? errno : writeError);
    }
    return 0;
}
