// SPDX-License-Identifier: MIT
// A play list rendered offline, far faster than real time: every song is
// there at its own length (each load waited for, none skipped), at the rate
// of the first song whatever rate each song renders at.
#include "engine/sound_list_offline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/synth_format.h"

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::Tone;

// 5 ms windows of the left channel, each named by its tone (counted by sign
// changes: 440 Hz gives about 4, 880 about 9, 1320 about 13, 1760 about
// 18), 0 for silence; then the runs of equal names, the short runs where two
// songs meet left out.
struct ToneRun {
    int tone;
    int windows;
};
std::vector<ToneRun> ToneRuns(const std::vector<int16_t>& pcm, int rate) {
    const int window = rate / 200;
    std::vector<ToneRun> runs;
    for (size_t at = 0; at + static_cast<size_t>(window) * 2 <= pcm.size(); at += window * 2) {
        int changes = 0, loud = 0;
        for (int i = 1; i < window; ++i) {
            const int16_t a = pcm[at + (i - 1) * 2], b = pcm[at + i * 2];
            changes += (a < 0) != (b < 0);
            loud += b != 0;
        }
        const int tone = loud == 0       ? 0
                         : changes <= 6  ? 440
                         : changes <= 11 ? 880
                         : changes <= 16 ? 1320
                         : changes <= 21 ? 1760
                                         : -1;
        if (!runs.empty() && runs.back().tone == tone)
            ++runs.back().windows;
        else
            runs.push_back({tone, 1});
    }
    std::vector<ToneRun> kept;
    for (const ToneRun& r : runs)
        if (r.windows >= 3) {
            if (!kept.empty() && kept.back().tone == r.tone)
                kept.back().windows += r.windows;
            else
                kept.push_back(r);
        }
    return kept;
}

TEST(OfflineListRenderTest, EverySongAtItsLengthAtTheFirstSongsRate) {
    kit::FakeHost host;
    kit::InstallSynthFormats();
    kit::ClearSynths();
    SetOutputRate(44100, 16, 2);
    struct Song {
        double frequency;
        int rate;
    } songs[] = {{440, 44100}, {1320, 44100}, {880, 48000}, {1760, 22050}};
    SoundList list;
    list.Init(44100, 16, 2);
    for (size_t i = 0; i < std::size(songs); ++i) {
        SynthConfig cfg = Tone(songs[i].frequency, 300);
        cfg.rate = cfg.askRate = songs[i].rate;
        const std::string path = "/o/" + std::to_string(i) + ".syn";
        kit::SetSynth(path, cfg);
        list.Add(path, nullptr, i == 0 ? 0 : kAddEnqueueOnly);
    }
    OfflineListRender render(list);
    std::vector<int16_t> pcm(44100 * 2 * 2);  // 2 s: the four songs and more
    ASSERT_EQ(render.Render(pcm.data(), 44100 * 2), 44100 * 2);
    EXPECT_EQ(render.Rate(), 44100);
    list.Close();
    SetOutputRate(44100, 16, 2);

    // 300 ms is 60 windows. A change to another rate may leave the rest of
    // one block silent (4096 frames, 19 windows); a join at the same rate
    // leaves nothing.
    std::vector<int> tones;
    int silent = 0;
    for (const ToneRun& r : ToneRuns(pcm, 44100)) {
        if (r.tone == 0) {
            silent += r.windows;
            continue;
        }
        tones.push_back(r.tone);
        if (tones.size() >= 2 && tones.size() <= 4) {
            EXPECT_NEAR(r.windows, 60, 2) << r.tone << " Hz keeps its length";
        }
    }
    ASSERT_GE(tones.size(), 5u);
    EXPECT_EQ(std::vector<int>(tones.begin(), tones.begin() + 5),
              (std::vector<int>{440, 1320, 880, 1760, 440}))
        << "every song in turn, none skipped";
    EXPECT_LE(silent, 3 * 20);
}

}  // namespace
}  // namespace vorn
