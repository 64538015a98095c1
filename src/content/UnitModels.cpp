#include "content/UnitModels.h"

#include <algorithm>
#include <cmath>

#include "content/ContentShaders.h"
#include "engine/render/MeshBuilder.h"

namespace content {

using namespace engine;

namespace {

enum BoneId { BRoot, BHips, BChest, BHead, BArmL, BArmR, BLegL, BLegR };

// Vertex colour alpha 0 marks the team-coloured parts of the unit shader; their rgb
// is the brightness of the team colour.
const Color kTeam(1.0f, 1.0f, 1.0f, 0.0f);
const Color kTeamDark(0.62f, 0.62f, 0.62f, 0.0f);
const Color kTeamDeep(0.42f, 0.42f, 0.42f, 0.0f);
const Color kSkin(0.93f, 0.76f, 0.6f, 1.0f);
const Color kSkinDark(0.78f, 0.58f, 0.44f, 1.0f);
const Color kLeather(0.42f, 0.3f, 0.2f, 1.0f);
const Color kLeatherDark(0.25f, 0.18f, 0.12f, 1.0f);
const Color kBoot(0.2f, 0.15f, 0.1f, 1.0f);
const Color kWood(0.5f, 0.34f, 0.18f, 1.0f);
const Color kWoodDark(0.33f, 0.22f, 0.12f, 1.0f);
const Color kSteel(0.78f, 0.8f, 0.85f, 1.0f);
const Color kSteelDark(0.45f, 0.47f, 0.52f, 1.0f);
const Color kGold(0.9f, 0.75f, 0.3f, 1.0f);
const Color kBlack(0.08f, 0.08f, 0.08f, 1.0f);
const Color kCloth(0.3f, 0.33f, 0.22f, 1.0f);
const Color kBone(0.92f, 0.88f, 0.76f, 1.0f);
const Color kString(0.92f, 0.9f, 0.82f, 1.0f);

// Where the bones sit; the meshes are authored in model space around these points.
struct Proportions {
    float HipsY = 0.95f;      // hips above the root (leg length)
    float ChestY = 0.12f;     // chest above the hips
    float HeadY = 0.5f;       // neck above the chest
    float ShoulderY = 0.45f;  // shoulders above the chest
    float ShoulderX = 0.31f;  // shoulders from the middle
    float LegX = 0.12f;       // hip joints from the middle
    float LyingLift = 0.16f;  // the fallen body's thickness above the ground

