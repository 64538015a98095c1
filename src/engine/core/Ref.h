#pragma once

#include <memory>

namespace engine {

// Shared by a scene thing and every Ref to it. It outlives the thing, so a Ref can
// always ask whether the thing is still there.
struct LifeToken {
    bool Alive = true;
};

// Base of everything a Ref can point at (game objects and components).
class SceneThing {
public:
    SceneThing() : _token(std::make_shared<LifeToken>()) {}
    SceneThing(const SceneThing&) = delete;
    SceneThing& operator=(const SceneThing&) = delete;
    virtual ~SceneThing() { _token->Alive = false; }

    // False from the moment the thing is destroyed, even before its memory is freed.
    bool IsAlive() const { return _token->Alive; }
    const std::shared_ptr<LifeToken>& Token() const { return _token; }

protected:
    void MarkDead() { _token->Alive = false; }

private:
    std::shared_ptr<LifeToken> _token;
};

// Weak reference to a game object or component: reads as null as soon as the thing is
// destroyed. Keep these, not plain pointers, across frames.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* thing) : _ptr(thing) {
        if (thing) {
            _token = thing->Token();
        }
    }
    template <class U>
    Ref(const Ref<U>& other) : _ptr(other.RawUnchecked()), _token(other.TokenUnchecked()) {}

    T* Get() const { return (_token && _token->Alive) ? _ptr : nullptr; }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return Get() != nullptr; }
    bool operator==(const Ref& other) const { return Get() == other.Get(); }
    bool operator==(const T* other) const { return Get() == other; }
    void Reset() {
        _ptr = nullptr;
        _token.reset();
    }

    T* RawUnchecked() const { return _ptr; }
    const std::shared_ptr<LifeToken>& TokenUnchecked() const { return _token; }

private:
    T* _ptr = nullptr;
    std::shared_ptr<LifeToken> _token;
};

}  // namespace engine
