// The load of the PE side (LoadFileStruct, ClearDLLTable, LoadImports: what
// opening a target costs below the window) next to its floor, a function
// that preads the same import bytes and makes the same 30,000 name strings
// (ImportFloor.h). Side by side, alternating, median of the per-round
// ratios:
//
//   BM_WarmLoad   in this process, which has loaded before;
//   BM_FreshLoad  in a fresh process each time (this program started again
//                 with --load-once), timing the load inside it;
//   BM_FileSize   the project's load of the padded 200 MB and the sparse
//                 2 GiB file next to the plain one (ratio padded / plain);
//   BM_Format     the project's load of the same 30 x 1000 imports in a
//                 PE32+ file (8-byte thunks) next to the PE32 one (ratio
//                 pe32plus / pe32).
//
// The warm and the fresh load run on the 30 x 1000 file, its padded and
// sparse copies and the small file (2 x 10 imports). Every benchmark checks
// that both sides built the same table.
//
// With VELLMARK_BENCH_OTHER_LOAD naming another build of this program,
// BM_FreshLoad's other side is that build's load (its --load-once=project)
// instead of the floor: two builds of the reader side by side in one run.
//
//   bench_load --benchmark_min_time=1x   (each benchmark runs its own rounds)
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "BigImports.h"
#include "ImportFloor.h"
#include "Launcher.h"
#include "SideBySide.h"
#include "pe/Utiles.h"
#include "support/PeTestKit.h"

namespace {

using vmbench::BigImportsFileOf;
using vmbench::BigImportsLabel;
using vmbench::kBigPadded;
using vmbench::kBigPlain;
using vmbench::kBigPlus;
using vmbench::kBigSparse;
using vmbench::kSmallImports;

constexpr benchmark::IterationCount kRounds = 400;
constexpr benchmark::IterationCount kFreshRounds = 60;

// The project's side: what LoadTarget asks of the PE layer.
struct ProjectLoad {
    std::unique_ptr<TDLLTable> table = std::make_unique<TDLLTable>();
    TFileStruct info;
    std::int32_t dllCount = 0, funcCount = 0;

    void Load(const std::string& path) {
        LoadFileStruct(path, info);
        ClearDLLTable(*table, true, 0);
        LoadImports(path, *table, dllCount, funcCount);
    }
    // Whether the load found all the imports of the input `kind`
    // (BigImportsKind).
    bool Complete(int kind = vmbench::kBigPlain) const {
        return info.Status == kStatusLoaded && dllCount == vmbench::ImportedDllsOf(kind) &&
               funcCount == vmbench::ImportedFunctionsOf(kind);
    }
};

template <typename F> double TimeMs(F&& f) {
    const std::int64_t start = vmbench::MonotonicNs();
    f();
    return static_cast<double>(vmbench::MonotonicNs() - start) / 1e6;
}

void BM_WarmLoad(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string& path = BigImportsFileOf(kind);
    if (path.empty()) {
        state.SkipWithError("cannot write the benchmark file");
        return;
    }
    ProjectLoad project;
    vmbench::FloorTable floor;
    // Both have loaded once before the first round.
    project.Load(path);
    if (!vmbench::PreadImports(path, floor) || !project.Complete(kind) ||
        !vmbench::SameTables(floor, *project.table, project.dllCount)) {
        state.SkipWithError("the two loads do not build the same table");
        return;
    }
    vmbench::SideBySide rounds;
    bool floorOk = true;
    for (auto _ : state) {
        double projectMs = 0, floorMs = 0;
        auto runProject = [&] { projectMs = TimeMs([&] { project.Load(path); }); };
        auto runFloor = [&] {
            floorMs = TimeMs([&] { floorOk &= vmbench::PreadImports(path, floor); });
        };
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            runProject();
            runFloor();
        } else {
            runFloor();
            runProject();
        }
        rounds.Add(projectMs, floorMs);
        state.SetIterationTime(projectMs / 1e3);
    }
    if (!floorOk || !project.Complete(kind) ||
        !vmbench::SameTables(floor, *project.table, project.dllCount)) {
        state.SkipWithError("the two loads do not build the same table");
        return;
    }
    rounds.Report(state, "vellmark", "pread_floor");
    state.SetLabel(BigImportsLabel(kind));
}

