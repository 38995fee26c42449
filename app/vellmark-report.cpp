// vellmark-report FILE [OUT]
//
// Writes the text report of a PE32 file without any window, for scripts and
// batch use: to OUT, exactly that name, or to standard output. The file is
// loaded the way the main window loads a target, and the report holds the
// same bytes the export command writes.
//
// Exit status: 0 when the report was written; 1 when FILE cannot be opened
// or is not a PE file (nothing is written then) or the report cannot be
// written, or when a closed standard descriptor cannot be put on /dev/null;
// 2 for a wrong command line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pe/Utiles.h"
#include "platform/MessageBox.h"
#include "platform/StandardStreams.h"
#include "ui/Report.h"

namespace {

// The import table is over a megabyte of entries: kept off the stack, and
// never destroyed, since the process ends right after the report is written
// and freeing thirty thousand names one by one would only cost time.
TFileStruct g_info;
TDLLTable& g_table = *new TDLLTable;

int Fail(const char* what, const char* name, int error) {
    std::fprintf(stderr, "vellmark-report: %s %s: %s\n", what, name, std::strerror(error));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // With a standard descriptor closed, FILE or OUT would be opened under
    // its number, and a message meant for standard error would be written
    // into it.
    if (!vm::OpenClosedStandardStreams()) {
        return 1;
    }
    if (argc < 2 || argc > 3) {
        std::fputs("usage: vellmark-report FILE [OUT]\n", stderr);
        return 2;
    }
    const std::string file = argv[1];

    LoadFileStruct(file, g_info);
    if (g_info.Status == kStatusCannotOpen) {
        vm::ShowError("Cannot open the specified file !!");
        return 1;
    }
    if (g_info.Status != kStatusLoaded) {
        vm::ShowError("The specified file isn'nt a valid PE format !!");
        return 1;
    }
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
    ClearDLLTable(g_table, true, 0);
    LoadImports(file, g_table, dllCount, funcCount);

    // The report goes out in pieces as it is made: a full import table makes
    // a megabyte of text that need never be held whole.
    const auto writeReport = [&](std::FILE* out) {
        errno = 0;
        return StreamReport(g_info, g_table, dllCount, [out](std::string_view bytes) {
            return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        });
    };

    if (argc == 2) {
        if (!writeReport(stdout) || std::fflush(stdout) != 0) {
            return Fail("cannot write", "to standard output", errno);
        }
        return 0;
    }
    const char* outName = argv[2];
    std::FILE* out = std::fopen(outName, "wb");
    if (out == nullptr) {
        return Fail("cannot create", outName, errno);
    }
    const bool written = writeReport(out);
    const int writeError = errno;
    if (std::fclose(out) != 0 || !written) {
        return Fail("cannot write", outName, written ? errno : writeError);
    }
    return 0;
}
