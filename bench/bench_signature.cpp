// The Authenticode reader (pe/Authenticode.h) on a real signed file, side
// by side in one run with osslsigncode verify on the same file: the
// largest of Debian's signed EFI images that the signature tests fetch
// (GRUB's, about 4 MB; fetched here too, into the same folder of the build
// tree, when no test run has yet), or the file VELLMARK_BENCH_SIGNED_FILE
// names.
//  - BM_SignatureInProcess: the file opened, its headers read for the
//    table's place, the table walked, the signature parsed and verified and
//    the file's digest computed, in this process, against a whole
//    `osslsigncode verify -in FILE` (which also builds and checks the
//    certificate chain against the system's CA file; the reader builds no
//    chain).
//  - BM_SignatureFreshProcess: the same read in a fresh process each round
//    (this program started again with --read-once), against osslsigncode
//    verify: both whole programs, with their peak memory.
// Each round checks that both computed the same digest of the file.
//
//   bench_signature
//   VELLMARK_BENCH_SIGNED_FILE=/some/signed.efi bench_signature
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Launcher.h"
#include "SideBySide.h"
#include "pe/Authenticode.h"
#include "platform/ByteFile.h"

namespace {

namespace fs = std::filesystem;

constexpr benchmark::IterationCount kRounds = 40;

std::uint32_t Dword(const vm::ByteFile& file, std::int64_t at) {
    unsigned char b[4] = {};
    file.ReadAt(at, b, sizeof b);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

// What a caller passes the reader: the places of the CheckSum field and of
// data directory entry 4, and that entry's values, from the headers.
authenticode::Location LocationOf(const vm::ByteFile& file) {
    const std::int64_t pe = Dword(file, 0x3C);
    const bool plus = (Dword(file, pe + 24) & 0xFFFF) == 0x20B;
    authenticode::Location where;
    where.checkSumOffset = pe + 88;
    where.directoryEntryOffset = pe + (plus ? 136 : 120) + 8 * 4;
    where.tableOffset = Dword(file, where.directoryEntryOffset);
    where.tableSize = Dword(file, where.directoryEntryOffset + 4);
    return where;
}

// The file's digest when its one signature's digest matches it.
std::optional<std::string> ReadSignature(const std::string& path) {
    vm::ByteFile file;
    if (!file.Open(path, vm::OpenMode::ReadOnly)) {
        return std::nullopt;
    }
    const authenticode::Result r = authenticode::ReadSignatures(file, LocationOf(file));
    if (r.entries.size() != 1 || !r.entries[0].signature ||
        !r.entries[0].signature->digestMatches || r.entries[0].signature->signers.empty() ||
        !r.entries[0].signature->signers[0].signatureVerifies) {
        return std::nullopt;
    }
    return r.entries[0].signature->fileDigest;
}

int ReadOnce(const char* path) {
    const std::optional<std::string> digest = ReadSignature(path);
    if (!digest) {
        return 1;
    }
    std::printf("%s\n", digest->c_str());
    return 0;
}

// The "Calculated message digest" of osslsigncode verify's output, in
// lowercase; it ends with status 1 for a chain it cannot check, so its
// output, not its status, tells whether it read the file.
std::string CalculatedDigest(const std::string& out) {
    const std::string key = "Calculated message digest : ";
    const std::size_t at = out.find(key);
    if (at == std::string::npos) {
        return {};
    }
    std::string digest =
        out.substr(at + key.size(), out.find_first_of(" \n", at + key.size()) - (at + key.size()));
    for (char& c : digest) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digest;
}

std::string SignedFile() {
    if (const char* chosen = std::getenv("VELLMARK_BENCH_SIGNED_FILE"); chosen && *chosen) {
        return chosen;
    }
    const fs::path dir = VM_SIGNED_EFI_DIR;
    if (!fs::exists(dir / "ready")) {
        const std::string command =
            std::string("'") + VM_FETCH_SCRIPT + "' '" + dir.string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
    }
    std::ifstream list(dir / "images");
    std::string largest;
    for (std::string line; std::getline(list, line);) {
        std::error_code error;
        if (!line.empty() &&
            (largest.empty() || fs::file_size(line, error) > fs::file_size(largest, error))) {
            largest = line;
        }
    }
    return largest;
}

std::string SelfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

struct Sides {
    std::string file;
    std::string osslsigncode;
    std::string outPath;
};

std::optional<Sides> Prepare(benchmark::State& state) {
    Sides sides{SignedFile(), vmbench::FindOnPath("osslsigncode"),
                vmbench::TempOutputPath("vellmark-bench-signature")};
    if (sides.file.empty() || sides.osslsigncode.empty()) {
        state.SkipWithError("no signed EFI image (see tests/signature/fetch_signed_efi.sh), or "
                            "osslsigncode not found");
        return std::nullopt;
    }
    std::error_code error;
    state.SetLabel(fs::path(sides.file).filename().string() + ", " +
                   std::to_string(fs::file_size(sides.file, error) / 1024) + " KiB");
    return sides;
}

// One osslsigncode verify: its outcome and the digest it calculated.
std::pair<vmbench::Outcome, std::string> Osslsigncode(const Sides& sides) {
    const vmbench::Outcome outcome = vmbench::TheLauncher().Launch(
        {sides.osslsigncode, "verify", "-in", sides.file}, sides.outPath);
    return {outcome, CalculatedDigest(vmbench::ReadSmallFile(sides.outPath))};
}

void BM_SignatureInProcess(benchmark::State& state) {
    const std::optional<Sides> sides = Prepare(state);
    if (!sides) {
        return;
    }
    vmbench::SideBySide rounds;
    for (auto _ : state) {
        std::optional<std::string> ours;
        double oursMs = 0;
        std::pair<vmbench::Outcome, std::string> theirs;
        auto runOurs = [&] {
            const std::int64_t start = vmbench::MonotonicNs();
            ours = ReadSignature(sides->file);
            oursMs = static_cast<double>(vmbench::MonotonicNs() - start) / 1e6;
        };
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            runOurs();
            theirs = Osslsigncode(*sides);
        } else {
            theirs = Osslsigncode(*sides);
            runOurs();
        }
        if (!ours || *ours != theirs.second) {
            state.SkipWithError("the two digests differ, or one side could not read the file");
            break;
        }
        rounds.Add(oursMs, theirs.first.Ms());
        state.SetIterationTime(oursMs / 1e3);
    }
    std::remove(sides->outPath.c_str());
    rounds.Report(state, "vellmark", "osslsigncode", true);
}

void BM_SignatureFreshProcess(benchmark::State& state) {
    const std::optional<Sides> sides = Prepare(state);
    const std::string self = SelfPath();
    if (!sides || self.empty()) {
        return;
    }
    const std::string ourOut = vmbench::TempOutputPath("vellmark-bench-signature-once");
    vmbench::SideBySide rounds;
    for (auto _ : state) {
        vmbench::Outcome ours;
        std::pair<vmbench::Outcome, std::string> theirs;
        auto runOurs = [&] {
            ours = vmbench::TheLauncher().Launch({self, "--read-once", sides->file}, ourOut);
        };
        if (vmbench::SideBySide::SubjectFirst(state.iterations())) {
            runOurs();
            theirs = Osslsigncode(*sides);
        } else {
            theirs = Osslsigncode(*sides);
            runOurs();
        }
        std::string digest = vmbench::ReadSmallFile(ourOut);
        digest.erase(std::remove(digest.begin(), digest.end(), '\n'), digest.end());
        if (!ours.ok || digest.empty() || digest != theirs.second) {
            state.SkipWithError("the two digests differ, or one side could not read the file");
            break;
        }
        rounds.Add(ours.Ms(), theirs.first.Ms(), ours.maxRssKb, theirs.first.maxRssKb);
        rounds.AddFaults(ours.minorFaults, theirs.first.minorFaults);
        state.SetIterationTime(ours.Ms() / 1e3);
    }
    std::remove(sides->outPath.c_str());
    std::remove(ourOut.c_str());
    rounds.Report(state, "vellmark", "osslsigncode", true);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read-once") == 0) {
        return ReadOnce(argv[2]);
    }
    return vmbench::RunWithLauncher(argc, argv, [] {
        vmbench::RegisterSideBySide("BM_SignatureInProcess", BM_SignatureInProcess, "file", {0},
                                    kRounds);
        vmbench::RegisterSideBySide("BM_SignatureFreshProcess", BM_SignatureFreshProcess, "file",
                                    {0}, kRounds);
    });
}
