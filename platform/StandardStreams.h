// Standard input, output and error at start-up.
//
// A program started with one of descriptors 0, 1 or 2 closed hands that
// number to the next file it opens. If the next file is a target, every
// diagnostic written to "standard error" (Qt's warnings, a library's
// message) lands in the target's first bytes. Both programs call this at
// the very top of main(), before anything opens a file.
#pragma once

namespace vm {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, and
// leaves the open ones alone. Returns false when one of them could not be
// filled; the caller must then end without opening any file.
bool OpenClosedStandardStreams();

} // namespace vm
