// Advice to the kernel about memory the program is about to fill.
#pragma once

#include <cstddef>

namespace vm {

// The size of a huge page on this platform (2 MiB on x86-64).
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks that the whole huge pages within [start, start + bytes) be backed by
// huge pages when first written: one page fault for 2 MiB instead of 512.
// Only advice: false where the kernel does not take it, and nothing changes
// then but the cost of the faults.
bool AdviseHugePages(void* start, std::size_t bytes);

// Lets the allocator's heaps grow and shrink in steps of `bytes` instead of
// its default 128 KiB. For a program whose threads allocate and free a few
// MiB each, over and over: every step of a heap is a system call that takes
// the process's memory map for writing, and stalls the page faults of every
// other thread meanwhile. Pages of a step that are never written cost
// nothing. False where the allocator does not take the setting.
bool GrowHeapsInSteps(std::size_t bytes);

} // namespace vm
