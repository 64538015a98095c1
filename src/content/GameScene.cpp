#include "content/GameScene.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "content/ArmyHud.h"
#include "content/AutoPilot.h"
#include "content/ContentShaders.h"
#include "content/MusicIntensity.h"
#include "content/Screens.h"
#include "content/SoundClips.h"
#include "content/UnitTemplates.h"
#include "controller/MainGame.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/AnalyticsService.h"
#include "engine/platform/Application.h"
#include "engine/platform/AssetsDir.h"
#include "engine/platform/HouseAds.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Widgets.h"
#include "localization/LangData.h"
#include "localization/Localization.h"
#include "net/NetworkGame.h"
#include "presentation/CameraMover.h"
#include "presentation/ObjectPool.h"
#include "presentation/TerrainManager.h"
#include "presentation/TerrainPart.h"
#include "scores/SaveData.h"
#include "scores/ScoreClient.h"
#include "scores/ScoreSystem.h"
#include "services/AdShower.h"
#include "simulation/GameDataLoader.h"
#include "ui/GameUI.h"
#include "ui/MusicPlayer.h"
#include "ui/ReplayViewer.h"
#include "ui/SettingsUI.h"
#include "ui/TouchInput.h"

namespace content {

using namespace engine;

namespace {

constexpr float kMusicVolume = 0.45f;

// A white arrow pointing along +x on a clear background, for the co-op arrow.
std::shared_ptr<ui::Sprite> MakeArrowSprite() {
    constexpr int size = 64;
    std::vector<std::uint8_t> rgba(size * size * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / size;  // 0 left .. 1 tip
            const float v = std::abs((static_cast<float>(y) + 0.5f) / size - 0.5f);  // from mid
            const bool head = u > 0.45f && v < (1.0f - u) * 0.9f;
            const bool shaft = u <= 0.45f && u > 0.08f && v < 0.12f;
            if (head || shaft) {
                std::uint8_t* p = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
                p[0] = p[1] = p[2] = 255;
                p[3] = 235;
            }
        }
    }
    return ui::Sprite::Create(size, size, std::move(rgba));
}

TouchInput* BuildSteering(Scene& scene) {
    GameObject* canvas = ui::CreateCanvas(scene, "HUD", 10);
    ui::RectTransform* panel = ui::CreateRect(canvas, "SteeringPanel");
    panel->Stretch();
    auto* steering = panel->Object()->AddComponent<TouchInput>();
    const float scale = steering->Scale;

    // The base: anchored at the bottom-left corner, centred on its anchored position,
    // parked off screen until a touch begins (TouchInput moves and sizes it).
    ui::Image* base = ui::CreateImage(panel->Object(), "JoystickBG", ui::Rgb(0xFFFFFF, 0.2f),
                                      ui::ImageType::Rounded, Vec2(2.0f * scale));
    base->CornerRadius = scale;
    base->RaycastTarget = false;
    base->Rect()->Place(Vec2(0.0f), Vec2(0.5f), Vec2(3.4e38f), Vec2(2.0f * scale));
    ui::Image* knob = ui::CreateImage(base->Object(), "Joystick", ui::Rgb(0xFFFFFF, 0.85f),
                                      ui::ImageType::Rounded, Vec2(scale / 4.0f));
    knob->CornerRadius = scale / 8.0f;
    knob->RaycastTarget = false;
    knob->Rect()->Place(Vec2(0.5f), Vec2(0.0f), Vec2(scale / 4.0f));
    steering->JoystickBG = base->Rect();
    steering->Joystick = knob->Rect();
    return steering;
}

GameObject* BuildCoopArrow(Scene& scene) {
    GameObject* canvas = scene.Find("HUD");
    ui::Image* arrow =
        ui::CreateImage(canvas, "CoopArrow", ui::Rgb(0xFFE680), ui::ImageType::Sprite, Vec2(90.0f));
    arrow->Sprite = MakeArrowSprite();
    arrow->RaycastTarget = false;
    arrow->Rect()->Place(Vec2(0.5f, 1.0f), Vec2(0.5f), Vec2(0.0f, -150.0f), Vec2(90.0f));
    // Shown by the co-op screens only.
    arrow->Object()->SetActive(false);
    return arrow->Object();
}

TerrainManager* BuildTerrain(Scene& scene, const GameSettings& settings) {
    GameObject* terrain = scene.CreateObject("Terrain");
    auto* manager = terrain->AddComponent<TerrainManager>();
    // Tiles large enough that the block reaches past the screen's far edge when the
    // camera is zoomed out the most.
    manager->ZoneSize = settings.TerrainTileSize;
    manager->Resolution = settings.TerrainResolution;
    // The tile normals come from the unscaled height; the shader scales them back.
    auto material = MakeGroundMaterial(TerrainManager::Height);
    for (int i = 0; i < TerrainManager::TileCount; ++i) {
        GameObject* tile = scene.CreateObject("Tile" + std::to_string(i), terrain);
        auto* r = tile->AddComponent<MeshRenderer>();
        r->SetSharedMaterial(material);
        r->CastShadows = false;
        tile->AddComponent<TerrainPart>();
    }
    return manager;
}

// Localization and ads: the text table for every label, and the one ad component.
void AddServices(Scene& scene, const GameSettings& settings, GameScene& g) {
    const std::filesystem::path langPath =
        settings.LangDataPath.empty() ? LangDataPath() : settings.LangDataPath;
    auto lang = std::make_shared<const LangData>(LoadLangData(langPath));

    GameObject* services = scene.CreateObject("Services");
    g.Texts = services->AddComponent<Localization>(lang);
    g.Ads = services->AddComponent<AdShower>();
    g.Ads->GameId = settings.AdGameId;
    g.Ads->AdEnabled = settings.AdEnabled;

    // The house ads speak the player's language.
    if (auto* house = dynamic_cast<HouseAdService*>(Advertisement::Service());
        house && !house->Texts) {
        house->Texts = [](const std::string& name) { return Localize(name); };
    }
}

}  // namespace

