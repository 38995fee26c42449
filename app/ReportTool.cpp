#include "app/ReportTool.h"

#include <getopt.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "platform/OpenFile.h"
#include "platform/StandardStreams.h"
#include "report/TerminalText.h"

#ifndef VELLMARK_VERSION
#define VELLMARK_VERSION "unknown"
#endif

namespace reporttool {

namespace {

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

} // namespace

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

namespace {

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

// A --json request that cannot run: the exit status, with the usage told.
std::optional<int> RefuseJsonRequest(const Request& request) {
    if (request.operands.empty()) {
        return Usage("--json needs at least one FILE");
    }
    if (request.encoding) {
        return Usage("--encoding is for the text report; --json writes UTF-8");
    }
    return std::nullopt;
}

} // namespace

std::optional<int> StartRun(int argc, char** argv, Request& request) {
    // With a standard descriptor closed, FILE or OUT would be opened under
    // its number, and a message meant for standard error would be written
    // into it.
    if (!vm::OpenClosedStandardStreams()) {
        return 1;
    }
    std::setlocale(LC_CTYPE, "");
    if (const std::optional<int> status = ReadCommandLine(argc, argv, request)) {
        return status;
    }
    return request.json ? RefuseJsonRequest(request) : std::nullopt;
}

} // namespace reporttool
