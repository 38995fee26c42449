// The target read ahead: the first load of the same, unchanged file takes
// what a load reads; any other load, or a changed or replaced file, takes
// nothing, and the table is cleared as a load clears it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "pe/TargetPreload.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::ImportResult;
using petest::IsClear;
using petest::ReadImports;
using testpe::Bytes;
using testpe::ImportFunc;
using testpe::PeImageBuilder;
using testpe::TempFile;

// The image imports two DLLs. Passing another name for the second one gives a valid image with
// different imports, which the cases below use as changed content.
Bytes TwoDlls(const std::string& second = "USER32.dll") {
    PeImageBuilder b;
    b.Section({".text", 0x1000, 0x200, 0x400, 0x200, 0x60000020});
    b.Imports({
        {"KERNEL32.dll",
         {ImportFunc::Named("GetProcAddress", 0x4241), ImportFunc::Ordinal(0x80000010)}},
        {second, {ImportFunc::Named("MessageBoxA")}},
    });
    return b.Build();
}

// The window's table and counts, as a load finds them.
struct Window {
    std::unique_ptr<TDLLTable> table = std::make_unique<TDLLTable>();
    // Both counts start at -7, a number no load gives, so a test can tell a count that was written
    // from one left alone. Start gets them and the table by reference, so each test declares its
    // Window before the TargetPreload, which is then destroyed first.
    std::int32_t dllCount = -7;
    std::int32_t funcCount = -7;
};

// Reads the file a second time through LoadFileStruct and ReadImports and compares field by field,
// so the file must still be on disk and unchanged when this is called.
void ExpectLoadedAsALoadReads(const std::string& path, const TFileStruct& info,
                              const Window& window) {
    TFileStruct expected;
    LoadFileStruct(path, expected);
    EXPECT_EQ(info.Status, kStatusLoaded);
    EXPECT_EQ(info.FileName, expected.FileName);
    EXPECT_EQ(info.NumberOfSections, expected.NumberOfSections);
    EXPECT_EQ(info.AddressOfEntryPoint, expected.AddressOfEntryPoint);
    EXPECT_EQ(info.ImportTableRVA, expected.ImportTableRVA);
    EXPECT_EQ(info.Sections[0].Name, expected.Sections[0].Name);
    EXPECT_EQ(info.Sections[0].RawName, expected.Sections[0].RawName);
    EXPECT_EQ(info.Sections[0].PointerToRawData, expected.Sections[0].PointerToRawData);
    const ImportResult read = ReadImports(path);
    // This must be an ASSERT: the loop below indexes both tables up to this count, and a mismatch
    // would compare entries that one side never filled. The same holds for NumberOfFunctions
    // further down.
    ASSERT_EQ(window.dllCount, read.dllCount);
    EXPECT_EQ(window.funcCount, read.funcCount);
    for (std::int32_t k = 0; k < read.dllCount; ++k) {
        const DLLStruct& got = (*window.table)[static_cast<std::size_t>(k)];
        const DLLStruct& want = (*read.table)[static_cast<std::size_t>(k)];
        EXPECT_EQ(got.Name, want.Name);
        ASSERT_EQ(got.NumberOfFunctions, want.NumberOfFunctions);
        for (std::int32_t j = 0; j < want.NumberOfFunctions; ++j) {
            const auto f = static_cast<std::size_t>(j);
            EXPECT_EQ(std::string_view(got.Funcs[f].Name), std::string_view(want.Funcs[f].Name));
            EXPECT_EQ(got.Funcs[f].Thunk, want.Funcs[f].Thunk);
        }
    }
}

void ExpectCleared(const Window& window) {
    EXPECT_EQ(window.dllCount, 0);
    EXPECT_EQ(window.funcCount, 0);
    for (const DLLStruct& dll : std::as_const(*window.table)) {
        // ASSERT leaves at the first entry that is not clear, which avoids one failure for each
        // entry of the table.
        ASSERT_TRUE(IsClear(dll));
    }
}

