// The edits planned without a window: the undo history of each kind of
// edit, save under another name with its faults, the preview against the
// bytes a save changes, and the fix-ups' values; whole files compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoadedTarget.h"
#include "pe/EditHistory.h"
#include "pe/FixUps.h"
#include "pe/Image.h"
#include "pe/PeLayout.h"
#include "pe/SaveAs.h"
#include "pe/SavePlan.h"
#include "pe/SavePreview.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"
#include "support/SameBytes.h"
#include "support/SmallFileSystem.h"

namespace {

using testpe::Bytes;
using testpe::ExpectSameBytes;
using testpe::PeImageBuilder;
using testpe::TempDir;
using testpe::TempFile;
namespace off = testpe::pe_off;

constexpr std::size_t kPe = 0x80; // the builder's signature offset
constexpr std::size_t kDll = kPe + 24 + 70;

Bytes Image(bool plus = false) {
    PeImageBuilder b;
    if (plus) {
        b.Pe32Plus();
    }
    b.Field(off::TimeDateStamp, 4, 0x5A5A1234)
        .Field(off::CheckSum, 4, 0x0001ABCD)
        .Section({".text", 0x1000, 0x800, 0x400, 0x800, 0x60000020})
        .Section({".rdata", 0x2000, 0x300, 0xC00, 0x400, 0x40000040})
        .Section({".data", 0x3000, 0x200, 0x1000, 0x200, 0xC0000040});
    Bytes image = b.Build();
    image.Put16(kDll, 0x8160);
    return image;
}

// A target loaded as the window loads it, with its state for the history.
struct Loaded : petest::LoadedTarget {
    using LoadedTarget::LoadedTarget;
    EditState State() const {
        return {input.header, input.dllCharacteristics.value_or(0), input.rows};
    }
    // The plan of a state, as the window's save makes it.
    SavePlan Plan(const EditState& state) const {
        SaveInput edited = input;
        edited.header = state.header;
        edited.dllCharacteristics = state.dllCharacteristics;
        edited.rows = state.rows;
        edited.directories = state.directories;
        return MakeSavePlan(edited);
    }
    // The file after a save of the state, put back afterwards.
    std::vector<std::uint8_t> Saved(const EditState& state) {
        const std::vector<std::uint8_t> before = file.Read();
        const SavePlan plan = Plan(state);
        EXPECT_FALSE(plan.Refused()) << plan.refusal;
        ByteFileSaveTarget out(target);
        EXPECT_EQ(ApplySavePlan(out, plan), SaveWrite::Written);
        const std::vector<std::uint8_t> after = file.Read();
        file.Write(before);
        target.Close();
        EXPECT_TRUE(target.Open(file.path(), vm::OpenMode::ReadWrite));
        return after;
    }
};

// ---- The history, a case a kind of edit ----

struct EditCase {
    const char* name;
    std::function<void(EditState&)> edit;
    std::function<void(Bytes&)> bytes; // what a save of the edit writes
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

SaveRow NewRow() {
    SaveRow row;
    row.name = ".new";
    row.cells = {0x4000, 0x100, 0, 0, 0xC0000040};
    return row;
}

const EditCase kEdits[] = {
    {"HeaderField", [](EditState& s) { s.header[kEntryTimeDateStamp - 1] = 0x12345678; },
     [](Bytes& b) { b.Put32(kPe + off::TimeDateStamp, 0x12345678); }},
    {"RowEdited",
     [](EditState& s) {
         s.rows[1].name = ".abc";
         s.rows[1].cells[kCellVirtualSize] = 0x2000;
     },
     [](Bytes& b) {
         b.PutBytes(kPe + 24 + 224 + 40, {'.', 'a', 'b', 'c', 0, 0, 0, 0});
         b.Put32(kPe + 24 + 224 + 40 + 8, 0x2000);
     }},
    {"RowAdded",
     [](EditState& s) {
         s.rows.push_back(NewRow());
         s.header[kEntryNumberOfSections - 1] = 4;
     },
     [](Bytes& b) {
         const std::size_t h = kPe + 24 + 224 + 120;
         b.Put16(kPe + off::NumberOfSections, 4);
         b.PutBytes(h, {'.', 'n', 'e', 'w', 0, 0, 0, 0});
         b.Put32(h + 8, 0x100);
         b.Put32(h + 12, 0x4000);
         b.Put32(h + 16, 0);
         b.Put32(h + 20, 0);
         b.Put32(h + 36, 0xC0000040);
     }},
    {"RowRemoved",
     [](EditState& s) {
         s.rows.erase(s.rows.begin() + 2);
         s.header[kEntryNumberOfSections - 1] = 2;
     },
     [](Bytes& b) { b.Put16(kPe + off::NumberOfSections, 2); }},
    {"Characteristics", [](EditState& s) { s.header[kEntryCharacteristics - 1] ^= 0x2001; },
     [](Bytes& b) {
         b.Put16(kPe + off::Characteristics, b.Get16(kPe + off::Characteristics) ^ 0x2001);
     }},
    {"SectionFlags", [](EditState& s) { s.rows[0].cells[kCellCharacteristics] = 0xE0000020; },
     [](Bytes& b) { b.Put32(kPe + 24 + 224 + 36, 0xE0000020); }},
    {"DllCharacteristics", [](EditState& s) { s.dllCharacteristics ^= 0x0140; },
     [](Bytes& b) { b.Put16(kDll, 0x8160 ^ 0x0140); }},
    {"DirectorySize", [](EditState& s) { s.directories[2 * 4 + 1] = 0x00000A38; },
     [](Bytes& b) { b.Put32(kPe + off::DataDirectory + 8 * 4 + 4, 0x00000A38); }},
    {"DirectoryEntry",
     [](EditState& s) {
         s.directories[2 * 15] = 0xFFFFFFFF;
         s.directories[2 * 15 + 1] = 0x12345678;
     },
     [](Bytes& b) {
         b.Put32(kPe + off::DataDirectory + 8 * 15, 0xFFFFFFFF);
         b.Put32(kPe + off::DataDirectory + 8 * 15 + 4, 0x12345678);
     }},
};

class HistoryTest : public ::testing::TestWithParam<EditCase> {};

// Undo of the edit saves the loaded bytes, redo the edit's own bytes.
TEST_P(HistoryTest, UndoSavesTheLoadedBytesRedoTheEdits) {
    const Bytes image = Image();
    Loaded t(image);
    EditHistory history;
    history.Reset(t.State());
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.Changed());

