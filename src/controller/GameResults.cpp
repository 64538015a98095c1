/*
 * Gathers a game's figures between Begin and Take; Present and Continue do nothing outside that
 * span.
 */
#include "controller/GameResults.h"

#include <algorithm>

void GameTally::Begin(std::uint32_t game, bool coop, float bestAtStart) {
    _results = GameResults{};
    _results.Game = game;
    _results.Coop = coop;
    _results.BestAtStart = bestAtStart;
    _results.Best = bestAtStart;
    _earlierTime = 0.0f;
    _segmentTime = 0.0f;
    _running = true;
    _presented = false;
}

void GameTally::Present(const sim::GameFrame& frame, float presentedScore, float gameTime,
                        float best) {
    if (!_running) {
        return;
    }
    _presented = true;
    _results.Score = presentedScore;
    _results.Best = std::max(best, _results.BestAtStart);
    _results.PeakArmy = std::max(_results.PeakArmy, frame.PlayerUnits);
    // Overwritten, not added, since gameTime is already a running total. With 40 s played, a
    // continue and then 25 s on the new clock, TimeSurvived is 40 + 25 = 65.
    _segmentTime = std::max(gameTime, 0.0f);
    _results.TimeSurvived = _earlierTime + _segmentTime;
}

void GameTally::Continue() {
    if (!_running) {
        return;
    }
    _earlierTime += _segmentTime;
    _segmentTime = 0.0f;
}

GameResults GameTally::Take() {
    _running = false;
    return _results;
}
