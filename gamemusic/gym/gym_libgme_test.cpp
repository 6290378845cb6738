// SPDX-License-Identifier: MIT
// libgme plays GYM logs too: it is the oracle for pitch and loudness
// envelope (never for samples) of a log that uses the YM2612 and SN76489.
#include <gme/gme.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamemusic/gym/gym_sound_file.h"
#include "tests/kit/gym_builder.h"
#include "tests/kit/open_bytes.h"
#include "tests/kit/signal.h"

namespace vorn {
namespace {

constexpr int kFrames = 120;  // 2 s

std::string Song() {
    kit::GymBuilder b;
    b.Title("Oracle", "Test");
    b.YmTone(0, 440).Frames(30);                  // 0.0-0.5 s: FM 440 Hz
    b.YmKeyOff(0).PsgTone(0, 660, 0).Frames(30);  // 0.5-1.0 s: PSG 660 Hz
    b.Psg(0x9F).YmTone(4, 330).Frames(30);        // 1.0-1.5 s: FM 330 Hz on channel 5
    b.YmKeyOff(4).PsgTone(2, 880, 2).Frames(30);  // 1.5-2.0 s: PSG 880 Hz, quieter
    return b.End().Build();
}

std::vector<int16_t> RenderOurs(const std::string& bytes) {
    GymSoundFile f;
    f.Init(44100, 16, 2);
    EXPECT_TRUE(kit::OpenBytes(f, bytes));
    std::vector<int16_t> pcm(2 * 735 * kFrames);
    EXPECT_EQ(f.Render(pcm.data(), static_cast<int>(pcm.size() * 2)),
              static_cast<int>(pcm.size() * 2));
    return pcm;
}

std::vector<int16_t> RenderLibgme(const std::string& bytes) {
    Music_Emu* emu = nullptr;
    std::vector<int16_t> pcm(2 * 735 * kFrames);
    gme_err_t err = gme_open_data(bytes.data(), static_cast<long>(bytes.size()), &emu, 44100);
    EXPECT_EQ(err, nullptr) << err;
    if (!emu) return pcm;
    EXPECT_EQ(gme_start_track(emu, 0), nullptr);
    EXPECT_EQ(gme_play(emu, static_cast<int>(pcm.size()), pcm.data()), nullptr);
    gme_delete(emu);
    return pcm;
}

std::vector<double> Segment(const std::vector<double>& x, double from, double to) {
    return std::vector<double>(x.begin() + static_cast<long>(from * 44100),
                               x.begin() + static_cast<long>(to * 44100));
}

TEST(GymAgainstLibgme, SamePitchesAndEnvelope) {
    const std::string song = Song();
    const auto ours = kit::Channel(RenderOurs(song), 0);
    const auto theirs = kit::Channel(RenderLibgme(song), 0);

    struct Part {
        double from, to, hz;
    };
    for (const Part& p :
         {Part{0.1, 0.45, 440}, Part{0.6, 0.95, 660}, Part{1.1, 1.45, 330}, Part{1.6, 1.95, 880}}) {
        const double a =
            kit::PeakFrequency(Segment(ours, p.from, p.to), 44100, p.hz * 0.8, p.hz * 1.2);
        const double b =
            kit::PeakFrequency(Segment(theirs, p.from, p.to), 44100, p.hz * 0.8, p.hz * 1.2);
        EXPECT_NEAR(a, b, b * 0.005) << "segment at " << p.from << " s";
        EXPECT_NEAR(a, p.hz, p.hz * 0.01) << "segment at " << p.from << " s";
    }
    const auto envOurs = kit::RmsEnvelope(ours, 735);
    const auto envTheirs = kit::RmsEnvelope(theirs, 735);
    EXPECT_GT(kit::Correlation(envOurs, envTheirs), 0.9);
}

}  // namespace
}  // namespace vorn
