#pragma once

#include <cstddef>
#include <vector>

namespace engine {

// Every live instance of a component type, so that the renderer finds them without
// searching the scene. A component adds itself when made and removes itself when
// freed (swap with the last: O(1) both ways; the order is not creation order).
template <class T>
class Registry {
public:
    static std::vector<T*>& All() {
        static std::vector<T*> all;
        return all;
    }
    static void Add(T* item, std::size_t& slot) {
        slot = All().size();
        All().push_back(item);
    }
    static void Remove(std::size_t slot) {
        auto& all = All();
        if (slot >= all.size()) {
            return;
        }
        all[slot] = all.back();
        all[slot]->_registrySlot = slot;
        all.pop_back();
    }
};

}  // namespace engine
