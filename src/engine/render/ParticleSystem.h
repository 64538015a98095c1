#pragma once

#include <vector>

#include "engine/core/Object.h"
#include "engine/render/Mesh.h"
#include "engine/render/Registry.h"
#include "engine/render/Shader.h"

namespace engine {

// One live particle, in world space.
struct Particle {
    Vec3 Position{0.0f};
    Vec3 Velocity{0.0f};
    float Age = 0.0f;
    float Lifetime = 1.0f;
};

// A burst of particles emitted at a time of the effect.
struct ParticleBurst {
    float Time = 0.0f;
    int Count = 10;
};

// An emitter of camera-facing particles. An effect is a particle system with the
// particle systems of its child objects: Play, Stop and Restart act on the children
// too (unless told otherwise). Particles live in world space, so a moving emitter
// leaves a trail. Simulated in LateUpdate with the frame time.
class ParticleSystem : public Component {
public:
    ParticleSystem();
    ~ParticleSystem() override;

    // Emission
    float Duration = 1.0f;  // seconds of one cycle
    bool Looping = false;   // start a new cycle after Duration
    bool PlayOnAwake = false;
    float RateOverTime = 0.0f;      // particles per second while emitting
    float RateOverDistance = 0.0f;  // particles per world unit the emitter moves
    std::vector<ParticleBurst> Bursts;
    int MaxParticles = 1000;

    // Each new particle
    float StartLifetimeMin = 0.5f, StartLifetimeMax = 1.0f;
    float StartSpeedMin = 1.0f, StartSpeedMax = 2.0f;
    float ShapeRadius = 0.0f;  // emitted from a random point of a sphere of this radius
    // Direction: a random direction in a cone of this half angle (degrees) around the
    // emitter's up axis; 180 gives every direction.
    float ConeAngle = 180.0f;
    Vec3 Gravity{0.0f};  // world units per second squared
    float Drag = 0.0f;   // fraction of speed lost per second

    // Over a particle's life (start to end, linear)
    float StartSize = 0.3f, EndSize = 0.0f;
    Color StartColor{1.0f, 0.8f, 0.3f, 1.0f};
    Color EndColor{1.0f, 0.2f, 0.0f, 0.0f};
    BlendMode Blend = BlendMode::Additive;

    void Play(bool withChildren = true);
    // Ends emission; live particles fade out (or vanish at once with clear).
    void Stop(bool withChildren = true, bool clear = false);
    void Clear(bool withChildren = true);
    // Clears, rewinds to time 0 and plays (the children too).
    void Restart(bool withChildren = true);
    // Sets the effect's time without emitting what lies before it.
    void SetTime(float seconds, bool withChildren = true);

    bool IsPlaying() const { return _playing; }
    // Emitting, or any particle still alive (the children included).
    bool IsAlive(bool withChildren = true) const;
    float Time() const { return _time; }
    const std::vector<Particle>& Particles() const { return _particles; }
    int ParticleCount() const { return static_cast<int>(_particles.size()); }

    // Moves the effect forward by dt seconds (LateUpdate does it with the frame time).
    void Simulate(float dt);

    void Awake() override;
    void LateUpdate() override;

    static const std::vector<ParticleSystem*>& All() { return Registry<ParticleSystem>::All(); }

private:
    friend class Registry<ParticleSystem>;
    template <class Fn>
    void ForEach(bool withChildren, Fn&& fn);
    void Emit(int count);

    std::size_t _registrySlot = 0;
    std::vector<Particle> _particles;
    bool _playing = false;
    bool _startPending = false;  // bursts at time 0 are still due
    float _time = 0.0f;
    float _emitDebt = 0.0f;
    Vec3 _lastPosition{0.0f};
    bool _hasLastPosition = false;
};

}  // namespace engine
