// The unit models: skeletons, meshes with their health bars, clips and their hit
// events, played by the animator on the headless engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/ContentShaders.h"
#include "content/UnitModels.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/render/MeshRenderer.h"

using namespace engine;
using content::UnitKind;

namespace {

// The loops below cover just the kinds listed here, so a new kind has to be added by hand.
const UnitKind kKinds[] = {UnitKind::Swordsman, UnitKind::Archer, UnitKind::Brute,
                           UnitKind::Knight};

TEST(AttackTiming, FollowsThePhasesOfTheSimulationsCycle) {
    struct Case {
        std::vector<float> Delays;
        float Length;
        std::vector<float> Hits;
    };
    // Length is the sum of the delays, and the hits are the running sums without the last one:
    // 0.9, 0.9 + 0.35, 1.25 + 0.35, with 2.4 in total. Where the sum is 0 or there are no delays,
    // a length of 1 without hits is expected instead of a clip of no length.
    const Case cases[] = {
        {{0.45f, 0.55f}, 1.0f, {0.45f}},                          // wind-up, one blow, pause
        {{0.9f, 0.35f, 0.35f, 0.8f}, 2.4f, {0.9f, 1.25f, 1.6f}},  // three blows a cycle
        {{0.5f}, 0.5f, {}},                                       // winds up forever
        {{}, 1.0f, {}},
        {{0.0f, 0.0f}, 1.0f, {}},  // nothing to play
    };
    for (const Case& c : cases) {
        const content::AttackTiming t = content::TimingFromDelays(c.Delays);
        EXPECT_NEAR(t.Length, c.Length, 1e-5f);
        // Fatal, because the loop below indexes HitTimes by the number of expected hits.
        ASSERT_EQ(t.HitTimes.size(), c.Hits.size()) << c.Delays.size();
        for (std::size_t i = 0; i < c.Hits.size(); ++i) {
            EXPECT_NEAR(t.HitTimes[i], c.Hits[i], 1e-5f);
        }
    }
}

TEST(UnitModels, EveryKindHasTheSkeletonMeshClipsAndMaterialTheVisualsNeed) {
    for (UnitKind kind : kKinds) {
        SCOPED_TRACE(content::KindName(kind));
        // A made-up cycle of 1.2 seconds with one blow at 0.5. The clip checks below look for
        // these same numbers, so a length fixed in the model would not pass.
        const content::UnitModel m = content::MakeUnitModel(kind, {1.2f, {0.5f}});
        ASSERT_TRUE(m.Skeleton && m.Mesh && m.Controller && m.Material);
        EXPECT_EQ(m.Kind, kind);
        EXPECT_EQ(m.Skeleton->Bones().size(), 8u);
        EXPECT_TRUE(m.Mesh->IsValid());
        EXPECT_GT(m.Mesh->IndexCount(), 300u);
        // The indices select skin matrices, one per bone; an index of 8 or more would point past
        // the skeleton.
        for (std::uint8_t bone : m.Mesh->BoneIndices()) {
            EXPECT_LT(bone, m.Skeleton->Bones().size());
        }
        for (const char* p : {"Alive", "Attack", "Walk"}) {
            EXPECT_GE(m.Controller->ParameterIndex(p), 0) << p;
        }
        for (const char* f : {"_Health", "_PlayerOwned", "_DamageReceived"}) {
            EXPECT_TRUE(m.Material->HasFloat(f)) << f;
        }
        EXPECT_TRUE(m.Material->HasColor("_PlayerColor"));
        EXPECT_TRUE(m.Material->HasColor("_EnemyColor"));
        // Some parts take the team colour (vertex alpha below 0.5), others keep theirs.
        int team = 0, own = 0;
        for (const Color& c : m.Mesh->Colors()) {
            (c.w < 0.5f ? team : own) += 1;
        }
        EXPECT_GT(team, 24) << "team-coloured vertices";
        EXPECT_GT(own, 24);

        const auto& states = m.Controller->States();
        const int attack = m.Controller->StateIndex("Attack");
        const int death = m.Controller->StateIndex("Death");
        // Checked before the casts below: a negative index for a missing state would turn into a
        // huge one as size_t.
        ASSERT_GE(attack, 0);
        ASSERT_GE(death, 0);
        const AnimationClip& a = *states[static_cast<std::size_t>(attack)].Clip;
        // The attack has to repeat for as long as the unit strikes, while the death clip plays
        // once and leaves the body lying.
        EXPECT_TRUE(a.Loop());
        EXPECT_NEAR(a.Length(), 1.2f, 1e-6f);
        ASSERT_EQ(a.Events().size(), 1u);
        EXPECT_EQ(a.Events()[0].Name, content::AttackEventName);
        EXPECT_NEAR(a.Events()[0].Time, 0.5f, 1e-6f);
        EXPECT_FALSE(states[static_cast<std::size_t>(death)].Clip->Loop());
        EXPECT_TRUE(
            states[static_cast<std::size_t>(m.Controller->StateIndex("Walk"))].Clip->Loop());
    }
}

TEST(UnitModels, TheHealthBarIsTwoDoubleSidedQuadsAboveTheHead) {
    const content::UnitModel m = content::MakeUnitModel(UnitKind::Knight, {1.0f, {0.5f}});
    int fill = 0, back = 0;
    for (std::size_t i = 0; i < m.Mesh->VertexCount(); ++i) {
        // The second texture coordinate marks the bar's vertices. Exact comparison works as long
        // as the mesh stores the two constants unchanged.
        const float marker = m.Mesh->Uvs()[i].y;
        if (marker == content::HealthBarFillUv || marker == content::HealthBarBackUv) {
            (marker == content::HealthBarFillUv ? fill : back) += 1;
            EXPECT_EQ(m.Mesh->BoneIndices()[i], 0);        // follows the root
            // For a bar vertex the height is looked up in z, although the skeleton stands along y,
            // so these are not ordinary body positions.
            EXPECT_GT(m.Mesh->Vertices()[i].z, m.Height);  // anchored over the head
        }
    }
    EXPECT_EQ(fill, 4);
    EXPECT_EQ(back, 4);
}

TEST(UnitModels, KindsFollowTheAssetsMeshIds) {
    EXPECT_EQ(content::KindForMeshId(1), UnitKind::Swordsman);
    EXPECT_EQ(content::KindForMeshId(2), UnitKind::Archer);
    EXPECT_EQ(content::KindForMeshId(3), UnitKind::Brute);
    EXPECT_EQ(content::KindForMeshId(4), UnitKind::Knight);
    // The mapping itself has no error result. Assets with such an id are refused when the game
    // scene loads them.
    EXPECT_EQ(content::KindForMeshId(77), UnitKind::Swordsman);
}

// A model on the headless engine at 100 frames per second.
struct Played {
    HeadlessEngine eng{0.01f};
    // Both pointers refer to components in the scene of eng, so they are valid only while this
    // object lives.
    Animator* animator = nullptr;
    SkinnedMeshRenderer* renderer = nullptr;
    std::vector<float> hits;

