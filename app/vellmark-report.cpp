// vellmark-report [OPTION]... FILE [OUT]
// vellmark-report --json [--no-full-read] [-j N] [--max-line-bytes=N] [-o OUT] FILE...
//
// Writes the text report of a PE32 file without any window, for scripts and
// batch use: to OUT (the operand or -o), exactly that name, or to standard
// output. The file is loaded the way the main window loads a target, and
// the report holds the same bytes the export command writes, or with
// --encoding=utf-8 the same text in UTF-8 with LF line ends. With --json,
// one line of JSON for each FILE instead (report/Json.h), read on a few
// threads and written in the order given.
//
// A regular OUT is written as the export command writes its file
// (WriteOutputFile): into a new file beside it that takes its name only
// once whole, so a failed write leaves OUT as it was; one the user may not
// write is refused, one with more than one hard link written in place. An
// OUT that is no regular file (a pipe, a terminal, /dev/stdout) is written
// directly. An output that is a FILE itself, OUT or standard output (as in
// "vellmark-report b.exe >> b.exe"), is refused before a byte is written.
//
// On a terminal (standard output, or an OUT that opens one) the report is
// text the terminal can show: in the locale's character set, with the
// control characters of the names taken from the file escaped as \xHH
// (report/TerminalText.h), so that a file cannot move the cursor, retitle
// the window or clear the screen of whoever looks at its report. To a file
// or a pipe the report is the exact bytes.
//
// Exit status: 0 when the report was written; 1 when FILE cannot be opened
// or is not a PE file (nothing is written then), the output is a FILE, the
// report cannot be written, a file of --json could not be reported, or a
// closed standard descriptor cannot be put on /dev/null; 2 for a wrong
// command line.
#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pe/SectionWalk.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/Memory.h"
#include "platform/OpenFile.h"
#include "platform/StandardStreams.h"
#include "report/JsonBatch.h"
#include "report/Report.h"
#include "report/ReportFile.h"
#include "report/TerminalText.h"
#include "report/Utf8Text.h"

#ifndef VELLMARK_VERSION
#define VELLMARK_VERSION "unknown"
#endif

