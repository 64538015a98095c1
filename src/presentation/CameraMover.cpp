#include "presentation/CameraMover.h"

#include <algorithm>
#include <cmath>

#include "engine/render/Camera.h"
#include "presentation/CameraLens.h"
#include "presentation/TerrainManager.h"

using engine::Vec2;
using engine::Vec3;

void CameraMover::Start() {
    EnsureStarted();
}

void CameraMover::EnsureStarted() {
    if (_started) {
        return;
    }
    _started = true;
    _startTargetViewRadius = TargetViewRadius;
    _lerpTarget = TargetPostion;
    MoveTo(TargetPostion);
    _camera = GetComponent<engine::Camera>();
}

engine::Camera* CameraMover::GetCamera() {
    if (!_camera) {
        _camera = GetComponent<engine::Camera>();
    }
    return _camera.Get();
}

void CameraMover::Reset() {
    EnsureStarted();
    TargetViewRadius = _startTargetViewRadius;
}

void CameraMover::SetPose(Vec2 pos, float rad) {
    EnsureStarted();
    TargetPostion = pos;
    TargetViewRadius = rad;
}

float CameraMover::WantedMidDistance() const {
    return engine::Clamp(TargetViewRadius / 2.5f, 3.0f, 10.0f) * ZoomScale;
}

void CameraMover::FitToAspect() {
    const engine::Camera* camera = _camera.Get();
    if (!FitAspect || camera == nullptr) {
        return;
    }
    const float aspect = camera->Aspect();
    if (aspect == _fittedAspect) {
        return;
    }
    if (_fittedAspect == 0.0f) {
        _sceneOffset = CameraOffset;
    }
    _fittedAspect = aspect;
    const CameraLens lens = LensForAspect(aspect, OffsetElevation(_sceneOffset));
    CameraOffset = OffsetWithElevation(_sceneOffset, lens.Elevation);
    ZoomScale = lens.ZoomScale;
}

void CameraMover::SnapToTarget() {
    EnsureStarted();
    GetCamera();
    FitToAspect();
    _shakeOffset = Vec3(0.0f);  // MoveTo places the camera afresh
    _lerpTarget = TargetPostion;
    // The middle distance grows almost in proportion to the camera's distance (the
    // looked-at point sits one unit above the ground): a few proportional steps land
    // on the wanted one.
    const float wanted = WantedMidDistance();
    for (int i = 0; i < 6; ++i) {
        MoveTo(_lerpTarget);
        const float measured = ClaculateMidDst();
        if (!(measured > 1e-3f)) {
            break;
        }
        _distance = engine::Clamp(_distance * wanted / measured, 1.0f, 1000.0f);
    }
    MoveTo(_lerpTarget);
    ClaculateDst();
}

void CameraMover::Shake(float amount, float upTo) {
    if (!ShakeEnabled || !(amount > 0.0f)) {
        return;
    }
    const float limit = std::clamp(upTo, 0.0f, 1.0f);
    if (_trauma < limit) {
        _trauma = std::min(limit, _trauma + amount);
    }
}

void CameraMover::UpdateCamera(float dt) {
    EnsureStarted();
    GetCamera();
    FitToAspect();
    // Measure from the unshaken place.
    if (_shakeOffset != Vec3(0.0f)) {
        GetTransform().SetPosition(GetTransform().Position() - _shakeOffset);
        _shakeOffset = Vec3(0.0f);
    }
    // Proportional zoom: back off while the middle of the view is nearer than wanted,
    // come in while it is farther.
    const float wanted = WantedMidDistance();
    const float measured = ClaculateMidDst();
    _distance += engine::Clamp(wanted - measured, -5.0f, 5.0f) * dt * LerpTime;

    // Small offsets are followed ever more slowly, in proportion to their square.
    const float k = engine::Clamp01(engine::SqrMagnitude(TargetPostion - _lerpTarget) / OkDistance);
    _lerpTarget = engine::Lerp(_lerpTarget, TargetPostion, k * (LerpTime * dt));
    MoveTo(_lerpTarget);
    ClaculateDst();

    // The shake: a smooth wobble of the camera's place across and up the screen, its
    // size the square of the level (small shakes stay subtle), in proportion to the
    // distance so that it looks the same at every zoom.
    if (_trauma > 0.0f) {
        _shakeTime += dt;
        const float level = _trauma * _trauma;
        const float t = _shakeTime;
        const float sx = std::sin(t * 47.0f) * 0.6f + std::sin(t * 73.0f + 1.3f) * 0.4f;
        const float sy = std::sin(t * 53.0f + 2.1f) * 0.6f + std::sin(t * 89.0f + 0.4f) * 0.4f;
        const float size = 0.012f * _distance * level;
        const engine::Transform& tr = GetTransform();
        _shakeOffset = (tr.Right() * sx + tr.Up() * sy) * size;
        GetTransform().SetPosition(tr.Position() + _shakeOffset);
        _trauma = std::max(0.0f, _trauma - dt * 1.4f);
    }
}

void CameraMover::MoveTo(Vec2 pos) {
    const Vec3 ground(pos.x, 0.7f * TerrainManager::GetHeight(pos), pos.y);
    engine::Transform& t = GetTransform();
    t.SetPosition(ground + engine::Normalized(CameraOffset) * _distance);
    t.LookAt(ground + Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
}

Vec3 CameraMover::GetPoint(const engine::Ray& ray) const {
    const float h = TerrainManager::GetHeight(TargetPostion);
    engine::Ray moved = ray;
    moved.Origin -= Vec3(0.0f, 0.7f * h, 0.0f);
    const engine::Plane ground(Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f));
    float enter = 0.0f;
    if (ground.Raycast(moved, enter)) {
        return moved.GetPoint(enter);
    }
    return Vec3(0.0f);
}

float CameraMover::ClaculateMidDst() const {
    const engine::Camera* camera = _camera.Get();
    if (camera == nullptr) {
        return 0.0f;
    }
    const Vec3 p = GetPoint(camera->ViewportPointToRay(Vec3(0.5f, 0.3f, 0.0f)));
    return engine::Magnitude(p - Vec3(_lerpTarget.x, 0.0f, _lerpTarget.y));
}

void CameraMover::ClaculateDst() {
    const engine::Camera* camera = GetCamera();
    if (camera == nullptr) {
        return;  // nothing to project with: the rectangle stays as it is
    }
    ViewRadius = 0.0f;
    sim::CamRect r = sim::CamRect::Min();
    for (const Vec3& corner : _points) {
        const Vec3 p = GetPoint(camera->ViewportPointToRay(corner));
        if (p.x > r.MaxX) {
            r.MaxX = p.x;
        }
        if (p.x < r.MinX) {
            r.MinX = p.x;
        }
        if (p.z + 5.0f > r.MaxY) {
            r.MaxY = p.z + 5.0f;
        }
        if (p.z < r.MinY) {
            r.MinY = p.z;
        }
        const float d = engine::Magnitude(p - Vec3(_lerpTarget.x, 0.0f, _lerpTarget.y));
        if (d > ViewRadius) {
            ViewRadius = d;
        }
    }
    r.MinX -= 2.0f;
    r.MaxX += 2.0f;
    r.MinY -= 2.0f;
    r.MaxY += 2.0f;
    CamRect = r;
}