void InstallServices(Engine& engine, const GameSettings& settings) {
    engine.SetService<IAdsService>(std::make_shared<HouseAdService>());
    if (settings.AnalyticsEnabled) {
        engine.SetService<IAnalyticsService>(std::make_shared<FileAnalyticsService>(
            settings.AnalyticsPath.empty() ? FileAnalyticsService::DefaultPath()
                                           : settings.AnalyticsPath));
    }
}

void CheckUnitModels(const sim::GameData& data, const std::string& source) {
    for (std::size_t i = 0; i < data.Units.size(); ++i) {
        const std::int32_t mesh = data.Units[i].MeshId;
        if (!HasModelFor(mesh)) {
            throw sim::GameDataError(source + ": Units[" + std::to_string(i) +
                                     "].MeshId: " + std::to_string(mesh) +
                                     " has no unit model (the models are 1 to 4)");
        }
    }
}

GameScene BuildGameScene(Scene& scene, const GameSettings& settings) {
    const std::filesystem::path path =
        settings.GameDataPath.empty() ? engine::GameDataPath() : settings.GameDataPath;
    auto data = std::make_shared<const sim::GameData>(sim::LoadGameData(path));
    CheckUnitModels(*data, path.string());
    return BuildGameScene(scene, std::move(data), settings);
}