// One child: its load time in nanoseconds, its table's hash and the DLLs
// and functions it read, from the standard output of
// "bench_load --load-once=project|floor FILE".
struct ChildLoad {
    bool ok = false;
    double ms = 0;
    long rssKb = 0;
    long faults = 0;
    std::uint64_t hash = 0;
    int dlls = 0;
    int funcs = 0;
};

ChildLoad RunChild(const std::string& self, const char* side, const std::string& path,
                   const std::string& outPath) {
    const vmbench::Outcome outcome =
        vmbench::TheLauncher().Launch({self, std::string("--load-once=") + side, path}, outPath);
    ChildLoad child;
    long long ns = 0;
    unsigned long long hash = 0;
    const std::string out = vmbench::ReadSmallFile(outPath);
    child.ok = outcome.ok && std::sscanf(out.c_str(), "%lld %llx %d %d", &ns, &hash, &child.dlls,
                                         &child.funcs) == 4;
    child.ms = static_cast<double>(ns) / 1e6;
    child.rssKb = outcome.maxRssKb;
    child.faults = outcome.minorFaults;
    child.hash = hash;
    return child;
}

std::string SelfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void BM_FreshLoad(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string& path = BigImportsFileOf(kind);
    const std::string self = SelfPath();
    if (path.empty() || self.empty()) {
        state.SkipWithError("cannot write the benchmark file or find this program");
        return;
    }
    // The other side: another build's load, or this program's floor.
    const char* const otherBuild = std::getenv("VELLMARK_BENCH_OTHER_LOAD");
    const bool vsBuild = otherBuild != nullptr && *otherBuild != '\0';
    const std::string other = vsBuild ? otherBuild : self;
    const char* const otherSide = vsBuild ? "project" : "floor";
    const std::string outPath = vmbench::TempOutputPath("vellmark-bench-load");
    vmbench::SideBySide rounds;
    for (auto _ : state) {
        ChildLoad project, floor;
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            project = RunChild(self, "project", path, outPath);
            floor = RunChild(other, otherSide, path, outPath);
        } else {
            floor = RunChild(other, otherSide, path, outPath);
            project = RunChild(self, "project", path, outPath);
        }
        if (!project.ok || !floor.ok || project.hash != floor.hash ||
            project.dlls != vmbench::ImportedDllsOf(kind) ||
            project.funcs != vmbench::ImportedFunctionsOf(kind) || floor.dlls != project.dlls ||
            floor.funcs != project.funcs) {
            state.SkipWithError("a child failed, or the two loads built different tables");
            break;
        }
        rounds.Add(project.ms, floor.ms, project.rssKb, floor.rssKb);
        rounds.AddFaults(project.faults, floor.faults);
        state.SetIterationTime(project.ms / 1e3);
    }
    std::remove(outPath.c_str());
    rounds.Report(state, "vellmark", vsBuild ? "other_build" : "pread_floor");
    state.SetLabel(BigImportsLabel(kind));
}

// The project's load of subject next to its load of base, files of the same
// 30 x 1000 imports (ratio subject / base). Both must build the table the
// floor reads from base; subject must be PE32+ where that is asked.
void LoadsSideBySide(benchmark::State& state, const std::string& subject, const std::string& base,
                     bool subjectPE32Plus, const char* subjectName, const char* baseName) {
    if (subject.empty() || base.empty()) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    ProjectLoad project;
    vmbench::FloorTable floor;
    project.Load(subject);
    if (!project.Complete() || IsPE32Plus(project.info) != subjectPE32Plus ||
        !vmbench::PreadImports(base, floor) ||
        !vmbench::SameTables(floor, *project.table, project.dllCount)) {
        state.SkipWithError("the two files do not load the same table");
        return;
    }
    vmbench::SideBySide rounds;
    for (auto _ : state) {
        double subjectMs = 0, baseMs = 0;
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            subjectMs = TimeMs([&] { project.Load(subject); });
            baseMs = TimeMs([&] { project.Load(base); });
        } else {
            baseMs = TimeMs([&] { project.Load(base); });
            subjectMs = TimeMs([&] { project.Load(subject); });
        }
        rounds.Add(subjectMs, baseMs);
        state.SetIterationTime(subjectMs / 1e3);
    }
    rounds.Report(state, subjectName, baseName);
    state.SetLabel(BigImportsLabel(static_cast<int>(state.range(0))));
}

