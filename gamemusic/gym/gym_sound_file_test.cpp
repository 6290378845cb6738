// SPDX-License-Identifier: MIT
#include "gamemusic/gym/gym_sound_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/kit/gym_builder.h"
#include "tests/kit/open_bytes.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using kit::GymBuilder;

// Init is checked with EXPECT so a failing Init is reported but the open still runs; a failed open
// returns null for the callers' ASSERT.
std::unique_ptr<GymSoundFile> OpenBytes(const std::string& bytes) {
    auto f = std::make_unique<GymSoundFile>();
    EXPECT_TRUE(f->Init(44100, 16, 2));
    if (!kit::OpenBytes(*f, bytes)) return nullptr;
    return f;
}

TEST(GymSoundFile, InfoTitleAndLength) {
    // 600 frames at 60 per second should report 10000 ms.
    auto f = OpenBytes(GymBuilder().Title("Green Hill", "Sonic").Frames(600).End().Build());
    ASSERT_TRUE(f);
    SoundInfo info{};
    ASSERT_TRUE(f->GetInfo(&info));
    EXPECT_EQ(info.size, kSoundInfoSize);
    EXPECT_STREQ(info.format, "gym");
    EXPECT_STREQ(info.title, "Sonic - Green Hill");
    EXPECT_EQ(info.lengthMs, 10000);
    EXPECT_EQ(info.artist[0], '\0');

    // Fields of exactly 32 bytes have no NUL; a file without header has no title.
    auto full =
        OpenBytes(GymBuilder().Title(std::string(40, 's'), std::string(32, 'g')).Frames(1).Build());
    ASSERT_TRUE(full);
    // Only 32 of the 40 song characters appear, so the song text is cut to the field width.
    EXPECT_EQ(full->title(), std::string(32, 'g') + " - " + std::string(32, 's'));
    // Without Title the builder writes no "GYMX" header, so the title is empty.
    auto bare = OpenBytes(GymBuilder().Frames(6).Build());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title(), "");
}

TEST(GymSoundFile, FormatRenderAndPosition) {
    auto f = OpenBytes(GymBuilder().PsgTone(0, 440).Frames(3).End().Build());
    ASSERT_TRUE(f);
    // Nonsense starting values show that GetFormat overwrites all three.
    int rate = 48000, bits = 8, channels = 1;
    EXPECT_TRUE(f->GetFormat(rate, bits, channels));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(channels, 2);

    std::vector<int16_t> pcm(2 * 1000);
    // 4000 bytes are 1000 stereo frames, less than the song's 3 * 735 = 2205.
    EXPECT_EQ(f->Render(pcm.data(), 4000), 4000);
    EXPECT_FALSE(kit::IsSilent(pcm, 1));
    // 1000 frames reach into the second 735-frame log frame: 2 * 1000 / 60 = 33 ms.
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), 2 * 1000 / 60);  // two frames rendered so far
    EXPECT_EQ(f->Control(kGetElapsed, 0, 0), 2 * 1000 / 60);
    // Seeking is refused with 0.
    EXPECT_EQ(f->Control(kSeek, 500, 0), 0);
    // 3 x 735 frames in all: the rest, then the end.
    EXPECT_EQ(f->Render(pcm.data(), 4000), 4000);
    // 2205 - 2000 = 205 frames remain, 820 bytes.
    EXPECT_EQ(f->Render(pcm.data(), 4000), (3 * 735 - 2000) * 4);
    // Past the end Render returns 0 rather than silence.
    EXPECT_EQ(f->Render(pcm.data(), 4000), 0);
}

TEST(GymSoundFile, WithoutASequencerRendersSilence) {
    GymSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    EXPECT_FALSE(f.Open("/nonexistent/song.gym"));
    // Prefilled with 123 so the zero check proves every sample was written.
    std::vector<int16_t> pcm(64, 123);
    EXPECT_EQ(f.Render(pcm.data(), 128), 128);
    for (int16_t v : pcm) EXPECT_EQ(v, 0);
    EXPECT_EQ(f.Control(kGetPosition, 0, 0), 0);
    // A log the builder marks packed must be refused, and the sequencer stays null after the
    // refusal.
    const std::string packed = GymBuilder().Packed(1).Frames(2).Build();
    EXPECT_FALSE(kit::OpenBytes(f, packed));
    EXPECT_EQ(f.sequencer(), nullptr);
}