TEST(TargetPreload, TheFirstLoadOfTheSameFileTakesWhatALoadReads) {
    TempFile file(TwoDlls());
    Window window;
    TargetPreload preload;
    // No Wait stands between Start and Take, unlike in the next test, so Take itself has to
    // deliver the complete result.
    preload.Start(file.path(), *window.table, window.dllCount, window.funcCount);
    TFileStruct info;
    ASSERT_TRUE(preload.Take(file.path(), info));
    ExpectLoadedAsALoadReads(file.path(), info, window);
    // Only once: a second take has nothing, and clears nothing it did not
    // read.
    TFileStruct again;
    EXPECT_FALSE(preload.Take(file.path(), again));
    // Still the two DLLs of TwoDlls: the refused second take left the count of the first in place.
    EXPECT_EQ(window.dllCount, 2);
}

// What the load finds in each case: nothing taken, the table cleared.
TEST(TargetPreload, AnotherPathOrAChangedOrReplacedFileIsReadAgain) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below can capture nothing and get the file as
        // their argument.
        void (*after)(const TempFile& file); // what happens once it was read
        bool samePath;
    };
    const Case cases[] = {
        {"another path", [](const TempFile&) {}, false},
        {"the file rewritten, one name longer",
         [](const TempFile& file) { file.Write(TwoDlls("USER32X.dll").data()); }, true},
        {"the file changed in place, same size",
         [](const TempFile& file) {
             std::vector<std::uint8_t> bytes = TwoDlls().data();
             // Flipping one bit always changes the last byte and keeps the length, so the size
             // alone cannot reveal the change.
             bytes.back() ^= 0x01;
             // A later modification time, whatever the clock's grain.
             ::usleep(20000);
             file.Write(bytes);
         },
         true},
        {"another file renamed over it",
         [](const TempFile& file) {
             TempFile other(TwoDlls("GDI32.dll"), "other.exe");
             // After the rename the path names a different file, not the old one with new content.
             // A failed ASSERT here returns from the lambda only; the case would go on with the
             // file unreplaced.
             ASSERT_EQ(std::rename(other.path().c_str(), file.path().c_str()), 0);
         },
         true},
        {"the file removed", [](const TempFile& file) { ::unlink(file.path().c_str()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // File, window and preload are made anew for each case, because the case before has
        // altered or removed its file and used up its preload.
        TempFile file(TwoDlls());
        Window window;
        TargetPreload preload;
        preload.Start(file.path(), *window.table, window.dllCount, window.funcCount);
        // The read must be over before the file is touched. Otherwise the change could come first,
        // the preload would read the new content, and Take could rightly succeed.
        preload.Wait();
        c.after(file);
        TFileStruct info;
        EXPECT_FALSE(preload.Take(c.samePath ? file.path() : file.path() + ".other", info));
        // The counts began at -7, so finding 0 here proves that the refused Take, or the read
        // before it, really reset them.
        ExpectCleared(window);
    }
}

TEST(TargetPreload, AFileThatIsNoPEOrNoneLeavesTheTableAsALoadWould) {
    // 512 bytes of 0x41 begin with "AA" and not with the "MZ" of a DOS header, so the file exists
    // and can be read but is no PE image.
    TempFile notPe(Bytes(std::vector<std::uint8_t>(512, 0x41)));
    for (const std::string& path : {notPe.path(), notPe.dir() + "/missing.exe"}) {
        SCOPED_TRACE(path);
        Window window;
        // The counts start at 0 here, so the check at the end shows that they end at 0, but not
        // whether anything wrote them.
        window.dllCount = 0;
        window.funcCount = 0;
        TargetPreload preload;
        preload.Start(path, *window.table, window.dllCount, window.funcCount);
        TFileStruct info;
        EXPECT_FALSE(preload.Take(path, info));
        ExpectCleared(window);
    }
}

TEST(TargetPreload, NothingStartedTakesNothingAndTouchesNothing) {
    Window window;
    TargetPreload preload;
    TFileStruct info;
    EXPECT_FALSE(preload.Take("/nowhere.exe", info));
    // With no Start the preload was never given this window, so -7 has to survive; ExpectCleared
    // would be the wrong check here.
    EXPECT_EQ(window.dllCount, -7);
    EXPECT_EQ(window.funcCount, -7);
}

} // namespace
