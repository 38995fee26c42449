// The two options the program answers without a window: "--help" and
// "--version", each only as the one argument. Any other command line keeps
// its meaning (what follows the program name is the target's path), so a
// file named like an option is still opened as ./--help.
#pragma once

#include <cstdio>
#include <string_view>

namespace vm {

enum class ProgramOption { None, Help, Version };

// The option the command line asks for.
ProgramOption ProgramOptionOf(int argc, const char* const* argv);

// The text the option prints, ending in a newline.
std::string_view ProgramOptionText(ProgramOption option);

// Writes the option's text to out; false when it could not be written.
bool PrintProgramOption(ProgramOption option, std::FILE* out);

} // namespace vm
