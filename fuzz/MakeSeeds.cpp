// Writes the seed corpus of the fuzz target: small PE32 and PE32+ images that reach
// every branch of the readers at least once, so the fuzzer starts from
// valid headers and import tables instead of having to find them.
//   vellmark-fuzz-seeds DIR
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/PeImageBuilder.h"

using testpe::Bytes;
using testpe::ImportDll;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::SectionSpec;

namespace {

constexpr std::uint32_t kCode = 0x60000020;  // code, execute, read
constexpr std::uint32_t kData = 0xC0000040;  // initialised data, read, write
constexpr std::uint32_t kRdata = 0x40000040; // initialised data, read

PeImageBuilder WithCodeAndData() {
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x180, 0x400, 0x200, kCode});
    b.Section({".data", 0x2000, 0x40, 0x600, 0x200, kData});
    b.Field(testpe::pe_off::AddressOfEntryPoint, 4, 0x1000);
    return b;
}

Bytes FullImportTable(bool pe32Plus) {
    std::vector<ImportDll> dlls;
    for (int k = 0; k < 31; ++k) {
        dlls.push_back({"D" + std::to_string(k) + ".dll", {ImportFunc::Named("f")}});
    }
    const std::uint64_t ordinalFlag = pe32Plus ? 0x8000000000000000u : 0x80000000u;
    for (int j = 0; j < 1000; ++j) {
        dlls[0].funcs.push_back(j % 2 == 0 ? ImportFunc::Named("g" + std::to_string(j))
                                           : ImportFunc::Ordinal(ordinalFlag + j));
    }
    PeImageBuilder b = WithCodeAndData();
    if (pe32Plus) {
        b.Pe32Plus();
    }
    b.Imports(std::move(dlls));
    return b.Build();
}

std::vector<std::pair<std::string, Bytes>> Seeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;

    seeds.emplace_back("headers-only.exe", PeImageBuilder().Build());

    {
        PeImageBuilder b = WithCodeAndData();
        b.Imports({{"KERNEL32.dll",
                    {ImportFunc::Named("ExitProcess", 0x11A), ImportFunc::Named("GetModuleHandleA"),
                     ImportFunc::Named("GetCommandLineA", 7)}},
                   {"USER32.dll", {ImportFunc::Named("MessageBoxA", 0x1BD)}}});
        seeds.emplace_back("named-imports.exe", b.Build());
    }
    {
        PeImageBuilder b = WithCodeAndData();
        b.Imports({{"WS2_32.dll",
                    {ImportFunc::Ordinal(0x80000010), ImportFunc::Named("WSAStartup"),
                     ImportFunc::Ordinal(0x80000102)}},
                   {"EMPTY.dll", {}},
                   {"msvcrt.dll", {ImportFunc::Named("printf"), ImportFunc::Named("exit")}}});
        seeds.emplace_back("ordinal-imports.exe", b.Build());
    }
    {
        // A bound image: the stored import address table holds addresses,
        // not RVAs, so the names cannot be found through it.
        PeImageBuilder b = WithCodeAndData();
        b.Imports(
            {{"KERNEL32.dll", {ImportFunc::Named("Sleep"), ImportFunc::Named("ExitProcess")}}},
            0x7C801D7B);
        seeds.emplace_back("bound-imports.exe", b.Build());
    }
    {
        // Eight-byte section names, an unusual optional header size and a
        // PE signature right after a short DOS header.
        PeImageBuilder b;
        b.PeOffset(0x40).SizeOfOptionalHeader(0xF0);
        b.Section({"CODESECT", 0x1000, 0x100, 0x400, 0x200, kCode});
        b.Section({".rdata", 0x2000, 0x100, 0x600, 0x200, kRdata});
        b.Directory(testpe::kDirExport, 0x2000, 0x40);
        b.Directory(testpe::kDirResource, 0x2040, 0x20);
        b.Directory(testpe::kDirTls, 0x2060, 0x18);
        b.Imports({{"ADVAPI32.dll", {ImportFunc::Named("RegOpenKeyExA")}}});
        seeds.emplace_back("long-names.exe", b.Build());
    }
    {
        // More sections than an older, fixed header record held (20).
        PeImageBuilder b;
        for (std::uint32_t i = 0; i < 22; ++i) {
            b.Section({".s" + std::to_string(i), 0x1000 * (i + 1), 0x1000, 0x400 + 0x10 * i, 0x10,
                       kData});
        }
        seeds.emplace_back("many-sections.exe", b.Build());
    }
    // One DLL more than an older, fixed import table held (30), and one DLL
    // with one function more than its entries held (1000); in a PE32 and a
    // PE32+ image.
    seeds.emplace_back("full-import-table.exe", FullImportTable(false));
    {
        // PE32+: a 64-bit ImageBase with both halves set, 8-byte thunks by
        // name and by ordinal (bit 63, with other high bits too), a name
        // entry with bits set above its 31-bit RVA, the data directory at
        // its PE32+ place.
        PeImageBuilder b = WithCodeAndData();
        b.Pe32Plus().Field64(testpe::pe32plus_off::ImageBase, 0x0000000314160000);
        b.Directory(testpe::kDirTls, 0x2000, 0x28);
        b.Imports(
            {{"KERNEL32.dll",
              {ImportFunc::Named("ExitProcess", 0x11A), ImportFunc::Ordinal(0x8000000000000010),
               ImportFunc::Ordinal(0xFFFF0000ABCD0123),
               ImportFunc::NamedWithHighBits("Sleep", 0x80000000)}},
             {"msvcrt.dll", {ImportFunc::Named("printf")}}});
        seeds.emplace_back("pe32plus-imports.exe", b.Build());
    }
    {
        // A bound PE32+ image: 64-bit addresses in the stored address table.
        PeImageBuilder b = WithCodeAndData();
        b.Pe32Plus().Imports(
            {{"USER32.dll", {ImportFunc::Named("MessageBoxW"), ImportFunc::Named("GetDC")}}},
            0x7FF81234);
        seeds.emplace_back("pe32plus-bound-imports.exe", b.Build());
    }
    seeds.emplace_back("pe32plus-full-import-table.exe", FullImportTable(true));
    // DLLs that share one thunk list naming one name of control bytes: a
    // JSON line past the target's small limit, cut, and names escaped on
    // the terminal one at a time.
    seeds.emplace_back("shared-name.exe",
                       testpe::SharedNameImportsBytes({4, 60, std::string(200, '\x01'), false}));
    {
        // A 16-bit executable: the dword at 0x3C points at an NE header.
        Bytes ne;
        ne.Resize(0x100);
        ne.PutText(0, "MZ", false);
        ne.Put32(0x3C, 0x80);
        ne.PutText(0x80, "NE", false);
        seeds.emplace_back("ne-header.exe", ne);
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const auto& [name, bytes] : Seeds()) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        const auto& data = bytes.data();
        const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
        if (std::fclose(f) != 0 || !ok) {
            std::perror(path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), data.size());
    }
    return 0;
}