    float Chest() const { return HipsY + ChestY; }
    float Shoulder() const { return Chest() + ShoulderY; }
    float Neck() const { return Chest() + HeadY; }
};

std::shared_ptr<Skeleton> MakeSkeleton(const Proportions& p) {
    auto sk = std::make_shared<Skeleton>();
    sk->AddBone("Root", -1, Vec3(0.0f));
    sk->AddBone("Hips", BRoot, Vec3(0, p.HipsY, 0));
    sk->AddBone("Chest", BHips, Vec3(0, p.ChestY, 0));
    sk->AddBone("Head", BChest, Vec3(0, p.HeadY, 0));
    sk->AddBone("ArmL", BChest, Vec3(-p.ShoulderX, p.ShoulderY, 0));
    sk->AddBone("ArmR", BChest, Vec3(p.ShoulderX, p.ShoulderY, 0));
    sk->AddBone("LegL", BHips, Vec3(-p.LegX, -0.04f, 0));
    sk->AddBone("LegR", BHips, Vec3(p.LegX, -0.04f, 0));
    return sk;
}

// A whole-body key: Euler angles in degrees (about X, then Y, then Z) of the posed
// bones and how far the hips sink. An arm or leg at X -90 points forward, at -180
// straight up; the chest at X +20 bends forward.
struct Stance {
    Vec3 Chest{0.0f};
    Vec3 Head{0.0f};
    Vec3 ArmL{0.0f};
    Vec3 ArmR{0.0f};
    Vec3 LegL{0.0f};
    Vec3 LegR{0.0f};
    float HipsDrop = 0.0f;
};

void AddStance(AnimationClip& c, float t, const Stance& s, const Proportions& p) {
    c.AddPositionKey(BHips, t, Vec3(0, p.HipsY - s.HipsDrop, 0));
    c.AddRotationKey(BChest, t, s.Chest.x, s.Chest.y, s.Chest.z);
    c.AddRotationKey(BHead, t, s.Head.x, s.Head.y, s.Head.z);
    c.AddRotationKey(BArmL, t, s.ArmL.x, s.ArmL.y, s.ArmL.z);
    c.AddRotationKey(BArmR, t, s.ArmR.x, s.ArmR.y, s.ArmR.z);
    c.AddRotationKey(BLegL, t, s.LegL.x, s.LegL.y, s.LegL.z);
    c.AddRotationKey(BLegR, t, s.LegR.x, s.LegR.y, s.LegR.z);
}

// The poses of one kind's clips.
struct Moves {
    Stance Rest;   // idle
    Stance Ready;  // between blows
    // Blow i of a cycle uses entry i modulo the count: drawn back, the blow itself
    // (at the hit moment) and the follow-through.
    std::vector<Stance> Raised, Strike, Follow;
    float WalkSwing = 36.0f;
    float WalkArmSwing = 0.8f;   // arms swing this share of the legs' angle
    bool SwingWeaponArm = true;  // the right arm swings too (not when it holds a heavy weapon)
    bool BowArm = false;         // the left arm stays forward while walking
    float WalkLength = 0.56f;    // seconds of two steps
};

std::shared_ptr<AnimationClip> MakeIdle(const Moves& m, const Proportions& p) {
    auto c = std::make_shared<AnimationClip>("Idle", 2.0f, true);
    Stance breathe = m.Rest;
    breathe.HipsDrop += 0.02f;
    breathe.Chest.x += 3.0f;
    breathe.ArmL.z -= 4.0f;
    breathe.ArmR.z += 4.0f;
    AddStance(*c, 0.0f, m.Rest, p);
    AddStance(*c, 1.0f, breathe, p);
    AddStance(*c, 2.0f, m.Rest, p);
    return c;
}

std::shared_ptr<AnimationClip> MakeWalk(const Moves& m, const Proportions& p) {
    auto c = std::make_shared<AnimationClip>("Walk", m.WalkLength, true);
    const float phase[] = {1.0f, 0.0f, -1.0f, 0.0f, 1.0f};
    for (int i = 0; i < 5; ++i) {
        const float t = m.WalkLength * 0.25f * static_cast<float>(i);
        const float s = phase[i];
        Stance k = m.Rest;
        k.LegL.x = m.WalkSwing * s;
        k.LegR.x = -m.WalkSwing * s;
        k.HipsDrop = s == 0.0f ? -0.03f : 0.03f;  // up while passing, down at the stride
        k.Chest = Vec3(8.0f, 7.0f * s, 0.0f);
        if (!m.BowArm) {
            k.ArmL.x = m.Rest.ArmL.x - m.WalkSwing * m.WalkArmSwing * s;
        }
        if (m.SwingWeaponArm) {
            k.ArmR.x = m.Rest.ArmR.x + m.WalkSwing * m.WalkArmSwing * 0.6f * s;
        }
        AddStance(*c, t, k, p);
    }
    return c;
}

// One attack cycle: ready, then for every blow a draw-back, the blow at its hit time
// and a follow-through, then ready again at the end so that the loop is seamless.
std::shared_ptr<AnimationClip> MakeAttack(const Moves& m, const Proportions& p,
                                          const AttackTiming& timing) {
    const float length = std::max(timing.Length, 0.05f);
    auto c = std::make_shared<AnimationClip>("Attack", length, true);
    constexpr float kMinGap = 0.02f;
    float last = 0.0f;
    AddStance(*c, 0.0f, m.Ready, p);
    const std::size_t hits = timing.HitTimes.size();
    for (std::size_t i = 0; i < hits; ++i) {
        const float hit = timing.HitTimes[i];
        if (hit <= last + 2.0f * kMinGap || hit >= length - kMinGap) {
            continue;  // no room for a blow this close to the last key
        }
        const std::size_t v = i % m.Strike.size();
        const float windStart = std::max(last + kMinGap, hit - 0.42f);
        if (windStart > last + kMinGap) {
            AddStance(*c, windStart, m.Ready, p);
        }
        AddStance(*c, windStart + (hit - windStart) * 0.78f, m.Raised[v], p);
        AddStance(*c, hit, m.Strike[v], p);
        const float next = i + 1 < hits ? timing.HitTimes[i + 1] : length;
        const float follow = std::min(hit + 0.12f, hit + (next - hit) * 0.45f);
        if (follow < length - kMinGap) {
            AddStance(*c, follow, m.Follow[v], p);
            last = follow;
        } else {
            last = hit;
        }
    }
    AddStance(*c, length, m.Ready, p);
    for (std::size_t i = 0; i < hits; ++i) {
        const float hit = timing.HitTimes[i];
        if (hit > 0.0f && hit < length) {
            c->AddEvent(hit, AttackEventName);
        }
    }
    return c;
}

// Knees give, then the body falls backward and lies still.
std::shared_ptr<AnimationClip> MakeDeath(const Proportions& p, float sideways) {
    auto c = std::make_shared<AnimationClip>("Death", 1.0f, false);
    c->AddRotationKey(BRoot, 0.0f, 0, 0, 0);
    c->AddRotationKey(BRoot, 0.3f, -10.0f, 0, sideways * 0.2f);
    c->AddRotationKey(BRoot, 0.8f, -88.0f, 0, sideways);
    c->AddRotationKey(BRoot, 1.0f, -86.0f, 0, sideways);
    c->AddPositionKey(BRoot, 0.0f, Vec3(0.0f));
    c->AddPositionKey(BRoot, 0.8f, Vec3(0, p.LyingLift, 0));
    c->AddPositionKey(BHips, 0.0f, Vec3(0, p.HipsY, 0));
    c->AddPositionKey(BHips, 0.3f, Vec3(0, p.HipsY - 0.12f, 0));
    c->AddPositionKey(BHips, 0.8f, Vec3(0, p.HipsY, 0));
    c->AddRotationKey(BChest, 0.0f, 0, 0, 0);
    c->AddRotationKey(BChest, 0.8f, -6.0f, 0, 0);
    c->AddRotationKey(BArmL, 0.0f, 0, 0, 0);
    c->AddRotationKey(BArmL, 0.8f, -160.0f, 0, -20.0f);
    c->AddRotationKey(BArmR, 0.0f, 0, 0, 0);
    c->AddRotationKey(BArmR, 0.8f, -150.0f, 0, 25.0f);
    c->AddRotationKey(BLegL, 0.0f, 0, 0, 0);
    c->AddRotationKey(BLegL, 0.3f, -25.0f, 0, 0);
    c->AddRotationKey(BLegL, 0.8f, -8.0f, 0, -6.0f);
    c->AddRotationKey(BLegR, 0.0f, 0, 0, 0);
    c->AddRotationKey(BLegR, 0.3f, 10.0f, 0, 0);
    c->AddRotationKey(BLegR, 0.8f, 0.0f, 0, 8.0f);
    c->AddRotationKey(BHead, 0.0f, 0, 0, 0);
    c->AddRotationKey(BHead, 0.9f, -20.0f, 25.0f, 0);
    return c;
}

// Collects a model's parts like MeshBuilder, and leaves out the faces of a part that
// are never seen (a box's underside against the part below it, the sides of a badge
// on a chest): fewer vertices for every unit on screen, in both render passes.
class PartBuilder {
public:
    // The faces of a box, in the order MeshBuilder::AddBox writes them.
    enum Face : unsigned {
        Top = 1u << 0,
        Bottom = 1u << 1,
        Front = 1u << 2,  // +z
        Back = 1u << 3,   // -z
        PlusX = 1u << 4,
        MinusX = 1u << 5,
        All = 63u,
        NoBottom = All & ~Bottom,
    };

