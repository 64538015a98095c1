// Sound files: writes every synthesized effect and music loop as a WAV file.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ToolCommand.h"
#include "content/sound/GameSounds.h"

namespace {

// Option storage for the command: the parser fills it, and the command body reads it once parsing
// is done.
struct SoundsArgs {
    std::string Out;
};

ToolRegistration sounds("sounds",
                        "Writes every sound effect and music loop as a 16-bit mono WAV file",
                        [](CLI::App& cmd) {
                            // Held by shared_ptr because the parser writes into args->Out during
                            // parsing, after this setup lambda has returned. The copy captured by
                            // the ToolRun keeps the storage alive until the command runs.
                            auto args = std::make_shared<SoundsArgs>();
                            cmd.add_option("--out", args->Out,
                                           "folder for the WAV files (made if missing)")
                                ->required();
                            return ToolRun([args] {
                                namespace fs = std::filesystem;
                                using Clock = std::chrono::steady_clock;
                                const fs::path out(args->Out);
                                // Creates missing parent folders too and accepts a folder that
                                // already exists. It comes before the synthesis, so an unusable
                                // path throws before any time is spent there; main turns that
                                // exception into exit status 2.
                                fs::create_directories(out);

                                const auto t0 = Clock::now();
                                std::vector<sound::SoundBuffer> all = sound::MakeGameSounds();
                                const auto t1 = Clock::now();
                                // The loops join the effects in one list, so the writing loop and
                                // the final count cover both. Effects keep the front places.
                                for (sound::SoundBuffer& music : sound::MakeMusic()) {
                                    all.push_back(std::move(music));
                                }
                                const auto t2 = Clock::now();

                                for (const sound::SoundBuffer& s : all) {
                                    const fs::path file = out / (s.Name + ".wav");
                                    sound::WriteWav(file, s);
                                    // Largest absolute sample value: samples -0.8 and 0.5 give
                                    // 0.8, and an empty buffer gives 0.
                                    float peak = 0.0f;
                                    for (float x : s.Samples) {
                                        peak = std::fmax(peak, std::fabs(x));
                                    }
                                    std::printf("%-16s %8.3f s  peak %.3f  %s\n", s.Name.c_str(),
                                                s.Seconds(), peak, file.string().c_str());
                                }
                                // A floating-point count keeps fractions of a millisecond: 1500
                                // microseconds print as 1.5.
                                const auto ms = [](Clock::duration d) {
                                    return std::chrono::duration<double, std::milli>(d).count();
                                };
                                // Both times cover synthesis only, since t2 is taken before the
                                // first file is written.
                                std::printf(
                                    "synthesized %zu sounds: effects %.1f ms, music %.1f ms\n",
                                    all.size(), ms(t1 - t0), ms(t2 - t1));
                                return 0;
                            });
                        });

}  // namespace
