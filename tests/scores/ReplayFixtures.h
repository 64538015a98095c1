#pragma once

// Solo games recorded as the game records them (a world fed by the bot, a writer as its
// recorder), and replays re-encoded after an edit: what a cheater would upload.

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "ReplayBytes.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "simulation/BattleRunner.h"
#include "simulation/Replay.h"
#include "simulation/World.h"

namespace replay_fixtures {

// A solo game of at most `ticks` ticks with the bot on the stick, time steps spread over
// the solo clamp; a lost game is continued once when `continueOnce`, then ends at its
// next loss. Written to `path`; answers the world's final score.
inline float RecordSoloGame(const sim::GameData& data, const std::filesystem::path& path, int ticks,
                            bool continueOnce = true) {
    engine::HeadlessEngine eng;
    sim::World* world = sim::World::MakeWorld(data, sim::Vec2(0.0f, 0.0f), false, 1);
    sim::ReplayHeader header;
    header.AssetFingerprint = sim::GameDataFingerprint(data);
    header.Seed = sim::SeededRandom::DefaultSeed;
    sim::ReplayWriter writer(path, header);
    world->Recorder = &writer;
    world->ExternalTicks = true;
    world->StartSolo();
    const float steps[] = {0.015f, 1.0f / 60.0f, 0.02f, 0.018f};
    bool continued = !continueOnce;
    for (int tick = 0; tick < ticks; ++tick) {
        if (!world->IsWorking()) {
            if (continued) {
                break;
            }
            continued = true;
            world->StartAgain();
        }
        const sim::Player& human = *world->RealPlayers()[0];
        const sim::PlayerInput input = sim::BotInput(*world, human);
        world->ExternalTick(std::span<const sim::PlayerInput>(&input, 1),
                            sim::BotCameraRect(human.AveragePosition, input.ViewRange()),
                            steps[tick % 4]);
    }
    writer.Close(*world);
    world->Recorder = nullptr;
    const float score = world->Score;
    world->Stop();
    world->DelWorld();
    eng.Step();
    return score;
}

inline std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The records written again as the writer lays them out (ticks with every field, XOR
// the last tick's), in blocks of at most 60 ticks, under `header`.
inline std::vector<unsigned char> Encode(const sim::ReplayHeader& header,
                                         const std::vector<sim::ReplayRecord>& records) {
    namespace rb = replay_bytes;
    std::vector<unsigned char> file =
        rb::Header(header.AssetFingerprint, header.PlayerCount,
                   (header.Tutorial ? 1u : 0u) | (header.Coop ? 2u : 0u));
    // rb::Header writes seed 123 and start (0, 0), as the recorded games have.
    std::vector<float> last(1 + 3 * header.PlayerCount, 0.0f);
    std::vector<unsigned char> raw;
    int ticks = 0;
    auto f32 = [&](float v) { rb::U32(raw, Bits(v)); };
    for (const sim::ReplayRecord& r : records) {
        raw.push_back(static_cast<unsigned char>(r.Op));
        switch (r.Op) {
            case sim::ReplayOp::Tick: {
                std::vector<float> fields = {r.DeltaTime};
                for (const sim::PlayerInput& in : r.Inputs) {
                    fields.insert(fields.end(), {in.Input().x, in.Input().y, in.ViewRange()});
                }
                const std::uint16_t mask = static_cast<std::uint16_t>((1u << fields.size()) - 1);
                raw.push_back(static_cast<unsigned char>(mask));
                raw.push_back(static_cast<unsigned char>(mask >> 8));
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    rb::U32(raw, Bits(fields[i]) ^ Bits(last[i]));
                }
                last = fields;
                break;
            }
            case sim::ReplayOp::Continue:
                break;
            case sim::ReplayOp::Checkpoint:
                rb::U64(raw, r.Hash);
                f32(r.CameraRect.MinX);
                f32(r.CameraRect.MaxX);
                f32(r.CameraRect.MinY);
                f32(r.CameraRect.MaxY);
                break;
            case sim::ReplayOp::End:
                rb::U64(raw, r.Hash);
                f32(r.Score);
                break;
        }
        if (r.Op == sim::ReplayOp::Tick && ++ticks == sim::ReplayWriter::TicksPerBlock) {
            rb::Block(file, raw);
            raw.clear();
            ticks = 0;
        }
    }
    if (!raw.empty()) {
        rb::Block(file, raw);
    }
    return file;
}

// The index of the record of tick `n` (counted from 0).
inline std::size_t TickRecord(const std::vector<sim::ReplayRecord>& records, int n) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].Op == sim::ReplayOp::Tick && n-- == 0) {
            return i;
        }
    }
    return records.size();
}

}  // namespace replay_fixtures
