/*
 * Turns the command line into an option, the option into fixed text, and writes that text to a
 * stream, with no state kept between calls.
 */
#include "app/ProgramOptions.h"

namespace vm {

ProgramOption ProgramOptionOf(int argc, const char* const* argv) {
    // argc counts the program name, so "--help x" gives 3 and None; argv[1] is read only once it
    // is known to exist.
    if (argc != 2) {
        return ProgramOption::None;
    }
    const std::string_view argument = argv[1];
    if (argument == "--help") {
        return ProgramOption::Help;
    }
    if (argument == "--version") {
        return ProgramOption::Version;
    }
    return ProgramOption::None;
}

std::string_view ProgramOptionText(ProgramOption option) {
    switch (option) {
    case ProgramOption::Help:
        return "Usage: vellmark [FILE]\n"
               "View and edit the headers of a Windows PE file in a window.\n"
               "\n"
               "  FILE       the file to open at start-up: everything after the program\n"
               "             name is one path, blanks included\n"
               "  --help     print this help and exit\n"
               "  --version  print the version and exit\n"
               "\n"
               "vellmark-report FILE [OUT] writes the text report without a window.\n";
    case ProgramOption::Version:
        // The macro must be a string literal, joined at compile time, so the returned view stays
        // valid.
        return "vellmark " VELLMARK_VERSION "\n";
    case ProgramOption::None:
        break;
    }
    return {};
}

bool PrintProgramOption(ProgramOption option, std::FILE* out) {
    const std::string_view text = ProgramOptionText(option);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The flush comes first so that it runs even after a short write; buffered output may fail
    // only here, as on a full disk.
    return std::fflush(out) == 0 && written;
}

} // namespace vm