    // The handler keeps the this pointer, so a Played has to stay where it was constructed.
    explicit Played(const content::UnitModel& m) {
        GameObject* o = eng.GetScene().CreateObject("unit");
        renderer = o->AddComponent<SkinnedMeshRenderer>(m.Mesh, m.Material, m.Skeleton);
        animator = o->AddComponent<Animator>(m.Skeleton, m.Controller);
        animator->OnAnimationEvent.Subscribe([this](const std::string& name) {
            if (name == content::AttackEventName) {
                hits.push_back(animator->StateTime());
            }
        });
    }
};

TEST(UnitModels, TheKnightsComboStrikesThreeTimesEveryCycle) {
    const content::UnitModel m = content::MakeUnitModel(
        UnitKind::Knight, content::TimingFromDelays({0.9f, 0.35f, 0.35f, 0.8f}));
    Played p(m);
    p.animator->SetBool("Attack", true);
    p.eng.StepSeconds(4.0f);  // a cycle and a half
    // State time runs on across cycles instead of starting over: the second cycle's blows are at
    // 2.4 + 0.9 and 2.4 + 1.25. Its third would be due at 4.0, the very end of the run, and is not
    // expected.
    const float want[] = {0.9f, 1.25f, 1.6f, 3.3f, 3.65f};
    ASSERT_EQ(p.hits.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // One frame is 0.01 s, and a hit may be noticed up to a frame late.
        EXPECT_NEAR(p.hits[i], want[i], 0.011f) << i;
    }
}

TEST(UnitModels, DeathLaysTheBodyDownAndAWalkMovesTheLegs) {
    for (UnitKind kind : kKinds) {
        SCOPED_TRACE(content::KindName(kind));
        const content::UnitModel m = content::MakeUnitModel(kind, {1.0f, {0.5f}});
        Played p(m);
        p.eng.StepSeconds(0.5f);
        // A copy, not a reference, because the steps that follow change the renderer's bones and
        // the walk is compared with this pose.
        const std::vector<Mat4> idle = p.renderer->Bones();
        const int head = m.Skeleton->Find("Head");
        // A skin matrix is the bone's pose times its inverse bind matrix. Multiplying by the bind
        // matrix again leaves the pose, and the origin put through that is where the bone now
        // sits.
        const auto headAt = [&](const std::vector<Mat4>& skin) {
            // The neck's bind position moved by the head bone's skin matrix.
            const Mat4 bind =
                glm::inverse(m.Skeleton->InverseBind()[static_cast<std::size_t>(head)]);
            return Vec3(skin[static_cast<std::size_t>(head)] * bind * Vec4(0, 0, 0, 1));
        };
        const float standing = headAt(idle).y;
        EXPECT_GT(standing, 1.3f);

        p.animator->SetBool("Walk", true);
        p.eng.StepSeconds(0.4f);
        const int leg = m.Skeleton->Find("LegL");
        // Column 2 of a glm matrix is the image of the z axis. It changes when the leg turns, but
        // not when the whole body is merely shifted.
        EXPECT_GT(glm::length(p.renderer->Bones()[static_cast<std::size_t>(leg)][2] -
                              idle[static_cast<std::size_t>(leg)][2]),
                  0.05f);

        // Walk is still set at this point, so death has to win over walking.
        p.animator->SetBool("Alive", false);
        p.eng.StepSeconds(1.5f);
        EXPECT_LT(headAt(p.renderer->Bones()).y, 0.6f);
        // Attack was not set in the 2.4 seconds played, so the blow at 0.5 in the attack clip must
        // not have been reported by idling, walking or dying.
        EXPECT_TRUE(p.hits.empty());
    }
}

}  // namespace