TEST(GymSoundFile, OpenAndProbeFromFiles) {
    kit::TempHome home;
    const std::string song = home.file("song.gym");
    const std::string bare = home.file("bare.ssl");
    ASSERT_TRUE(kit::WriteBytes(song, GymBuilder().Title("Song", "Game").Frames(60).Build()));
    ASSERT_TRUE(kit::WriteBytes(bare, GymBuilder().Frames(60).Build()));

    GymSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open(song.c_str()));
    SoundInfo info{};
    f.GetInfo(&info);
    EXPECT_STREQ(info.title, "Game - Song");
    EXPECT_EQ(info.lengthMs, 1000);

    char title[256];
    strcpy(title, "unchanged");
    // The probe writes the header's title, leaves the buffer alone for a headerless file, and
    // returns true in both cases.
    EXPECT_TRUE(ProbeGymTitle(song.c_str(), 0, title));
    EXPECT_STREQ(title, "Game - Song");
    strcpy(title, "unchanged");
    EXPECT_TRUE(ProbeGymTitle(bare.c_str(), 0, title));
    EXPECT_STREQ(title, "unchanged");
    // A missing file also leaves the title untouched and still returns true.
    EXPECT_TRUE(ProbeGymTitle(home.file("missing.gym").c_str(), 0, title));
    EXPECT_STREQ(title, "unchanged");

    // Through the file layer: a deflated member of a zip archive.
    const std::string zip = home.file("songs.zip");
    ASSERT_TRUE(kit::WriteZip(
        zip, {{"dir/song.gym", GymBuilder().Title("Zipped", "Game").Frames(120).Build(), true}}));
    GymSoundFile z;
    ASSERT_TRUE(z.Init(44100, 16, 2));
    // The text after '>' names the member inside the archive.
    ASSERT_TRUE(z.Open((zip + ">dir/song.gym").c_str()));
    z.GetInfo(&info);
    EXPECT_STREQ(info.title, "Game - Zipped");
    // 120 frames give 2000 ms.
    EXPECT_EQ(info.lengthMs, 2000);
    strcpy(title, "unchanged");
    EXPECT_TRUE(ProbeGymTitle((zip + ">dir/song.gym").c_str(), 0, title));
    EXPECT_STREQ(title, "Game - Zipped");

    // Extension checks cover case, a bare extension, and names that only nearly match.
    EXPECT_TRUE(MatchGymFile("x.GYM"));
    EXPECT_TRUE(MatchGymFile("tune.ssl"));
    EXPECT_TRUE(MatchGymFile("gym"));
    EXPECT_FALSE(MatchGymFile("ym"));
    EXPECT_FALSE(MatchGymFile("song.gyms"));
}

TEST(GymSoundFile, PanelLagsNineFramesBehind) {
    auto f = OpenBytes(
        GymBuilder().YmTone(0, 440).PsgTone(1, 440, 3).PsgStereo(0x20).Frames(60).Build());
    ASSERT_TRUE(f);
    GymPanel panel;
    // The first nine updates read the delay lines' initial zeros, one per step of kDelayLead.
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(f->UpdatePanel(panel));
        EXPECT_FALSE(panel.fm[0].newKey) << i;
        EXPECT_EQ(panel.fm[0].note, 0) << i;
        EXPECT_EQ(panel.psg[1].note, 0) << i;
    }
    // The tenth update delivers the first frame's registers.
    ASSERT_TRUE(f->UpdatePanel(panel));
    EXPECT_TRUE(panel.fm[0].newKey);
    // Both chips play the A of 440 Hz: both rows name it (key 69) and put the
    // pitch marker over it.
    EXPECT_EQ(panel.fm[0].note, 69);
    // A is 9 semitones above middle C: 9 / 12 = 0.75 octaves.
    EXPECT_NEAR(panel.fm[0].pitchOffset, 0.75, 0.01);
    // On a key-on the meter starts at the full volume.
    EXPECT_EQ(panel.fm[0].level, panel.fm[0].volume);
    EXPECT_EQ(panel.fm[0].volume,
              static_cast<int>(256 * std::pow(2.0, -0.0375 * 127)));  // operator 1 TL
    // SN76489 channel 1: the A of 440 Hz, attenuation 3, right side only.
    EXPECT_EQ(panel.psg[1].volume, 12 * 16);
    EXPECT_FLOAT_EQ(panel.psg[1].pan, -1.0f);  // the panel draws the right side at -1
    EXPECT_EQ(panel.psg[1].note, 69);
    EXPECT_NEAR(panel.psg[1].pitchOffset, 0.75, 0.01);
    // Silent channels have no note and never take log2 of 0.
    EXPECT_EQ(panel.fm[3].note, 0);
    // Mask 0x20 sets neither of channel 0's bits, so the channel is silent.
    EXPECT_EQ(panel.psg[0].volume, 0);  // masked off both sides
    ASSERT_TRUE(f->UpdatePanel(panel));
    EXPECT_FALSE(panel.fm[0].newKey);
    // One held frame lowers the level by 0.3 and truncation takes it down one more step.
    EXPECT_NEAR(panel.fm[0].level, panel.fm[0].volume - 1, 1);
}

}  // namespace
}  // namespace vorn
