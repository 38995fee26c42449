/*
 * Keeps the one command line text that the whole process shares. ProcessCommandLine collects the
 * arguments after argv[0] and joins them to the program's path; SetCommandLine stores a text, and
 * CommandLine returns it or builds a path-only line while nothing has been stored.
 */
#include "platform/CommandLine.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace vm {
namespace {

std::optional<std::string>& StoredCommandLine() {
    static std::optional<std::string> line;
    return line;
}

} // namespace

std::string BuildCommandLine(const std::string& programPath,
                             const std::vector<std::string>& arguments) {
    // The blank after the closing quote is there even without arguments: "/opt/a" and an empty
    // list give the quoted path plus one trailing blank.
    std::string line = "\"" + programPath + "\" ";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += arguments[i];
    }
    return line;
}

std::string ProgramPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

std::string ProcessCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    std::string program = ProgramPath();
    // ProgramPath is empty when the link cannot be read; argv[0] may then be a relative name.
    if (program.empty() && argc > 0) {
        program = argv[0];
    }
    return BuildCommandLine(program, arguments);
}

void SetCommandLine(const std::string& commandLine) {
    StoredCommandLine() = commandLine;
}

std::string CommandLine() {
    const std::optional<std::string>& line = StoredCommandLine();
    return line ? *line : BuildCommandLine(ProgramPath(), {});
}

} // namespace vm
