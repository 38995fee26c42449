// Cost of a load of the PE layer on a file of 30 DLLs of 1000 functions, and
// on the same file padded to 200 MB: the header reader, clearing the import
// table, and the import reader, apart and together; and the checksum's sum
// of the whole file (BM_SumFile). Both files are read from the page cache
// (the first iteration brings them in). BM_ImageOfSections: the image the
// directory readers read through, made over a table of 65535 sections,
// sorted or all at one address (a hostile table), with a thousand RVAs
// translated.
//
//   bench_pe --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "BigImports.h"
#include "pe/CheckSum.h"
#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/PeLayout.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

enum Input : int { kPlain = 0, kPadded = 1 };

const std::string& InputFile(benchmark::State& state) {
    const std::string& path =
        state.range(0) == kPadded ? vmbench::PaddedBigImportsFile() : vmbench::BigImportsFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the benchmark file");
    }
    return path;
}

void Label(benchmark::State& state) {
    state.SetLabel(state.range(0) == kPadded ? "padded to 200 MB" : "imports only");
}

// One import table for the whole run: 30 x 1000 entries do not belong on
// the stack.
TDLLTable& Table() {
    static const auto table = std::make_unique<TDLLTable>();
    return *table;
}

// The table a run has to produce; anything else means the numbers measure
// the wrong thing.
bool CheckImports(benchmark::State& state, std::int32_t dllCount, std::int32_t funcCount) {
    if (dllCount != vmbench::kBigDlls ||
        funcCount != vmbench::kBigDlls * vmbench::kBigFuncsPerDll ||
        Table()[0].Funcs[0].Name != vmbench::BigImportName(0, 0)) {
        state.SkipWithError("the import reader did not read the expected table");
        return false;
    }
    return true;
}

void BM_LoadFileStruct(benchmark::State& state) {
    const std::string& path = InputFile(state);
    TFileStruct info;
    for (auto _ : state) {
        LoadFileStruct(path, info);
        benchmark::DoNotOptimize(info);
    }
    if (info.Status != kStatusLoaded) {
        state.SkipWithError("the header reader did not load the file");
    }
    Label(state);
}

void BM_ClearDLLTable(benchmark::State& state) {
    TDLLTable& table = Table();
    // Filled once, so that the first clear does the work every later one
    // does after a load.
    std::int32_t dllCount = 0, funcCount = 0;
    LoadImports(vmbench::BigImportsFile(), table, dllCount, funcCount);
    for (auto _ : state) {
        ClearDLLTable(table, true, 0);
        benchmark::DoNotOptimize(table);
    }
}

// What a load does for the import list: clear the table, read it again.
void BM_ClearAndLoadImports(benchmark::State& state) {
    const std::string& path = InputFile(state);
    TDLLTable& table = Table();
    std::int32_t dllCount = 0, funcCount = 0;
    for (auto _ : state) {
        ClearDLLTable(table, true, 0);
        LoadImports(path, table, dllCount, funcCount);
        benchmark::DoNotOptimize(table);
    }
    if (CheckImports(state, dllCount, funcCount)) {
        state.counters["functions"] = funcCount;
        state.counters["functions/s"] =
            benchmark::Counter(funcCount, benchmark::Counter::kIsIterationInvariantRate);
    }
    Label(state);
}

// The whole PE side of opening a target: headers, then the import table.
void BM_Load(benchmark::State& state) {
    const std::string& path = InputFile(state);
    TDLLTable& table = Table();
    TFileStruct info;
    std::int32_t dllCount = 0, funcCount = 0;
    for (auto _ : state) {
        LoadFileStruct(path, info);
        ClearDLLTable(table, true, 0);
        LoadImports(path, table, dllCount, funcCount);
        benchmark::DoNotOptimize(info);
        benchmark::DoNotOptimize(table);
    }
    if (info.Status != kStatusLoaded) {
        state.SkipWithError("the header reader did not load the file");
    }
    CheckImports(state, dllCount, funcCount);
    Label(state);
}

// The checksum a load works out: the whole file read once and summed.
void BM_SumFile(benchmark::State& state) {
    const std::string& path = InputFile(state);
    vm::ByteFile file;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        state.SkipWithError("cannot open the benchmark file");
        return;
    }
    TFileStruct info;
    LoadFileStruct(path, info);
    const std::int64_t checkSum = std::int64_t{info.PEHeaderOffset} + pelayout::pe::CheckSum;
    std::optional<pechecksum::FileSum> sum;
    for (auto _ : state) {
        sum = pechecksum::SumFile(file, checkSum);
        benchmark::DoNotOptimize(sum);
    }
    if (!sum) {
        state.SkipWithError("the file could not be summed");
        return;
    }
    state.SetBytesProcessed(state.iterations() * sum->size);
    Label(state);
}

} // namespace

// 65535 sections one after the other (0), or all at one address, the
// last of them the only one with a size (1).
testpe::Bytes SectionTable(bool oneStart) {
    testpe::PeImageBuilder b;
    for (std::uint32_t i = 0; i < 0xFFFF; ++i) {
        const bool last = i == 0xFFFE;
        b.Section({".s", oneStart ? 0x1000 : 0x1000 + 0x1000 * i, oneStart && !last ? 0u : 0x1000u,
                   0, 0, 0});
    }
    return b.Build();
}

void BM_ImageOfSections(benchmark::State& state) {
    const testpe::Bytes bytes = SectionTable(state.range(0) == 1);
    const peview::FileView view(bytes.data());
    TFileStruct info;
    ReadFileStruct(view, "t.exe", info);
    for (auto _ : state) {
        const peimage::Image image(view, info);
        std::size_t found = 0;
        for (std::uint32_t rva = 0x1000; rva < 0x1000 + 1000 * 0x10; rva += 0x10) {
            found += image.SectionOf(rva).has_value() ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_LoadFileStruct)->Arg(kPlain)->Arg(kPadded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearDLLTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearAndLoadImports)->Arg(kPlain)->Arg(kPadded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->Arg(kPlain)->Arg(kPadded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumFile)->Arg(kPlain)->Arg(kPadded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageOfSections)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
