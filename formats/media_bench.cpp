// SPDX-License-Identifier: MIT
// The CPU cost of playing a 640x360 30 fps H.264 file with AAC sound through
// the media adapter with the display running (sound rendered, every picture
// decoded, scaled, published and drawn over the screen), against
// `ffmpeg -i FILE -f null -` on the same file. Both are measured as CPU time
// (user + system, all threads) and the ratio adapter / ffmpeg is printed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "display/display_state.h"
#include "display/renderer.h"
#include "display/video_textures.h"
#include "engine/app_state.h"
#include "engine/sound_output.h"
#include "formats/media_stream_sound_file.h"
#include "tests/kit/aac_builder.h"
#include "tests/kit/bench_ratio.h"
#include "tests/kit/media_builder.h"
#include "tests/kit/temp_home.h"

namespace {

using namespace vorn;

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Fixture {
    kit::TempHome home;
    std::string clip;
    Fixture() {
        kit::MediaSpec s;
        s.seconds = 10;
        s.audioCodec = "aac";
        s.videoCodec = "libx264";
        s.pattern = "testsrc2";  // moving content, so the decoder has work to do
        s.width = 640;
        s.height = 360;
        s.fps = 30;
        s.rate = 48000;
        clip = home.file("clip.mp4");
        if (!kit::MakeMediaFile(clip, s)) clip.clear();
        Renderer().Init(true, 32);
        LoadVideoTextures(Renderer());
        DisplayState() = DisplayMode::kShown;
        SetOutputLatency(0);
    }
};

Fixture& F() {
    static Fixture s_fixture;
    return s_fixture;
}

// Plays the whole file: sound in 1/30 s blocks, each block waiting (asleep)
// for the picture due by then, which the display draws over the screen.
void PlayWithDisplay(benchmark::State& state) {
    if (F().clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    std::vector<int16_t> block(2 * 1600);
    for (auto _ : state) {
        const double before = CpuSeconds(RUSAGE_SELF);
        MediaStreamSoundFile src;
        src.Init(44100, 16, 2);
        if (!src.Open(F().clip.c_str()) || !src.HasVideo()) {
            state.SkipWithError("the clip did not open with its picture");
            return;
        }
        int64_t shown = -1;
        for (;;) {
            const int got = src.Render(block.data(), int(block.size() * 2));
            const int64_t at = src.Control(kGetPosition, 0, 0);
            for (int i = 0;
                 i < 20000 && src.HasVideo() && !src.VideoEnded() && src.ShownVideoMs() + 34 < at;
                 ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (src.ShownVideoMs() != shown) {
                shown = src.ShownVideoMs();
                src.DrawView(3);
            }
            if (got < int(block.size() * 2)) break;
        }
        src.Close();
        state.SetIterationTime(CpuSeconds(RUSAGE_SELF) - before);
    }
}

void FfmpegNull(benchmark::State& state) {
    if (F().clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    for (auto _ : state) {
        const double before = CpuSeconds(RUSAGE_CHILDREN);
        kit::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", F().clip,
                         "-f", "null", "-"});
        state.SetIterationTime(CpuSeconds(RUSAGE_CHILDREN) - before);
    }
}

BENCHMARK(PlayWithDisplay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegNull)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vorn::kit::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double a = reporter.Time("PlayWithDisplay"), b = reporter.Time("FfmpegNull");
    if (a > 0 && b > 0)
        std::printf("media playback CPU / ffmpeg -f null CPU: %.3f (at most 1.5 wanted)\n", a / b);
    return 0;
}
