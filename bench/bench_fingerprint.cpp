// The fingerprint modules over real PE files, in the process, and side by
// side with python3-pefile doing the same in one process:
//  - BM_FilePass: the one pass over each file (the entropy of the file and
//    of its sections, MD5, SHA-1 and SHA-256), the section table read
//    first; bytes per second over the corpus;
//  - BM_Imphash: the headers, the imports and the imphash of each file;
//    files per second;
//  - BM_PassStage: each of the pass's four consumers alone, and the four
//    together, over 64 MiB in memory;
//  - BM_SideBySide: all of it (the pass, the imphash, the rich header and
//    the overlay) over the corpus, against bench/pefile_fingerprint.py
//    (get_imphash, each section's get_entropy and entropy_H over the
//    whole file, hashlib's three digests, parse_rich_header and
//    get_overlay_data_start_offset) over the same files in one process.
//    Each round runs both, in turn first; the figures are medians: ours
//    in the process, pefile's loop as its script times it (without
//    Python's start and imports) and its whole process, and each step
//    apart.
// The corpora, the benchmarks' argument:
//  corpus:0 - Wine's x86-64 DLLs and programs (Debian's libwine), a few
//    hundred;
//  corpus:1 - every real PE file the cross-check tests read: the samples,
//    the MinGW-w64 runtime DLLs and Wine's x86-64 DLLs.
// The files are in the page cache after the first round.
//
//   bench_fingerprint
//   bench_fingerprint --benchmark_filter=SideBySide
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Launcher.h"
#include "PeFiles.h"
#include "SideBySide.h"
#include "pe/Digest.h"
#include "pe/FilePass.h"
#include "pe/Imphash.h"
#include "pe/Overlay.h"
#include "pe/RichHeader.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vmbench::Median;

constexpr const char* kWine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

std::vector<std::string> Corpus(benchmark::State& state) {
    std::vector<std::string> files;
    if (state.range(0) == 1) {
        files = vmbench::TestsRealFiles(VELLMARK_SAMPLES_DIR);
    }
    const std::vector<std::string> wine = vmbench::PeFilesIn({kWine}, false);
    if (wine.size() < 100) {
        state.SkipWithError("Wine's DLLs are not installed (Debian package libwine; "
                            "scripts/setup.sh installs it)");
        return {};
    }
    files.insert(files.end(), wine.begin(), wine.end());
    return files;
}

std::int64_t TotalBytes(const std::vector<std::string>& files) {
    std::int64_t total = 0;
    for (const std::string& f : files) {
        std::error_code ignored;
        total += static_cast<std::int64_t>(fs::file_size(f, ignored));
    }
    return total;
}

void Label(benchmark::State& state, const std::vector<std::string>& files) {
    state.SetLabel(std::to_string(files.size()) + " files, " +
                   std::to_string(TotalBytes(files) >> 20) + " MiB" +
                   (state.range(0) == 1 ? " (the tests' real files)" : " (Wine's PE files)"));
}

// What one file comes to, kept so that nothing is optimised away.
struct Sink {
    std::size_t bytes = 0;
    void Take(const std::string& text) { bytes += text.size(); }
};

// The one pass over a file, its headers read first.
bool PassOver(const vm::ByteFile& file, std::vector<std::uint8_t>& piece, Sink& sink,
              std::vector<peoverlay::SectionRaw>* sections = nullptr) {
    TFileStruct info;
    ReadFileStruct(file, {}, info);
    const auto table = peoverlay::SectionTableOf(info);
    if (!table) {
        return false;
    }
    const pefilepass::FilePassResult r = pefilepass::RunFilePass(file, table->sections, piece);
    sink.Take(r.sha256);
    if (sections != nullptr) {
        *sections = table->sections;
    }
    return r.failure == pefilepass::PassFailure::None;
}