GameScene BuildGameScene(Scene& scene, std::shared_ptr<const sim::GameData> data,
                         const GameSettings& settings) {
    CheckUnitModels(*data, "the tuning data");
    GameScene g;
    if (settings.StartUnitCount > 0) {
        auto changed = std::make_shared<sim::GameData>(*data);
        changed->StartUnitCount = settings.StartUnitCount;
        data = changed;
    }
    g.Data = data;
    const SoundClips& clips = GameClips();

    // Before any canvas: its late update places the army counters, and the first
    // canvas to update late draws every canvas.
    g.Army = scene.CreateObject("ArmyHud")->AddComponent<ArmyHud>();

    // Camera: follows the squad from behind and above.
    GameObject* cam = scene.CreateObject("Main Camera");
    g.Camera = cam->AddComponent<Camera>();
    g.Camera->FieldOfView = settings.CameraFieldOfView;
    g.Camera->NearClip = 0.5f;
    // Tall screens look down from further away (CameraMover::FitAspect).
    g.Camera->FarClip = 400.0f;
    g.Camera->ClearColor = Color(0.55f, 0.7f, 0.86f, 1.0f);
    g.Mover = cam->AddComponent<CameraMover>();
    g.Mover->CameraOffset = settings.CameraOffset;
    g.Mover->FitAspect = true;
    cam->AddComponent<AudioListener>();

    // The sun, low enough in the sky for the rolling ground to show its shape.
    GameObject* sun = scene.CreateObject("Sun");
    g.Sun = sun->AddComponent<Light>();
    g.Sun->Shadows = SaveData::EnableShadows() ? LightShadows::Hard : LightShadows::None;
    engine::SoundEffects::SetOn(SaveData::Sound());
    g.Mover->ShakeEnabled = SaveData::CameraShake();
    g.Sun->ShadowDistance = 70.0f;
    sun->GetTransform().SetRotation(LookRotation(Vec3(-0.5f, -0.85f, 0.6f)));
    sun->AddComponent<SettingsApply>(SettingType::Light);

    g.Terrain = BuildTerrain(scene, settings);

    GameObject* network = scene.CreateObject("Network");
    g.Network = network->AddComponent<net::NetworkGame>();
    g.Network->ServerIp = settings.RelayHost;
    g.Network->ServerPort = settings.RelayPort;
    if (!settings.Relays.empty()) {
        g.Network->Relays = settings.Relays;
    }
    if (!settings.GatewayUrl.empty()) {
        g.Network->GatewayUrl = settings.GatewayUrl;
    }
    if (!settings.ScoreHost.empty()) {
        ScoreClient::Host = settings.ScoreHost;
    }

    g.Steering = BuildSteering(scene);
    GameObject* coopArrow = BuildCoopArrow(scene);

    // The controller last among the things it refers to; its pools fill in the
    // background from the next frames on.
    GameObject* gameObject = scene.CreateObject("Game");
    GameObject* missleObject = scene.CreateObject("MisslePool", gameObject);
    g.MisslePool = missleObject->AddComponent<ObjectPool>();
    g.MisslePool->Prefab = MakeMisslePrefab();
    g.Game = gameObject->AddComponent<MainGame>();
    g.Game->GameData = data;
    g.Game->UnitPrefabs.clear();
    for (const sim::UnitPrototype& prototype : data->Units) {
        g.Game->UnitPrefabs.push_back(MakeUnitPrefab(prototype, clips));
    }
    g.Game->GameCamera = g.Mover;
    g.Game->MisslePool = g.MisslePool;
    g.Game->RiseSounds = clips.Rise;
    g.Game->NetworkGame = g.Network;
    g.Game->ArrowTransform = coopArrow;

    // The music source at its authored volume; the music switch mutes it.
    GameObject* music = scene.CreateObject("Music");
    g.Music = music->AddComponent<AudioSource>();
    g.Music->SetLoop(true);
    g.Music->SetVolume(kMusicVolume);
    music->AddComponent<SettingsApply>(SettingType::Music);
    g.Musics = music->AddComponent<MusicPlayer>();
    g.Musics->MenuMusic = clips.MenuMusic;
    g.Musics->GameMusic = clips.BattleMusic;
    // The battle music's drive layer, faded in while many units fight; it follows the
    // music source's clip and volume, so the music switch silences both.
    g.MusicLayer = music->AddComponent<AudioSource>();
    g.Intensity = music->AddComponent<MusicIntensity>();
    g.Intensity->Music = g.Music;
    g.Intensity->Layer = g.MusicLayer;
    g.Intensity->BattleClip = clips.BattleMusic;
    g.Intensity->LayerClip = clips.BattleDrive;
    g.Intensity->Army = g.Army;

    g.Army->Game = g.Game;
    g.Army->Camera = g.Camera;
    g.Army->Build(scene.Find("HUD"));

    AddServices(scene, settings, g);

    ScreensSettings screens;
    screens.PlayOnStart = settings.AutoPlay || settings.AutoPilot;
    screens.ShowLogo = settings.ShowLogo;
    const std::string links =
        settings.LinksPath.empty() ? GameLinksPath() : settings.LinksPath.string();
    try {
        screens.Links = LoadGameLinks(links);
    } catch (const std::exception& e) {
        Log::Error("Links of the menus not loaded: {}", e.what());
    }
    const Screens built =
        BuildScreens(scene, g.Game, g.Steering->Object(), coopArrow, g.Musics, screens);
    g.Ui = built.Ui;

    // Replays: the player's games are recorded; one may be watched at once.
    g.Game->Replays.Folder = settings.ReplayFolder;
    if (ScoreSystem* scores = g.Ui->ScoreSystem.Get()) {
        scores->ReplayFolder = settings.ReplayFolder;  // a best game waiting is uploaded
        engine::Ref<ScoreSystem> board(scores);
        g.Game->Replays.OnBestKept = [board] {
            if (ScoreSystem* s = board.Get()) {
                s->BestGameKept();
            }
        };
    }
    GameObject* viewer = scene.CreateObject("ReplayViewer");
    g.Replay = viewer->AddComponent<ReplayViewer>();
    g.Replay->Game = g.Game;
    g.Replay->Ui = g.Ui;
    g.Ui->Viewer = g.Replay;
    if (settings.WatchReplay) {
        g.Replay->PlayOnStart = settings.WatchReplay;
        g.Replay->OnClose = [] { Application::Quit(); };
    }

    if (settings.AutoPilot) {
        GameObject* pilot = scene.CreateObject("AutoPilot");
        g.Pilot = pilot->AddComponent<AutoPilot>();
        g.Pilot->Game = g.Game;
    }
    // The shaders of the battle are made before the first frame: the menu shows only
    // the ground, and the first battle frame would otherwise wait for the units' one.
    if (engine::IRenderer* renderer = engine::Graphics::Renderer()) {
        for (const std::shared_ptr<const Shader>& shader :
             {UnitShader(), GroundShader(), Shader::Find("Lit")}) {
            if (shader) {
                renderer->PrepareShader(*shader);
            }
        }
    }
    return g;
}

}  // namespace content
