// Where the game's memory goes: the whole game scene with its autopilot, on the headless
// backend or in a window on this machine's OpenGL (Mesa's software renderer where there
// is no GPU), for a number of frames on the fixed 60 Hz clock. Prints the process's peak
// and final resident size and a breakdown: what the game's own parts hold (measured on
// the objects), the allocator's totals and slack, and the mapped code and data of the
// GL driver.
//
//   build/release/bench/bench_memory [--window] [--menu] [--frames 1200] [--width W --height H]
//
// --menu stays on the main menu (its camera backs off to the widest view) instead of
// letting the autopilot play.
//   SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy build/release/bench/bench_memory --window
//
// Exit code 0; 2 for a bad argument.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "content/GameScene.h"
#include "content/SoundClips.h"
#include "controller/MainGame.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/core/Preferences.h"
#include "engine/platform/ProcessMemory.h"
#include "engine/render/MeshRenderer.h"
#include "presentation/ObjectPool.h"
#include "presentation/TerrainManager.h"
#include "presentation/TerrainPart.h"
#include "scores/SaveData.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"
#if THRONG_MEMORY_BENCH_GL
#include "engine/backend/sdl_gl/SdlGlPlatform.h"
#include "engine/backend/sdl_gl/SdlMixerAudio.h"
#endif

