// The real PE files the benchmarks run over, found on this machine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vmbench {

// A file that starts as a PE file does: "MZ", and "PE\0\0" where the dword
// at 0x3C points.
bool LooksLikePe(const std::filesystem::path& path);

// The *.dll and *.exe PE files of the folders, in their subfolders too
// with recursive: folder by folder in the order given, each by name.
std::vector<std::string> PeFilesIn(const std::vector<std::filesystem::path>& dirs, bool recursive);

// The real files the tests read (tests/samples, and the readers'
// cross-checks against pefile): the samples in samplesDir and the MinGW-w64
// runtimes' DLLs, in every folder of the runtimes (win32 and posix threads,
// Ada).
std::vector<std::string> TestsRealFiles(const std::filesystem::path& samplesDir);

} // namespace vmbench
