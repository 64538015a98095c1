#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/core/NodeMemory.h"

namespace {

using Map = std::unordered_map<std::uint32_t, std::string, std::hash<std::uint32_t>,
                               std::equal_to<std::uint32_t>,
                               engine::NodeAllocator<std::pair<const std::uint32_t, std::string>>>;

TEST(NodeMemory, ErasedNodesAreTakenBackByTheNextInserts) {
    engine::NodeMemory memory;
    Map map(0, Map::allocator_type(&memory));
    map.reserve(64);
    for (std::uint32_t i = 0; i < 40; ++i) {
        map.emplace(i, std::to_string(i));
    }
    EXPECT_EQ(memory.FreeBlocks(), 0u);
    for (std::uint32_t i = 0; i < 40; i += 2) {
        map.erase(i);
    }
    EXPECT_EQ(memory.FreeBlocks(), 20u);
    for (std::uint32_t i = 100; i < 115; ++i) {
        map.emplace(i, "x");
    }
    EXPECT_EQ(memory.FreeBlocks(), 5u);
    map.clear();
    EXPECT_EQ(memory.FreeBlocks(), 40u);
    // The same keys and values as a map on the ordinary allocator.
    std::unordered_map<std::uint32_t, std::string> plain;
    for (std::uint32_t i = 0; i < 50; ++i) {
        map.emplace(i * 7, std::to_string(i));
        plain.emplace(i * 7, std::to_string(i));
    }
    ASSERT_EQ(map.size(), plain.size());
    for (const auto& [k, v] : plain) {
        EXPECT_EQ(map.at(k), v);
    }
    EXPECT_EQ(memory.FreeBlocks(), 0u);
}

TEST(NodeMemory, SizesAndAlignmentsKeepTheirOwnLists) {
    engine::NodeMemory memory;
    struct alignas(64) Wide {
        char Bytes[64];
    };
    engine::NodeAllocator<Wide> wide(&memory);
    engine::NodeAllocator<char> narrow(wide);  // rebound copies share the memory
    EXPECT_TRUE(wide == narrow);
    Wide* w = wide.allocate(1);
    char* c = narrow.allocate(1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u);
    narrow.deallocate(c, 1);
    wide.deallocate(w, 1);
    EXPECT_EQ(memory.FreeBlocks(), 2u);
    EXPECT_EQ(wide.allocate(1), w);  // the wide block comes back for the wide size only
    EXPECT_EQ(narrow.allocate(1), c);
    EXPECT_EQ(memory.FreeBlocks(), 0u);
    wide.deallocate(w, 1);
    narrow.deallocate(c, 1);
    Wide* many = wide.allocate(3);  // arrays go to the heap, not the lists
    wide.deallocate(many, 3);
    EXPECT_EQ(memory.FreeBlocks(), 2u);
}

}  // namespace
