// The process command line in the form Windows hands it to a program: the
// program's own path in quotation marks, one blank, then the arguments
// joined by single blanks. Standard C++ only.
#pragma once

#include <string>
#include <vector>

namespace vm {

// '"' + programPath + '"' + ' ' + the arguments joined by single blanks.
// No argument is quoted, so an argument with blanks stays one text after the
// first blank (which is how a path in an Explorer command arrives).
std::string BuildCommandLine(const std::string& programPath,
                             const std::vector<std::string>& arguments);

// The full path of the running program (/proc/self/exe), empty when unknown.
std::string ProgramPath();

// The command line of this process, rebuilt from ProgramPath and the
// arguments after the program name.
std::string ProcessCommandLine(int argc, const char* const* argv);

// The command line the windows read at start-up. Start-up stores the
// process's own; until something is stored it is the program path alone,
// which names no target. Tests store their own.
void SetCommandLine(const std::string& commandLine);
std::string CommandLine();

} // namespace vm
