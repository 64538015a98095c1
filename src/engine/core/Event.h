#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

using EventHandle = std::uint64_t;

// Multicast event. Handlers run in the order they subscribed. Subscribing or
// unsubscribing while the event is being raised is safe: a handler removed during a
// raise is not called afterwards, one added during a raise is first called next time.
template <class... Args>
class Event {
public:
    EventHandle Subscribe(std::function<void(Args...)> handler) {
        const EventHandle id = ++_nextId;
        _handlers.push_back({id, std::move(handler)});
        return id;
    }

    void Unsubscribe(EventHandle id) {
        for (auto& h : _handlers) {
            if (h.Id == id) {
                h.Id = 0;
            }
        }
        if (_raising == 0) {
            Compact();
        }
    }

    bool HasHandlers() const {
        for (const auto& h : _handlers) {
            if (h.Id != 0) {
                return true;
            }
        }
        return false;
    }

    // Calls every handler; with no handlers it does nothing.
    void Raise(Args... args) {
        ++_raising;
        const std::size_t count = _handlers.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (_handlers[i].Id != 0) {
                // Copy: the handler may subscribe and grow the vector while it runs.
                auto fn = _handlers[i].Fn;
                fn(args...);
            }
        }
        if (--_raising == 0) {
            Compact();
        }
    }

    void Clear() {
        for (auto& h : _handlers) {
            h.Id = 0;
        }
        if (_raising == 0) {
            Compact();
        }
    }

private:
    struct Handler {
        EventHandle Id;
        std::function<void(Args...)> Fn;
    };

    void Compact() {
        std::erase_if(_handlers, [](const Handler& h) { return h.Id == 0; });
    }

    std::vector<Handler> _handlers;
    EventHandle _nextId = 0;
    int _raising = 0;
};

}  // namespace engine
