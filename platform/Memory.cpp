#include "Memory.h"

#include <climits>
#include <cstdint>

#include <malloc.h>

#include <sys/mman.h>
#include <unistd.h>

namespace vm {

bool AdviseHugePages(void* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // madvise takes whole pages: the extent is narrowed to the huge pages it
    // holds, which are the only ones the advice can apply to.
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    // Start rounds up and end rounds down, by a mask that needs a power of two: 4 MiB starting at
    // address 3 MiB leaves 4 to 6 MiB, one huge page.
    const std::uintptr_t begin = (first + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t end = (first + bytes) & ~(kHugePageBytes - 1);
    if (end <= begin) {
        return false;
    }
    return ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0;
#else
    static_cast<void>(start);
    static_cast<void>(bytes);
    return false;
#endif
}

bool GrowHeapsInSteps(std::size_t bytes) {
#ifdef M_TOP_PAD
    // mallopt takes an int and returns 1 on success; a larger size is refused before the cast
    // could change it.
    return bytes <= INT_MAX && ::mallopt(M_TOP_PAD, static_cast<int>(bytes)) == 1;
#else
    static_cast<void>(bytes);
    return false;
#endif
}

} // namespace vm
