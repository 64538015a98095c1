#include "scenes/Gallery.h"

#include <cmath>
#include <memory>
#include <string>

#include "content/ContentShaders.h"
#include "content/Effects.h"
#include "content/UnitModels.h"
#include "engine/core/Time.h"
#include "engine/render/Animation.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "engine/render/MeshBuilder.h"
#include "engine/render/MeshRenderer.h"

namespace throng::gallery {

using namespace engine;

namespace {

// Drives one model's switches and shader inputs for its column.
class Pose : public Component {
public:
    enum class Mode { Idle, Walk, Attack, Wounded, Death };
    Mode Show = Mode::Idle;
    content::UnitModel Model;
    ParticleSystem* Burst = nullptr;
    GameObject* Arrow = nullptr;

    void Start() override {
        _animator = Object()->GetComponent<Animator>();
        _renderer = Object()->GetComponent<SkinnedMeshRenderer>();
        _animator->OnAnimationEvent.Subscribe([this](const std::string& name) {
            if (name != content::AttackEventName) {
                return;
            }
            _flash = 1.0f;
            const Transform& t = GetTransform();
            if (Burst) {
                Burst->GetTransform().SetPosition(t.TransformPoint(Model.HitPoint));
                Burst->Restart();
            }
            if (Arrow) {
                _arrowFrom = t.TransformPoint(Model.MisslePoint);
                _arrowTo = _arrowFrom + t.Forward() * 6.0f - Vec3(0, 0.6f, 0);
                _arrowStart = Time::time();
                Arrow->SetActive(true);
                Arrow->GetTransform().SetPosition(_arrowFrom);
                if (auto* trail = Arrow->GetComponentInChildren<ParticleSystem>(true)) {
                    trail->Restart();
                }
            }
        });
    }
    void Update() override {
        const bool alive = Show != Mode::Death;
        _animator->SetBool("Alive", alive);
        _animator->SetBool("Walk", Show == Mode::Walk);
        _animator->SetBool("Attack", Show == Mode::Attack || Show == Mode::Wounded);
        Material* m = _renderer->GetMaterial();
        _flash = Lerp(_flash, 0.0f, Time::deltaTime() * 3.0f);
        m->SetFloat("_DamageReceived", Show == Mode::Wounded ? _flash : 0.0f);
        m->SetFloat("_Health", Show == Mode::Wounded ? 0.45f : (alive ? 1.0f : 0.0f));
        if (Arrow && Arrow->ActiveSelf()) {
            const float t = (Time::time() - _arrowStart) / 0.3f;
            Arrow->GetTransform().SetPosition(Lerp(_arrowFrom, _arrowTo, t));
            if (t > 1.0f) {
                Arrow->SetActive(false);
            }
        }
    }

private:
    Animator* _animator = nullptr;
    SkinnedMeshRenderer* _renderer = nullptr;
    float _flash = 0.0f;
    Vec3 _arrowFrom{0.0f}, _arrowTo{0.0f};
    float _arrowStart = 0.0f;
};

}  // namespace

void BuildGalleryScene(Scene& scene, int focus) {
    GameObject* cam = scene.CreateObject("Camera");
    auto* camera = cam->AddComponent<Camera>();
    camera->FieldOfView = 40.0f;
    if (focus >= 0 && focus < 4) {
        const float z = static_cast<float>(3 - focus) * 3.4f;
        cam->GetTransform().SetPosition(Vec3(0.0f, 3.2f, z - 6.0f));
        camera->LookAt(Vec3(0.0f, 1.0f, z));
    } else {
        cam->GetTransform().SetPosition(Vec3(0.0f, 10.5f, -12.0f));
        camera->LookAt(Vec3(0.0f, 0.6f, 4.6f));
    }
    GameObject* sun = scene.CreateObject("Sun");
    sun->AddComponent<Light>();
    sun->GetTransform().SetRotation(LookRotation(Vec3(-0.45f, -1.0f, 0.55f)));

    MeshBuilder ground;
    ground.AddGrid(
        Vec2(-16, -8), 32, 32, [](float, float) { return 0.0f; },
        [](float x, float z, float) {
            return Color(0.45f + 0.25f * std::sin(x * 0.3f) * std::cos(z * 0.25f), 0, 0, 0);
        });
    scene.CreateObject("Ground")->AddComponent<MeshRenderer>(ground.Build(),
                                                             content::MakeGroundMaterial(1.0f));

    const content::UnitKind kinds[] = {content::UnitKind::Swordsman, content::UnitKind::Archer,
                                       content::UnitKind::Brute, content::UnitKind::Knight};
    const std::vector<float> delays[] = {
        {0.45f, 0.55f}, {0.6f, 0.95f}, {0.8f, 1.4f}, {0.9f, 0.35f, 0.35f, 0.8f}};
    const Pose::Mode modes[] = {Pose::Mode::Idle, Pose::Mode::Walk, Pose::Mode::Attack,
                                Pose::Mode::Wounded, Pose::Mode::Death};
    for (int r = 0; r < 4; ++r) {
        const int row = r;
        if (focus >= 0 && focus < 4 && row != focus) {
            continue;
        }
        const auto model =
            content::MakeUnitModel(kinds[row], content::TimingFromDelays(delays[row]));
        for (int col = 0; col < 5; ++col) {
            for (int team = 0; team < 2; ++team) {
                const float x = (static_cast<float>(col) - 2.0f) * 3.6f + (team ? 0.8f : -0.8f);
                const float z = static_cast<float>(3 - row) * 3.4f;
                GameObject* o = scene.CreateObject(content::KindName(kinds[row]));
                o->GetTransform().SetPosition(Vec3(x, 0.0f, z));
                o->GetTransform().SetRotation(RotationY(team ? 200.0f : 160.0f));
                o->GetTransform().SetLocalScale(Vec3(model.Scale));
                auto* r = o->AddComponent<SkinnedMeshRenderer>(model.Mesh, model.Material,
                                                               model.Skeleton);
                r->GetMaterial()->SetFloat("_PlayerOwned", team ? 0.0f : 1.0f);
                o->AddComponent<Animator>(model.Skeleton, model.Controller);
                auto* pose = o->AddComponent<Pose>();
                pose->Show = modes[col];
                pose->Model = model;
                if (modes[col] == Pose::Mode::Attack && kinds[row] == content::UnitKind::Brute) {
                    pose->Burst = content::MakeAreaBurst(scene, nullptr);
                }
                if (modes[col] == Pose::Mode::Attack && kinds[row] == content::UnitKind::Archer) {
                    pose->Arrow = content::MakeArrow(scene, nullptr);
                }
            }
        }
    }
}

}  // namespace throng::gallery
