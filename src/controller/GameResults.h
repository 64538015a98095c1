#pragma once

// What one game came to, for the results panel of the main menu: the score, the best
// score before and after it, the largest the player's squad grew and the game time
// survived (every continue included). GameTally gathers it from the frames the
// controller presents, so the figures are the ones the player saw; it reads the
// frames and nothing else, and the simulation never sees it.

#include <cstdint>

#include "simulation/Records.h"

struct GameResults {
    // Which game of the scene this was (1 for the first started).
    std::uint32_t Game = 0;
    bool Coop = false;
    // The presented score when the game ended.
    float Score = 0.0f;
    // The best score when the game started, and when it ended.
    float BestAtStart = 0.0f;
    float Best = 0.0f;
    // The largest living count of the player's squad in any presented frame.
    std::int32_t PeakArmy = 0;
    // Game time in seconds, summed over the game and its continues.
    float TimeSurvived = 0.0f;

    // The game beat the best it started with.
    bool NewBest() const { return Score > BestAtStart; }
};

class GameTally {
public:
    // A new game starts; forgets the last one.
    void Begin(std::uint32_t game, bool coop, float bestAtStart);
    // One presented frame: its score and squad size, the world's game time at that
    // frame and the best score after it.
    void Present(const sim::GameFrame& frame, float presentedScore, float gameTime, float best);
    // The game goes on after a loss and its clock starts again from 0: the time shown
    // so far is kept.
    void Continue();

    // A game has begun and not been taken yet.
    bool Running() const { return _running; }
    // At least one frame of the running game was presented.
    bool Presented() const { return _presented; }
    const GameResults& Results() const { return _results; }
    // Ends the running game and hands its results over.
    GameResults Take();

private:
    GameResults _results;
    float _earlierTime = 0.0f;  // game time of the parts before the last continue
    float _segmentTime = 0.0f;  // game time of the current part at its last frame
    bool _running = false;
    bool _presented = false;
};