namespace {

// The import table: its entries, functions and names are allocated by the
// load, in huge pages for a large file (PreferHugeNamePages): the page
// faults of a large table written 4 KiB page by page are a good part of
// the run (docs/benchmarks.md).
TFileStruct g_info;
constinit TDLLTable g_table;

// An import section smaller than this cannot hold enough imports for a huge
// page (2 MiB cleared at its first write) to cost less than the small pages
// a load of them writes.
constexpr std::int64_t kHugePagesImportSection = 256 * 1024;

// The bytes of the section that holds the import directory, as the import
// reader takes them, 0 for none: a load writes table entries and names in
// proportion to them at most.
std::int64_t ImportSectionBytes(const TFileStruct& info) {
    const std::optional<SectionWalk::Span> range =
        SectionWalk::Rvas(info).RangeOf(info.ImportTableRVA);
    return range ? std::int64_t{range->last} - range->first + 1 : 0;
}

using vm::WriteAll;

constexpr char kUsage[] =
    "usage: vellmark-report [OPTION]... FILE [OUT]\n"
    "       vellmark-report --json [--no-full-read] [-j N] [--max-line-bytes=N] [-o OUT]\n"
    "                       FILE...\n"
    "Writes the text report of the PE file FILE (GBK text, as the window's export\n"
    "command writes it) to OUT or to standard output; with --json, one line of\n"
    "JSON for each FILE, in the order given.\n"
    "\n"
    "  -o, --output=OUT  write to OUT, not to standard output (as the operand OUT\n"
    "                    is written: replaced only once the new bytes are whole)\n"
    "  --encoding=ENC    the text report in gbk (the default: GBK text with CR LF,\n"
    "                    the window's export file) or in utf-8 (UTF-8 text with\n"
    "                    LF, for less and grep); a terminal always gets the\n"
    "                    characters of its locale\n"
    "  --json            JSON Lines (UTF-8) instead of the text report\n"
    "  --no-full-read    with --json, read no file whole: leave out what needs every\n"
    "                    byte (computedCheckSum, entropy, hashes, the signatures'\n"
    "                    authentihash and digestMatches); also --no-checksum\n"
    "  -j, --jobs=N      with --json, read the files on N threads (default: the\n"
    "                    cores)\n"
    "  --max-line-bytes=N  with --json, cut a line that would be longer than N\n"
    "                    bytes to one of status \"truncated\" (N at least 1048576;\n"
    "                    default 67108864)\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Runs side by side (xargs -P, parallel): give each run its own output file\n"
    "(-o), or use GNU parallel --keep-order. Through one pipe (xargs -P ... | cat)\n"
    "the runs' JSON lines interleave: a pipe keeps a write whole only up to 4 KiB.\n";

static_assert(kMinMaxLineBytes == 1048576 && kDefaultMaxLineBytes == 67108864,
              "the usage gives the least and the default line limit");

// The text report's encoding away from a terminal.
enum class Encoding {
    Gbk,  // the bytes the window's export command writes
    Utf8, // the same text in UTF-8, LF line ends
};

int Usage(const std::string& problem) {
    std::fprintf(stderr, "vellmark-report: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// getopt_long's own message for the option the parse stopped at ("option
// '--json' doesn't allow an argument"), then the usage. The command line is
// parsed again, with the messages on, as "vellmark-report" and with every
// argument escaped as names in messages are: escaping keeps each dash, '='
// and letter, so the parse stops at the same option, and the message
// carries no control character.
int OptionError(int argc, char** argv, const char* shortOptions, const option* longOptions) {
    std::vector<std::string> shown = {"vellmark-report"};
    for (int i = 1; i < argc; ++i) {
        shown.push_back(MessageName(argv[i]));
    }
    std::vector<char*> args;
    for (std::string& arg : shown) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    optind = 0; // a parse from the start
    opterr = 1;
    int c;
    do {
        c = ::getopt_long(argc, args.data(), shortOptions, longOptions, nullptr);
    } while (c != '?' && c != -1);
    if (c == -1) {
        std::fputs("vellmark-report: wrong option\n", stderr);
    }
    std::fputs(kUsage, stderr);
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

// The file the output goes to when it is an existing regular file, the
// only kind a FILE can be: OUT's, or standard output's.
std::optional<struct stat> OutputFile(const std::optional<std::string>& out) {
    struct stat st {};
    const int asked = out ? ::stat(out->c_str(), &st) : ::fstat(STDOUT_FILENO, &st);
    if (asked != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return st;
}

bool SameFile(const struct stat& a, std::uint64_t device, std::uint64_t inode) {
    return a.st_dev == device && a.st_ino == inode;
}

// The output is the file FILE: the report would be written into what it
// reports, or replace it.
int RefuseOutputIsFile(const std::string& file, const std::optional<std::string>& out) {
    if (out) {
        return Fail(*out, "is FILE itself: the report would replace it; nothing written", 0);
    }
    return Fail(file, "is standard output: the report would be written into it; nothing written",
                0);
}

// Puts bytes into the output; terminal when the output is one.
using OutputContents = std::function<bool(const ReportWriter& write, bool terminal)>;

// A writer of fd that keeps the errno of a write it refused.
ReportWriter Writer(int fd, int& error) {
    return [fd, &error](std::string_view bytes) {
        if (WriteAll(fd, bytes)) {
            return true;
        }
        error = errno;
        return false;
    };
}

const char* FailedStep(ReportFileResult::Step step) {
    switch (step) {
    case ReportFileResult::Step::Open:
        return "cannot open for writing";
    case ReportFileResult::Step::Create:
        return "cannot create the report";
    default:
        return "cannot write the report";
    }
}

// Writes the contents to OUT, or to standard output without one; 0 when
// they were written, else 1 with the message told.
int WriteOutput(const std::optional<std::string>& out, const OutputContents& contents) {
    int error = 0;
    if (!out) {
        if (!contents(Writer(STDOUT_FILENO, error), ::isatty(STDOUT_FILENO) == 1)) {
            return Fail("standard output", "cannot write", error);
        }
        return 0;
    }
    struct stat st {};
    if (::stat(out->c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        // New, or a regular file: written whole under the name, or not at all.
        const ReportFileResult r = WriteOutputFile(
            *out, [&](const ReportWriter& write) { return contents(write, false); });
        return r.ok ? 0 : Fail(*out, FailedStep(r.failed), r.error);
    }
    int fd;
    do {
        fd = ::open(out->c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Fail(*out, "cannot open for writing", errno);
    }
    const bool written = contents(Writer(fd, error), ::isatty(fd) == 1);
    if (::close(fd) != 0 || !written) {
        return Fail(*out, "cannot write the report", written ? errno : error);
    }
    return 0;
}

// The report through write: on a terminal as text it can show, else in
// the encoding asked for.
bool WriteReport(const ReportWriter& write, bool terminal, Encoding encoding, TFileStruct& info,
                 TDLLTable& table, std::int32_t dllCount) {
    if (terminal) {
        return StreamTerminalReport(info, table, dllCount, write);
    }
    if (encoding == Encoding::Utf8) {
        Utf8Text text;
        return StreamReport(info, table, dllCount,
                            [&](std::string_view bytes) { return write(text.Convert(bytes)); }) &&
               write(text.Finish());
    }
    return StreamReport(info, table, dllCount, write);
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

// What the command line asks for.
struct Request {
    bool json = false;
    JsonLineOptions jsonOptions;
    unsigned jobs = 0; // 0: the cores
    std::optional<std::string> output;
    std::optional<Encoding> encoding;
    std::vector<std::string> operands;
};

// A number of optarg from least to most, or nothing when optarg is not one.
std::optional<unsigned long long> CountArgument(const char* text, unsigned long long least,
                                                unsigned long long most) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || n < least || n > most) {
        return std::nullopt;
    }
    return n;
}

int PrintAndExit(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

enum { kJson = 256, kNoCheckSum, kEncoding, kMaxLineBytes };
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"json", no_argument, nullptr, kJson},
    {"no-checksum", no_argument, nullptr, kNoCheckSum}, // the older name of --no-full-read
    {"no-full-read", no_argument, nullptr, kNoCheckSum},
    {"jobs", required_argument, nullptr, 'j'},
    {"output", required_argument, nullptr, 'o'},
    {"encoding", required_argument, nullptr, kEncoding},
    {"max-line-bytes", required_argument, nullptr, kMaxLineBytes},
    {nullptr, 0, nullptr, 0},
};
constexpr char kShortOptions[] = "hVj:o:";

// One option c (with optarg) into request; an exit status when the run
// ends with it (help, version, a wrong value).
std::optional<int> TakeOption(int c, Request& request) {
    switch (c) {
    case 'h':
        return PrintAndExit(kUsage);
    case 'V':
        return PrintAndExit("vellmark-report (Vellmark) " VELLMARK_VERSION "\n");
    case kJson:
        request.json = true;
        return std::nullopt;
    case kNoCheckSum:
        request.jsonOptions.checkSum = CheckSumLine::Without;
        return std::nullopt;
    case kMaxLineBytes: {
        const auto n = CountArgument(optarg, kMinMaxLineBytes, SIZE_MAX);
        if (!n) {
            return Usage("--max-line-bytes takes a number of bytes from " +
                         std::to_string(kMinMaxLineBytes) + " up, not '" + MessageName(optarg) +
                         "'");
        }
        request.jsonOptions.limits.maxLineBytes = static_cast<std::size_t>(*n);
        return std::nullopt;
    }
    case 'j': {
        const auto n = CountArgument(optarg, 1, 1024);
        if (!n) {
            return Usage("-j takes a number of threads from 1 to 1024, not '" +
                         MessageName(optarg) + "'");
        }
        request.jobs = static_cast<unsigned>(*n);
        return std::nullopt;
    }
    case 'o':
        if (request.output) {
            return Usage("more than one output file (-o) given");
        }
        request.output = optarg;
        return std::nullopt;
    case kEncoding:
        if (::strcasecmp(optarg, "utf-8") == 0 || ::strcasecmp(optarg, "utf8") == 0) {
            request.encoding = Encoding::Utf8;
        } else if (::strcasecmp(optarg, "gbk") == 0) {
            request.encoding = Encoding::Gbk;
        } else {
            return Usage("--encoding takes utf-8 or gbk, not '" + MessageName(optarg) + "'");
        }
        return std::nullopt;
    default:
        return std::nullopt; // not reached: the caller tells unknown options
    }
}

// The options and operands of argv into request; an exit status when the
// run ends there.
std::optional<int> ReadCommandLine(int argc, char** argv, Request& request) {
    opterr = 0; // told by OptionError, with the usage
    for (;;) {
        const int c = ::getopt_long(argc, argv, kShortOptions, kOptions, nullptr);
        if (c == -1) {
            break;
        }
        if (c == '?' || c == ':') {
            return OptionError(argc, argv, kShortOptions, kOptions);
        }
        if (const std::optional<int> status = TakeOption(c, request)) {
            return status;
        }
    }
    request.operands.assign(argv + optind, argv + argc);
    return std::nullopt;
}

// The text report of file into output (standard output when empty).
int TextMain(const std::string& file, const std::optional<std::string>& output, Encoding encoding) {
    // One open for the headers and the imports: the fewest system calls,
    // and one file read whatever is renamed over the name meanwhile.
    vm::ByteFile target;
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
    const vm::OpenResult opened = vm::OpenFile(target, file, vm::OpenMode::ReadOnly);
    if (opened.ok) {
        // The file opened is asked, before a byte is read or written:
        // "FILE >> FILE", or OUT under any name of FILE, would put the
        // report into what it reports.
        if (const std::optional<struct stat> out = OutputFile(output);
            out && SameFile(*out, target.Identity().device, target.Identity().inode)) {
            return RefuseOutputIsFile(file, output);
        }
        // The headers and the imports through one view, whose bytes the
        // table keeps.
        const peview::FileView view = ViewKeptBy(g_table, target);
        ReadFileStruct(view, file, g_info);
        if (g_info.Status == kStatusLoaded) {
            if (ImportSectionBytes(g_info) >= kHugePagesImportSection) {
                g_table.PreferHugeNamePages();
            }
            ReadImports(view, g_info, g_table, dllCount, funcCount);
        }
    } else {
        g_info.Status = kStatusCannotOpen;
    }
    if (g_info.Status == kStatusCannotOpen) {
        const std::string reason = opened.Reason();
        const std::string shown = MessageName(file);
        std::fprintf(stderr, "vellmark-report: %s: %s%s%s%s\n", shown.c_str(), kLoadCannotOpen,
                     reason.empty() ? "" : " (", reason.c_str(), reason.empty() ? "" : ")");
        return 1;
    }
    if (g_info.Status != kStatusLoaded) {
        return Fail(file, kLoadNotPE, 0);
    }
    target.Close();
    return WriteOutput(output, [&](const ReportWriter& write, bool terminal) {
        return WriteReport(write, terminal, encoding, g_info, g_table, dllCount);
    });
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

    Request request;
    if (const std::optional<int> status = ReadCommandLine(argc, argv, request)) {
        return *status;
    }
    const std::vector<std::string>& operands = request.operands;
    if (request.json) {
        if (operands.empty()) {
            return Usage("--json needs at least one FILE");
        }
        if (request.encoding) {
            return Usage("--encoding is for the text report; --json writes UTF-8");
        }
        return JsonMain(operands, request.jobs == 0 ? Cores() : request.jobs, request.jsonOptions,
                        request.output);
    }
    if (operands.empty() || operands.size() > 2) {
        return Usage(operands.empty() ? "no FILE given" : "too many arguments");
    }
    if (operands.size() == 2) {
        if (request.output) {
            return Usage("OUT and -o both given: name the output once");
        }
        request.output = operands[1];
    }
    return TextMain(operands[0], request.output, request.encoding.value_or(Encoding::Gbk));
}
