// Runs Windows programs under Debian's Wine (wine64, without a display) in
// a prefix of the test's own, for the tests that check an edited sample
// still runs. The first start of Wine makes the prefix, which is slow: a
// test process makes one WineRunner and runs every case through it
// (WineSuite below makes it once for a test suite).
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/PeImageBuilder.h"

namespace winetest {

// The path of Wine's loader, empty when Wine is not installed.
inline std::string FindWine() {
    for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

struct WineOutput {
    int status = -1;
    std::string out;
};

class WineRunner {
public:
    // Finds Wine and starts it once in a fresh prefix with the sample
    // hello64.exe of samplesDir; Why() tells when that did not work.
    explicit WineRunner(const std::string& samplesDir) : wine_(FindWine()) {
        if (wine_.empty()) {
            why_ = "wine64 is not installed (scripts/setup.sh installs it)";
            return;
        }
        prefix_ = std::make_unique<testpe::TempDir>("vellmark-wine-");
        testpe::TempDir dir;
        std::filesystem::copy_file(samplesDir + "/hello64.exe", dir.Path("hello64.exe"));
        const WineOutput first = RunIn(dir.path(), "hello64.exe");
        if (first.status != 0 || first.out.find("Hello") == std::string::npos) {
            why_ = "Wine cannot run a sample here (exit status " + std::to_string(first.status) +
                   ", output \"" + first.out + "\")";
        }
    }
    ~WineRunner() {
        if (prefix_ != nullptr) {
            // Only the server of this prefix, which the tests started.
            const std::string kill =
                "WINEPREFIX='" + prefix_->path() + "' /usr/lib/wine/wineserver -k >/dev/null 2>&1";
            [[maybe_unused]] const int ignored = std::system(kill.c_str());
        }
    }
    WineRunner(const WineRunner&) = delete;
    WineRunner& operator=(const WineRunner&) = delete;

    // Empty when programs can run; otherwise why they cannot.
    const std::string& Why() const { return why_; }

    // Runs name in dir under Wine: its exit status and standard output.
    WineOutput RunIn(const std::string& dir, const std::string& name) const {
        const std::string command =
            "cd '" + dir + "' && env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX='" + prefix_->path() +
            "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' timeout 300 '" + wine_ + "' './" +
            name + "' 2>/dev/null";
        WineOutput run;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 4096> buf{};
            std::size_t n;
            while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
                run.out.append(buf.data(), n);
            }
            const int status = ::pclose(pipe);
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return run;
    }

private:
    std::string wine_;
    std::unique_ptr<testpe::TempDir> prefix_;
    std::string why_;
};

// The samples that run alone or with vmsample64.dll beside them.
inline constexpr const char* kSamples[] = {"hello64.exe", "ordinals64.exe", "delayload64.exe"};
inline constexpr const char* kDll = "vmsample64.dll";

// A folder holding a sample as "prog.exe" and the DLL it loads.
struct SampleCopy {
    testpe::TempDir dir;
    std::string path;
};

// An edited program printed what the unedited one printed, and ended alike.
inline void ExpectSameRun(const WineOutput& got, const WineOutput& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
    EXPECT_FALSE(want.out.empty());
}

// A test suite over Base whose tests share one WineRunner on the samples
// of VM_SAMPLES_DIR (the test target defines it), made before its first test and ended after its
// last; each test is skipped, with the reason, where Wine cannot run them. A suite whose SetUp does
// more calls WineSuite::SetUp first and stops when IsSkipped().
template <typename Base> class WineSuite : public Base {
protected:
    static void SetUpTestSuite() { wine_ = new WineRunner(VM_SAMPLES_DIR); }
    static void TearDownTestSuite() {
        delete wine_;
        wine_ = nullptr;
    }
    void SetUp() override {
        if (!wine_->Why().empty()) {
            GTEST_SKIP() << wine_->Why();
        }
    }

    static std::unique_ptr<SampleCopy> CopyOf(const std::string& sample) {
        auto copy = std::make_unique<SampleCopy>();
        copy->path = copy->dir.Path("prog.exe");
        std::filesystem::copy_file(std::string(VM_SAMPLES_DIR) + "/" + sample, copy->path);
        std::filesystem::copy_file(std::string(VM_SAMPLES_DIR) + "/" + kDll, copy->dir.Path(kDll));
        return copy;
    }

    static inline WineRunner* wine_ = nullptr;
};

} // namespace winetest
