#pragma once

// What the process holds in memory, as the operating system and the allocator see it,
// and a way to give the allocator's free pages back.

#include <cstddef>

namespace engine {

struct ProcessMemory {
    // Resident set now and its high-water mark (Linux /proc/self/status VmRSS, VmHWM);
    // 0 where the system does not say.
    std::size_t Resident = 0;
    std::size_t Peak = 0;
    // Bytes the allocator has handed out and not yet taken back, and the bytes it
    // holds free (its slack); 0 where the allocator does not say.
    std::size_t Allocated = 0;
    std::size_t AllocatorFree = 0;
};

ProcessMemory ReadProcessMemory();

// Has the allocator map every block of 256 KB or more on its own and unmap it when it
// is freed, for the rest of the process. By default it raises that bound whenever such
// a block is freed, so that a burst of large transient buffers (a minute of music being
// rendered) stays resident in its arena long after it was freed.
void ReturnLargeBlocksAtOnce();

// Returns the allocator's free pages to the system (after a large transient job, such
// as synthesizing the music on a worker thread, whose arena would otherwise keep them).
void ReleaseFreeMemory();

}  // namespace engine
