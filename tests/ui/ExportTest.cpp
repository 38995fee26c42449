// The report command of the main window: the save dialog, the file name it
// writes, the bytes (the same as the vellmark-report tool writes), the file
// name line in GBK, and the failures, which leave no report behind.
#include <QAction>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UiTestSupport.h"
#include "platform/FileDialogs.h"
#include "support/ChildExit.h"
#include "support/PeTestKit.h"
#include "ui/Unit1.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;
using testpe::TempFile;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in a directory, the hidden ones too.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the vellmark-report tool writes for the file, as its OUT.
std::string ToolReport(const std::string& file, const std::string& out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(VELLMARK_REPORT_TOOL, VELLMARK_REPORT_TOOL, file.c_str(), out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    EXPECT_EQ(testpe::WaitForExit(pid), 0) << "vellmark-report " << file;
    return ReadBytes(out);
}

// The line of the report that starts with the file-name label.
std::string FileNameLine(const std::string& report) {
    const std::size_t start = report.find("\xA1\xFA\xCE\xC4\xBC\xFE\xC3\xFB"); // →文件名
    if (start == std::string::npos) {
        return {};
    }
    return report.substr(start, report.find("\r\n", start) - start);
}

class ExportTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form1->SaveDialog1.fileName.clear();
        target_ = std::make_unique<TempFile>(ImportsImage());
        dir_ = fs::path(target_->dir());
        OpenThroughDialog(target_->path());
        ASSERT_TRUE(Form1->Export1->isEnabled());
    }
    void TearDown() override {
        vm::SetSaveDialogHandler({});
        Form1->SaveDialog1.fileName.clear();
        WindowTest::TearDown();
    }

    // Runs the command with the save dialog answering name; returns the
    // request the dialog was given.
    vm::FileDialogRequest Export(const std::string& name) {
        vm::FileDialogRequest seen;
        vm::SetSaveDialogHandler([&](const vm::FileDialogRequest& request) {
            seen = request;
            return name;
        });
        Form1->Export1->trigger();
        vm::SetSaveDialogHandler({});
        return seen;
    }

    std::string ExpectedReport() {
        return ToolReport(target_->path(), (dir_ / "tool.out").string());
    }

    std::unique_ptr<TempFile> target_;
    fs::path dir_;
};

TEST_F(ExportTest, DialogAsksForATextFileName) {
    const vm::FileDialogRequest request = Export("");
    // "Chosse" is the program's own spelling.
    EXPECT_EQ(request.title, "Chosse text file name ...");
    EXPECT_EQ(request.filter, "Text files (.txt)|*.txt*");
    EXPECT_EQ(request.defaultExt, "");
    EXPECT_EQ(request.fileName, "");
}

TEST_F(ExportTest, CancelWritesNothing) {
    const std::vector<std::string> before = Names(dir_);
    Export("");
    EXPECT_EQ(Names(dir_), before);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(Form1->SaveDialog1.fileName, "");
}

TEST_F(ExportTest, TxtIsAlwaysAppended) {
    const std::string expected = ExpectedReport();
    ASSERT_FALSE(expected.empty());
    struct Case {
        const char* chosen;
        const char* written;
    };
    for (const Case& c : {Case{"report", "report.txt"}, Case{"report.txt", "report.txt.txt"},
                          Case{"report.TXT", "report.TXT.txt"}}) {
        SCOPED_TRACE(c.chosen);
        Export((dir_ / c.chosen).string());
        EXPECT_EQ(ReadBytes(dir_ / c.written), expected);
        EXPECT_EQ(Form1->SaveDialog1.fileName, ""); // cleared after a report is written
    }
    EXPECT_FALSE(fs::exists(dir_ / "report"));
    EXPECT_TRUE(messages_.empty());
    // Nothing else is left beside the reports.
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"report.TXT.txt", "report.txt",
                                                     "report.txt.txt", "target.exe", "tool.out"}));
}

TEST_F(ExportTest, ReplacesAnExistingFileWithoutAskingAndKeepsItsPermissions) {
    const fs::path report = dir_ / "report.txt";
    WriteBytes(report, std::string(100000, 'x'));
    ASSERT_EQ(::chmod(report.c_str(), 0640), 0);
    Export((dir_ / "report").string());
    EXPECT_EQ(ReadBytes(report), ExpectedReport());
    EXPECT_TRUE(messages_.empty());
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ExportTest, ALinkedNameReplacesTheFileItPointsTo) {
    fs::create_directory(dir_ / "real");
    WriteBytes(dir_ / "real" / "kept.txt", "old");
    fs::create_symlink(dir_ / "real" / "kept.txt", dir_ / "report.txt");
    Export((dir_ / "report").string());
    EXPECT_TRUE(fs::is_symlink(dir_ / "report.txt"));
    EXPECT_EQ(ReadBytes(dir_ / "real" / "kept.txt"), ExpectedReport());
}

