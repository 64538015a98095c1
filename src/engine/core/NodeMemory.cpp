#include "engine/core/NodeMemory.h"

#include <algorithm>

namespace engine {

namespace {

// Every block can hold the free-list link while it waits.
std::size_t BlockSize(std::size_t size) {
    return std::max(size, sizeof(void*));
}
std::size_t BlockAlign(std::size_t align) {
    return std::max(align, alignof(void*));
}

}  // namespace

NodeMemory::~NodeMemory() {
    for (FreeList& list : _lists) {
        while (list.Head != nullptr) {
            FreeBlock* next = list.Head->Next;
            ::operator delete (list.Head, std::align_val_t{list.Align});
            list.Head = next;
        }
    }
}

NodeMemory::FreeList& NodeMemory::ListFor(std::size_t size, std::size_t align) {
    for (FreeList& list : _lists) {
        if (list.Size == size && list.Align == align) {
            return list;
        }
    }
    return _lists.emplace_back(FreeList{size, align, nullptr});
}

void* NodeMemory::Allocate(std::size_t size, std::size_t align) {
    size = BlockSize(size);
    align = BlockAlign(align);
    FreeList& list = ListFor(size, align);
    if (list.Head != nullptr) {
        FreeBlock* block = list.Head;
        list.Head = block->Next;
        return block;
    }
    return ::operator new (size, std::align_val_t{align});
}

void NodeMemory::Deallocate(void* block, std::size_t size, std::size_t align) noexcept {
    FreeList& list = ListFor(BlockSize(size), BlockAlign(align));  // found: it allocated
    list.Head = ::new (block) FreeBlock{list.Head};
}

std::size_t NodeMemory::FreeBlocks() const {
    std::size_t n = 0;
    for (const FreeList& list : _lists) {
        for (const FreeBlock* b = list.Head; b != nullptr; b = b->Next) {
            ++n;
        }
    }
    return n;
}

}  // namespace engine
