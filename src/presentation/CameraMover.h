#pragma once

// The game camera: follows a target point on the simulation plane with a fixed
// viewing direction and zooms so that the observed squad's spread fills a set share
// of the view. After every move it projects the four screen corners onto the ground
// and publishes the view rectangle (CamRect: the world puts into a frame only units
// that touch it) and the view radius (sent as the player's view range).
//
// Simulation point (x, y) is scene point (x, height, y); CamRect's Y bounds are
// bounds on scene Z.

#include <array>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/math/Math.h"
#include "simulation/Records.h"

namespace engine {
class Camera;
struct Ray;
}  // namespace engine

class CameraMover : public engine::Component {
public:
    engine::Vec2 TargetPostion{0.0f};  // the point to follow
    // Direction from the looked-at ground point to the camera; only its direction
    // counts. Set in the scene.
    engine::Vec3 CameraOffset{0.0f, 1.0f, -1.0f};
    float LerpTime = 2.0f;           // rate of following and of zooming, 1/s
    float OkDistance = 1.5f;         // squared offset from which following runs at full rate
    float TargetViewRadius = 28.0f;  // the spread to frame
    sim::CamRect CamRect = sim::CamRect::Max();
    float ViewRadius = 0.0f;
    // Adapts the viewing elevation and the zoom to the screen's aspect (see
    // CameraLens.h), so that portrait screens see as much around the squad as
    // landscape ones. Off: CameraOffset and the zoom as set.
    bool FitAspect = false;
    // Factor on the wanted middle distance of the zoom; the aspect fit sets it.
    float ZoomScale = 1.0f;

    // Scene start: remembers TargetViewRadius, looks at TargetPostion.
    void Start() override;

    // Restores the zoom target of scene start.
    void Reset();
    // The point and spread of the latest simulation frame.
    void SetPose(engine::Vec2 pos, float rad);
    // Once per rendered frame with the smoothed frame time: zoom, follow, then rebuild
    // CamRect and ViewRadius.
    void UpdateCamera(float smoothDeltaTime);
    // Jumps to the current pose: looks at TargetPostion from the distance the zoom aims
    // at, then rebuilds CamRect and ViewRadius. For a new game's first frame, so that
    // a squad of any size is framed at once instead of after a long pull-back.
    void SnapToTarget();
    // The middle distance the zoom aims at for the current TargetViewRadius.
    float WantedMidDistance() const;

    // Starts or strengthens a shake: `amount` (0..1) adds to what is left of the last
    // one, up to `upTo` (a stronger shake in progress is left as it is); it dies away
    // within about a second. Frequent small causes pass a low `upTo`, so that a long
    // brawl does not build up to a violent shake. Nothing happens while the saved
    // camera-shake switch is off. The shake moves only the rendered view: the view
    // rectangle and radius are measured before it.
    // The player's camera-shake switch (the scene sets it from the saved preference).
    bool ShakeEnabled = true;
    void Shake(float amount, float upTo = 1.0f);
    float ShakeLevel() const { return _trauma; }
    // The camera's offset from its unshaken place in this frame.
    engine::Vec3 ShakeOffset() const { return _shakeOffset; }

    // Places the camera _distance away from the ground point under pos along
    // CameraOffset, looking at one unit above that point.
    void MoveTo(engine::Vec2 pos);
    // The ground point seen along a ray (the plane at 0.7 x the height under
    // TargetPostion, returned at Y 0), or (0, 0, 0) when the ray misses it.
    engine::Vec3 GetPoint(const engine::Ray& ray) const;
    // Ground distance from the looked-at point to the point seen 30 % up the middle.
    float ClaculateMidDst() const;
    // Rebuilds CamRect and ViewRadius from the four screen corners.
    void ClaculateDst();

    float Distance() const { return _distance; }
    void SetDistance(float distance) { _distance = distance; }
    engine::Vec2 LerpTarget() const { return _lerpTarget; }
    float StartTargetViewRadius() const { return _startTargetViewRadius; }

private:
    // Scene-start values are taken on first use too, so that a controller that starts
    // before the camera finds it ready.
    void EnsureStarted();
    engine::Camera* GetCamera();
    // Applies the lens of the camera's aspect when the aspect changed.
    void FitToAspect();

    float _distance = 20.0f;
    float _startTargetViewRadius = 28.0f;
    engine::Vec2 _lerpTarget{0.0f};
    engine::Ref<engine::Camera> _camera;
    bool _started = false;
    float _trauma = 0.0f;  // shake level, 0..1
    float _shakeTime = 0.0f;
    engine::Vec3 _shakeOffset{0.0f};
    engine::Vec3 _sceneOffset{0.0f};  // CameraOffset as the scene set it
    float _fittedAspect = 0.0f;       // the aspect of the lens in use; 0: none yet
    std::array<engine::Vec3, 4> _points{engine::Vec3(0, 0, 0), engine::Vec3(0, 1, 0),
                                        engine::Vec3(1, 1, 0), engine::Vec3(1, 0, 0)};
};
