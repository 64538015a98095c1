#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/math/Math.h"

namespace engine {

class SkinnedMeshRenderer;

// A bone of a skeleton with its rest pose relative to its parent.
struct Bone {
    std::string Name;
    int Parent = -1;  // index of an earlier bone, -1 for a root
    Vec3 LocalPosition{0.0f};
    Quat LocalRotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// Bones in parent-before-child order. The rest pose is the bind pose: mesh vertices
// are authored where the rest pose puts their bone.
class Skeleton {
public:
    // Appends a bone; the parent must already be there (-1 for a root). Returns its index.
    int AddBone(const std::string& name, int parent, Vec3 localPosition,
                Quat localRotation = Quat(1.0f, 0.0f, 0.0f, 0.0f));
    const std::vector<Bone>& Bones() const { return _bones; }
    int Find(const std::string& name) const;
    // Model-space matrices of the rest pose and their inverses.
    const std::vector<Mat4>& InverseBind() const { return _inverseBind; }

private:
    std::vector<Bone> _bones;
    std::vector<Mat4> _inverseBind;
};

// Local rotation and position of every bone.
struct Pose {
    std::vector<Quat> Rotations;
    std::vector<Vec3> Positions;
    void SetRest(const Skeleton& skeleton);
};

// Key frames of one bone. Rotation keys replace the bone's rest rotation, position
// keys its rest position; a track may have either or both.
struct BoneTrack {
    int Bone = 0;
    std::vector<float> RotationTimes;
    std::vector<Quat> Rotations;
    std::vector<float> PositionTimes;
    std::vector<Vec3> Positions;
};

// A named moment of a clip; the animator raises it when playback passes it.
struct AnimationEvent {
    float Time = 0.0f;
    std::string Name;
};

class AnimationClip {
public:
    AnimationClip(std::string name, float length, bool loop);

    const std::string& Name() const { return _name; }
    float Length() const { return _length; }
    bool Loop() const { return _loop; }

    // Key frames; keys of a bone must be added in time order.
    void AddRotationKey(int bone, float time, Quat rotation);
    // Rotation from degrees about X, then Y, then Z (see Euler).
    void AddRotationKey(int bone, float time, float xDeg, float yDeg, float zDeg);
    void AddPositionKey(int bone, float time, Vec3 position);
    void AddEvent(float time, const std::string& name);

    const std::vector<BoneTrack>& Tracks() const { return _tracks; }
    const std::vector<AnimationEvent>& Events() const { return _events; }

    // Writes the pose at `time` seconds (wrapped for a looping clip, held at the ends
    // otherwise) over `pose`; bones without a track keep what pose holds.
    void Sample(float time, Pose& pose) const;

private:
    BoneTrack& Track(int bone);

    std::string _name;
    float _length;
    bool _loop;
    std::vector<BoneTrack> _tracks;
    std::vector<AnimationEvent> _events;
};

struct AnimatorState {
    std::string Name;
    std::shared_ptr<const AnimationClip> Clip;
    float Speed = 1.0f;
};

// All conditions of a transition must hold (bool parameter equals Value).
struct AnimatorCondition {
    std::string Parameter;
    bool Value = true;
};

// Taken from any state whose conditions hold. The transitions are tried in order and
// the first that holds picks the state to be in; a transition to the current state
// keeps it playing.
struct AnimatorTransition {
    int State = 0;
    std::vector<AnimatorCondition> Conditions;
    float BlendTime = 0.15f;  // seconds of cross-fade
};

// States, parameters and transitions; shared by every animator that uses it.
class AnimatorController {
public:
    int AddParameter(const std::string& name, bool defaultValue);
    int AddState(const std::string& name, std::shared_ptr<const AnimationClip> clip,
                 float speed = 1.0f);
    void AddTransition(int state, std::vector<AnimatorCondition> conditions,
                       float blendTime = 0.15f);

    const std::vector<std::string>& Parameters() const { return _parameters; }
    const std::vector<bool>& Defaults() const { return _defaults; }
    const std::vector<AnimatorState>& States() const { return _states; }
    const std::vector<AnimatorTransition>& Transitions() const { return _transitions; }
    int ParameterIndex(const std::string& name) const;
    int StateIndex(const std::string& name) const;

    // The unit models' controller: parameters "Alive" (default true), "Attack" and
    // "Walk"; not alive plays death (which holds its last pose, so the clip should
    // not loop), else "Attack" plays attack (looping while it stays set), else "Walk"
    // plays walk, else idle. The first state is idle.
    static std::shared_ptr<AnimatorController> MakeUnitController(
        std::shared_ptr<const AnimationClip> idle, std::shared_ptr<const AnimationClip> walk,
        std::shared_ptr<const AnimationClip> attack, std::shared_ptr<const AnimationClip> death);

private:
    std::vector<std::string> _parameters;
    std::vector<bool> _defaults;
    std::vector<AnimatorState> _states;
    std::vector<AnimatorTransition> _transitions;
};

// Plays an animator controller on a skeleton and writes the pose into the skinned
// mesh renderer on its object (or the first one among its children). Runs in
// LateUpdate, after the game has set the frame's parameters in Update; events of
// the playing clip are raised there, in time order, once per pass (a looping clip
// raises them again on every loop).
class Animator : public Component {
public:
    Animator(std::shared_ptr<const Skeleton> skeleton,
             std::shared_ptr<const AnimatorController> controller);

    // Unknown parameter names are ignored (and read as false).
    void SetBool(const std::string& name, bool value);
    bool GetBool(const std::string& name) const;
    void SetBool(int parameter, bool value);
    int ParameterIndex(const std::string& name) const { return _controller->ParameterIndex(name); }

    // Raised with the event's name when playback passes a clip's marked time.
    Event<const std::string&> OnAnimationEvent;

    float Speed = 1.0f;

    const std::string& CurrentStateName() const;
    int CurrentState() const { return _state; }
    // Seconds played in the current state.
    float StateTime() const { return _stateTime; }
    // True while cross-fading from the previous state.
    bool InTransition() const { return _blend < _blendTime; }
    const Pose& CurrentPose() const { return _pose; }

    // Advances by dt seconds: picks the state, samples and blends the clips, writes
    // the skin matrices and raises the events passed. LateUpdate calls it with the
    // frame time.
    void Advance(float dt);

    void Awake() override;
    void LateUpdate() override;

    // The renderer that receives the pose (found at Awake and on first use).
    void SetTarget(SkinnedMeshRenderer* renderer);

private:
    int PickState() const;
    void Enter(int state, float blendTime);
    void RaiseEvents(const AnimationClip& clip, float from, float to);
    void WriteSkin();

    std::shared_ptr<const Skeleton> _skeleton;
    std::shared_ptr<const AnimatorController> _controller;
    std::vector<bool> _params;
    int _state = 0;
    float _stateTime = 0.0f;
    float _blend = 0.0f;
    float _blendTime = 0.0f;
    bool _entered = false;
    bool _fresh = true;  // no time played in this state yet: events at 0 still due
    Pose _pose;
    Pose _fromPose;  // the pose shown when the current state was entered
    std::vector<Mat4> _model;
    Ref<SkinnedMeshRenderer> _target;
};

}  // namespace engine
