// Cost of the export directory reader, from memory: on Wine's kernel32
// (1 314 exports, 99 of them forwarded) and on a hostile directory of
// 65 535 forwarders pointing one byte apart into letters with no zero,
// each cut at 4096 bytes (texts that would be 268 MB read one by one).
//
//   bench_exports --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pe/Exports.h"
#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/ExportsBuilder.h"

namespace {

void ReadAll(benchmark::State& state, const std::vector<std::uint8_t>& bytes,
             std::size_t functions) {
    const peview::FileView view(bytes);
    TFileStruct info;
    ReadFileStruct(view, "bench.dll", info);
    if (info.Status != kStatusLoaded) {
        state.SkipWithError("not a PE file");
        return;
    }
    const peimage::Image image(view, info);
    for (auto _ : state) {
        const peexport::ReadResult read = peexport::ReadExports(image);
        if (!read.exports || read.exports->functions.size() < functions) {
            state.SkipWithError("the reader did not read the expected exports");
            return;
        }
        benchmark::DoNotOptimize(read.exports->texts.data());
    }
}

void BM_ReadExportsKernel32(benchmark::State& state) {
    const std::string path = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll";
    vm::ByteFile file;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        state.SkipWithError("libwine's kernel32.dll is not installed");
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
    bytes.resize(file.ReadDirect(0, bytes.data(), bytes.size()));
    ReadAll(state, bytes, 1000);
}
BENCHMARK(BM_ReadExportsKernel32)->Unit(benchmark::kMicrosecond);

void BM_ReadExportsOverlappingForwarders(benchmark::State& state) {
    const testpe::ForwardersImage built =
        testpe::ForwardersWithoutZero(65535, static_cast<std::uint32_t>(peexport::kTextMost));
    ReadAll(state, built.bytes.data(), 65535);
}
BENCHMARK(BM_ReadExportsOverlappingForwarders)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
