#include "engine/platform/ProcessMemory.h"

#include <fstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace engine {

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
std::size_t StatusField(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name + ":");
    if (at == std::string::npos) {
        return 0;
    }
    return static_cast<std::size_t>(std::stoull(text.substr(at + name.size() + 1))) * 1024;
}

}  // namespace

ProcessMemory ReadProcessMemory() {
    ProcessMemory m;
    std::ifstream status("/proc/self/status");
    if (status) {
        const std::string text((std::istreambuf_iterator<char>(status)),
                               std::istreambuf_iterator<char>());
        m.Resident = StatusField(text, "VmRSS");
        m.Peak = StatusField(text, "VmHWM");
    }
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    m.Allocated = info.uordblks + info.hblkhd;
    m.AllocatorFree = info.fordblks;
#endif
    return m;
}

void ReturnLargeBlocksAtOnce() {
#if defined(__GLIBC__)
    // Setting the bound explicitly also stops its (and the trim threshold's) growth.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace engine
