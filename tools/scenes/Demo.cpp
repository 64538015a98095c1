#include "scenes/Demo.h"

#include <cmath>

#include "content/ContentShaders.h"
#include "content/Effects.h"
#include "engine/core/Time.h"
#include "engine/render/MeshBuilder.h"

namespace throng::demo {

using namespace engine;

namespace {

// Moves a fighter round a circle, facing where it goes.
class CircleWalker : public Component {
public:
    CircleWalker(Vec3 center, float radius, float speed)
        : _center(center), _radius(radius), _speed(speed) {}
    void Update() override {
        _angle += _speed / _radius * Time::deltaTime();
        const Vec3 p = _center + Vec3(std::cos(_angle), 0, std::sin(_angle)) * _radius;
        GetTransform().SetPosition(Vec3(p.x, GroundHeight(p.x, p.z), p.z));
        const Vec3 forward(-std::sin(_angle), 0, std::cos(_angle));
        GetTransform().SetRotation(LookRotation(forward));
        if (auto* a = GetComponent<Animator>()) {
            a->SetBool("Walk", true);
        }
    }

private:
    Vec3 _center;
    float _radius;
    float _speed;
    float _angle = 0.0f;
};

// Decays a fighter's damage flash and keeps its material's inputs.
class DamageFlash : public Component {
public:
    void Hit(float damage) {
        _flash = 1.0f;
        _health -= damage;
        if (_health < 0.25f) {
            _health = 1.0f;
        }
    }
    void Update() override {
        _flash = Lerp(_flash, 0.0f, Time::deltaTime() * 3.0f);
        if (auto* r = Object()->GetComponentInChildren<SkinnedMeshRenderer>()) {
            Material* m = r->GetMaterial();
            m->SetFloat("_DamageReceived", _flash);
            m->SetFloat("_Health", _health);
        }
    }

private:
    float _flash = 0.0f;
    float _health = 1.0f;
};

// Alternates a fighter between alive and dead.
class DeathCycle : public Component {
public:
    void Update() override {
        _time += Time::deltaTime();
        const bool alive = std::fmod(_time, 5.0f) < 2.5f;
        if (auto* a = GetComponent<Animator>()) {
            a->SetBool("Alive", alive);
        }
        if (auto* r = Object()->GetComponentInChildren<SkinnedMeshRenderer>()) {
            r->GetMaterial()->SetFloat("_Health", alive ? 1.0f : 0.0f);
        }
    }

private:
    float _time = 0.0f;
};

// A projectile flying straight from launch to target in FlyTime, its trail behind.
class Arrow : public Component {
public:
    float FlyTime = 0.5f;
    void Launch(Vec3 from, Vec3 to) {
        _from = from;
        _to = to;
        _start = Time::time();
        Object()->SetActive(true);
        GetTransform().SetPosition(from);
        GetTransform().SetRotation(LookRotation(to - from));
        if (auto* trail = Object()->GetComponentInChildren<ParticleSystem>(true)) {
            trail->Restart();
        }
    }
    void Update() override {
        const float t = (Time::time() - _start) / FlyTime;
        GetTransform().SetPosition(Lerp(_from, _to, t));
        if (t > 1.0f) {
            if (auto* trail = Object()->GetComponentInChildren<ParticleSystem>(true)) {
                trail->Stop();
            }
            _done = true;
        }
    }
    bool Done() const { return _done; }

private:
    Vec3 _from{0.0f}, _to{0.0f};
    float _start = 0.0f;
    bool _done = false;
};

ParticleSystem* MakeHitBurst(Scene& scene) {
    GameObject* root = scene.CreateObject("HitBurst");
    auto* sparks = root->AddComponent<ParticleSystem>();
    sparks->Duration = 0.6f;
    sparks->Bursts = {{0.0f, 48}};
    sparks->StartLifetimeMin = 0.25f;
    sparks->StartLifetimeMax = 0.55f;
    sparks->StartSpeedMin = 2.0f;
    sparks->StartSpeedMax = 4.5f;
    sparks->StartSize = 0.4f;
    sparks->EndSize = 0.02f;
    sparks->Gravity = Vec3(0, -7.0f, 0);
    sparks->StartColor = Color(1.0f, 0.92f, 0.45f, 1.0f);
    sparks->EndColor = Color(1.0f, 0.25f, 0.05f, 0.0f);
    // Child effect: a puff of dust, alpha-blended.
    GameObject* dustObject = scene.CreateObject("Dust", root);
    auto* dust = dustObject->AddComponent<ParticleSystem>();
    dust->Duration = 0.8f;
    dust->Bursts = {{0.0f, 14}};
    dust->StartLifetimeMin = 0.5f;
    dust->StartLifetimeMax = 0.8f;
    dust->StartSpeedMin = 0.4f;
    dust->StartSpeedMax = 1.0f;
    dust->ConeAngle = 70.0f;
    dust->StartSize = 0.35f;
    dust->EndSize = 0.7f;
    dust->Drag = 1.5f;
    dust->StartColor = Color(0.75f, 0.7f, 0.6f, 0.7f);
    dust->EndColor = Color(0.75f, 0.7f, 0.6f, 0.0f);
    dust->Blend = BlendMode::Alpha;
    return sparks;
}

}  // namespace

float GroundHeight(float x, float z) {
    return 0.35f * std::sin(x * 0.25f) * std::cos(z * 0.2f) + 0.2f * std::sin(z * 0.35f + 1.0f);
}

FighterModel MakeFighterModel() {
    return content::MakeUnitModel(content::UnitKind::Swordsman, {0.9f, {0.55f}});
}

Fighter SpawnFighter(Scene& scene, const FighterModel& model, const std::string& name,
                     Vec3 position, float headingDeg, bool playerOwned) {
    Fighter f;
    f.Root = scene.CreateObject(name);
    f.Root->GetTransform().SetPosition(
        Vec3(position.x, GroundHeight(position.x, position.z), position.z));
    f.Root->GetTransform().SetRotation(RotationY(headingDeg));
    f.Renderer =
        f.Root->AddComponent<SkinnedMeshRenderer>(model.Mesh, model.Material, model.Skeleton);
    f.Renderer->GetMaterial()->SetFloat("_PlayerOwned", playerOwned ? 1.0f : 0.0f);
    f.Animator = f.Root->AddComponent<Animator>(model.Skeleton, model.Controller);
    return f;
}

DemoScene BuildDemoScene(Scene& scene) {
    DemoScene d;
    // Camera above and behind the field, looking down at it.
    GameObject* cam = scene.CreateObject("Camera");
    d.Camera = cam->AddComponent<Camera>();
    d.Camera->FieldOfView = 50.0f;
    cam->GetTransform().SetPosition(Vec3(0.3f, 7.8f, -6.2f));
    d.Camera->LookAt(Vec3(0.3f, 0.4f, 4.2f));

    GameObject* sun = scene.CreateObject("Sun");
    d.Sun = sun->AddComponent<Light>();
    sun->GetTransform().SetRotation(LookRotation(Vec3(-0.45f, -1.0f, 0.55f)));

    // Nine ground tiles, as the game's terrain has.
    const float tile = 12.0f;
    auto groundMaterial = content::MakeGroundMaterial(1.0f);
    for (int ix = -1; ix <= 1; ++ix) {
        for (int iz = -1; iz <= 1; ++iz) {
            MeshBuilder b;
            b.AddGrid(Vec2(ix * tile - tile * 0.5f, iz * tile - tile * 0.5f + 4.0f), tile, 24,
                      GroundHeight,
                      [](float, float, float y) { return Color((y + 0.55f) / 1.1f, 0, 0, 0); });
            GameObject* t = scene.CreateObject("Tile");
            auto* r = t->AddComponent<MeshRenderer>(b.Build(), groundMaterial);
            r->CastShadows = false;
            d.Tiles.push_back(t);
        }
    }

    const FighterModel model = MakeFighterModel();
    d.Walker = SpawnFighter(scene, model, "Walker", Vec3(-3.0f, 0, 2.5f), 0.0f, true);
    d.Walker.Root->AddComponent<CircleWalker>(Vec3(-3.0f, 0, 3.5f), 1.8f, 1.6f);

    d.Attacker = SpawnFighter(scene, model, "Attacker", Vec3(0.3f, 0, 2.0f), 90.0f, true);
    d.Defender = SpawnFighter(scene, model, "Defender", Vec3(1.45f, 0, 2.0f), -90.0f, false);
    d.Attacker.Animator->SetBool("Attack", true);
    d.Defender.Root->AddComponent<DamageFlash>();

    d.Dier = SpawnFighter(scene, model, "Dier", Vec3(3.6f, 0, 4.8f), -150.0f, false);
    d.Dier.Root->AddComponent<DeathCycle>();

    d.Archer = SpawnFighter(scene, model, "Archer", Vec3(-1.2f, 0, 6.5f), 65.0f, true);
    d.Archer.Animator->SetBool("Attack", true);
    d.Archer.Animator->Speed = 0.8f;

    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            const Vec3 p(1.5f + col * 0.9f + (row % 2) * 0.45f, 0, 7.5f + row * 0.9f);
            d.Crowd.push_back(SpawnFighter(scene, model, "Crowd", p, 200.0f + col * 5.0f, false));
        }
    }

    d.HitBurst = MakeHitBurst(scene);
    d.Arrow = content::MakeArrow(scene, nullptr);
    d.Arrow->AddComponent<Arrow>();

    // The attack's hit moment: a burst of sparks on the defender and its damage flash.
    ParticleSystem* burst = d.HitBurst;
    GameObject* defender = d.Defender.Root;
    auto hits = d.Hits;
    d.Attacker.Animator->OnAnimationEvent.Subscribe([burst, defender,
                                                     hits](const std::string& name) {
        if (name != "AttackEvent") {
            return;
        }
        ++*hits;
        burst->GetTransform().SetPosition(defender->GetTransform().Position() + Vec3(0, 1.2f, 0));
        burst->Restart();
        if (auto* flash = defender->GetComponent<DamageFlash>()) {
            flash->Hit(0.15f);
        }
    });
    // The archer's hit moment launches an arrow at the crowd.
    GameObject* arrow = d.Arrow;
    GameObject* archer = d.Archer.Root;
    GameObject* target = d.Crowd[5].Root;
    d.Archer.Animator->OnAnimationEvent.Subscribe(
        [arrow, archer, target, hits](const std::string& name) {
            if (name != "AttackEvent") {
                return;
            }
            ++*hits;
            const Vec3 from = archer->GetTransform().TransformPoint(Vec3(0.3f, 1.3f, 0.5f));
            const Vec3 to = target->GetTransform().Position() + Vec3(0, 1.2f, 0);
            arrow->GetComponent<Arrow>()->Launch(from, to);
        });
    return d;
}

}  // namespace throng::demo
