#pragma once

// The real game scene on the headless backend, driven by scripted clicks, keys and
// text as a player would, and pumped in real time while it waits for a server.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "content/GameScene.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessPlatformServices.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/core/Scene.h"
#include "localization/Localization.h"
#include "scores/SaveData.h"
#include "scores/ScoreClient.h"
#include "ui/ScriptRunner.h"
#include "ui/TouchInput.h"
#include "ui/UIShower.h"

namespace lobbytest {

class SceneTest : public ::testing::Test {
protected:
    SceneTest() : store(std::make_shared<engine::MemoryPreferenceStore>()) {
        savedHost = ScoreClient::Host;
        engine::Preferences::SetStore(store);
        SaveData::ResetCache();
        SaveData::SetFirstRun(false);
        TouchInput::MoveInput = engine::Vec2(0.0f);
        engine::HeadlessRenderer::Install(eng);
        services = engine::HeadlessPlatformServices::Install(eng.GetEngine());
        ScoreClient::Host = "127.0.0.1:1";  // refused at once until a test says otherwise
    }
    ~SceneTest() override {
        runner.reset();
        ScoreClient::Host = savedHost;
        SaveData::ResetCache();
    }

    // `replayFolder`: where games are recorded (none when empty, as in most tests).
    void Build(const std::string& relayHost = "127.0.0.1", int relayPort = 9,
               const std::string& replayFolder = "") {
        content::GameSettings settings;
        settings.ReplayFolder = replayFolder;
        settings.ShowLogo = false;
        settings.AdEnabled = false;
        settings.AnalyticsEnabled = false;
        settings.RelayHost = relayHost;
        settings.RelayPort = relayPort;
        content::InstallServices(eng.GetEngine(), settings);
        g = content::BuildGameScene(eng.GetScene(), settings);
        eng.Step(2);
    }

    // Plays script lines (frames counted from now), then runs `settle` more frames.
    void Do(const std::string& lines, int settle = 30) {
        runner.reset();
        runner =
            std::make_unique<ScriptRunner>(eng.GetEngine(), Script::Parse(lines, "test"), nullptr);
        for (int i = 0; i < 5000 && !runner->Finished(); ++i) {
            eng.Step();
            runner->AfterFrame();
        }
        ASSERT_FALSE(runner->Failed()) << runner->Error();
        eng.Step(settle);
    }
    void Click(const std::string& name) { Do("0 click " + name + "\n1 quit\n"); }

    // Steps frames with a short real pause until `done` holds; false after `seconds`.
    bool PumpUntil(const std::function<bool()>& done, double seconds = 20.0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            eng.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool Shown(const std::string& name) {
        engine::GameObject* o = eng.GetScene().Find(name);
        auto* s = o ? o->GetComponent<UIShower>() : nullptr;
        return s && s->IsShow;
    }
    static std::string L(const char* name) { return (*Localization::Instance)[name]; }

    std::shared_ptr<engine::MemoryPreferenceStore> store;
    engine::HeadlessEngine eng;
    std::shared_ptr<engine::HeadlessPlatformServices> services;
    content::GameScene g;
    std::unique_ptr<ScriptRunner> runner;
    engine::LogCapture log;
    std::string savedHost;
};

}  // namespace lobbytest
