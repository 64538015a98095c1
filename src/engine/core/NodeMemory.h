#pragma once

// Memory for the nodes of node-based containers (std::unordered_map, std::list, ...)
// that come and go all the time: a freed node goes onto a free list of its size and the
// next node of that size takes it back, so a container that has once held n elements
// holds n again without asking the heap. Arrays (a hash map's buckets) go to the heap
// as usual. The memory outlives every container that uses it; it frees the recycled
// blocks when it goes. One thread only.
//
//   engine::NodeMemory memory;   // declared before the map
//   std::unordered_map<K, V, std::hash<K>, std::equal_to<K>,
//                      engine::NodeAllocator<std::pair<const K, V>>> map{&memory};

#include <cstddef>
#include <new>
#include <vector>

namespace engine {

class NodeMemory {
public:
    NodeMemory() = default;
    NodeMemory(const NodeMemory&) = delete;
    NodeMemory& operator=(const NodeMemory&) = delete;
    ~NodeMemory();

    void* Allocate(std::size_t size, std::size_t align);
    void Deallocate(void* block, std::size_t size, std::size_t align) noexcept;

    // Blocks waiting on the free lists (for tests).
    std::size_t FreeBlocks() const;

private:
    struct FreeBlock {
        FreeBlock* Next;
    };
    struct FreeList {
        std::size_t Size;
        std::size_t Align;
        FreeBlock* Head;
    };
    FreeList& ListFor(std::size_t size, std::size_t align);

    std::vector<FreeList> _lists;  // a handful of sizes: searched from the front
};

template <class T>
class NodeAllocator {
public:
    using value_type = T;

    explicit NodeAllocator(NodeMemory* memory) noexcept : _memory(memory) {}
    template <class U>
    NodeAllocator(const NodeAllocator<U>& other) noexcept : _memory(other.Memory()) {}

    T* allocate(std::size_t n) {
        if (n == 1) {
            return static_cast<T*>(_memory->Allocate(sizeof(T), alignof(T)));
        }
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{alignof(T)}));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1) {
            _memory->Deallocate(p, sizeof(T), alignof(T));
        } else {
            ::operator delete (p, std::align_val_t{alignof(T)});
        }
    }

    NodeMemory* Memory() const noexcept { return _memory; }

    template <class U>
    bool operator==(const NodeAllocator<U>& other) const noexcept {
        return _memory == other.Memory();
    }

private:
    NodeMemory* _memory;
};

}  // namespace engine
