// What the benchmarks of the main window share: closing the target as the
// open button does before a new load, and a main() that runs them offscreen
// against the shown window.
#pragma once

namespace vmbench {

// Closes the target as the open button does before a new load.
void CloseTarget();

// The benchmarks of this program run against the main window, created and
// shown before the first load (the first show resets the window), with
// every message answered Ok; offscreen unless QT_QPA_PLATFORM says
// otherwise. The window is closed and destroyed after them.
int RunWindowBenchmarks(int argc, char** argv);

} // namespace vmbench