namespace {

double Mb(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

std::size_t MeshBytes(const engine::Mesh& m) {
    return m.Vertices().size() * sizeof(engine::Vec3) + m.Normals().size() * sizeof(engine::Vec3) +
           m.Colors().size() * sizeof(engine::Color) + m.Uvs().size() * sizeof(engine::Vec2) +
           m.BoneIndices().size() + m.Indices().size() * sizeof(std::uint32_t);
}

// Resident bytes of the mappings whose file name contains one of the words.
std::size_t MappedResident(std::initializer_list<const char*> words) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool counting = false;
    std::size_t kb = 0;
    while (std::getline(smaps, line)) {
        // A mapping's header starts with its address range ("7f12a000-7f12b000 r-xp ...");
        // its fields ("Rss:   12 kB") with a name.
        const std::string first = line.substr(0, line.find(' '));
        const bool header = !first.empty() && first.find('-') != std::string::npos &&
                            first.find_first_not_of("0123456789abcdef-") == std::string::npos;
        if (header) {
            const std::size_t slash = line.rfind('/');
            const std::string name = slash == std::string::npos ? "" : line.substr(slash + 1);
            counting = false;
            for (const char* w : words) {
                counting = counting || name.find(w) != std::string::npos;
            }
        } else if (counting && line.rfind("Rss:", 0) == 0) {
            kb += std::strtoull(line.c_str() + 4, nullptr, 10);
        }
    }
    return kb * 1024;
}

struct Breakdown {
    std::size_t AudioClips = 0;
    std::size_t AudioDevice = 0;
    std::size_t Meshes = 0;
    std::size_t TerrainTiles = 0;
    std::size_t Formation = 0;
    std::size_t Units = 0;
    std::size_t PooledObjects = 0;
    std::size_t SceneObjects = 0;
    float TileEdge = 0.0f;
};

Breakdown Measure(const content::GameScene& g, engine::Scene& scene) {
    Breakdown b;
    const content::SoundClips& clips = content::GameClips();
    std::set<const engine::AudioClip*> seen;
    auto clip = [&](const engine::AudioClipPtr& c) {
        if (c && seen.insert(c.get()).second) {
            b.AudioClips += c->Bytes();
        }
    };
    for (const auto& kind : clips.Blows) {
        for (const auto& c : kind) {
            clip(c);
        }
    }
    for (const auto* list : {&clips.Deaths, &clips.Rise}) {
        for (const auto& c : *list) {
            clip(c);
        }
    }
    clip(clips.BattleMusic);
    clip(clips.BattleDrive);
    clip(clips.MenuMusic);
#if THRONG_MEMORY_BENCH_GL
    if (auto* mixer = dynamic_cast<engine::SdlMixerAudio*>(engine::CurrentAudio())) {
        b.AudioDevice = mixer->ConvertedBytes();
    }
#endif
    // Tiles' meshes are counted with the tiles.
    std::set<const engine::Mesh*> tileMeshes;
    if (g.Terrain != nullptr) {
        for (const auto& tile : g.Terrain->Tiles()) {
            if (const TerrainPart* part = tile.Get()) {
                const auto points = static_cast<std::size_t>(part->PointCount());
                const auto tris = static_cast<std::size_t>(part->TriCount());
                // The mesh arrays and the worker's buffers: positions, normals, colours,
                // uvs and indices each.
                b.TerrainTiles += 2 * (points * (12 + 12 + 16 + 8) + tris * 4);
                if (part->GetMesh()) {
                    tileMeshes.insert(part->GetMesh().get());
                    b.TerrainTiles += MeshBytes(*part->GetMesh());
                }
            }
        }
    }
    std::set<const engine::Mesh*> meshes;
    for (const engine::MeshRenderer* r : engine::MeshRenderer::All()) {
        const engine::Mesh* m = r->GetMesh().get();
        if (m != nullptr && !tileMeshes.count(m) && meshes.insert(m).second) {
            b.Meshes += MeshBytes(*m);
        }
    }
    b.Formation = sim::UnitPosition::Candidates().size() * sizeof(engine::Vec2);
    if (const sim::World* world = g.Game->GameWorld.Get()) {
        b.Units = world->Units().size();
    }
    scene.ForEachActive<ObjectPool>(
        [&](ObjectPool& pool) { b.PooledObjects += pool.Object()->Children().size(); });
    b.SceneObjects = scene.ObjectCount();
    b.TileEdge = g.Terrain != nullptr ? g.Terrain->BlockZone() : 0.0f;
    return b;
}

void Print(const char* mode, int frames, const engine::ProcessMemory& before,
           const engine::ProcessMemory& end, const Breakdown& b, std::size_t driverHeap) {
    std::printf("memory: %s, %d frames\n", mode, frames);
    std::printf("  peak resident (VmHWM)        %8.1f MB\n", Mb(end.Peak));
    std::printf("  resident at the end (VmRSS)  %8.1f MB\n", Mb(end.Resident));
    std::printf("  before the game (libraries)  %8.1f MB resident\n", Mb(before.Resident));
    std::printf("  allocated (malloc in use)    %8.1f MB\n", Mb(end.Allocated));
    std::printf("  allocator slack (free held)  %8.1f MB\n", Mb(end.AllocatorFree));
    engine::ReleaseFreeMemory();
    std::printf("  resident after a trim        %8.1f MB (the slack that was resident)\n",
                Mb(engine::ReadProcessMemory().Resident));
    std::printf("  audio clips (16-bit)         %8.1f MB\n", Mb(b.AudioClips));
    std::printf("  audio in the device format   %8.1f MB\n", Mb(b.AudioDevice));
    std::printf("  meshes (CPU copies)          %8.1f MB\n", Mb(b.Meshes));
    std::printf("  terrain tiles                %8.1f MB\n", Mb(b.TerrainTiles));
    std::printf("  terrain tile edge            %8.1f units\n", static_cast<double>(b.TileEdge));
    std::printf("  formation table              %8.1f MB\n", Mb(b.Formation));
    std::printf("  units simulated              %8zu\n", b.Units);
    std::printf("  pooled objects               %8zu\n", b.PooledObjects);
    std::printf("  scene objects                %8zu\n", b.SceneObjects);
    if (driverHeap > 0) {
        std::printf("  GL driver and window, heap   %8.1f MB (allocated across their set-up)\n",
                    Mb(driverHeap));
        std::printf("  GL driver code and data      %8.1f MB resident (libLLVM, the DRI driver)\n",
                    Mb(MappedResident({"LLVM", "_dri", "gallium", "glapi"})));
    }
}

int Run(bool window, bool menu, int frames, int width, int height) {
    engine::Preferences::SetStore(std::make_shared<engine::MemoryPreferenceStore>());
    SaveData::ResetCache();
    const engine::ProcessMemory before = engine::ReadProcessMemory();
    content::GameSettings settings;
    settings.AutoPilot = !menu;
    if (!window) {
        engine::HeadlessEngine eng;
        auto renderer = engine::HeadlessRenderer::Install(eng);
        settings.AnalyticsEnabled = false;
        content::InstallServices(eng.GetEngine(), settings);
        const content::GameScene g = content::BuildGameScene(eng.GetScene(), settings);
        for (int i = 0; i < frames; ++i) {
            eng.Step(1);
        }
        const engine::ProcessMemory end = engine::ReadProcessMemory();
        Print("headless", frames, before, end, Measure(g, eng.GetScene()), 0);
        return 0;
    }
#if THRONG_MEMORY_BENCH_GL
    engine::WindowSettings w;
    w.Width = width;
    w.Height = height;
    w.VSync = false;
    engine::SdlGlEngine eng(w);
    // As the game sets it up: sound through SDL_mixer, house ads, no analytics file.
    eng.EnginePtr->SetService<engine::IAudioService>(std::make_shared<engine::SdlMixerAudio>());
    settings.AnalyticsEnabled = false;
    content::InstallServices(*eng.EnginePtr, settings);
    const std::size_t setUp = engine::ReadProcessMemory().Allocated;
    const content::GameScene g = content::BuildGameScene(eng.EnginePtr->GetScene(), settings);
    eng.EnginePtr->Frame(1.0f / 60.0f);
    for (int i = 1; i < frames; ++i) {
        eng.EnginePtr->Frame(1.0f / 60.0f);
    }
    const engine::ProcessMemory end = engine::ReadProcessMemory();
    char mode[64];
    std::snprintf(mode, sizeof mode, "window %dx%d", width, height);
    Print(mode, frames, before, end, Measure(g, eng.EnginePtr->GetScene()),
          setUp > before.Allocated ? setUp - before.Allocated : 0);
    return 0;
#else
    (void)width;
    (void)height;
    std::fprintf(stderr, "this build has no OpenGL backend\n");
    return 2;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    bool window = false;
    bool menu = false;
    int frames = 1200, width = 1280, height = 720;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--window") {
            window = true;
        } else if (a == "--menu") {
            menu = true;
        } else if (a == "--frames" && hasValue) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--width" && hasValue) {
            width = std::atoi(argv[++i]);
        } else if (a == "--height" && hasValue) {
            height = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--window] [--menu] [--frames N] [--width W] [--height H]\n",
                         argv[0]);
            return 2;
        }
    }
    if (frames < 1 || width < 1 || height < 1) {
        std::fprintf(stderr, "frames, width and height must be positive\n");
        return 2;
    }
    return Run(window, menu, frames, width, height);
}
