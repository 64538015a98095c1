#pragma once

// The replays of the player's own games, kept in the data folder: a solo game is written
// to "last.replay" while it runs (a crash keeps all of it but the last second), and a
// game that ends above the best score it started with is copied to "best.replay". A
// co-op game goes to "coop.replay" (what this device was fed, for a desync check). A new
// best game is marked for upload to the score server (ScoreClient::PendingReplay).
// Nothing here may stop a game: a replay that cannot be written is logged and skipped.

#include <filesystem>
#include <functional>
#include <memory>

#include "simulation/Records.h"

namespace sim {
class ReplayWriter;
class World;
}  // namespace sim

class GameReplays {
public:
    static constexpr const char* LastName = "last.replay";
    static constexpr const char* BestName = "best.replay";
    static constexpr const char* CoopName = "coop.replay";

    GameReplays();
    ~GameReplays();

    // Where the replays go; empty: nothing is recorded.
    std::filesystem::path Folder;
    // Called when a game was kept as the new best.replay (and marked for upload).
    std::function<void()> OnBestKept;

    // Starts recording `world`, just made with these arguments of MakeWorld.
    void Begin(sim::World& world, const sim::GameData& data, sim::Vec2 start, bool tutorial,
               int players, float bestScoreAtStart);
    // Closes the recording of `world` (before it is deleted) and keeps the best game.
    void End(sim::World& world);
    bool Recording() const { return _writer != nullptr; }
    // Puts all of the recording so far into its file (the game goes on being recorded);
    // the file's path, or empty when nothing is being recorded.
    std::filesystem::path Flush();

    std::filesystem::path Last() const { return Folder / LastName; }
    std::filesystem::path Best() const { return Folder / BestName; }

private:
    std::unique_ptr<sim::ReplayWriter> _writer;
    float _bestAtStart = 0.0f;
    bool _coop = false;
};