// The headers, the imports and the imphash of a file.
void ImphashOf(const vm::ByteFile& file, const std::string& path, TDLLTable& table, Sink& sink) {
    TFileStruct header;
    ReadFileStruct(file, path, header);
    ClearDLLTable(table, true, 0);
    std::int32_t dllCount = 0, funcCount = 0;
    ReadImports(file, header, table, dllCount, funcCount);
    std::vector<peimphash::ImportedSymbol> symbols;
    symbols.reserve(static_cast<std::size_t>(funcCount));
    for (std::int32_t k = 0; k < dllCount; ++k) {
        const DLLStruct& dll = table[static_cast<std::size_t>(k)];
        for (std::int32_t j = 0; j < dll.NumberOfFunctions; ++j) {
            const FuncStruct& f = dll.Funcs[static_cast<std::size_t>(j)];
            if (f.Name.empty() && f.Thunk != 0) {
                symbols.push_back({dll.Name, {}, static_cast<std::uint16_t>(f.Thunk & 0xFFFF)});
            } else {
                symbols.push_back({dll.Name, f.Name.view(), std::nullopt});
            }
        }
    }
    sink.Take(peimphash::ComputeImphash(symbols).hash);
}

TDLLTable& Table() {
    static const auto table = std::make_unique<TDLLTable>();
    return *table;
}

void BM_FilePass(benchmark::State& state) {
    const std::vector<std::string> files = Corpus(state);
    if (files.empty()) {
        return;
    }
    std::vector<std::uint8_t> piece;
    Sink sink;
    for (auto _ : state) {
        for (const std::string& path : files) {
            vm::ByteFile file;
            if (!file.Open(path, vm::OpenMode::ReadOnly) || !PassOver(file, piece, sink)) {
                state.SkipWithError(("cannot read " + path).c_str());
                return;
            }
        }
    }
    benchmark::DoNotOptimize(sink.bytes);
    state.SetBytesProcessed(state.iterations() * TotalBytes(files));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    Label(state, files);
}