void BM_FileSize(benchmark::State& state) {
    LoadsSideBySide(state, BigImportsFileOf(static_cast<int>(state.range(0))),
                    vmbench::BigImportsFile(), false, "large", "plain");
}

void BM_Format(benchmark::State& state) {
    LoadsSideBySide(state, BigImportsFileOf(static_cast<int>(state.range(0))),
                    vmbench::BigImportsFile(), true, "pe32plus", "pe32");
}

// The child of BM_FreshLoad: one load in a process that has not loaded
// before. The tables are made before the clock starts, as the program's own
// table exists before its first load; the bytes read and the names are new
// memory, as they are in the program.
int LoadOnce(const char* side, const char* path) {
    if (std::strcmp(side, "project") == 0) {
        ProjectLoad project;
        // The table has the shape of the benchmark file's imports before
        // the clock starts, as the floor's below has: room for 30 DLLs of
        // 1000 functions, made and cleared (a fixed table of that size was
        // made with all its pages written; the table now makes its room in
        // the load that needs it).
        for (int k = 0; k < 30; ++k) {
            project.table->AddDll({}, 1000);
        }
        ClearDLLTable(*project.table, true, 0);
        const std::int64_t start = vmbench::MonotonicNs();
        project.Load(path);
        const std::int64_t ns = vmbench::MonotonicNs() - start;
        std::printf("%" PRId64 " %" PRIx64 " %d %d\n", ns,
                    vmbench::TableHash(*project.table, project.dllCount), project.dllCount,
                    project.funcCount);
        return project.info.Status == kStatusLoaded ? 0 : 1;
    }
    // The floor's table, too, exists before its load: 30 DLLs of 1000 empty
    // names, the shape of the benchmark file's imports.
    vmbench::FloorTable floor;
    floor.dlls.resize(30);
    for (vmbench::FloorDll& dll : floor.dlls) {
        dll.funcs.resize(1000);
    }
    const std::int64_t start = vmbench::MonotonicNs();
    const bool ok = vmbench::PreadImports(path, floor);
    const std::int64_t ns = vmbench::MonotonicNs() - start;
    int funcs = 0;
    for (const vmbench::FloorDll& dll : floor.dlls) {
        funcs += static_cast<int>(dll.funcs.size());
    }
    std::printf("%" PRId64 " %" PRIx64 " %zu %d\n", ns, vmbench::TableHash(floor),
                floor.dlls.size(), funcs);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    constexpr const char* kOnce = "--load-once=";
    if (argc == 3 && std::strncmp(argv[1], kOnce, std::strlen(kOnce)) == 0) {
        return LoadOnce(argv[1] + std::strlen(kOnce), argv[2]);
    }
    return vmbench::RunWithLauncher(argc, argv, [] {
        for (const int input : {kBigPlain, kBigPadded, kBigSparse, kSmallImports}) {
            vmbench::RegisterSideBySide("BM_WarmLoad", BM_WarmLoad, "input", {input}, kRounds);
            vmbench::RegisterSideBySide("BM_FreshLoad", BM_FreshLoad, "input", {input},
                                        kFreshRounds);
        }
        vmbench::RegisterSideBySide("BM_FileSize", BM_FileSize, "input", {kBigPadded, kBigSparse},
                                    kRounds);
        vmbench::RegisterSideBySide("BM_Format", BM_Format, "input", {kBigPlus}, kRounds);
    });
}