TEST_F(ExportTest, UnsavedEditsDoNotReachTheReport) {
    Leave(kEntryAddressOfEntryPoint, "ABCD");
    ASSERT_TRUE(Form1->Savechanges1->isEnabled());
    Export((dir_ / "report").string());
    EXPECT_EQ(ReadBytes(dir_ / "report.txt"), ExpectedReport());
}

TEST_F(ExportTest, FileNameLineHoldsTheNameInGbk) {
    struct Case {
        const char* fileName; // as the file system holds it
        const char* shown;    // after the 26-byte label
    };
    for (const Case& c : {Case{"中文.exe", "\xD6\xD0\xCE\xC4.exe"},
                          // Not UTF-8: written as its bytes.
                          Case{"\xD6\xD0\xFF.exe", "\xD6\xD0\xFF.exe"},
                          // A character GBK lacks: the name as its bytes.
                          Case{"中\xE0\xB8\x81.exe", "中\xE0\xB8\x81.exe"}}) {
        SCOPED_TRACE(c.fileName);
        const TempFile named(ImportsImage(), c.fileName);
        OpenThroughDialog(named.path());
        ASSERT_TRUE(Form1->Export1->isEnabled());
        const fs::path out = dir_ / "named";
        Export(out.string());
        const std::string line = FileNameLine(ReadBytes(dir_ / "named.txt"));
        ASSERT_GE(line.size(), 26u);
        EXPECT_EQ(line.substr(26), c.shown);
        // The tool writes the same bytes.
        EXPECT_EQ(ReadBytes(dir_ / "named.txt"),
                  ToolReport(named.path(), (dir_ / "named.tool").string()));
    }
}

// ---- Failures: a message that names the file and the reason, no report ----

TEST_F(ExportTest, AFileThatCannotBeCreatedGivesTheMessageAndNoFile) {
    struct Case {
        const char* name;
        std::string chosen; // below the test's directory
        const char* reason;
    };
    // Root may write into any directory, so the path itself is what fails.
    for (const Case& c : {Case{"ParentIsAFile", "target.exe/report", "Not a directory"},
                          Case{"ParentMissing", "no-such-dir/report", "No such file or directory"},
                          Case{"NameIsADirectory", "adir", "Is a directory"}}) {
        SCOPED_TRACE(c.name);
        fs::create_directory(dir_ / "adir.txt");
        messages_.clear();
        const std::vector<std::string> before = Names(dir_);
        const std::string chosen = (dir_ / c.chosen).string();
        Export(chosen);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text,
                  "Cannot create file \"" + chosen + ".txt\". " + std::string(c.reason));
        EXPECT_EQ(messages_[0].caption, "Error !!");
        EXPECT_EQ(messages_[0].icon, vm::MsgIcon::Error);
        EXPECT_EQ(messages_[0].buttons, vm::MsgButtons::Ok);
        EXPECT_EQ(Names(dir_), before);
        EXPECT_TRUE(fs::is_empty(dir_ / "adir.txt"));
        // The chosen name stays for the next opening of the dialog.
        EXPECT_EQ(Form1->SaveDialog1.fileName, chosen);
        const vm::FileDialogRequest again = Export("");
        EXPECT_EQ(again.fileName, chosen);
    }
}

// A file size limit makes the write fail part way, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(ExportTest, AFailedWriteLeavesNoCutReportAndKeepsTheOldFile) {
    const fs::path report = dir_ / "report.txt";
    WriteBytes(report, "the previous report");
    const std::vector<std::string> before = Names(dir_);
    {
        const FileSizeLimit limit(1000); // the report is a few kilobytes
        Export((dir_ / "report").string());
    }
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Cannot write file \"" + report.string() + "\". File too large");
    EXPECT_EQ(messages_[0].caption, "Error !!");
    EXPECT_EQ(ReadBytes(report), "the previous report");
    EXPECT_EQ(Names(dir_), before);
    EXPECT_EQ(Form1->SaveDialog1.fileName, (dir_ / "report").string());

    // Once the write can go through, the same name works.
    messages_.clear();
    Export((dir_ / "report").string());
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(ReadBytes(report), ExpectedReport());
}

} // namespace
} // namespace uitest