    void Box(Vec3 center, Vec3 size, Color color, int bone, Quat rotation = Identity(),
             unsigned faces = All) {
        const std::size_t start = _b.VertexCount();
        _b.AddBox(center, size, color, bone, rotation);
        if (faces != All) {
            _drops.push_back({start, faces});
        }
    }
    // A box whose underside rests on another part.
    void Block(Vec3 center, Vec3 size, Color color, int bone) {
        Box(center, size, color, bone, Identity(), NoBottom);
    }
    // A thin plate of which only one face shows.
    void Decal(Vec3 center, Vec3 size, Color color, int bone, Face face = Front) {
        Box(center, size, color, bone, Identity(), face);
    }
    void Pyramid(Vec3 base, float width, float height, Color color, int bone, Quat rotation) {
        _b.AddPyramid(base, width, height, color, bone, rotation);
    }

    std::shared_ptr<Mesh> Build() const {
        auto mesh = _b.Build();
        if (_drops.empty()) {
            return mesh;
        }
        std::vector<bool> keep(mesh->VertexCount(), true);
        for (const Drop& d : _drops) {
            for (unsigned face = 0; face < 6; ++face) {
                if ((d.Faces & (1u << face)) == 0) {
                    for (std::size_t v = 0; v < 4; ++v) {
                        keep[d.Start + face * 4 + v] = false;
                    }
                }
            }
        }
        std::vector<std::uint32_t> remap(mesh->VertexCount(), 0);
        std::vector<Vec3> pos, nrm;
        std::vector<Color> col;
        std::vector<Vec2> uv;
        std::vector<std::uint8_t> bones;
        for (std::size_t i = 0; i < keep.size(); ++i) {
            if (keep[i]) {
                remap[i] = static_cast<std::uint32_t>(pos.size());
                pos.push_back(mesh->Vertices()[i]);
                nrm.push_back(mesh->Normals()[i]);
                col.push_back(mesh->Colors()[i]);
                uv.push_back(mesh->Uvs()[i]);
                bones.push_back(mesh->BoneIndices()[i]);
            }
        }
        std::vector<std::uint32_t> idx;
        const auto& in = mesh->Indices();
        for (std::size_t t = 0; t + 2 < in.size(); t += 3) {
            if (keep[in[t]] && keep[in[t + 1]] && keep[in[t + 2]]) {
                idx.insert(idx.end(), {remap[in[t]], remap[in[t + 1]], remap[in[t + 2]]});
            }
        }
        mesh->Clear();
        mesh->SetVertices(pos);
        mesh->SetNormals(nrm);
        mesh->SetColors(col);
        mesh->SetUvs(uv);
        mesh->SetBoneIndices(bones);
        mesh->SetIndices(idx);
        return mesh;
    }

private:
    struct Drop {
        std::size_t Start;
        unsigned Faces;  // the faces kept
    };
    MeshBuilder _b;
    std::vector<Drop> _drops;
};

// Eyes on the front of a head whose front face is at z.
void AddEyes(PartBuilder& b, float y, float z, float spread) {
    b.Decal(Vec3(spread, y, z), Vec3(0.05f, 0.05f, 0.02f), kBlack, BHead);
    b.Decal(Vec3(-spread, y, z), Vec3(0.05f, 0.05f, 0.02f), kBlack, BHead);
}

// --- Swordsman: tunic in team colour, cap, sword and shield --------------------

Proportions SwordsmanBody() {
    return {};
}

void BuildSwordsman(PartBuilder& b) {
    b.Block(Vec3(0, 0.97f, 0), Vec3(0.42f, 0.2f, 0.26f), kLeather, BHips);
    b.Block(Vec3(0, 1.3f, 0), Vec3(0.48f, 0.48f, 0.3f), kTeam, BChest);
    b.Decal(Vec3(0, 1.3f, 0.16f), Vec3(0.2f, 0.2f, 0.04f), kGold, BChest);  // badge in front
    b.Block(Vec3(0, 1.74f, 0), Vec3(0.3f, 0.3f, 0.3f), kSkin, BHead);
    b.Block(Vec3(0, 1.91f, -0.02f), Vec3(0.34f, 0.08f, 0.36f), kTeamDark, BHead);  // cap
    AddEyes(b, 1.76f, 0.15f, 0.07f);
    b.Box(Vec3(-0.32f, 1.25f, 0), Vec3(0.14f, 0.56f, 0.14f), kTeamDark, BArmL);
    b.Box(Vec3(0.32f, 1.25f, 0), Vec3(0.14f, 0.56f, 0.14f), kTeamDark, BArmR);
    b.Box(Vec3(-0.32f, 0.94f, 0), Vec3(0.13f, 0.1f, 0.13f), kSkin, BArmL);
    b.Box(Vec3(0.32f, 0.94f, 0), Vec3(0.13f, 0.1f, 0.13f), kSkin, BArmR);
    b.Block(Vec3(-0.12f, 0.46f, 0), Vec3(0.17f, 0.86f, 0.19f), kLeather, BLegL);
    b.Block(Vec3(0.12f, 0.46f, 0), Vec3(0.17f, 0.86f, 0.19f), kLeather, BLegR);
    b.Block(Vec3(-0.12f, 0.05f, 0.05f), Vec3(0.18f, 0.1f, 0.28f), kBoot, BLegL);
    b.Block(Vec3(0.12f, 0.05f, 0.05f), Vec3(0.18f, 0.1f, 0.28f), kBoot, BLegR);
    // Sword in the right hand, pointing forward; a shield on the left arm.
    b.Box(Vec3(0.32f, 0.93f, 0.12f), Vec3(0.06f, 0.06f, 0.16f), kLeather, BArmR);
    b.Box(Vec3(0.32f, 0.93f, 0.22f), Vec3(0.22f, 0.05f, 0.04f), kGold, BArmR);
    b.Box(Vec3(0.32f, 0.93f, 0.62f), Vec3(0.05f, 0.09f, 0.76f), kSteel, BArmR);
    b.Box(Vec3(-0.42f, 1.15f, 0.02f), Vec3(0.05f, 0.42f, 0.36f), kTeam, BArmL);
    b.Decal(Vec3(-0.45f, 1.15f, 0.02f), Vec3(0.02f, 0.12f, 0.12f), kGold, BArmL,
            PartBuilder::MinusX);  // boss
}

Moves SwordsmanMoves() {
    Moves m;
    m.Rest.ArmL = Vec3(0, 0, -2.0f);
    m.Rest.ArmR = Vec3(-10.0f, 0, 2.0f);
    m.Ready.ArmR = Vec3(-20.0f, 0, 5.0f);
    m.Ready.ArmL = Vec3(-30.0f, 0, -10.0f);
    m.Ready.LegL = Vec3(-15.0f, 0, 0);
    m.Ready.LegR = Vec3(12.0f, 0, 0);
    Stance raised = m.Ready;
    raised.ArmR = Vec3(-165.0f, 0, 10.0f);
    raised.Chest = Vec3(-8.0f, -15.0f, 0);
    Stance strike = m.Ready;
    strike.ArmR = Vec3(-55.0f, 0, 0.0f);
    strike.ArmL = Vec3(10.0f, 0, -25.0f);
    strike.Chest = Vec3(18.0f, 20.0f, 0);
    strike.HipsDrop = 0.04f;
    Stance follow = strike;
    follow.ArmR = Vec3(-38.0f, 0, 4.0f);
    follow.Chest = Vec3(10.0f, 10.0f, 0);
    m.Raised = {raised};
    m.Strike = {strike};
    m.Follow = {follow};
    return m;
}

// --- Archer: hood and tunic in team colour, bow in the left hand, quiver ---------

Proportions ArcherBody() {
    Proportions p;
    p.HipsY = 0.92f;
    p.HeadY = 0.48f;
    p.ShoulderY = 0.43f;
    p.ShoulderX = 0.28f;
    p.LegX = 0.11f;
    p.LyingLift = 0.14f;
    return p;
}

void BuildArcher(PartBuilder& b) {
    const Proportions p = ArcherBody();
    const float hand = p.Shoulder() - 0.56f;  // 0.91
    b.Block(Vec3(0, 0.94f, 0), Vec3(0.36f, 0.18f, 0.24f), kLeather, BHips);
    b.Block(Vec3(0, 1.26f, 0), Vec3(0.4f, 0.46f, 0.26f), kTeam, BChest);
    b.Box(Vec3(0, 1.04f, 0.0f), Vec3(0.44f, 0.16f, 0.3f), kTeamDark, BChest);  // tunic skirt
    b.Box(Vec3(0, 1.3f, 0.0f), Vec3(0.42f, 0.06f, 0.28f), kLeatherDark, BChest,
          Euler(0, 0, 38.0f));  // quiver strap
    b.Block(Vec3(0, 1.7f, 0), Vec3(0.27f, 0.28f, 0.27f), kSkin, BHead);
    AddEyes(b, 1.72f, 0.14f, 0.06f);
    // Pointed hood.
    b.Block(Vec3(0, 1.76f, -0.05f), Vec3(0.33f, 0.26f, 0.24f), kTeamDark, BHead);
    b.Pyramid(Vec3(0, 1.88f, -0.04f), 0.33f, 0.26f, kTeamDark, BHead, Euler(-18.0f, 0, 0));
    b.Box(Vec3(-0.28f, 1.22f, 0), Vec3(0.12f, 0.52f, 0.12f), kLeather, BArmL);
    b.Box(Vec3(0.28f, 1.22f, 0), Vec3(0.12f, 0.52f, 0.12f), kLeather, BArmR);
    b.Box(Vec3(-0.28f, hand + 0.02f, 0), Vec3(0.11f, 0.1f, 0.11f), kSkin, BArmL);
    b.Box(Vec3(0.28f, hand + 0.02f, 0), Vec3(0.11f, 0.1f, 0.11f), kSkin, BArmR);
    b.Block(Vec3(-0.11f, 0.45f, 0), Vec3(0.15f, 0.84f, 0.17f), kCloth, BLegL);
    b.Block(Vec3(0.11f, 0.45f, 0), Vec3(0.15f, 0.84f, 0.17f), kCloth, BLegR);
    b.Block(Vec3(-0.11f, 0.05f, 0.04f), Vec3(0.16f, 0.1f, 0.26f), kBoot, BLegL);
    b.Block(Vec3(0.11f, 0.05f, 0.04f), Vec3(0.16f, 0.1f, 0.26f), kBoot, BLegR);
    // The bow lies along the arm's forward axis in the bind pose, so that it stands
    // upright when the arm is raised to aim; its string is on the shoulder side.
    const float x = -0.28f;
    b.Box(Vec3(x, hand, 0), Vec3(0.07f, 0.09f, 0.18f), kWoodDark, BArmL);  // grip
    b.Box(Vec3(x, hand + 0.04f, 0.33f), Vec3(0.05f, 0.05f, 0.5f), kWood, BArmL,
          Euler(-14.0f, 0, 0));
    b.Box(Vec3(x, hand + 0.04f, -0.33f), Vec3(0.05f, 0.05f, 0.5f), kWood, BArmL,
          Euler(14.0f, 0, 0));
    b.Box(Vec3(x, hand + 0.11f, 0), Vec3(0.015f, 0.015f, 1.12f), kString, BArmL);
    // Quiver on the back with fletchings.
    b.Box(Vec3(0.1f, 1.3f, -0.18f), Vec3(0.13f, 0.44f, 0.13f), kLeatherDark, BChest,
          Euler(0, 0, -20.0f));
    b.Box(Vec3(0.19f, 1.54f, -0.18f), Vec3(0.09f, 0.1f, 0.09f), kString, BChest,
          Euler(0, 0, -20.0f));
}

Moves ArcherMoves() {
    Moves m;
    m.Rest.ArmL = Vec3(-25.0f, 0, -4.0f);
    m.Rest.ArmR = Vec3(-5.0f, 0, 3.0f);
    m.Ready = m.Rest;
    m.Ready.ArmL = Vec3(-60.0f, 0, 0.0f);
    m.Ready.ArmR = Vec3(-30.0f, 0, 8.0f);
    m.Ready.LegL = Vec3(-12.0f, 0, 0);
    m.Ready.LegR = Vec3(10.0f, 0, 0);
    Stance drawn = m.Ready;  // bow up, string pulled back to the chin
    drawn.ArmL = Vec3(-90.0f, 0, 4.0f);
    drawn.ArmR = Vec3(-95.0f, 0, -55.0f);
    drawn.Chest = Vec3(-4.0f, -12.0f, 0);
    drawn.Head = Vec3(0, 10.0f, 0);
    Stance release = drawn;  // the hand flies back off the string
    release.ArmR = Vec3(-75.0f, 0, 35.0f);
    Stance follow = release;
    follow.ArmL = Vec3(-80.0f, 0, 2.0f);
    follow.ArmR = Vec3(-55.0f, 0, 25.0f);
    m.Raised = {drawn};
    m.Strike = {release};
    m.Follow = {follow};
    m.BowArm = true;
    m.WalkArmSwing = 0.7f;
    return m;
}

// --- Brute: broad, horned helmet, team tunic and shoulder pads, a two-handed club -

Proportions BruteBody() {
    Proportions p;
    p.HipsY = 0.9f;
    p.ChestY = 0.14f;
    p.HeadY = 0.62f;
    p.ShoulderY = 0.52f;
    p.ShoulderX = 0.48f;
    p.LegX = 0.2f;
    p.LyingLift = 0.26f;
    return p;
}

void BuildBrute(PartBuilder& b) {
    const Proportions p = BruteBody();
    const float shoulder = p.Shoulder();  // 1.56
    b.Block(Vec3(0, 0.98f, 0.02f), Vec3(0.64f, 0.3f, 0.46f), kLeatherDark, BHips);
    b.Block(Vec3(0, 1.34f, 0), Vec3(0.84f, 0.6f, 0.5f), kTeam, BChest);
    b.Block(Vec3(0, 1.12f, 0.05f), Vec3(0.7f, 0.14f, 0.48f), kLeather, BChest);  // belt
    b.Decal(Vec3(0, 1.12f, 0.3f), Vec3(0.16f, 0.12f, 0.04f), kGold, BChest);     // buckle
    b.Box(Vec3(0, 1.4f, 0.0f), Vec3(0.9f, 0.08f, 0.54f), kLeatherDark, BChest,
          Euler(0, 0, -30.0f));  // strap
    // Small head under a horned helmet.
    b.Block(Vec3(0, 1.8f, 0.08f), Vec3(0.3f, 0.3f, 0.3f), kSkinDark, BHead);
    AddEyes(b, 1.82f, 0.235f, 0.07f);
    b.Block(Vec3(0, 1.94f, 0.06f), Vec3(0.36f, 0.14f, 0.36f), kSteelDark, BHead);
    b.Pyramid(Vec3(0.17f, 1.96f, 0.06f), 0.1f, 0.3f, kBone, BHead, Euler(0, 0, -62.0f));
    b.Pyramid(Vec3(-0.17f, 1.96f, 0.06f), 0.1f, 0.3f, kBone, BHead, Euler(0, 0, 62.0f));
    // Arms with shoulder pads and fists.
    for (float side : {-1.0f, 1.0f}) {
        const int bone = side < 0 ? BArmL : BArmR;
        const float x = side * p.ShoulderX;
        b.Box(Vec3(x, shoulder + 0.02f, 0), Vec3(0.32f, 0.18f, 0.38f), kTeamDark, bone);
        b.Box(Vec3(x, shoulder - 0.3f, 0), Vec3(0.22f, 0.5f, 0.22f), kSkinDark, bone);
        b.Box(Vec3(x, shoulder - 0.44f, 0), Vec3(0.25f, 0.1f, 0.25f), kLeather, bone);
        b.Box(Vec3(x, shoulder - 0.6f, 0), Vec3(0.2f, 0.17f, 0.2f), kSkinDark, bone);
    }
    b.Block(Vec3(-0.2f, 0.45f, 0), Vec3(0.27f, 0.86f, 0.29f), kLeather, BLegL);
    b.Block(Vec3(0.2f, 0.45f, 0), Vec3(0.27f, 0.86f, 0.29f), kLeather, BLegR);
    b.Block(Vec3(-0.2f, 0.06f, 0.05f), Vec3(0.3f, 0.12f, 0.38f), kBoot, BLegL);
    b.Block(Vec3(0.2f, 0.06f, 0.05f), Vec3(0.3f, 0.12f, 0.38f), kBoot, BLegR);
    // The club continues the right arm down from the fist: handle, banded head, spikes.
    const float x = p.ShoulderX;
    const float fist = shoulder - 0.6f;
    b.Box(Vec3(x, fist - 0.3f, 0.0f), Vec3(0.09f, 0.62f, 0.09f), kWoodDark, BArmR);
    b.Box(Vec3(x, fist - 0.78f, 0.0f), Vec3(0.28f, 0.4f, 0.28f), kWood, BArmR);
    b.Box(Vec3(x, fist - 0.66f, 0.0f), Vec3(0.31f, 0.06f, 0.31f), kSteelDark, BArmR);
    b.Box(Vec3(x, fist - 0.9f, 0.0f), Vec3(0.31f, 0.06f, 0.31f), kSteelDark, BArmR);
    b.Pyramid(Vec3(x, fist - 0.78f, 0.14f), 0.08f, 0.12f, kSteel, BArmR, Euler(90.0f, 0, 0));
    b.Pyramid(Vec3(x + 0.14f, fist - 0.78f, 0), 0.08f, 0.12f, kSteel, BArmR, Euler(0, 0, -90.0f));
    b.Pyramid(Vec3(x - 0.14f, fist - 0.78f, 0), 0.08f, 0.12f, kSteel, BArmR, Euler(0, 0, 90.0f));
}

Moves BruteMoves() {
    Moves m;
    m.Rest.ArmL = Vec3(-8.0f, 0, -10.0f);
    m.Rest.ArmR = Vec3(-22.0f, 0, 6.0f);  // the club rests on the ground ahead
    m.Rest.LegL = Vec3(0, 0, -5.0f);
    m.Rest.LegR = Vec3(0, 0, 5.0f);
    m.Ready = m.Rest;
    m.Ready.ArmL = Vec3(-40.0f, 0, 12.0f);  // left hand on the handle
    m.Ready.ArmR = Vec3(-40.0f, 0, -8.0f);
    m.Ready.Chest = Vec3(6.0f, 0, 0);
    m.Ready.HipsDrop = 0.05f;
    m.Ready.LegL = Vec3(-12.0f, 0, -8.0f);
    m.Ready.LegR = Vec3(10.0f, 0, 8.0f);
    Stance raised = m.Ready;  // club high over the head
    raised.ArmL = Vec3(-172.0f, 0, 12.0f);
    raised.ArmR = Vec3(-176.0f, 0, -10.0f);
    raised.Chest = Vec3(-14.0f, 0, 0);
    raised.Head = Vec3(-10.0f, 0, 0);
    raised.HipsDrop = -0.02f;
    Stance smash = m.Ready;  // down on the ground in front, crouched
    smash.ArmL = Vec3(-58.0f, 0, 14.0f);
    smash.ArmR = Vec3(-58.0f, 0, -8.0f);
    smash.Chest = Vec3(28.0f, 0, 0);
    smash.Head = Vec3(-18.0f, 0, 0);
    smash.HipsDrop = 0.16f;
    Stance follow = smash;
    follow.ArmL.x = -52.0f;
    follow.ArmR.x = -52.0f;
    follow.Chest.x = 24.0f;
    m.Raised = {raised};
    m.Strike = {smash};
    m.Follow = {follow};
    m.SwingWeaponArm = false;
    m.WalkSwing = 28.0f;
    m.WalkArmSwing = 0.5f;
    m.WalkLength = 0.7f;
    return m;
}

// --- Knight: plate, team tabard and crest, a greatsword swung in combos -----------

Proportions KnightBody() {
    Proportions p;
    p.HeadY = 0.52f;
    p.ShoulderY = 0.46f;
    p.ShoulderX = 0.34f;
    p.LegX = 0.13f;
    p.LyingLift = 0.18f;
    return p;
}

void BuildKnight(PartBuilder& b) {
    const Proportions p = KnightBody();
    const float shoulder = p.Shoulder();  // 1.53
    const float hand = shoulder - 0.58f;
    // Surcoat skirt and sleeves in the team colour, so that the side reads at a glance
    // over the plate.
    b.Block(Vec3(0, 0.97f, 0), Vec3(0.44f, 0.22f, 0.28f), kTeamDeep, BHips);
    b.Block(Vec3(0, 1.3f, 0), Vec3(0.52f, 0.5f, 0.32f), kSteel, BChest);
    b.Decal(Vec3(0, 1.2f, 0.17f), Vec3(0.38f, 0.66f, 0.03f), kTeam, BChest);  // tabard front
    b.Decal(Vec3(0, 1.18f, -0.18f), Vec3(0.46f, 0.78f, 0.04f), kTeamDark, BChest,
            PartBuilder::Back);                                               // cape
    b.Decal(Vec3(0, 1.32f, 0.19f), Vec3(0.2f, 0.06f, 0.02f), kGold, BChest);  // cross
    b.Decal(Vec3(0, 1.3f, 0.19f), Vec3(0.06f, 0.26f, 0.02f), kGold, BChest);
    // Great helm with a visor slit and a crest.
    b.Block(Vec3(0, 1.76f, 0), Vec3(0.32f, 0.34f, 0.32f), kSteel, BHead);
    b.Decal(Vec3(0, 1.79f, 0.165f), Vec3(0.24f, 0.04f, 0.02f), kBlack, BHead);
    b.Box(Vec3(0, 2.0f, -0.02f), Vec3(0.1f, 0.2f, 0.4f), kTeam, BHead);
    for (float side : {-1.0f, 1.0f}) {
        const int bone = side < 0 ? BArmL : BArmR;
        const float x = side * p.ShoulderX;
        b.Box(Vec3(x, shoulder + 0.02f, 0), Vec3(0.28f, 0.16f, 0.34f), kTeamDark, bone);
        b.Box(Vec3(x, shoulder - 0.28f, 0), Vec3(0.15f, 0.5f, 0.16f), kTeamDeep, bone);
        b.Box(Vec3(x, hand + 0.02f, 0), Vec3(0.16f, 0.12f, 0.16f), kSteel, bone);
        const int leg = side < 0 ? BLegL : BLegR;
        b.Block(Vec3(side * p.LegX, 0.46f, 0), Vec3(0.18f, 0.86f, 0.21f), kSteelDark, leg);
        b.Box(Vec3(side * p.LegX, 0.5f, 0.06f), Vec3(0.19f, 0.12f, 0.14f), kSteel, leg);
        b.Block(Vec3(side * p.LegX, 0.06f, 0.05f), Vec3(0.2f, 0.12f, 0.3f), kSteel, leg);
    }
    // Greatsword in the right hand, pointing forward.
    const float x = p.ShoulderX;
    b.Box(Vec3(x, hand, 0.1f), Vec3(0.07f, 0.07f, 0.22f), kLeatherDark, BArmR);
    b.Box(Vec3(x, hand, -0.03f), Vec3(0.09f, 0.09f, 0.06f), kGold, BArmR);  // pommel
    b.Box(Vec3(x, hand, 0.23f), Vec3(0.34f, 0.06f, 0.06f), kGold, BArmR);   // guard
    b.Box(Vec3(x, hand, 0.8f), Vec3(0.05f, 0.12f, 1.08f), kSteel, BArmR);
}

Moves KnightMoves() {
    Moves m;
    m.Rest.ArmL = Vec3(-4.0f, 0, -6.0f);
    m.Rest.ArmR = Vec3(-18.0f, 0, 4.0f);
    m.Ready = m.Rest;
    m.Ready.ArmL = Vec3(-30.0f, 0, -6.0f);
    m.Ready.ArmR = Vec3(-38.0f, 0, 0.0f);
    m.Ready.LegL = Vec3(-16.0f, 0, 0);
    m.Ready.LegR = Vec3(12.0f, 0, 0);
    m.Ready.HipsDrop = 0.03f;
    // Overhead cut, a forehand sweep and a backhand sweep, in turn.
    Stance overRaised = m.Ready;
    overRaised.ArmR = Vec3(-170.0f, 0, 8.0f);
    overRaised.ArmL = Vec3(-120.0f, 0, 20.0f);
    overRaised.Chest = Vec3(-10.0f, -12.0f, 0);
    Stance overStrike = m.Ready;
    overStrike.ArmR = Vec3(-50.0f, 0, 0.0f);
    overStrike.ArmL = Vec3(-40.0f, 0, 10.0f);
    overStrike.Chest = Vec3(20.0f, 12.0f, 0);
    overStrike.HipsDrop = 0.07f;
    Stance foreRaised = m.Ready;
    foreRaised.ArmR = Vec3(-95.0f, 0, 75.0f);
    foreRaised.Chest = Vec3(0, 35.0f, 0);
    Stance foreStrike = m.Ready;
    foreStrike.ArmR = Vec3(-85.0f, 0, -45.0f);
    foreStrike.Chest = Vec3(8.0f, -30.0f, 0);
    foreStrike.HipsDrop = 0.05f;
    Stance backRaised = foreStrike;
    backRaised.ArmR = Vec3(-100.0f, 0, -60.0f);
    backRaised.Chest = Vec3(0, -38.0f, 0);
    Stance backStrike = m.Ready;
    backStrike.ArmR = Vec3(-80.0f, 0, 60.0f);
    backStrike.Chest = Vec3(8.0f, 32.0f, 0);
    backStrike.HipsDrop = 0.05f;
    auto follow = [](Stance s) {
        s.ArmR *= 0.85f;
        s.Chest *= 0.7f;
        return s;
    };
    m.Raised = {overRaised, foreRaised, backRaised};
    m.Strike = {overStrike, foreStrike, backStrike};
    m.Follow = {follow(overStrike), follow(foreStrike), follow(backStrike)};
    m.WalkSwing = 32.0f;
    m.WalkLength = 0.6f;
    m.SwingWeaponArm = false;
    return m;
}

}  // namespace

AttackTiming TimingFromDelays(const std::vector<float>& attackDelay) {
    AttackTiming t;
    t.HitTimes.clear();
    float sum = 0.0f;
    for (std::size_t i = 0; i < attackDelay.size(); ++i) {
        sum += std::max(attackDelay[i], 0.0f);
        if (i + 1 < attackDelay.size()) {
            t.HitTimes.push_back(sum);
        }
    }
    t.Length = sum > 0.0f ? sum : 1.0f;
    if (sum <= 0.0f) {
        t.HitTimes.clear();
    }
    return t;
}

void AppendHealthBar(Mesh& mesh, float anchorHeight) {
    std::vector<Vec3> pos = mesh.Vertices();
    std::vector<Vec3> nrm = mesh.Normals();
    std::vector<Color> col = mesh.Colors();
    std::vector<Vec2> uv = mesh.Uvs();
    std::vector<std::uint8_t> bones = mesh.BoneIndices();
    std::vector<std::uint32_t> idx = mesh.Indices();
    // Two quads, the back a little larger than the fill, each with both windings.
    // Position: x and y across and up the screen from the anchor, z the anchor height.
    // UV: x 0 at the left end of the fill and 1 at its right, y the part's marker.
    auto quad = [&](float halfW, float halfH, float marker) {
        const auto base = static_cast<std::uint32_t>(pos.size());
        const float xs[] = {-halfW, -halfW, halfW, halfW};
        const float ys[] = {-halfH, halfH, halfH, -halfH};
        for (int i = 0; i < 4; ++i) {
            pos.emplace_back(xs[i], ys[i], anchorHeight);
            nrm.emplace_back(0.0f, 0.0f, 1.0f);
            col.emplace_back(1.0f, 1.0f, 1.0f, 1.0f);
            uv.emplace_back(xs[i] < 0.0f ? 0.0f : 1.0f, marker);
            bones.push_back(BRoot);
        }
        idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        idx.insert(idx.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    };
    const float border = 0.025f;
    quad(HealthBarWidth * 0.5f + border, HealthBarHeight * 0.5f + border, HealthBarBackUv);
    quad(HealthBarWidth * 0.5f, HealthBarHeight * 0.5f, HealthBarFillUv);
    mesh.Clear();
    mesh.SetVertices(pos);
    mesh.SetNormals(nrm);
    mesh.SetColors(col);
    mesh.SetUvs(uv);
    mesh.SetBoneIndices(bones);
    mesh.SetIndices(idx);
}

UnitKind KindForMeshId(std::int32_t meshId) {
    switch (meshId) {
        case 2:
            return UnitKind::Archer;
        case 3:
            return UnitKind::Brute;
        case 4:
            return UnitKind::Knight;
        default:
            return UnitKind::Swordsman;
    }
}

bool HasModelFor(std::int32_t meshId) {
    return meshId >= 1 && meshId <= 4;
}

const char* KindName(UnitKind kind) {
    switch (kind) {
        case UnitKind::Swordsman:
            return "Swordsman";
        case UnitKind::Archer:
            return "Archer";
        case UnitKind::Brute:
            return "Brute";
        case UnitKind::Knight:
            return "Knight";
    }
    return "Unit";
}

UnitModel MakeUnitModel(UnitKind kind, const AttackTiming& timing) {
    UnitModel m;
    m.Kind = kind;
    m.Timing = timing;
    Proportions body;
    Moves moves;
    PartBuilder b;
    float deathSideways = 0.0f;
    switch (kind) {
        case UnitKind::Swordsman:
            body = SwordsmanBody();
            moves = SwordsmanMoves();
            BuildSwordsman(b);
            m.Height = 1.95f;
            break;
        case UnitKind::Archer:
            body = ArcherBody();
            moves = ArcherMoves();
            BuildArcher(b);
            m.Height = 2.0f;
            m.Scale = 0.95f;
            // The bow hand with the arm raised forward.
            m.MisslePoint = Vec3(-body.ShoulderX, body.Shoulder() + 0.04f, 0.62f);
            deathSideways = 10.0f;
            break;
        case UnitKind::Brute:
            body = BruteBody();
            moves = BruteMoves();
            BuildBrute(b);
            m.Height = 2.1f;
            m.Scale = 1.3f;
            m.HitPoint = Vec3(0.35f, 0.08f, 1.0f);
            deathSideways = -12.0f;
            break;
        case UnitKind::Knight:
            body = KnightBody();
            moves = KnightMoves();
            BuildKnight(b);
            m.Height = 2.05f;
            m.Scale = 1.1f;
            deathSideways = 6.0f;
            break;
    }
    m.Skeleton = MakeSkeleton(body);
    m.Mesh = b.Build();
    AppendHealthBar(*m.Mesh, m.Height + 0.3f);
    m.Controller = engine::AnimatorController::MakeUnitController(
        MakeIdle(moves, body), MakeWalk(moves, body), MakeAttack(moves, body, timing),
        MakeDeath(body, deathSideways));
    m.Material = MakeUnitMaterial();
    return m;
}

}  // namespace content
