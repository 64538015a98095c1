#include "controller/GameReplays.h"

#include <system_error>

#include "engine/core/Log.h"
#include "scores/ScoreClient.h"
#include "simulation/Replay.h"
#include "simulation/World.h"

// Defined here, where ReplayWriter is a complete type; the header only declares it, and unique_ptr
// needs the whole type to delete it.
GameReplays::GameReplays() = default;
GameReplays::~GameReplays() = default;

void GameReplays::Begin(sim::World& world, const sim::GameData& data, sim::Vec2 start,
                        bool tutorial, int players, float bestScoreAtStart) {
    // Comes before the folder test, so Recording() is false when nothing is to be recorded.
    _writer.reset();
    if (Folder.empty()) {
        return;
    }
    sim::ReplayHeader header;
    header.PlayerCount = static_cast<std::uint32_t>(players);
    header.AssetFingerprint = sim::GameDataFingerprint(data);
    header.Seed = sim::SeededRandom::DefaultSeed;
    header.StartPoint = start;
    header.Tutorial = tutorial;
    header.Coop = players > 1;
    // Which squad a co-op device shows comes from the relay later; it only decides what
    // a viewer follows, never the state.
    header.ObservePlayer = 0;
    _coop = header.Coop;
    _bestAtStart = bestScoreAtStart;
    try {
        std::error_code ec;
        std::filesystem::create_directories(Folder, ec);
        _writer =
            std::make_unique<sim::ReplayWriter>(Folder / (_coop ? CoopName : LastName), header);
        world.Recorder = _writer.get();
    } catch (const std::exception& e) {
        engine::Log::Error("Replay not recorded: {0}", e.what());
        _writer.reset();
    }
}

void GameReplays::End(sim::World& world) {
    if (!_writer) {
        return;
    }
    world.Recorder = nullptr;
    _writer->Close(world);
    const bool written = !_writer->Failed();
    const std::filesystem::path last = _writer->Path();
    _writer.reset();
    if (!written || _coop || !(world.Score > _bestAtStart) || !(world.Score > 0.0f)) {
        return;
    }
    // Copy beside the best, then rename over it: a crash leaves the old best or the new.
    std::error_code ec;
    const std::filesystem::path tmp = Best().string() + ".tmp";
    std::filesystem::copy_file(last, tmp, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) {
        std::filesystem::rename(tmp, Best(), ec);
    }
    if (ec) {
        engine::Log::Error("Best replay not kept: {0}", ec.message());
        std::filesystem::remove(tmp, ec);
        return;
    }
    // The score server is to run it again (ScoreSystem uploads it after the score post,
    // and again at the next start until the server has answered).
    ScoreClient::MarkReplayPending(Folder);
    if (OnBestKept) {
        OnBestKept();
    }
}

std::filesystem::path GameReplays::Flush() {
    if (!_writer || !_writer->Flush()) {
        return {};
    }
    return _writer->Path();
}
