// Opening a target with its reason: the reason of a failed open is told by
// that open alone, for every way an open fails, and a load that cannot open
// its file keeps the reason in the record.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "platform/OpenFile.h"
#include "support/FifoGuard.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace {

using petest::PolicyGuard;
using testpe::TempDir;

struct Expected {
    bool ok;
    int error;
    const char* reason;
};

// Opens path once through the open policy, counting the opens it lets by.
vm::OpenResult OpenCounted(const std::string& path, vm::OpenMode mode, int& opens,
                           bool allowed = true) {
    PolicyGuard guard([&](const std::string&, vm::OpenMode) {
        ++opens;
        return allowed;
    });
    vm::ByteFile file;
    const vm::OpenResult result = vm::OpenFile(file, path, mode);
    EXPECT_EQ(file.IsOpen(), result.ok);
    return result;
}

void ExpectResult(const vm::OpenResult& r, const Expected& e, int opens) {
    EXPECT_EQ(r.ok, e.ok);
    EXPECT_EQ(r.error, e.error);
    EXPECT_EQ(r.Reason(), e.reason);
    EXPECT_EQ(opens, 1) << "the reason is the one open's";
}

TEST(OpenFile, TellsWhyTheOneOpenFailed) {
    const TempDir dir;
    const std::string file = dir.Write("target.exe", testpe::PeImageBuilder().Build().data());
    testpe::FifoGuard fifo(dir.Path("fifo"));
    struct Case {
        std::string what;
        std::string path;
        vm::OpenMode mode;
        Expected expected;
    };
    const Case cases[] = {
        {"a file", file, vm::OpenMode::ReadOnly, {true, 0, ""}},
        {"a file to write", file, vm::OpenMode::ReadWrite, {true, 0, ""}},
        {"a missing file",
         dir.Path("missing.exe"),
         vm::OpenMode::ReadOnly,
         {false, ENOENT, "No such file or directory"}},
        {"a path through a file",
         file + "/x",
         vm::OpenMode::ReadOnly,
         {false, ENOTDIR, "Not a directory"}},
        {"a directory", dir.path(), vm::OpenMode::ReadOnly, {false, EISDIR, "Is a directory"}},
        {"a directory to write",
         dir.path(),
         vm::OpenMode::ReadWrite,
         {false, EISDIR, "Is a directory"}},
        {"a FIFO",
         dir.Path("fifo"),
         vm::OpenMode::ReadOnly,
         {false, vm::OpenResult::kNotRegularFile, "not a regular file"}},
        {"a device",
         "/dev/null",
         vm::OpenMode::ReadOnly,
         {false, vm::OpenResult::kNotRegularFile, "not a regular file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int opens = 0;
        const vm::OpenResult r = OpenCounted(c.path, c.mode, opens);
        ExpectResult(r, c.expected, opens);
    }
    // An open the policy refuses (for root, the stand-in of a file it may
    // not open) is a permission refused.
    int opens = 0;
    const vm::OpenResult refused = OpenCounted(file, vm::OpenMode::ReadWrite, opens, false);
    ExpectResult(refused, {false, EACCES, "Permission denied"}, opens);
    EXPECT_FALSE(fifo.Finish()) << "an open waited on the FIFO";
}

TEST(OpenFile, ALoadThatCannotOpenKeepsTheReason) {
    const TempDir dir;
    TFileStruct info;
    LoadFileStruct(dir.Path("missing.exe"), info);
    EXPECT_EQ(info.Status, kStatusCannotOpen);
    EXPECT_EQ(info.OpenError, ENOENT);

    const std::string file = dir.Write("target.exe", testpe::PeImageBuilder().Build().data());
    TFileStruct loaded;
    LoadFileStruct(file, loaded);
    EXPECT_EQ(loaded.Status, kStatusLoaded);
    EXPECT_EQ(loaded.OpenError, 0);
}

} // namespace
