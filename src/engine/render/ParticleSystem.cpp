/*
 * Runs particle effects: control calls set the playing state and the effect time, and Simulate
 * moves the live particles and emits new ones. Each step first ages and moves what exists, then
 * fires the bursts the step has passed, then turns elapsed time and travelled distance into
 * continuous emission. Bursts and continuous emission both go through Emit, which enforces the
 * particle limit. Calls that include children are spread by ForEach over the systems found below
 * the object.
 */
#include "engine/render/ParticleSystem.h"

#include <algorithm>
#include <cmath>

#include "engine/core/EngineRandom.h"
#include "engine/core/Time.h"

namespace engine {

ParticleSystem::ParticleSystem() {
    Registry<ParticleSystem>::Add(this, _registrySlot);
}

ParticleSystem::~ParticleSystem() {
    Registry<ParticleSystem>::Remove(_registrySlot);
}

void ParticleSystem::Awake() {
    if (PlayOnAwake) {
        Play(false);
    }
}

// Calls fn on this system alone, or on those found from its object. The list is complete before
// the first call, and this system is put in front if the search did not return it.
template <class Fn>
void ParticleSystem::ForEach(bool withChildren, Fn&& fn) {
    if (!withChildren || Object() == nullptr) {
        fn(*this);
        return;
    }
    std::vector<ParticleSystem*> all;
    Object()->GetComponentsInChildren<ParticleSystem>(all, true);
    if (std::find(all.begin(), all.end(), this) == all.end()) {
        all.insert(all.begin(), this);
    }
    for (ParticleSystem* ps : all) {
        fn(*ps);
    }
}

void ParticleSystem::Play(bool withChildren) {
    ForEach(withChildren, [](ParticleSystem& ps) {
        if (!ps._playing) {
            ps._playing = true;
            ps._hasLastPosition = false;
            // A one-shot effect that ran to its end starts over, while one stopped halfway resumes
            // where it was.
            if (!ps.Looping && ps._time >= ps.Duration) {
                ps._time = 0.0f;
            }
            // Bursts at time 0 are due only when starting from the very beginning, not when
            // resuming.
            ps._startPending = ps._time == 0.0f;
        }
    });
}

void ParticleSystem::Stop(bool withChildren, bool clear) {
    ForEach(withChildren, [clear](ParticleSystem& ps) {
        ps._playing = false;
        // The time is kept so that Play can resume, but the unfinished fraction of a particle is
        // dropped.
        ps._emitDebt = 0.0f;
        if (clear) {
            ps._particles.clear();
        }
    });
}

void ParticleSystem::Clear(bool withChildren) {
    ForEach(withChildren, [](ParticleSystem& ps) { ps._particles.clear(); });
}

void ParticleSystem::Restart(bool withChildren) {
    ForEach(withChildren, [](ParticleSystem& ps) {
        ps._particles.clear();
        ps._time = 0.0f;
        ps._emitDebt = 0.0f;
        ps._hasLastPosition = false;
        ps._playing = true;
        ps._startPending = true;
    });
}

void ParticleSystem::SetTime(float seconds, bool withChildren) {
    ForEach(withChildren, [seconds](ParticleSystem& ps) {
        ps._time = std::max(0.0f, seconds);
        ps._startPending = ps._time == 0.0f;
        ps._emitDebt = 0.0f;
        // Forgetting the last position keeps a move of the emitter made around the jump from
        // counting as travelled distance. Live particles and the playing state are left alone.
        ps._hasLastPosition = false;
    });
}

bool ParticleSystem::IsAlive(bool withChildren) const {
    if (_playing || !_particles.empty()) {
        return true;
    }
    if (withChildren && Object() != nullptr) {
        std::vector<ParticleSystem*> all;
        Object()->GetComponentsInChildren<ParticleSystem>(all, true);
        for (const ParticleSystem* ps : all) {
            if (ps->_playing || !ps->_particles.empty()) {
                return true;
            }
        }
    }
    return false;
}

void ParticleSystem::LateUpdate() {
    // Time:: means the engine's Time here, although this class has a member function Time(),
    // because name lookup before :: ignores functions.
    Simulate(Time::deltaTime());
}

void ParticleSystem::Emit(int count) {
    const Transform& t = GetTransform();
    const Vec3 origin = t.Position();
    const Quat rotation = t.Rotation();
    // 180 degrees gives -1 and so the full sphere, 90 gives 0 and the upper half, 0 gives 1 and a
    // straight line along the up axis.
    const float cosMax = std::cos(std::clamp(ConeAngle, 0.0f, 180.0f) * Deg2Rad);
    // Particles beyond MaxParticles are dropped, not put off to a later step.
    for (int i = 0; i < count && static_cast<int>(_particles.size()) < MaxParticles; ++i) {
        // Uniform direction in the cone around +Y: cos of the angle uniform in
        // [cosMax, 1], azimuth uniform.
        const float cosA = EngineRandom::Range(cosMax, 1.0f);
        const float sinA = std::sqrt(std::max(0.0f, 1.0f - cosA * cosA));
        const float az = EngineRandom::Range(0.0f, 6.2831853f);
        const Vec3 dir = rotation * Vec3(sinA * std::cos(az), cosA, sinA * std::sin(az));
        Particle p;
        // The offset and the velocity share one direction, so particles fly outward from the
        // emitter's centre.
        p.Position = origin + dir * (ShapeRadius * EngineRandom::Value());
        p.Velocity = dir * EngineRandom::Range(StartSpeedMin, StartSpeedMax);
        // The lower bound keeps the lifetime above zero, since the renderer divides the age by it.
        p.Lifetime = std::max(0.01f, EngineRandom::Range(StartLifetimeMin, StartLifetimeMax));
        _particles.push_back(p);
    }
}

void ParticleSystem::Simulate(float dt) {
    if (dt < 0.0f) {
        dt = 0.0f;
    }
    // Age and move what lives.
    const float dragFactor = std::max(0.0f, 1.0f - Drag * dt);
    for (Particle& p : _particles) {
        p.Age += dt;
        p.Velocity = (p.Velocity + Gravity * dt) * dragFactor;
        p.Position += p.Velocity * dt;
    }
    std::erase_if(_particles, [](const Particle& p) { return p.Age >= p.Lifetime; });

    // Comes after ageing and moving, so particles of a stopped system still live out their time.
    if (!_playing) {
        return;
    }
    const float from = _time;
    float to = _time + dt;
    if (!Looping && to >= Duration) {
        to = Duration;
    }
    // Bursts whose time lies in (from, to]; at the very start also those at time 0.
    auto burstsIn = [this](float a, float b, bool includeStart) {
        for (const ParticleBurst& burst : Bursts) {
            if ((burst.Time > a || (includeStart && burst.Time == a)) && burst.Time <= b) {
                Emit(burst.Count);
            }
        }
    };
    // The flag is used up by the first step, even one with dt 0. Testing _time for 0 instead would
    // fire the opening bursts again on the next step.
    const bool atStart = _startPending;
    _startPending = false;
    // A step across the end is split in two. With Duration 1, from 0.9 and dt 0.2, it fires the
    // bursts in (0.9, 1], then those in [0, 0.1] of the new cycle.
    if (Looping && Duration > 0.0f && to >= Duration) {
        burstsIn(from, Duration, atStart);
        to -= Duration;
        burstsIn(0.0f, to, true);
    } else {
        burstsIn(from, to, atStart);
    }
    // Continuous emission, by time and by distance moved.
    _emitDebt += RateOverTime * dt;
    const Vec3 position = GetTransform().Position();
    if (_hasLastPosition && RateOverDistance > 0.0f) {
        _emitDebt += RateOverDistance * glm::length(position - _lastPosition);
    }
    _lastPosition = position;
    _hasLastPosition = true;
    // Only whole particles are emitted and the fraction is carried over: at 10 per second and
    // 0.016 s steps the debt grows by 0.16, so the seventh step reaches 1.12, emits one and keeps
    // 0.12.
    const int whole = static_cast<int>(_emitDebt);
    if (whole > 0) {
        Emit(whole);
        _emitDebt -= static_cast<float>(whole);
    }
    _time = to;
    if (!Looping && _time >= Duration) {
        _playing = false;
    }
}

}  // namespace engine
