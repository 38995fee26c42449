// vellmark-report FILE [OUT]
//
// Writes the text report of a PE32 file without any window, for scripts and
// batch use: to OUT, exactly that name, or to standard output. The file is
// loaded the way the main window loads a target, and the report holds the
// same bytes the export command writes.
//
// On a terminal, the control bytes of the names taken from the file (C0
// controls, DEL; ESC among them) are shown escaped as \xHH, so that a file
// cannot move the cursor, retitle the window or clear the screen of whoever
// looks at its report. To a file or a pipe the report is the exact bytes.
//
// Exit status: 0 when the report was written; 1 when FILE cannot be opened
// or is not a PE file (nothing is written then) or the report cannot be
// written, or when a closed standard descriptor cannot be put on /dev/null;
// 2 for a wrong command line.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "pe/Utiles.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"
#include "platform/StandardStreams.h"
#include "report/Report.h"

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

int Fail(const char* what, const char* name, int error) {
    std::fprintf(stderr, "vellmark-report: %s %s: %s\n", what, name, std::strerror(error));
    return 1;
}

// All of bytes to fd; false with errno set when a write fails (a full disk
// reports ENOSPC here, not at the close).
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool IsControlByte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool HasControlBytes(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return IsControlByte(static_cast<unsigned char>(c)); });
}

// The name with each control byte written as the four characters \xHH. GBK
// needs no care: both bytes of a double-byte character are 0x40 or above.
std::string Escaped(std::string_view name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(name.size() + 16);
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsControlByte(byte)) {
            escaped += "\\x";
            escaped += kDigits[byte >> 4];
            escaped += kDigits[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void EscapeControlBytes(std::string& name) {
    if (HasControlBytes(name)) {
        name = Escaped(name);
    }
}

// A name of the import table: the escaped text goes into the table's own
// names buffer.
// (A DLL's Name or a function's ImportName.)
template <typename Name> void EscapeControlBytes(TDLLTable& table, Name& name) {
    const std::string_view text = name;
    if (HasControlBytes(text)) {
        name = table.KeepName(Escaped(text));
    }
}

// Every name the report shows: the file name, the section names held, the
// names of the DLLs and functions it lists. The report's own texts hold no
// control bytes but the CR LF after each line.
void EscapeReportNames(TFileStruct& info, TDLLTable& table, std::int32_t dllCount) {
    EscapeControlBytes(info.FileName);
    for (int i = 0; i < SectionsHeld(info); ++i) {
        EscapeControlBytes(info.Sections[static_cast<std::size_t>(i)].Name);
    }
    for (int d = 0; d < std::clamp(dllCount, 0, kMaxDLLs); ++d) {
        DLLStruct& dll = table[static_cast<std::size_t>(d)];
        EscapeControlBytes(table, dll.Name);
        for (int j = 0; j < std::clamp(dll.NumberOfFunctions, 0, kMaxFuncs); ++j) {
            EscapeControlBytes(table, dll.Funcs[static_cast<std::size_t>(j)].Name);
        }
    }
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
    if (ImportSectionBytes(g_info) >= kHugePagesImportSection) {
        vm::AdviseHugePages(&g_storage, sizeof g_storage);
        g_table.PreferHugeNamePages();
    }
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
    ClearDLLTable(g_table, true, 0);
    LoadImports(file, g_table, dllCount, funcCount);

    // The report goes out in pieces of 64 KiB as it is made, each with
    // write(2): a full import table makes a megabyte of text that need never
    // be held whole, and no stream buffer copies it again.
    const auto writeReport = [&](int fd) {
        errno = 0;
        return StreamReport(g_info, g_table, dllCount,
                            [fd](std::string_view bytes) { return WriteAll(fd, bytes); });
    };

    if (argc == 2) {
        if (::isatty(STDOUT_FILENO) == 1) {
            EscapeReportNames(g_info, g_table, dllCount);
        }
        if (!writeReport(STDOUT_FILENO)) {
            return Fail("cannot write", "to standard output", errno);
        }
        return 0;
    }
    const char* outName = argv[2];
    int out;
    do {
        out = ::open(outName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (out < 0 && errno == EINTR);
    if (out < 0) {
        return Fail("cannot create", outName, errno);
    }
    const bool written = writeReport(out);
    const int writeError = errno;
    if (::close(out) != 0 || !written) {
        return Fail("cannot write", outName, written ? errno : writeError);
    }
    return 0;
}
