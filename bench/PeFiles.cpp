/*
 * Collects the PE files of given folders for benchmarks to run over. TestsRealFiles calls
 * PeFilesIn for the samples and then for the toolchain folders; PeFilesIn keeps a file by its
 * extension and by what LooksLikePe finds in it.
 */
#include "PeFiles.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace vmbench {

namespace fs = std::filesystem;

bool LooksLikePe(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[64] = {};
    if (!in.read(head, sizeof head) || head[0] != 'M' || head[1] != 'Z') {
        return false;
    }
    const auto* const p = reinterpret_cast<const unsigned char*>(head + 0x3C);
    // Little-endian: 80 00 00 00 gives 128. The top byte is widened first, since shifting an int
    // by 24 could reach its sign bit.
    const std::uint32_t at = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
    char sig[4] = {};
    in.seekg(at);
    // An offset past the end of the file makes this read fail, so the answer is false.
    return in.read(sig, 4) && sig[0] == 'P' && sig[1] == 'E' && sig[2] == 0 && sig[3] == 0;
}

std::vector<std::string> PeFilesIn(const std::vector<fs::path>& dirs, bool recursive) {
    std::vector<std::string> files;
    for (const fs::path& dir : dirs) {
        std::vector<std::string> here;
        const auto add = [&here](const fs::directory_entry& entry) {
            // The comparison is case-sensitive: "A.DLL" is left out.
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".dll" || ext == ".exe") &&
                LooksLikePe(entry.path())) {
                here.push_back(entry.path().string());
            }
        };
        // With the error code, a folder that cannot be opened yields no entries instead of
        // throwing.
        std::error_code error;
        if (recursive) {
            for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
                add(entry);
            }
        } else {
            for (const auto& entry : fs::directory_iterator(dir, error)) {
                add(entry);
            }
        }
        // Directory order is unspecified; sorting each folder's files by path makes runs
        // comparable.
        std::sort(here.begin(), here.end());
        files.insert(files.end(), here.begin(), here.end());
    }
    return files;
}

std::vector<std::string> TestsRealFiles(const fs::path& samplesDir) {
    std::vector<std::string> files = PeFilesIn({samplesDir}, false);
    // A toolchain that is not installed adds nothing, so the list depends on the machine.
    const std::vector<std::string> runtimes =
        PeFilesIn({"/usr/lib/gcc/i686-w64-mingw32", "/usr/lib/gcc/x86_64-w64-mingw32",
                   "/usr/i686-w64-mingw32/lib", "/usr/x86_64-w64-mingw32/lib"},
                  true);
    files.insert(files.end(), runtimes.begin(), runtimes.end());
    return files;
}

} // namespace vmbench
