// Benchmark inputs: a PE32 image of 30 DLLs with 1000 named functions each
// (as many as an older, fixed import table held) and the same image padded with zeros to a
// large file, to show that a load costs what the imports cost and not what
// the file size is; and the same imports in a PE32+ image (8-byte thunks).
#pragma once

#include <cstdint>
#include <string>

#include "support/PeImageBuilder.h"

namespace vmbench {

constexpr int kBigDlls = 30;
constexpr int kBigFuncsPerDll = 1000;
constexpr std::uint64_t kPaddedSize = 200ull * 1024 * 1024;
// 2 GiB: past what a signed 32-bit size holds, made as a hole (sparse).
constexpr std::uint64_t kSparseSize = 2048ull * 1024 * 1024;
// The small file: 2 DLLs of 10 functions, a few KB, for the cost of a run
// that has almost nothing to do.
constexpr int kSmallDlls = 2;
constexpr int kSmallFuncsPerDll = 10;

// The image: a code section and the import section; the function names
// are made-up Win32-style names of 20 to 30 characters.
// With pe32Plus, a PE32+ image with the same sections and names.
testpe::Bytes BuildBigImportsImage(int dlls = kBigDlls, int funcsPerDll = kBigFuncsPerDll,
                                   bool pe32Plus = false);

// The name of function j of DLL k in that image.
std::string BigImportName(int dll, int func);

// Paths of the files in $TMPDIR (or /tmp). Each is written on first use
// and reused afterwards while its size and its image bytes are still right,
// so the padded file is written once per machine, not once per run. An
// empty string when the file cannot be written.
const std::string& BigImportsFile();
const std::string& PaddedBigImportsFile();
// The image followed by a hole up to kSparseSize: no disk used.
const std::string& SparseBigImportsFile();
// The PE32+ image of BigImportsFile's imports.
const std::string& BigImportsPlusFile();
// The small image (kSmallDlls x kSmallFuncsPerDll).
const std::string& SmallImportsFile();

// The four files of the big imports and the small file, for benchmarks that
// take one as an argument: its path (as above), a label for the benchmark's
// output, and the DLLs and functions it imports.
enum BigImportsKind : int {
    kBigPlain = 0,
    kBigPadded = 1,
    kBigSparse = 2,
    kBigPlus = 3,
    kSmallImports = 4
};
const std::string& BigImportsFileOf(int kind);
const char* BigImportsLabel(int kind);
int ImportedDllsOf(int kind);
int ImportedFunctionsOf(int kind);

} // namespace vmbench
