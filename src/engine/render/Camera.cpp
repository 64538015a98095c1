/*
 * Works out what a camera sees from its object's position and rotation and its lens settings, and
 * converts between world points, viewport fractions and screen pixels. The pixel functions only
 * scale by the screen size and leave the geometry to the viewport ones. A ray from
 * ScreenPointToRay can be passed to Plane::Raycast to find the spot under a pixel.
 */
#include "engine/render/Camera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/Engine.h"
#include "engine/core/Input.h"

namespace engine {

// Puts Origin + enter * Direction into the plane equation and solves for enter. From (0, 10, 0)
// straight down onto the plane y = 0, denom is -1 and num is -10, so enter is 10. A plane behind
// the origin gives a negative enter and false.
bool Plane::Raycast(const Ray& ray, float& enter) const {
    const float denom = glm::dot(ray.Direction, Normal);
    const float num = -glm::dot(ray.Origin, Normal) - Distance;
    if (std::abs(denom) < 1e-12f) {
        enter = 0.0f;
        return false;
    }
    enter = num / denom;
    return enter > 0.0f;
}

Camera::Camera() {
    Registry<Camera>::Add(this, _registrySlot);
}

Camera::~Camera() {
    Registry<Camera>::Remove(_registrySlot);
}

float Camera::Aspect() const {
    if (_aspect > 0.0f) {
        return _aspect;
    }
    const int w = Screen::Width();
    const int h = Screen::Height();
    // A screen without a size falls back to 16:9, which avoids a division by zero.
    return (w > 0 && h > 0) ? static_cast<float>(w) / static_cast<float>(h) : 16.0f / 9.0f;
}

Mat4 Camera::ViewMatrix() const {
    // World to camera space: the inverse of the camera's pose (without scale), then a
    // flip of Z, because the camera looks along its +Z and clip space along -Z.
    const Transform& t = GetTransform();
    const Mat4 pose = glm::translate(Mat4(1.0f), t.Position()) * glm::mat4_cast(t.Rotation());
    return glm::scale(Mat4(1.0f), Vec3(1.0f, 1.0f, -1.0f)) * glm::inverse(pose);
}

Mat4 Camera::ProjectionMatrix() const {
    return glm::perspective(glm::radians(FieldOfView), Aspect(), NearClip, FarClip);
}

Ray Camera::ViewportPointToRay(Vec3 viewportPoint) const {
    const float tanHalf = std::tan(glm::radians(FieldOfView) * 0.5f);
    const float x = (viewportPoint.x * 2.0f - 1.0f) * tanHalf * Aspect();
    const float y = (viewportPoint.y * 2.0f - 1.0f) * tanHalf;
    const Transform& t = GetTransform();
    const Quat rot = t.Rotation();
    // Camera space: +X right, +Y up, +Z forward.
    const Vec3 dirLocal = Vec3(x, y, 1.0f);
    Ray ray;
    ray.Direction = glm::normalize(rot * dirLocal);
    // The unnormalised dirLocal has z = 1, so scaling it by NearClip lands exactly on the near
    // plane. Distances along the ray therefore start there, not at the camera's position.
    ray.Origin = t.Position() + rot * (dirLocal * NearClip);
    return ray;
}

Ray Camera::ScreenPointToRay(Vec2 screenPoint) const {
    const float w = static_cast<float>(Screen::Width() > 0 ? Screen::Width() : 1);
    const float h = static_cast<float>(Screen::Height() > 0 ? Screen::Height() : 1);
    return ViewportPointToRay(Vec3(screenPoint.x / w, screenPoint.y / h, 0.0f));
}

Vec3 Camera::WorldToViewportPoint(Vec3 world) const {
    const Vec4 clip = ViewProjectionMatrix() * Vec4(world, 1.0f);
    const Vec3 local =
        glm::inverse(GetTransform().Rotation()) * (world - GetTransform().Position());
    // w is near zero for points level with the camera, where the projection has no answer; the
    // centre is returned instead.
    if (std::abs(clip.w) < 1e-12f) {
        return Vec3(0.5f, 0.5f, local.z);
    }
    // Behind the camera w is negative and mirrors x and y, so check that z is positive before
    // using them.
    return Vec3(clip.x / clip.w * 0.5f + 0.5f, clip.y / clip.w * 0.5f + 0.5f, local.z);
}

Vec3 Camera::WorldToScreenPoint(Vec3 world) const {
    const Vec3 v = WorldToViewportPoint(world);
    return Vec3(v.x * static_cast<float>(Screen::Width()),
                v.y * static_cast<float>(Screen::Height()), v.z);
}

Camera* Camera::Main() {
    Engine* engine = Engine::Current();
    for (Camera* c : Registry<Camera>::All()) {
        if (c->IsActiveAndEnabled() &&
            (!engine || &c->Object()->GetScene() == &engine->GetScene())) {
            return c;
        }
    }
    return nullptr;
}

}  // namespace engine
