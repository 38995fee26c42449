// The structure view's anomaly part explains every code the readers can
// name: the codes are read from the headers of pe/ themselves, so that a
// code added there without its words here fails this test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ui/StructureRows.h"

namespace {

// Every `inline constexpr std::string_view kXxx = "code";` of the headers
// in dir.
std::set<std::string> DeclaredCodes(const std::filesystem::path& dir) {
    static const std::regex declaration(
        R"re(inline constexpr std::string_view k\w+\s*=\s*"([^"]*)"\s*;)re");
    std::set<std::string> codes;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".h") {
            continue;
        }
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end;
             ++it) {
            codes.insert((*it)[1].str());
        }
    }
    return codes;
}

TEST(AnomalyTextTest, EveryCodeOfTheReadersHasItsExplanation) {
    const std::set<std::string> codes = DeclaredCodes(VM_PE_DIR);
    // The headers were found and read: codes of two readers are among them.
    ASSERT_TRUE(codes.contains("exportNameCut"));
    ASSERT_TRUE(codes.contains("versionBadKey"));
    for (const std::string& code : codes) {
        EXPECT_FALSE(vmstruct::AnomalyText(code).isEmpty()) << code << " has no explanation";
    }
}

TEST(AnomalyTextTest, AnUnknownCodeHasNone) {
    EXPECT_TRUE(vmstruct::AnomalyText("noSuchAnomaly").isEmpty());
}

} // namespace
