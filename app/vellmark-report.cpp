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
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <unistd.h>

#include "app/ReportTool.h"
#include "pe/SectionWalk.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/OpenFile.h"
#include "report/Report.h"
#include "report/TerminalText.h"
#include "report/Utf8Text.h"

namespace {

using namespace reporttool;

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

// The JSON lines are made by a program of their own: they read the
// signatures and hash the file with OpenSSL, and loading libcrypto (which
// Debian links -z now, so that all its relocations are made at start-up)
// would take longer than this program's whole text report of a small file
// (docs/benchmarks.md). It lies at the same place from this program in
// the build tree and in an installed tree; the installed place is the
// fallback where /proc is not mounted.
std::string JsonProgramPath() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) {
        return VELLMARK_JSON_PROGRAM_INSTALLED;
    }
    std::string path(self, static_cast<std::size_t>(n));
    path.erase(path.rfind('/') + 1);
    return path + VELLMARK_JSON_PROGRAM_FROM_HERE;
}

// Runs the JSON program on this command line; returns only when it cannot
// be started.
int RunJsonProgram(char** argv) {
    const std::string program = JsonProgramPath();
    ::execv(program.c_str(), argv);
    return Fail(program, "cannot start the JSON lines' program", errno);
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
    Request request;
    if (const std::optional<int> status = StartRun(argc, argv, request)) {
        return *status;
    }
    if (request.json) {
        return RunJsonProgram(argv);
    }
    const std::vector<std::string>& operands = request.operands;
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