    EditState edited = t.State();
    GetParam().edit(edited);
    ASSERT_TRUE(history.Record(edited));
    EXPECT_TRUE(history.Changed());
    Bytes expected = image;
    GetParam().bytes(expected);
    ASSERT_NE(expected.data(), image.data());
    ExpectSameBytes(t.Saved(history.Current()), expected.data());

    const EditState* undone = history.Undo();
    ASSERT_NE(undone, nullptr);
    EXPECT_EQ(*undone, t.State());
    EXPECT_FALSE(history.Changed());
    EXPECT_TRUE(history.CanRedo());
    ExpectSameBytes(t.Saved(*undone), image.data());

    const EditState* redone = history.Redo();
    ASSERT_NE(redone, nullptr);
    EXPECT_EQ(*redone, edited);
    ExpectSameBytes(t.Saved(*redone), expected.data());
}

INSTANTIATE_TEST_SUITE_P(EachKind, HistoryTest, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The data directory's fields ----

struct DirectoryCase {
    const char* name;
    bool plus;
    int entry;
    std::optional<std::uint32_t> rva, size;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

const DirectoryCase kDirectoryEdits[] = {
    {"Pe32Size", false, 4, std::nullopt, 0x00001234},
    {"Pe32Rva", false, 0, 0x00002000, std::nullopt},
    {"Pe32Both", false, 15, 0xDEADBEEF, 0x00000010},
    {"Pe32PlusSize", true, 4, std::nullopt, 0x00001234},
    {"Pe32PlusRva", true, 1, 0x00002100, std::nullopt},
    {"Pe32PlusBoth", true, 15, 0xDEADBEEF, 0x00000010},
};

class DirectoryEditTest : public ::testing::TestWithParam<DirectoryCase> {};

// Exactly the bytes of the fields edited change, at the format's place of
// the entry, each run named for its field; the rest of the file stays.
TEST_P(DirectoryEditTest, WritesExactlyTheFieldsEdited) {
    const DirectoryCase& c = GetParam();
    PeImageBuilder b;
    if (c.plus) {
        b.Pe32Plus();
    }
    b.Section({".text", 0x1000, 0x800, 0x400, 0x800, 0x60000020})
        .Directory(4, 0x00000C00, 0x00000200)
        .Directory(1, 0x00001100, 0x00000028);
    const Bytes image = b.Build();
    Loaded t(image);
    SaveInput input = t.input;
    input.directories[static_cast<std::size_t>(2 * c.entry)] = c.rva;
    input.directories[static_cast<std::size_t>(2 * c.entry + 1)] = c.size;
    const SavePlan plan = MakeSavePlan(input);
    ASSERT_FALSE(plan.Refused()) << plan.refusal;

    const std::size_t at =
        kPe + (c.plus ? testpe::pe32plus_off::DataDirectory : off::DataDirectory) + 8 * c.entry;
    const std::string name = "DataDirectory[" + std::to_string(c.entry) + "] " +
                             std::string(peimage::DirectoryName(c.entry));
    Bytes expected = image;
    std::vector<std::string> labels;
    if (c.rva) {
        expected.Put32(at, *c.rva);
        labels.push_back(name + " VirtualAddress");
    }
    if (c.size) {
        expected.Put32(at + 4, *c.size);
        labels.push_back(name + " Size");
    }
    std::vector<std::string> found;
    for (const ByteRun& run : plan.runs) {
        if (run.what.starts_with("DataDirectory")) {
            EXPECT_EQ(run.bytes.size(), 4u) << run.what;
            found.push_back(run.what);
        }
    }
    EXPECT_EQ(found, labels);

    ASSERT_EQ(WriteSavePlan(t.target, t.file.path(), plan), SaveWrite::Written);
    ExpectSameBytes(testpe::FileBytes(t.file.path()), expected.data());
}

INSTANTIATE_TEST_SUITE_P(EachFormat, DirectoryEditTest, ::testing::ValuesIn(kDirectoryEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// A field the end of the file cuts is refused unless the bytes cut off are
// those a read gives back; a field the section table shares must agree
// with the row.
TEST(DirectoryEdit, CutByTheEndOrSharedWithARowIsRefused) {
    SaveInput input;
    input.peHeaderOffset = kPe;
    input.sectionTableOffset = kPe + 24 + 224;
    const auto sizeAt = static_cast<std::int64_t>(kPe + off::DataDirectory + 8 * 15 + 4);
    input.fileSize = sizeAt + 2;                // the last Size keeps two of its bytes
    input.directories[2 * 15 + 1] = 0x00100000; // 00 00 | 10 00
    EXPECT_EQ(MakeSavePlan(input).refusal, kSaveDoesNotFit);
    input.directories[2 * 15 + 1] = 0x00000010; // 10 00 | 00 00: as a read gives
    const SavePlan cut = MakeSavePlan(input);
    ASSERT_FALSE(cut.Refused()) << cut.refusal;
    ASSERT_FALSE(cut.runs.empty());
    EXPECT_EQ(cut.runs.back().offset, sizeAt);
    EXPECT_EQ(cut.runs.back().bytes, std::string("\x10\0", 2));

    // A table placed over the last entries: row 0's name is their bytes.
    input.fileSize = 0x1000;
    input.sectionTableOffset = kPe + off::DataDirectory + 8 * 14;
    SaveRow row;
    row.name = "";
    row.rawName = std::string(8, '\0');
    input.rows = {row};
    input.loadedRows = 1;
    input.directories[2 * 15 + 1] = 0x00000010;
    EXPECT_EQ(MakeSavePlan(input).refusal, kSaveOverlap);
    input.directories[2 * 15 + 1] = std::nullopt;
    input.directories[2 * 14] = 0x00000000;
    EXPECT_FALSE(MakeSavePlan(input).Refused());
}

TEST(History, ANewEditAfterAnUndoDropsTheRedoAndTheSameStateIsNoEdit) {
    EditState loaded;
    EditHistory history;
    history.Reset(loaded);
    EditState a = loaded;
    a.header[0] = 1;
    EditState b = loaded;
    b.header[0] = 2;
    EXPECT_FALSE(history.Record(loaded));
    EXPECT_FALSE(history.CanUndo());
    ASSERT_TRUE(history.Record(a));
    EXPECT_FALSE(history.Record(a));
    ASSERT_TRUE(history.Record(b));
    history.Undo();
    EXPECT_EQ(history.Current(), a);
    EditState c = loaded;
    c.dllCharacteristics = 3;
    ASSERT_TRUE(history.Record(c));
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(history.Redo(), nullptr);
    EXPECT_EQ(*history.Undo(), a);
    EXPECT_EQ(*history.Undo(), loaded);
    EXPECT_EQ(history.Undo(), nullptr);
    // Back at the load, whose state an equal edit is again.
    EXPECT_FALSE(history.Changed());
}

// A long session keeps the newest kMaxChanges changes; undoing all of them
// stops at the oldest kept, which still differs from the file.
TEST(History, TheOldestChangesAreForgottenBeyondTheBound) {
    EditState loaded;
    EditHistory history;
    history.Reset(loaded);
    const std::size_t made = EditHistory::kMaxChanges + 20;
    for (std::size_t i = 1; i <= made; ++i) {
        EditState s = loaded;
        s.header[0] = i;
        ASSERT_TRUE(history.Record(s));
    }
    std::size_t undone = 0;
    while (history.Undo() != nullptr) {
        ++undone;
    }
    EXPECT_EQ(undone, EditHistory::kMaxChanges);
    EXPECT_EQ(history.Current().header[0], made - EditHistory::kMaxChanges);
    EXPECT_TRUE(history.Changed());
    EXPECT_EQ(history.Loaded(), loaded);
}

// A long table edited again and again: the states kept hold at most
// kMaxRows rows, and the last edit can always be undone.
TEST(History, RowsKeptStayWithinTheBound) {
    EditState loaded;
    loaded.rows.resize(0xFFFF);
    EditHistory history;
    history.Reset(loaded);
    for (std::uint32_t i = 1; i <= 40; ++i) {
        EditState s = loaded;
        s.rows[i].cells[kCellVirtualSize] = i;
        ASSERT_TRUE(history.Record(std::move(s)));
    }
    std::size_t kept = 1;
    while (history.Undo() != nullptr) {
        ++kept;
    }
    EXPECT_LE(kept * 0xFFFF, EditHistory::kMaxRows);
    EXPECT_GE(kept, 2u);
    // The oldest kept is the state of change 40 - kept + 1.
    EXPECT_EQ(history.Current().rows[40 - kept + 1].cells[kCellVirtualSize], 40 - kept + 1);
    EXPECT_TRUE(history.Changed());
}

// ---- The preview ----

// Every byte a save changes lies in one preview run, with its old and new
// bytes; a run that writes what the file holds is not listed.
TEST(Preview, RunsAreExactlyTheBytesTheSaveChanges) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const Bytes image = Image(plus);
        Loaded t(image);
        EditState s = t.State();
        kEdits[0].edit(s);
        kEdits[1].edit(s);
        kEdits[6].edit(s);
        const SavePlan plan = t.Plan(s);
        ASSERT_FALSE(plan.Refused());
        ByteFileSaveTarget in(t.target);
        std::vector<PreviewRun> runs;
        ASSERT_TRUE(PreviewSavePlan(in, plan, runs));
        ASSERT_EQ(runs.size(), 4u); // TimeDateStamp, a name, a size, DllCharacteristics
        EXPECT_EQ(runs[0].what, "TimeDateStamp");
        // The header fields come before the rows.
        EXPECT_EQ(runs[1].what, "DllCharacteristics");
        EXPECT_EQ(runs[1].offset, static_cast<std::int64_t>(kDll));
        EXPECT_EQ(runs[2].what, "区段 1 (.abc) Name");

        const std::vector<std::uint8_t> after = t.Saved(s);
        std::vector<std::uint8_t> rebuilt = image.data();
        for (const PreviewRun& run : runs) {
            for (std::size_t i = 0; i < run.oldBytes.size(); ++i) {
                const auto at = static_cast<std::size_t>(run.offset) + i;
                EXPECT_EQ(rebuilt[at], static_cast<std::uint8_t>(run.oldBytes[i]));
                rebuilt[at] = static_cast<std::uint8_t>(run.newBytes[i]);
            }
        }
        ExpectSameBytes(after, rebuilt);
        EXPECT_EQ(PreviewText({runs[0]}),
                  "0x00000088  TimeDateStamp  34 12 5A 5A -> 78 56 34 12\n");
    }
}

// ---- Fix-ups ----

TEST(FixUps, AlignedUpAndNoneBeyond32Bits) {
    EXPECT_EQ(AlignUp(0x1001, 0x1000), 0x2000u);
    EXPECT_EQ(AlignUp(0x2000, 0x1000), 0x2000u);
    EXPECT_EQ(AlignUp(0x123, 0), 0x123u);
    EXPECT_EQ(AlignUp(0x123, 1), 0x123u);
    EXPECT_EQ(AlignUp(0x1234, 0x300), 0x1500u); // not a power of two: still a multiple
    EXPECT_EQ(AlignUp(0xFFFFF001, 0x1000), std::nullopt);
    EXPECT_EQ(AlignUp(0xFFFFF000, 0x1000), 0xFFFFF000u);

    std::vector<SaveRow> rows(2);
    rows[0].cells = {0x9000, 0x10, 0, 0, 0}; // not the last: it does not count
    rows[1].cells = {0x3000, 0x1801, 0, 0, 0};
    EXPECT_EQ(FittingSizeOfImage(rows, 0x1000), 0x5000u);
    EXPECT_EQ(FittingSizeOfImage({}, 0x1000), std::nullopt);
    rows[1].cells = {0xFFFFF000, 0x2000, 0, 0, 0};
    EXPECT_EQ(FittingSizeOfImage(rows, 0x1000), std::nullopt);

    EXPECT_EQ(FittingSizeOfHeaders(0x178, 3, 0x200), 0x200u);
    EXPECT_EQ(FittingSizeOfHeaders(0x178, 12, 0x200), 0x400u);
    EXPECT_EQ(FittingSizeOfHeaders(0x178, 0, 0), 0x178u);
    EXPECT_EQ(FittingSizeOfHeaders(-1, 3, 0x200), std::nullopt);
}

// ---- Another name ----

struct Times {
    std::int64_t m, mn, c, cn;
    friend bool operator==(const Times&, const Times&) = default;
};

Times TimesOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

TEST(SaveAs, WritesTheEditedBytesAndLeavesTheLoadedFileAlone) {
    const Bytes image = Image();
    Loaded t(image);
    EditState s = t.State();
    kEdits[2].edit(s); // a row added
    kEdits[6].edit(s); // DllCharacteristics
    const Times times = TimesOf(t.file.path());
    const std::string copy = t.file.dir() + "/copy.exe";
    ASSERT_EQ(WriteSaveAs(t.target, t.file.path(), copy, t.Plan(s)), SaveAsWrite::Written);
    ExpectSameBytes(t.file.Read(), image.data());
    EXPECT_EQ(TimesOf(t.file.path()), times);
    ExpectSameBytes(testpe::FileBytes(copy), t.Saved(s));
    EXPECT_EQ(testpe::NamesIn(t.file.dir()), (std::vector<std::string>{"copy.exe", "target.exe"}));
    // Over a file of that name: replaced whole.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << "old";
    ASSERT_EQ(WriteSaveAs(t.target, t.file.path(), copy, t.Plan(s)), SaveAsWrite::Written);
    ExpectSameBytes(testpe::FileBytes(copy), t.Saved(s));
}

TEST(SaveAs, RefusesTheLoadedFileUnderAnyOfItsNamesAndAFolder) {
    const Bytes image = Image();
    Loaded t(image);
    EditState s = t.State();
    kEdits[0].edit(s);
    const std::string link = t.file.dir() + "/link.exe";
    ASSERT_EQ(::link(t.file.path().c_str(), link.c_str()), 0);
    std::filesystem::create_symlink(t.file.path(), t.file.dir() + "/sym.exe");
    for (const std::string& name : {t.file.path(), link, t.file.dir() + "/sym.exe"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WriteSaveAs(t.target, t.file.path(), name, t.Plan(s)), SaveAsWrite::SameFile);
    }
    std::filesystem::create_directory(t.file.dir() + "/folder");
    EXPECT_EQ(WriteSaveAs(t.target, t.file.path(), t.file.dir() + "/folder", t.Plan(s)),
              SaveAsWrite::IsDirectory);
    ExpectSameBytes(t.file.Read(), image.data());
    EXPECT_EQ(testpe::NamesIn(t.file.dir()),
              (std::vector<std::string>{"folder", "link.exe", "sym.exe", "target.exe"}));
    EXPECT_TRUE(std::filesystem::is_empty(t.file.dir() + "/folder"));
}

TEST(SaveAs, RefusesALoadedFileChangedSinceTheLoad) {
    const Bytes image = Image();
    Loaded t(image);
    Bytes other = image;
    other.Put8(0x500, 0x77);
    t.file.Write(other.data());
    const std::string copy = t.file.dir() + "/copy.exe";
    EXPECT_EQ(WriteSaveAs(t.target, t.file.path(), copy, t.Plan(t.State())), SaveAsWrite::Changed);
    EXPECT_FALSE(std::filesystem::exists(copy));
}

// A disk without room for the copy: refused with the reason, and neither
// the new name nor a temporary file is left.
TEST(SaveAs, OntoAFullDiskLeavesNothingBehind) {
    const TempDir place;
    const testpe::SmallFileSystem fs(place.Path("small"), 64 * 1024);
    if (!fs.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << fs.Error()
                     << "); the test needs root, as CI runs";
    }
    const Bytes image = Image();
    Loaded t(image);
    EditState s = t.State();
    kEdits[0].edit(s);
    fs.Fill();
    EXPECT_EQ(WriteSaveAs(t.target, t.file.path(), fs.Path("copy.exe"), t.Plan(s)),
              SaveAsWrite::NoRoom);
    EXPECT_EQ(testpe::NamesIn(place.Path("small")), (std::vector<std::string>{"filler"}));
    fs.MakeRoom();
    EXPECT_EQ(WriteSaveAs(t.target, t.file.path(), fs.Path("copy.exe"), t.Plan(s)),
              SaveAsWrite::Written);
    ExpectSameBytes(testpe::FileBytes(fs.Path("copy.exe")), t.Saved(s));
}

// A folder the user may not write in. Root may write anywhere: the save
// runs in a child process that has become nobody.
TEST(SaveAs, IntoAFolderWithoutWritePermissionLeavesNothingBehind) {
    const TempDir place;
    ::chmod(place.path().c_str(), 0755);
    const std::string locked = place.Path("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    TempFile source(Image());
    ::chmod(source.dir().c_str(), 0755);
    ::chmod(source.path().c_str(), 0644);
    TFileStruct info;
    LoadFileStruct(source.path(), info);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::_Exit(100);
        }
        vm::ByteFile file;
        if (!file.Open(source.path(), vm::OpenMode::ReadOnly)) {
            std::_Exit(101);
        }
        SaveInput input = SaveInputFromLoad(info, file.Identity().size);
        input.header[kEntryTimeDateStamp - 1] = 1;
        const SaveAsWrite outcome =
            WriteSaveAs(file, source.path(), locked + "/copy.exe", MakeSavePlan(input));
        std::_Exit(static_cast<int>(outcome));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100 || WEXITSTATUS(status) == 101) {
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    }
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(SaveAsWrite::NoPermission));
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    EXPECT_STREQ(SaveAsMessage(SaveAsWrite::NoPermission), kSaveAsNoPermission);
}

} // namespace
