/*
 * Gives ENet an allocator that reuses small blocks. Allocate rounds a request up to a size class
 * and pops that class's free list, falling back to malloc; Release reads the class from the
 * block's header and pushes the block back. The lists are thread-local, so they need no lock, and
 * a block joins the list of the thread that frees it.
 */
#include "EnetBlocks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <enet/enet.h>

namespace relay {
namespace {

// Each block starts with a header that names its size class; 16 bytes keep the
// memory handed out aligned as malloc's is.
constexpr std::size_t kHeader = 16;
// Ascending, so that the first fit in ClassOf is also the tightest; kClasses must match the count.
constexpr std::size_t kClassSizes[] = {64, 128, 256};
constexpr int kClasses = 3;
constexpr std::uint8_t kLarge = 0xFF;
// Blocks kept per class and thread; beyond this they go back to malloc.
constexpr std::size_t kMaxKept = 65536;

// Overlays the start of a freed block, header included, so Allocate has to write the class byte
// again on reuse.
struct FreeBlock {
    FreeBlock* Next;
};

struct FreeLists {
    FreeBlock* Head[kClasses] = {};
    std::size_t Count[kClasses] = {};
};

thread_local FreeLists t_lists;

// With the header counted, a 48-byte request totals 64 and gets class 0, 49 bytes get class 1, and
// 241 or more get -1: plain malloc.
int ClassOf(std::size_t total) {
    for (int c = 0; c < kClasses; ++c) {
        if (total <= kClassSizes[c]) {
            return c;
        }
    }
    return -1;
}

void* ENET_CALLBACK Allocate(std::size_t size) {
    const int c = ClassOf(size + kHeader);
    unsigned char* base = nullptr;
    if (c < 0) {
        base = static_cast<unsigned char*>(std::malloc(size + kHeader));
    } else if (t_lists.Head[c] != nullptr) {
        FreeBlock* block = t_lists.Head[c];
        t_lists.Head[c] = block->Next;
        --t_lists.Count[c];
        base = reinterpret_cast<unsigned char*>(block);
    } else {
        base = static_cast<unsigned char*>(std::malloc(kClassSizes[c]));
    }
    if (base == nullptr) {
        return nullptr;
    }
    base[0] = c < 0 ? kLarge : static_cast<std::uint8_t>(c);
    return base + kHeader;
}

void ENET_CALLBACK Release(void* memory) {
    if (memory == nullptr) {
        return;
    }
    unsigned char* base = static_cast<unsigned char*>(memory) - kHeader;
    const std::uint8_t c = base[0];
    // The kLarge test must come first: 0xFF is no index into Count.
    if (c == kLarge || t_lists.Count[c] >= kMaxKept) {
        std::free(base);
        return;
    }
    auto* block = reinterpret_cast<FreeBlock*>(base);
    block->Next = t_lists.Head[c];
    t_lists.Head[c] = block;
    ++t_lists.Count[c];
}

}  // namespace

bool InitializeEnetWithBlockPool() {
    static const bool initialized = [] {
        ENetCallbacks callbacks{};
        callbacks.malloc = &Allocate;
        callbacks.free = &Release;
        return enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0;
    }();
    return initialized;
}

}  // namespace relay
