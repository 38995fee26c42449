// The options answered without a window: only "--help" or "--version" as
// the one argument; any other command line is left to the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ProgramOptions.h"

namespace {

using vm::ProgramOption;

TEST(ProgramOptions, OnlyTheOptionAloneIsTaken) {
    struct Case {
        std::vector<const char*> arguments;
        ProgramOption expected;
    } cases[] = {
        {{"--help"}, ProgramOption::Help},
        {{"--version"}, ProgramOption::Version},
        {{}, ProgramOption::None},
        {{"target.exe"}, ProgramOption::None},
        {{"--help", "target.exe"}, ProgramOption::None},
        {{"target.exe", "--version"}, ProgramOption::None},
        {{"--version", "--help"}, ProgramOption::None},
        {{"-h"}, ProgramOption::None},
        {{"--Help"}, ProgramOption::None},
        {{"--version=1"}, ProgramOption::None},
        {{"./--help"}, ProgramOption::None},
        {{"--help "}, ProgramOption::None},
    };
    for (const Case& c : cases) {
        // The program's own name comes first, as in main(), so the count is one more than the
        // case's arguments: 2 for "--help" alone, 1 for the empty case.
        std::vector<const char*> argv = {"/usr/bin/vellmark"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // The brackets set each argument apart in a failure's trace, so the trailing space of
        // "--help " shows as [--help ].
        std::string shown;
        for (const char* a : c.arguments) {
            shown += std::string(" [") + a + "]";
        }
        SCOPED_TRACE(shown);
        // Unlike main()'s argv, this array has no null pointer after its last argument, so
        // ProgramOptionOf must stop at the count.
        EXPECT_EQ(vm::ProgramOptionOf(static_cast<int>(argv.size()), argv.data()), c.expected);
    }
}

TEST(ProgramOptions, EachOptionsText) {
    EXPECT_EQ(vm::ProgramOptionText(ProgramOption::Version), "vellmark 1.0.1\n");
    const std::string help(vm::ProgramOptionText(ProgramOption::Help));
    // The + 1 keeps the newline in the compared line; with no newline at all, npos + 1 wraps to 0
    // and the empty result fails the check.
    EXPECT_EQ(help.substr(0, help.find('\n') + 1), "Usage: vellmark [FILE]\n");
    EXPECT_NE(help.find("  --version  print the version and exit\n"), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
    EXPECT_EQ(vm::ProgramOptionText(ProgramOption::None), "");
}

} // namespace
