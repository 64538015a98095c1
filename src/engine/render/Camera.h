#pragma once

#include "engine/core/Object.h"
#include "engine/render/Mesh.h"
#include "engine/render/Registry.h"

namespace engine {

struct Ray {
    Vec3 Origin{0.0f};
    Vec3 Direction{0.0f, 0.0f, 1.0f};  // unit length
    Vec3 GetPoint(float distance) const { return Origin + Direction * distance; }
};

// Plane of the points p with dot(Normal, p) + Distance = 0.
struct Plane {
    Vec3 Normal{0.0f, 1.0f, 0.0f};
    float Distance = 0.0f;

    Plane() = default;
    Plane(Vec3 normal, Vec3 point)
        : Normal(glm::normalize(normal)), Distance(-glm::dot(Normal, point)) {}
    // True when the ray meets the plane in front of its origin (enter > 0); enter is
    // the distance along the ray (0 when parallel).
    bool Raycast(const Ray& ray, float& enter) const;
};

// Perspective camera. It looks along its object's forward axis (+Z), with the
// object's right axis (+X) to the right of the screen and up (+Y) up.
class Camera : public Component {
public:
    Camera();
    ~Camera() override;

    float FieldOfView = 60.0f;  // vertical, degrees
    float NearClip = 0.3f;
    float FarClip = 500.0f;
    Color ClearColor{0.52f, 0.66f, 0.82f, 1.0f};

    // Width / height of the screen (Screen::Width and Height), unless set.
    float Aspect() const;
    void SetAspect(float aspect) { _aspect = aspect; }

    Mat4 ViewMatrix() const;
    Mat4 ProjectionMatrix() const;
    Mat4 ViewProjectionMatrix() const { return ProjectionMatrix() * ViewMatrix(); }

    // Ray from the near plane through a viewport point (x, y in 0..1 from the
    // bottom-left; z ignored). Its direction leads away from the camera.
    Ray ViewportPointToRay(Vec3 viewportPoint) const;
    // The same for a point in screen pixels (origin bottom-left).
    Ray ScreenPointToRay(Vec2 screenPoint) const;
    // Viewport position (x, y in 0..1 from the bottom-left) and depth in world units
    // in front of the camera (z) of a world point.
    Vec3 WorldToViewportPoint(Vec3 world) const;
    Vec3 WorldToScreenPoint(Vec3 world) const;

    // Turns the camera to look at a world point.
    void LookAt(Vec3 target, Vec3 up = Vec3(0, 1, 0)) { GetTransform().LookAt(target, up); }

    // The first enabled camera on an active object, or null.
    static Camera* Main();

private:
    friend class Registry<Camera>;
    std::size_t _registrySlot = 0;
    float _aspect = 0.0f;
};

}  // namespace engine
