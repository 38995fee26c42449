/*
 * Builds PE images with made-up imports in memory and keeps them as files in the temporary folder
 * for benchmarks to load. Each path function hands its image to EnsureFile, which compares the
 * file already there with it and calls WriteFile only on a mismatch. So the image is built even
 * when the file is reused, as it is what the file is checked against. The path lives in a
 * function-local static: the work is done on the first call in a process, and a failure, the empty
 * path, is kept for the rest of it.
 */
#include "BigImports.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vmbench {
namespace {

// The array's size is tied to kBigDlls: one name too many does not compile, one too few leaves an
// empty name at the end.
constexpr std::array<std::string_view, kBigDlls> kDllNames = {
    "KERNEL32.dll", "USER32.dll",   "GDI32.dll",    "ADVAPI32.dll", "SHELL32.dll",  "ole32.dll",
    "OLEAUT32.dll", "COMCTL32.dll", "COMDLG32.dll", "WS2_32.dll",   "WININET.dll",  "CRYPT32.dll",
    "SHLWAPI.dll",  "VERSION.dll",  "WINMM.dll",    "IMM32.dll",    "WINSPOOL.DRV", "RPCRT4.dll",
    "SETUPAPI.dll", "NETAPI32.dll", "PSAPI.DLL",    "DBGHELP.dll",  "MSIMG32.dll",  "UxTheme.dll",
    "dwmapi.dll",   "IPHLPAPI.DLL", "USERENV.dll",  "WTSAPI32.dll", "msvcrt.dll",   "ntdll.dll"};

// 10 x 10 x 10 parts give 1000 different names per DLL.
constexpr std::array<std::string_view, 10> kVerbs = {
    "Get", "Set", "Create", "Query", "Enum", "Register", "Open", "Release", "Update", "Remove"};
constexpr std::array<std::string_view, 10> kObjects = {"Process",  "Thread",  "Window", "Console",
                                                       "Registry", "Service", "Device", "Printer",
                                                       "Security", "Network"};
constexpr std::array<std::string_view, 10> kDetails = {
    "InformationEx", "AttributesW",   "TimerQueueA",    "ParametersExW", "DescriptorA",
    "PropertyListW", "ContextDataEx", "PriorityClassA", "HandleCountW",  "StatusFlagsEx"};

// A TMPDIR that is set but empty counts as unset; otherwise the files would land in the root
// folder.
std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// The -1 of a failed stat matches no wanted size, so EnsureFile takes a missing file as one to
// write.
std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// True when the file starts with exactly these bytes.
bool StartsWith(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    std::vector<std::uint8_t> head(bytes.size());
    // A file shorter than the image gives a short read and so counts as different.
    const bool ok = std::fread(head.data(), 1, head.size(), f) == head.size() && head == bytes;
    std::fclose(f);
    return ok;
}

// Writes the image followed by zeros up to totalSize (no padding when
// totalSize is not larger), through a temporary name so that an
// interrupted run never leaves a file that looks complete. A sparse file
// gets its zeros from ftruncate: a hole, no disk blocks.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& image,
               std::uint64_t totalSize, bool sparse) {
    // The temporary name is in the same folder, so the rename stays within one file system and
    // replaces an older file in one step.
    const std::string partial = path + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    std::uint64_t written = image.size();
    if (ok && sparse && written < totalSize) {
        // The flush hands stdio's buffered image bytes to the descriptor before ftruncate changes
        // the file's size behind stdio's back.
        ok = std::fflush(f) == 0 && ::ftruncate(::fileno(f), static_cast<off_t>(totalSize)) == 0;
        // Marks the padding as done, so that the loop below writes no zeros into the hole.
        written = totalSize;
    }
    while (ok && written < totalSize) {
        // The last block is cut to what is left: with 2.5 MiB to go, the loop writes 1 MiB, 1 MiB
        // and 512 KiB.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), totalSize - written));
        ok = std::fwrite(zeros.data(), 1, n, f) == n;
        written += n;
    }
    // fclose stands first so that it runs after a failed write too; its own result counts because
    // the last buffered bytes may reach the disk only here.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

// A paddedSize of 0, or one below the image's size, means no padding. On reuse the bytes behind
// the image are not read back: only the total size speaks for them.
std::string EnsureFile(const std::string& name, const std::vector<std::uint8_t>& image,
                       std::uint64_t paddedSize, bool sparse) {
    const std::uint64_t size = std::max<std::uint64_t>(image.size(), paddedSize);
    const std::string path = TempDir() + "/" + name;
    if (FileSize(path) == static_cast<std::int64_t>(size) && StartsWith(path, image)) {
        return path;
    }
    return WriteFile(path, image, size, sparse) ? path : std::string();
}

} // namespace

