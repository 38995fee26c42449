// The fixture of the golden report and small helpers shared by the tests of
// the report and of the vellmark-report tool.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pe/Utiles.h"
#include "report/Report.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace reporttest {

// The report's lines as the programs write them (BuildReport), each
// without its CR LF; a report whose last line lacks one fails the test.
inline std::vector<std::string> LinesOf(const TFileStruct& info, const TDLLTable& table,
                                        std::int32_t dllCount) {
    const std::string report = BuildReport(info, table, dllCount);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the report's last line has no CR LF";
            lines.push_back(report.substr(start));
            break;
        }
        lines.push_back(report.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Name of the golden fixture's file: it is the first field of the report.
// The line without the entropies the pass over the file adds to each
// section (and to the file): the objects of the sections as the lines
// before them had them, for the checks of their other keys.
inline std::string WithoutEntropies(std::string line) {
    const std::string key = ",\"entropy\":";
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at)) {
        std::size_t end = at + key.size();
        while (end < line.size() && line[end] != ',' && line[end] != '}') {
            ++end;
        }
        line.erase(at, end - at);
    }
    return line;
}

inline constexpr const char* kGoldenFileName = "golden.exe";
inline constexpr std::uint32_t kGoldenFileSize = 0x12A00;

// Two sections of our own, the builder's .idata after them, two DLLs with
// named and ordinal imports, every header field the report shows set to a
// value of its own. golden/make_golden.py states the same values by hand.
// With pe32Plus the same as a PE32+ image: a 64-bit ImageBase, no
// BaseOfData, the data directory at its PE32+ place and 8-byte thunks.
inline testpe::PeImageBuilder GoldenBuilder(bool pe32Plus = false) {
    using testpe::ImportFunc;
    namespace off = testpe::pe_off;
    // An ordinal thunk: bit 31 marks it in PE32, bit 63 in PE32+.
    const auto ordinal = [pe32Plus](std::uint16_t n) {
        return ImportFunc::Ordinal((pe32Plus ? 0x8000000000000000u : 0x80000000u) | n);
    };
    testpe::PeImageBuilder b;
    if (pe32Plus) {
        b.Pe32Plus().Field64(testpe::pe32plus_off::ImageBase, 0x0000000140000000);
    } else {
        b.Field(off::ImageBase, 4, 0x400000).Field(off::BaseOfData, 4, 0x3000);
    }
    b.Section({".text", 0x1000, 0x1234, 0x400, 0x1400, 0x60000020})
        .Section({".data", 0x3000, 0x88, 0x1800, 0x200, 0xC0000040})
        .Imports({{"KERNEL32.dll",
                   {ImportFunc::Named("GetProcAddress", 0x1A2), ordinal(0x10),
                    ImportFunc::Named("ExitProcess", 0x119)}},
                  {"WS2_32.dll", {ordinal(0x102), ImportFunc::Named("WSAStartup", 0x73)}}})
        .Field(off::AddressOfEntryPoint, 4, 0x12F0)
        .Field(off::BaseOfCode, 4, 0x1000)
        .Field(off::SectionAlignment, 4, 0x1000)
        .Field(off::FileAlignment, 4, 0x200)
        .Field(off::Subsystem, 2, 3)
        .Field(off::TimeDateStamp, 4, 0x65A5B400)
        .Field(off::SizeOfHeaders, 4, 0x400)
        .Field(off::Characteristics, 2, 0x010F)
        .Field(off::CheckSum, 4, 0x0001F00D)
        .Directory(testpe::kDirExport, 0x5000, 0x4A)
        .Directory(testpe::kDirImport, 0x4000, 0x3C)
        .Directory(testpe::kDirResource, 0x6000, 0x1A8)
        .Directory(testpe::kDirTls, 0x3010, 0x18)
        .Directory(testpe::kDirIat, 0x404C, 0x28);
    return b;
}

inline testpe::Bytes GoldenImage(bool pe32Plus = false) {
    testpe::Bytes image = GoldenBuilder(pe32Plus).Build();
    image.Resize(kGoldenFileSize);
    return image;
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The golden report of GoldenImage(pe32Plus).
inline std::string GoldenReport(bool pe32Plus = false) {
    return ReadFileBytes(std::string(VM_REPORT_GOLDEN_DIR) +
                         (pe32Plus ? "/two_dlls_pe32plus.txt" : "/two_dlls.txt"));
}

// A target loaded the way the main window and the tool load it.
struct LoadedTarget {
    TFileStruct info;
    std::unique_ptr<TDLLTable> table = std::make_unique<TDLLTable>();
    std::int32_t dllCount = 0;
    std::int32_t funcCount = 0;
};

inline std::unique_ptr<LoadedTarget> LoadTarget(const std::string& path) {
    auto target = std::make_unique<LoadedTarget>();
    LoadFileStruct(path, target->info);
    if (target->info.Status == kStatusLoaded) {
        ClearDLLTable(*target->table, true, 0);
        LoadImports(path, *target->table, target->dllCount, target->funcCount);
    }
    return target;
}

} // namespace reporttest
