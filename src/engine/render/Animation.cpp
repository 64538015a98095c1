/*
 * Plays keyframed clips on a bone hierarchy and turns the result into skinning matrices.
 * Animator::Advance is the path of one frame: it picks a state from the controller's transitions,
 * samples that state's clip over the rest pose, blends away from the pose held when the state
 * began, writes the renderer's matrices and then raises the events it passed. Skeleton, clips and
 * controller are read-only to an animator and can be shared, while parameters, pose and clock are
 * its own. Bones must be added parents first, because bind and model matrices are built in index
 * order.
 */
#include "engine/render/Animation.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/Time.h"
#include "engine/render/MeshRenderer.h"

namespace engine {

namespace {

// The rotation is applied first and the translation second, so a bone turns about its own origin.
Mat4 BoneMatrix(Vec3 position, Quat rotation) {
    return glm::translate(Mat4(1.0f), position) * glm::mat4_cast(rotation);
}

// Index of the last key at or before t (keys sorted), and the blend toward the next.
template <class T, class Mix>
T SampleKeys(const std::vector<float>& times, const std::vector<T>& values, float t, Mix mix) {
    // Times outside the keys hold the first or last value. At least one key is required, since
    // front() on an empty vector is undefined; Sample checks this before calling.
    if (times.size() == 1 || t <= times.front()) {
        return values.front();
    }
    if (t >= times.back()) {
        return values.back();
    }
    // Here t lies strictly between the first and last key, so the search finds neither end and
    // both neighbours exist. With keys at 0, 0.5 and 1, t = 0.75 gives hi 2, lo 1 and a blend of
    // 0.5.
    const auto it = std::upper_bound(times.begin(), times.end(), t);
    const std::size_t hi = static_cast<std::size_t>(it - times.begin());
    const std::size_t lo = hi - 1;
    const float span = times[hi] - times[lo];
    const float f = span > 0.0f ? (t - times[lo]) / span : 0.0f;
    return mix(values[lo], values[hi], f);
}

// Interpolates linearly and normalizes, which is cheaper than a slerp at the cost of slightly
// uneven turning speed. A quaternion and its negative are the same rotation, so flipping b on a
// negative dot product takes the shorter way round.
Quat Nlerp(Quat a, Quat b, float t) {
    if (glm::dot(a, b) < 0.0f) {
        b = -b;
    }
    return glm::normalize(Quat(a.w + (b.w - a.w) * t, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t,
                               a.z + (b.z - a.z) * t));
}

}  // namespace

// ---- Skeleton -----------------------------------------------------------------------

int Skeleton::AddBone(const std::string& name, int parent, Vec3 localPosition, Quat localRotation) {
    const int index = static_cast<int>(_bones.size());
    // A parent must already be in the list, since its bind matrix is read below; an index not yet
    // added turns the bone into a root.
    if (parent >= index) {
        parent = -1;
    }
    _bones.push_back({name, parent, localPosition, localRotation});
    Mat4 bind = BoneMatrix(localPosition, localRotation);
    if (parent >= 0) {
        // Inverting the stored inverse recovers the parent's bind matrix. With unrotated bones, a
        // parent at height 1 and a child 2 above it, the child's bind height is 3.
        bind = glm::inverse(_inverseBind[parent]) * bind;
    }
    _inverseBind.push_back(glm::inverse(bind));
    return index;
}

// Returns the first match, so of several bones with the same name only the earliest can be found.
int Skeleton::Find(const std::string& name) const {
    for (std::size_t i = 0; i < _bones.size(); ++i) {
        if (_bones[i].Name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Also sizes both arrays to the skeleton, which the bone index check in AnimationClip::Sample
// relies on.
void Pose::SetRest(const Skeleton& skeleton) {
    const auto& bones = skeleton.Bones();
    Rotations.resize(bones.size());
    Positions.resize(bones.size());
    for (std::size_t i = 0; i < bones.size(); ++i) {
        Rotations[i] = bones[i].LocalRotation;
        Positions[i] = bones[i].LocalPosition;
    }
}

// ---- AnimationClip ------------------------------------------------------------------

AnimationClip::AnimationClip(std::string name, float length, bool loop)
    : _name(std::move(name)), _length(length > 0.0f ? length : 0.0001f), _loop(loop) {}

// Finds the bone's track or appends an empty one. Use the returned reference at once: adding a
// track for another bone may invalidate it.
BoneTrack& AnimationClip::Track(int bone) {
    for (BoneTrack& t : _tracks) {
        if (t.Bone == bone) {
            return t;
        }
    }
    _tracks.push_back({});
    _tracks.back().Bone = bone;
    return _tracks.back();
}

// Keys are appended without sorting, so each bone's keys must be added in ascending time for the
// binary search in SampleKeys to work.
void AnimationClip::AddRotationKey(int bone, float time, Quat rotation) {
    BoneTrack& t = Track(bone);
    t.RotationTimes.push_back(time);
    t.Rotations.push_back(rotation);
}

void AnimationClip::AddRotationKey(int bone, float time, float xDeg, float yDeg, float zDeg) {
    AddRotationKey(bone, time, Euler(xDeg, yDeg, zDeg));
}

// Position keys have their own time list, so they need not match the rotation keys, but they must
// be added in ascending time too.
void AnimationClip::AddPositionKey(int bone, float time, Vec3 position) {
    BoneTrack& t = Track(bone);
    t.PositionTimes.push_back(time);
    t.Positions.push_back(position);
}

void AnimationClip::AddEvent(float time, const std::string& name) {
    _events.push_back({time, name});
    // The stable sort keeps events of equal time in the order they were added, which is the order
    // they are raised in.
    std::stable_sort(
        _events.begin(), _events.end(),
        [](const AnimationEvent& a, const AnimationEvent& b) { return a.Time < b.Time; });
}

// Writes only the bones and channels that have keys and leaves the rest of the pose alone, so the
// caller must fill in the pose first.
void AnimationClip::Sample(float time, Pose& pose) const {
    float t = time;
    if (_loop) {
        // With length 2, time 5 maps to 1 and time -0.5 to 1.5. The constructor keeps the length
        // above zero, so the division is defined.
        t = std::fmod(time, _length);
        if (t < 0.0f) {
            t += _length;
        }
    } else {
        t = std::clamp(time, 0.0f, _length);
    }
    for (const BoneTrack& track : _tracks) {
        // Tracks for bones the pose lacks are skipped, so a clip may name more bones than the
        // skeleton has.
        if (track.Bone < 0 || static_cast<std::size_t>(track.Bone) >= pose.Rotations.size()) {
            continue;
        }
        if (!track.Rotations.empty()) {
            pose.Rotations[track.Bone] = SampleKeys(track.RotationTimes, track.Rotations, t, Nlerp);
        }
        if (!track.Positions.empty()) {
            pose.Positions[track.Bone] =
                SampleKeys(track.PositionTimes, track.Positions, t,
                           [](Vec3 a, Vec3 b, float f) { return a + (b - a) * f; });
        }
    }
}

// ---- AnimatorController -------------------------------------------------------------

int AnimatorController::AddParameter(const std::string& name, bool defaultValue) {
    // Names and defaults are parallel arrays; the returned index is valid in both and in an
    // animator's copy of the values.
    _parameters.push_back(name);
    _defaults.push_back(defaultValue);
    return static_cast<int>(_parameters.size()) - 1;
}

int AnimatorController::AddState(const std::string& name, std::shared_ptr<const AnimationClip> clip,
                                 float speed) {
    _states.push_back({name, std::move(clip), speed});
    return static_cast<int>(_states.size()) - 1;
}

// The order of calls is the priority: PickState takes the first transition whose conditions all
// hold. One without conditions always holds, so anything added after it is never reached.
void AnimatorController::AddTransition(int state, std::vector<AnimatorCondition> conditions,
                                       float blendTime) {
    _transitions.push_back({state, std::move(conditions), blendTime});
}

int AnimatorController::ParameterIndex(const std::string& name) const {
    for (std::size_t i = 0; i < _parameters.size(); ++i) {
        if (_parameters[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int AnimatorController::StateIndex(const std::string& name) const {
    for (std::size_t i = 0; i < _states.size(); ++i) {
        if (_states[i].Name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::shared_ptr<AnimatorController> AnimatorController::MakeUnitController(
    std::shared_ptr<const AnimationClip> idle, std::shared_ptr<const AnimationClip> walk,
    std::shared_ptr<const AnimationClip> attack, std::shared_ptr<const AnimationClip> death) {
    auto c = std::make_shared<AnimatorController>();
    c->AddParameter("Alive", true);
    c->AddParameter("Attack", false);
    c->AddParameter("Walk", false);
    const int sIdle = c->AddState("Idle", std::move(idle));
    const int sWalk = c->AddState("Walk", std::move(walk));
    const int sAttack = c->AddState("Attack", std::move(attack));
    const int sDeath = c->AddState("Death", std::move(death));
    // Order matters here: with Attack and Walk both set the unit attacks, and clearing Alive
    // overrides both. Idle has no conditions and must stay last as the fallback.
    c->AddTransition(sDeath, {{"Alive", false}}, 0.1f);
    c->AddTransition(sAttack, {{"Attack", true}}, 0.1f);
    c->AddTransition(sWalk, {{"Walk", true}}, 0.2f);
    c->AddTransition(sIdle, {}, 0.2f);
    return c;
}

// ---- Animator -----------------------------------------------------------------------

Animator::Animator(std::shared_ptr<const Skeleton> skeleton,
                   std::shared_ptr<const AnimatorController> controller)
    : _skeleton(std::move(skeleton)), _controller(std::move(controller)) {
    if (!_skeleton) {
        _skeleton = std::make_shared<Skeleton>();
    }
    if (!_controller) {
        _controller = std::make_shared<AnimatorController>();
    }
    // The values are copied once, so all parameters must be added to the controller before an
    // animator is built on it.
    _params = _controller->Defaults();
    _pose.SetRest(*_skeleton);
    _fromPose = _pose;
    _model.resize(_skeleton->Bones().size());
}

void Animator::Awake() {
    if (Object()) {
        // Replaces any target set before Awake; a renderer chosen by hand has to be set
        // afterwards.
        SetTarget(Object()->GetComponentInChildren<SkinnedMeshRenderer>(true));
    }
}

void Animator::SetTarget(SkinnedMeshRenderer* renderer) {
    _target = renderer;
}

// An unknown name becomes index -1, which the overload below ignores.
void Animator::SetBool(const std::string& name, bool value) {
    SetBool(_controller->ParameterIndex(name), value);
}

void Animator::SetBool(int parameter, bool value) {
    if (parameter >= 0 && static_cast<std::size_t>(parameter) < _params.size()) {
        _params[parameter] = value;
    }
}

bool Animator::GetBool(const std::string& name) const {
    const int i = _controller->ParameterIndex(name);
    return i >= 0 && _params[i];
}

const std::string& Animator::CurrentStateName() const {
    // The function returns a reference, so the case without a state needs a string that outlives
    // the call.
    static const std::string none;
    const auto& states = _controller->States();
    return (_state >= 0 && static_cast<std::size_t>(_state) < states.size()) ? states[_state].Name
                                                                             : none;
}

int Animator::PickState() const {
    for (const AnimatorTransition& t : _controller->Transitions()) {
        bool holds = true;
        for (const AnimatorCondition& c : t.Conditions) {
            const int p = _controller->ParameterIndex(c.Parameter);
            // A condition on an unknown parameter fails whatever value it asks for.
            if (p < 0 || _params[p] != c.Value) {
                holds = false;
                break;
            }
        }
        if (holds) {
            return t.State;
        }
    }
    // With no matching transition the animator stays in its current state.
    return _state;
}

void Animator::Enter(int state, float blendTime) {
    // Takes the pose as last shown, even halfway through another blend, so interrupting a blend
    // causes no jump.
    _fromPose = _pose;
    _state = state;
    _stateTime = 0.0f;
    _fresh = true;
    _blend = 0.0f;
    _blendTime = blendTime;
}

void Animator::LateUpdate() {
    Advance(Time::deltaTime());
}

void Animator::Advance(float dt) {
    const auto& states = _controller->States();
    if (states.empty()) {
        return;
    }
    if (!_entered) {
        _entered = true;
        // PickState may return the initial _state, so the clamp ensures a valid index. The blend
        // time of 0 makes the first state appear at once.
        _state = std::clamp(PickState(), 0, static_cast<int>(states.size()) - 1);
        Enter(_state, 0.0f);
    }
    const int wanted = PickState();
    if (wanted != _state && wanted >= 0 && static_cast<std::size_t>(wanted) < states.size()) {
        float blendTime = 0.15f;
        for (const AnimatorTransition& t : _controller->Transitions()) {
            if (t.State == wanted) {
                blendTime = t.BlendTime;
                break;
            }
        }
        Enter(wanted, blendTime);
    }

    const AnimatorState& state = states[_state];
    // Starting just below zero lets an event at time 0 pass the "from < at" test on a state's
    // first frame.
    const float from = _fresh ? -1e-6f : _stateTime;
    _fresh = false;
    // The state clock never runs backwards: a negative speed freezes it. The blend clock below
    // ignores both speeds, so blend times are in seconds of dt.
    _stateTime += std::max(0.0f, dt * Speed * state.Speed);
    _blend += std::max(0.0f, dt);

    // Without this reset, bones the new clip does not animate would keep values from the previous
    // frame.
    _pose.SetRest(*_skeleton);
    if (state.Clip) {
        state.Clip->Sample(_stateTime, _pose);
    }
    // A blend time of 0 fails this test, so the division below is never by zero. At 0.05 of 0.2
    // seconds the new pose weighs 0.25; the old pose stays frozen meanwhile.
    if (_blend < _blendTime && _fromPose.Rotations.size() == _pose.Rotations.size()) {
        const float w = _blend / _blendTime;
        for (std::size_t i = 0; i < _pose.Rotations.size(); ++i) {
            _pose.Rotations[i] = Nlerp(_fromPose.Rotations[i], _pose.Rotations[i], w);
            _pose.Positions[i] =
                _fromPose.Positions[i] + (_pose.Positions[i] - _fromPose.Positions[i]) * w;
        }
    }
    WriteSkin();
    if (state.Clip) {
        // Keep the clip alive while its handlers run (they may change parameters).
        const std::shared_ptr<const AnimationClip> clip = state.Clip;
        RaiseEvents(*clip, from, _stateTime);
    }
}

void Animator::RaiseEvents(const AnimationClip& clip, float from, float to) {
    // Events count in the span after from up to and including to, so one that falls on a frame
    // boundary is raised once. A clock that did not move raises none.
    if (clip.Events().empty() || !(to > from)) {
        return;
    }
    const float length = clip.Length();
    // At most a few passes of a looping clip in one frame (a long stall).
    constexpr int MaxLoopsPerFrame = 4;
    // Names are collected first and raised at the end, so handlers run after the scan of the clip
    // is complete.
    std::vector<std::string> due;
    if (clip.Loop()) {
        const double firstLoop = std::floor(static_cast<double>(from) / length);
        const double lastLoop = std::floor(static_cast<double>(to) / length);
        // With length 1, going from 0.9 to 1.3 covers passes 0 and 1 and raises an event at 0.25
        // as 1.25. A jump from 0.2 to 10.5 covers only passes 7 to 10; events of earlier passes
        // are dropped.
        const double start = std::max(firstLoop, lastLoop - MaxLoopsPerFrame + 1);
        for (double loop = start; loop <= lastLoop; loop += 1.0) {
            for (const AnimationEvent& e : clip.Events()) {
                const double at = loop * length + e.Time;
                if (from < at && at <= to) {
                    due.push_back(e.Name);
                }
            }
        }
    } else {
        for (const AnimationEvent& e : clip.Events()) {
            // The clock keeps growing after the clip has ended, so the length test stops events
            // placed beyond the end from being raised.
            if (from < e.Time && e.Time <= to && e.Time <= length) {
                due.push_back(e.Name);
            }
        }
    }
    for (const std::string& name : due) {
        OnAnimationEvent.Raise(name);
    }
}

void Animator::WriteSkin() {
    const auto& bones = _skeleton->Bones();
    const auto& inverseBind = _skeleton->InverseBind();
    SkinnedMeshRenderer* target = _target.Get();
    // Without a renderer only the matrices are skipped; Advance still goes on to raise events.
    if (target == nullptr || bones.empty()) {
        return;
    }
    std::vector<Mat4>& skin = target->Bones();
    if (skin.size() != bones.size()) {
        skin.assign(bones.size(), Mat4(1.0f));
    }
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const Mat4 local = BoneMatrix(_pose.Positions[i], _pose.Rotations[i]);
        // A parent's index is always lower than its child's, so its matrix was already computed in
        // this pass.
        _model[i] = bones[i].Parent >= 0 ? _model[bones[i].Parent] * local : local;
        // The inverse bind matrix takes a vertex from the bind pose into the bone's space and the
        // model matrix places it again. In the rest pose the two cancel out and the mesh keeps its
        // shape.
        skin[i] = _model[i] * inverseBind[i];
    }
}

}  // namespace engine