// The three decimal digits of n pick the words, lowest digit first: DLL 1, function 86 gives n =
// 123, so kVerbs[3], kObjects[2] and kDetails[1] make "QueryWindowAttributesW". From function 1000
// on, a DLL's names repeat. Both arguments must be non-negative, as n indexes the arrays.
std::string BigImportName(int dll, int func) {
    // The DLL number rotates the word choice so that neighbouring DLLs do not
    // import the same names in the same order.
    const int n = (func + 37 * dll) % 1000;
    std::string name;
    name += kVerbs[static_cast<std::size_t>(n % 10)];
    name += kObjects[static_cast<std::size_t>(n / 10 % 10)];
    name += kDetails[static_cast<std::size_t>(n / 100 % 10)];
    return name;
}

testpe::Bytes BuildBigImportsImage(int dlls, int funcsPerDll, bool pe32Plus) {
    std::vector<testpe::ImportDll> imports;
    for (int k = 0; k < dlls; ++k) {
        testpe::ImportDll dll;
        // Past 30 DLLs the names start again: DLL 30 is called KERNEL32.dll like DLL 0, but its
        // functions come in another order.
        dll.name = std::string(kDllNames[static_cast<std::size_t>(k) % kDllNames.size()]);
        for (int j = 0; j < funcsPerDll; ++j) {
            dll.funcs.push_back(
                testpe::ImportFunc::Named(BigImportName(k, j), static_cast<std::uint16_t>(j)));
        }
        imports.push_back(std::move(dll));
    }
    testpe::PeImageBuilder builder;
    if (pe32Plus) {
        builder.Pe32Plus();
    }
    builder.Section({".text", 0x1000, 0x1000, 0x400, 0x1000, 0x60000020});
    builder.Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x1000);
    builder.Imports(std::move(imports));
    return builder.Build();
}

const std::string& BigImportsFile() {
    static const std::string path =
        EnsureFile("vellmark-bench-imports.exe", BuildBigImportsImage().data(), 0, false);
    return path;
}

const std::string& PaddedBigImportsFile() {
    static const std::string path = EnsureFile("vellmark-bench-imports-200mb.exe",
                                               BuildBigImportsImage().data(), kPaddedSize, false);
    return path;
}

// kSparseSize is 2147483648, one more than the largest signed 32-bit value.
const std::string& SparseBigImportsFile() {
    static const std::string path = EnsureFile("vellmark-bench-imports-2gb-sparse.exe",
                                               BuildBigImportsImage().data(), kSparseSize, true);
    return path;
}

const std::string& BigImportsPlusFile() {
    static const std::string path =
        EnsureFile("vellmark-bench-imports-pe32plus.exe",
                   BuildBigImportsImage(kBigDlls, kBigFuncsPerDll, true).data(), 0, false);
    return path;
}

const std::string& SmallImportsFile() {
    static const std::string path =
        EnsureFile("vellmark-bench-small.exe",
                   BuildBigImportsImage(kSmallDlls, kSmallFuncsPerDll).data(), 0, false);
    return path;
}

// The default takes kBigPlain and any value outside the enum; BigImportsLabel falls back the same
// way, so path and label stay in step.
const std::string& BigImportsFileOf(int kind) {
    switch (kind) {
    case kBigPadded:
        return PaddedBigImportsFile();
    case kBigSparse:
        return SparseBigImportsFile();
    case kBigPlus:
        return BigImportsPlusFile();
    case kSmallImports:
        return SmallImportsFile();
    default:
        return BigImportsFile();
    }
}

const char* BigImportsLabel(int kind) {
    switch (kind) {
    case kBigPadded:
        return "padded to 200 MB";
    case kBigSparse:
        return "sparse, 2 GiB";
    case kBigPlus:
        return "PE32+, 30 x 1000 imports";
    case kSmallImports:
        return "small file, 2 x 10 imports";
    default:
        return "30 x 1000 imports";
    }
}

int ImportedDllsOf(int kind) {
    return kind == kSmallImports ? kSmallDlls : kBigDlls;
}

// 20 functions for the small file, 30000 for the others: padding and the PE32+ format leave the
// imports as they are.
int ImportedFunctionsOf(int kind) {
    return kind == kSmallImports ? kSmallDlls * kSmallFuncsPerDll : kBigDlls * kBigFuncsPerDll;
}

} // namespace vmbench