void BM_Imphash(benchmark::State& state) {
    const std::vector<std::string> files = Corpus(state);
    if (files.empty()) {
        return;
    }
    Sink sink;
    for (auto _ : state) {
        for (const std::string& path : files) {
            vm::ByteFile file;
            if (!file.Open(path, vm::OpenMode::ReadOnly)) {
                state.SkipWithError(("cannot open " + path).c_str());
                return;
            }
            ImphashOf(file, path, Table(), sink);
        }
    }
    benchmark::DoNotOptimize(sink.bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    Label(state, files);
}

// What each consumer of the pass costs alone, over 64 MiB held in memory:
// the byte histogram, MD5, SHA-1, SHA-256, and the four together as the
// pass feeds them (no file read).
void BM_PassStage(benchmark::State& state) {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(std::size_t{64} << 20);
        std::uint32_t x = 12345;
        for (auto& v : b) {
            x = x * 1103515245 + 12345;
            v = static_cast<std::uint8_t>(x >> 24);
        }
        return b;
    }();
    const char* const names[] = {"histogram", "md5", "sha1", "sha256", "all four"};
    const auto stage = static_cast<std::size_t>(state.range(0));
    Sink sink;
    for (auto _ : state) {
        if (stage == 0) {
            peoverlay::Histogram h{};
            peoverlay::CountBytes(h, bytes);
            sink.bytes += h[0];
        } else if (stage < 4) {
            const pedigest::Algorithm algorithms[] = {
                pedigest::Algorithm::Md5, pedigest::Algorithm::Sha1, pedigest::Algorithm::Sha256};
            pedigest::Hasher hasher(algorithms[stage - 1]);
            hasher.Update(bytes);
            sink.Take(hasher.Finish().value_or(""));
        } else {
            pefilepass::FilePass pass({}, static_cast<std::int64_t>(bytes.size()));
            pass.Feed(bytes);
            sink.Take(pass.Finish().sha256);
        }
    }
    benchmark::DoNotOptimize(sink.bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.SetLabel(names[stage]);
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The seconds the script's "#times" line gives for key, in milliseconds;
// negative when it is not there.
double ScriptMs(const std::string& out, const std::string& key) {
    const std::size_t line = out.rfind("#times ");
    if (line == std::string::npos) {
        return -1;
    }
    const std::size_t at = out.find("\"" + key + "\":", line);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtod(out.c_str() + at + key.size() + 3, nullptr) * 1e3;
}

void BM_SideBySide(benchmark::State& state) {
    const std::vector<std::string> files = Corpus(state);
    if (files.empty()) {
        return;
    }
    if (!fs::exists("/usr/bin/python3")) {
        state.SkipWithError("/usr/bin/python3 not found");
        return;
    }
    std::vector<std::string> argv = {"/usr/bin/python3", PEFILE_FINGERPRINT_SCRIPT};
    argv.insert(argv.end(), files.begin(), files.end());
    const std::string outPath = vmbench::TempOutputPath("bench-fingerprint-pefile");
    std::vector<std::uint8_t> piece;
    Sink sink;
    vmbench::SideBySide sides;
    std::vector<double> passMs, imphashMs, restMs, processMs;
    std::vector<double> pefileEntropyMs, pefileHashesMs, pefileImphashMs, pefileLoadMs;
    for (auto _ : state) {
        double ours = 0, pass = 0, imphash = 0, rest = 0;
        double loop = 0;
        vmbench::Outcome pefile;
        const auto runOurs = [&] {
            const Clock::time_point start = Clock::now();
            for (const std::string& path : files) {
                vm::ByteFile file;
                if (!file.Open(path, vm::OpenMode::ReadOnly)) {
                    continue;
                }
                Clock::time_point t = Clock::now();
                std::vector<peoverlay::SectionRaw> sections;
                PassOver(file, piece, sink, &sections);
                pass += MsSince(t);
                t = Clock::now();
                ImphashOf(file, path, Table(), sink);
                imphash += MsSince(t);
                t = Clock::now();
                if (const auto stub = perich::ReadDosStub(file)) {
                    if (const auto rich = perich::ParseRichHeader(stub->bytes)) {
                        sink.Take(rich->hash);
                    }
                }
                const auto overlay = peoverlay::FindOverlay(sections, file.Size());
                sink.bytes += overlay ? 1 : 0;
                rest += MsSince(t);
            }
            ours = MsSince(start);
        };
        const auto runPefile = [&] { pefile = vmbench::TheLauncher().Launch(argv, outPath); };
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            runOurs();
            runPefile();
        } else {
            runPefile();
            runOurs();
        }
        const std::string out = vmbench::ReadSmallFile(outPath);
        loop = ScriptMs(out, "loop");
        if (!pefile.ok || loop < 0) {
            state.SkipWithError("bench/pefile_fingerprint.py failed");
            return;
        }
        sides.Add(ours, loop);
        passMs.push_back(pass);
        imphashMs.push_back(imphash);
        restMs.push_back(rest);
        processMs.push_back(pefile.Ms());
        pefileEntropyMs.push_back(ScriptMs(out, "entropy"));
        pefileHashesMs.push_back(ScriptMs(out, "hashes"));
        pefileImphashMs.push_back(ScriptMs(out, "imphash"));
        pefileLoadMs.push_back(ScriptMs(out, "load"));
        state.SetIterationTime(ours / 1e3);
    }
    std::error_code ignored;
    fs::remove(outPath, ignored);
    benchmark::DoNotOptimize(sink.bytes);
    sides.Report(state, "ours", "pefile_loop", true);
    state.counters["ours_pass_ms"] = Median(passMs);
    state.counters["ours_imphash_ms"] = Median(imphashMs);
    state.counters["ours_rich_overlay_ms"] = Median(restMs);
    state.counters["pefile_process_ms"] = Median(processMs);
    state.counters["pefile_load_ms"] = Median(pefileLoadMs);
    state.counters["pefile_imphash_ms"] = Median(pefileImphashMs);
    state.counters["pefile_entropy_ms"] = Median(pefileEntropyMs);
    state.counters["pefile_hashes_ms"] = Median(pefileHashesMs);
    Label(state, files);
}

} // namespace

int main(int argc, char** argv) {
    return vmbench::RunWithLauncher(argc, argv, [] {
        for (const int corpus : {0, 1}) {
            benchmark::RegisterBenchmark("BM_FilePass", BM_FilePass)
                ->ArgName("corpus")
                ->Arg(corpus)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_Imphash", BM_Imphash)
                ->ArgName("corpus")
                ->Arg(corpus)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("BM_PassStage", BM_PassStage)
            ->ArgName("stage")
            ->DenseRange(0, 4)
            ->Unit(benchmark::kMillisecond);
        // pefile takes over half a minute a round over Wine's files.
        vmbench::RegisterSideBySide("BM_SideBySide", BM_SideBySide, "corpus", {0, 1}, 3);
    });
}
