// SPDX-License-Identifier: MIT
// The chip-music source as the play list and the selector use it: opening
// files and zip members, the format label, endless rendering, sub-song
// changes and the selector page that lists the sub-songs.
#include "gamemusic/nez/nez_sound_file.h"

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sound_format_registry.h"
#include "selector/selector_sort.h"
#include "selector/selector_test_support.h"
#include "selector/services.h"
#include "tests/kit/chip_builders.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

// Timer periods for the twelve sub-songs of the built NSF: entry k is heard in sub-song k+1.
const std::vector<int> kNesPeriods = {253, 226, 201, 190, 169, 150, 134, 119, 112, 100, 89, 84};
// Frequency register values for the six sub-songs of the built GBS, in the same order.
const std::vector<int> kGbRegisters = {1750, 1781, 1798, 1812, 1825, 1837};

// Stereo 16-bit: 4 bytes per frame. The source must answer every request in full.
std::vector<int16_t> RenderFrames(XSoundFile& f, int frames) {
    std::vector<int16_t> pcm(size_t(frames) * 2);
    EXPECT_EQ(f.Render(pcm.data(), frames * 4), frames * 4);
    return pcm;
}

// Renders 11025 frames (250 ms at 44100 Hz) and finds the strongest frequency on the left channel
// between 50 and 5000 Hz. Each call advances the clock by 250 ms.
double PeakHz(XSoundFile& f) {
    return kit::PeakFrequency(kit::Channel(RenderFrames(f, 11025), 0), 44100, 50, 5000);
}

class NsfPlayback : public ::testing::Test {
protected:
    // Returns null when Open refuses the file, so a test can check that a file was refused.
    std::unique_ptr<NezSoundFile> OpenFile(const std::string& name, const std::string& bytes) {
        const std::string path = home.file(name);
        EXPECT_TRUE(kit::WriteBytes(path, bytes));
        auto f = std::make_unique<NezSoundFile>();
        EXPECT_TRUE(f->Init(44100, 16, 2));
        if (!f->Open(path.c_str())) return nullptr;
        return f;
    }
    kit::TempHome home;
};

TEST_F(NsfPlayback, SubSongFiveAtItsPitchAndTimeFromZero) {
    auto f = OpenFile("kit.nsf", kit::MakeSquareNsf(kNesPeriods));
    ASSERT_TRUE(f);
    EXPECT_NEAR(PeakHz(*f), kit::NesSquareHz(kNesPeriods[0]), 4);
    // One PeakHz of output is 250 ms, so both the position and the elapsed time read 250.
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), 250);
    EXPECT_EQ(f->Control(kGetElapsed, 0, 0), 250);
    EXPECT_EQ(f->Control(kSelectSong, 5, 0), 0);
    // Selecting sub-song 5 resets the position to 0. After another 250 ms render, the elapsed time
    // reads 250 again, not 500.
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), 0);
    const double want = kit::NesSquareHz(kNesPeriods[4]);
    EXPECT_NEAR(PeakHz(*f), want, want * 0.01);
    EXPECT_EQ(f->Control(kGetElapsed, 0, 0), 250);
    // Other codes answer 0; the source never asks to be cross-faded.
    EXPECT_EQ(f->Control(kCanOverlap, 0, 0), 0);
    // Seeking is not supported: the request returns 0.
    EXPECT_EQ(f->Control(kSeek, 1000, 0), 0);
}

// Desktop mode (also the state before any display-mode call) plays the plain
// stereo emulator, sample for sample; the full-screen view switches to the
// metered one and back at the same point of the song, without a jump.
TEST_F(NsfPlayback, DisplayModeSwitchesTheEmulatorWithoutAJump) {
    const std::string image = kit::MakeSquareNsf(kNesPeriods);
    auto f = OpenFile("kit.nsf", image);
    ASSERT_TRUE(f);
    // Sub-song 3 here is track 2 in the reference library, which counts tracks from 0.
    f->Control(kSelectSong, 3, 0);
    EXPECT_FALSE(f->voiceAnalysis());
    constexpr int kFrames = 44100;
    const std::vector<int16_t> desktop = RenderFrames(*f, kFrames);
    Music_Emu* bare = gme_new_emu(gme_nsf_type, 44100);
    ASSERT_TRUE(bare);
    ASSERT_EQ(gme_load_data(bare, image.data(), long(image.size())), nullptr);
    // Silence detection and the playback limit are turned off, so the reference plays on without
    // stopping, like the source.
    gme_ignore_silence(bare, 1);
    gme_set_autoload_playback_limit(bare, 0);
    ASSERT_EQ(gme_start_track(bare, 2), nullptr);
    std::vector<int16_t> stereo(desktop.size());
    gme_play(bare, int(stereo.size()), stereo.data());
    gme_delete(bare);
    // Desktop mode must match the reference sample for sample. The meters stay at 0 because the
    // metered emulator never ran.
    EXPECT_EQ(desktop, stereo);
    EXPECT_EQ(f->meters().level[0].load(), 0);

    // Switch at odd points (not on a render chunk) and once before any output.
    struct Step {
        int mode, frames;
    } steps[] = {{0, 0}, {1, 0}, {1, 7777}, {0, 13001}, {1, 9000}, {0, 14322}};
    f->Control(kSelectSong, 3, 0);
    std::vector<int16_t> switched;
    for (const Step& s : steps) {
        f->Control(kSetDisplayMode, s.mode, 0);
        EXPECT_EQ(f->voiceAnalysis(), s.mode == 0);
        if (s.frames == 0) continue;
        const auto part = RenderFrames(*f, s.frames);
        switched.insert(switched.end(), part.begin(), part.end());
        if (s.mode == 0) {
            // The meters are filled only while the metered emulator (mode 0) is playing.
            EXPECT_GT(f->meters().level[0].load(), 400);
        }
    }
    ASSERT_EQ(switched.size(), desktop.size());
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_GT(kit::Correlation(kit::Channel(switched, ch), kit::Channel(desktop, ch)), 0.99);
    // The tail right after the last switch lines up too, not just the whole.
    const std::vector<int16_t> tail(switched.end() - 2 * 2000, switched.end()),
        want(desktop.end() - 2 * 2000, desktop.end());
    // The last 2000 frames come from the final 14322-frame step, so they test how well the audio
    // lines up after the last switch.
    EXPECT_GT(kit::Correlation(kit::Channel(tail, 0), kit::Channel(want, 0)), 0.99);
    // 44100 frames at 44100 Hz is one second, or 1000 ms, since sub-song 3 restarted.
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), 1000);
}

TEST_F(NsfPlayback, InfoFormatAndEndlessRender) {
    auto f = OpenFile("kit.nsf", kit::MakeSquareNsf(kNesPeriods));
    ASSERT_TRUE(f);
    SoundInfo info{};
    // Filled with 'x' so that every string checked below must have been written by GetInfo.
    std::memset(&info, 'x', sizeof info);
    ASSERT_TRUE(f->GetInfo(&info));
    EXPECT_EQ(info.size, kSoundInfoSize);
    EXPECT_STREQ(info.format, "nezplug-NESM");
    EXPECT_STREQ(info.title, "");
    EXPECT_STREQ(info.artist, "");
    EXPECT_STREQ(info.comment, "");
    EXPECT_EQ(info.lengthMs, -1);
    int rate = 0, bits = 0, channels = 0;
    EXPECT_TRUE(f->GetFormat(rate, bits, channels));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(channels, 2);
    // Minutes of output: every request is answered in full, never silent.
    std::vector<int16_t> pcm(2 * 44100);
    // Five one-second requests in a row; each must be answered in full.
    for (int s = 0; s < 5; ++s) ASSERT_EQ(f->Render(pcm.data(), 44100 * 4), 44100 * 4);
    EXPECT_FALSE(kit::IsSilent(pcm, 1000));
    // A request that is not whole frames ends in silence.
    std::vector<uint8_t> odd(4 * 10 + 3, 0xAB);
    // 43 bytes hold 10 whole frames (40 bytes). Bytes 40-42 are zeroed, and the checks look at 41
    // and 42.
    EXPECT_EQ(f->Render(odd.data(), int(odd.size())), int(odd.size()));
    EXPECT_EQ(odd[41], 0);
    EXPECT_EQ(odd[42], 0);
}

TEST_F(NsfPlayback, ZipMembersAndOtherSystemsOpen) {
    ASSERT_TRUE(
        kit::WriteZip(home.file("set.zip"), {{"a.nsf", kit::MakeSquareNsf(kNesPeriods), true},
                                             {"b.gbs", kit::MakeSquareGbs(kGbRegisters), false}}));
    struct Case {
        std::string path, label;
        double hz;
    } cases[] = {
        {home.file("set.zip") + ">a.nsf", "nezplug-NESM", kit::NesSquareHz(kNesPeriods[0])},
        {home.file("set.zip") + ">b.gbs", "nezplug-GBS", kit::GbSquareHz(kGbRegisters[0])},
    };
    for (const Case& c : cases) {
        NezSoundFile f;
        ASSERT_TRUE(f.Init(44100, 16, 2));
        ASSERT_TRUE(f.Open(c.path.c_str())) << c.path;
        SoundInfo info{};
        f.GetInfo(&info);
        EXPECT_STREQ(info.format, c.label.c_str());
        EXPECT_NEAR(PeakHz(f), c.hz, c.hz * 0.01) << c.path;
    }
    auto gbr = OpenFile("rip.gbr", kit::MakeSquareGbr(kGbRegisters));
    ASSERT_TRUE(gbr);
    SoundInfo info{};
    gbr->GetInfo(&info);
    // The label comes from the first four header bytes, whatever the file extension.
    EXPECT_STREQ(info.format, "nezplug-GBRF");
}

TEST_F(NsfPlayback, RefusedFilesLeaveNothingLoaded) {
    // An empty file, a bare NES header and a short GBR header are each refused, and OpenFile
    // returns null for them.
    const char* bad[] = {"", "NESM", "GBRF\x01\x01\x02\x01"};
    for (const char* bytes : bad) {
        auto f = OpenFile("bad.nsf", bytes);
        EXPECT_FALSE(f) << bytes;
    }
    NezSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    EXPECT_FALSE(f.Open(home.file("missing.nsf").c_str()));
    // A null path fails before anything is read.
    EXPECT_FALSE(f.Open(nullptr));
    // Without a file the source renders silence and ignores sub-song changes.
    const auto pcm = RenderFrames(f, 100);
    EXPECT_TRUE(kit::IsSilent(pcm));
    // With no engine loaded, the sub-song change returns 0 and does nothing.
    EXPECT_EQ(f.Control(kSelectSong, 3, 0), 0);
}

TEST_F(NsfPlayback, ASecondOpenReplacesTheFirst) {
    ASSERT_TRUE(kit::WriteBytes(home.file("a.nsf"), kit::MakeSquareNsf(kNesPeriods)));
    ASSERT_TRUE(kit::WriteBytes(home.file("b.gbs"), kit::MakeSquareGbs(kGbRegisters)));
    NezSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open(home.file("a.nsf").c_str()));
    // The second Open closes the NSF, so the count and pitch are the GBS file's: six songs.
    ASSERT_TRUE(f.Open(home.file("b.gbs").c_str()));
    EXPECT_EQ(f.songCount(), 6);
    EXPECT_NEAR(PeakHz(f), kit::GbSquareHz(kGbRegisters[0]), 6);
    // Two sources play side by side: each has its own emulator.
    NezSoundFile g;
    ASSERT_TRUE(g.Init(44100, 16, 2));
    ASSERT_TRUE(g.Open(home.file("a.nsf").c_str()));
    EXPECT_NEAR(PeakHz(g), kit::NesSquareHz(kNesPeriods[0]), 4);
    // Opening g left f's emulator and its place in the song unchanged.
    EXPECT_NEAR(PeakHz(f), kit::GbSquareHz(kGbRegisters[0]), 6);
}

TEST(GbsPlayback, SubSongFiveAtItsPitch) {
    kit::TempHome home;
    ASSERT_TRUE(kit::WriteBytes(home.file("kit.gbs"), kit::MakeSquareGbs(kGbRegisters)));
    NezSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open(home.file("kit.gbs").c_str()));
    f.Control(kSelectSong, 5, 0);
    const double want = kit::GbSquareHz(kGbRegisters[4]);
    EXPECT_NEAR(PeakHz(f), want, want * 0.01);
}

// With no sub-song chosen a GBS plays the song its header names as its first
// (counted from 1; 0 is taken as 1); the song count is the header's.
TEST(GbsPlayback, OpensAtTheFilesFirstSong) {
    kit::TempHome home;
    // Only five songs, so the header's count of 5 is what kGetSongCount reports.
    const std::vector<int> regs(kGbRegisters.begin(), kGbRegisters.begin() + 5);
    struct Case {
        int first;
        size_t plays;  // index into regs
    };
    // Each case lists the header's first song and the register index that should sound. First
    // songs 3 and 5 play entries 2 and 4, and both 1 and 0 play entry 0.
    for (const Case c : {Case{3, 2}, Case{1, 0}, Case{5, 4}, Case{0, 0}}) {
        SCOPED_TRACE(c.first);
        kit::GbsOptions options;
        options.firstSong = c.first;
        ASSERT_TRUE(kit::WriteBytes(home.file("kit.gbs"), kit::MakeSquareGbs(regs, options)));
        NezSoundFile f;
        ASSERT_TRUE(f.Init(44100, 16, 2));
        ASSERT_TRUE(f.Open(home.file("kit.gbs").c_str()));
        EXPECT_EQ(f.Control(kGetSongCount, 0, 0), 5);
        const double want = kit::GbSquareHz(regs[c.plays]);
        EXPECT_NEAR(PeakHz(f), want, want * 0.01);
        f.Control(kSelectSong, 2, 0);
        EXPECT_NEAR(PeakHz(f), kit::GbSquareHz(regs[1]), kit::GbSquareHz(regs[1]) * 0.01);
    }
}

TEST(HesPlayback, SubSongFiveAtItsPitch) {
    kit::TempHome home;
    const std::vector<int> values = {254, 226, 201, 190, 169, 150};
    ASSERT_TRUE(kit::WriteBytes(home.file("kit.hes"),
                                kit::MakeToneHes(values, {.driver = kit::HesDriver::Timer})));
    NezSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open(home.file("kit.hes").c_str()));
    // The HES file reports 256 songs, even though only six pitch values are written.
    EXPECT_EQ(f.songCount(), 256);
    f.Control(kSelectSong, 5, 0);
    // 100 ms of output gives the timer driver time to set the pitch before it is measured.
    RenderFrames(f, 4410);  // the timer driver writes the pitch after init
    const double want = kit::HuPsgHz(values[4]);
    EXPECT_NEAR(PeakHz(f), want, want * 0.01);
}

// A HES file names the song it starts with: the player opens there, not at
// song 1; the sub-song page still numbers every song from 1.
TEST(HesPlayback, OpensAtTheFilesFirstSong) {
    kit::TempHome home;
    const std::vector<int> values = {254, 226, 201, 190};
    // The header's first song indexes values from 0, while kSelectSong 1 plays values[0].
    for (int first : {0, 2}) {
        ASSERT_TRUE(
            kit::WriteBytes(home.file("kit.hes"), kit::MakeToneHes(values, {.firstSong = first})));
        NezSoundFile f;
        ASSERT_TRUE(f.Init(44100, 16, 2));
        ASSERT_TRUE(f.Open(home.file("kit.hes").c_str()));
        const double want = kit::HuPsgHz(values[size_t(first)]);
        EXPECT_NEAR(PeakHz(f), want, want * 0.01) << first;
        f.Control(kSelectSong, 1, 0);
        EXPECT_NEAR(PeakHz(f), kit::HuPsgHz(values[0]), kit::HuPsgHz(values[0]) * 0.01) << first;
    }
}

TEST(ChipFormatEntry, MatchesTheChipMusicNames) {
    // Resets the format registry to the built-in entries, so that other tests cannot change the
    // outcome.
    SoundFormatRegistry() = BuiltinFormatEntries();
    for (const char* name : {"a.nsf", "B.NSFE", "c.kss", "d.gbr", "e.GBS", "f.hes", "g.ay"})
        EXPECT_EQ(ProbeSoundFormat(MakeMatchNames(name).c_str()), kFormatChipMusic) << name;
    // A bare "ay", a chip-music extension followed by another extension, and a name that only ends
    // in "ay" must not match.
    for (const char* name : {"ay", "a.nsf.txt", "say"})
        EXPECT_NE(ProbeSoundFormat(MakeMatchNames(name).c_str()), kFormatChipMusic) << name;
}

class ChipSubSongPage : public testing::SelectorTest {
protected:
    // Activates the row named `name` as a click on the page would.
    void Activate(const std::string& name) {
        // Finds the row by its shown name in the selector's current order and activates it as a
        // play request.
        const std::vector<std::string> names = Names(TheSelector());
        const auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end());
        SelectorSetCursor(int(it - names.begin()));
        ASSERT_EQ(SelectorGetCursor(), int(it - names.begin()));
        ASSERT_TRUE(SelectorActivate(kActivatePlay));
    }
};

TEST_F(ChipSubSongPage, ListsTheSongsAndActivatingOnePlaysIt) {
    // Opening a folder first gives SelectorGetFolder a non-empty path, so Open builds the sub-song
    // page.
    ASSERT_TRUE(SelectorOpenFolder(root));
    ASSERT_TRUE(kit::WriteBytes(root + "/kit.nsf", kit::MakeSquareNsf(kNesPeriods)));
    NezSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open((root + "/kit.nsf").c_str()));
    std::string folder;
    SelectorGetFolder(&folder);
    EXPECT_EQ(folder, root + "/kit.nsf>");
    // Played again from its own page, and another file played from it: each
    // page stands one step from the folder, so one BackSpace leaves it.
    ASSERT_TRUE(kit::WriteBytes(root + "/other.nsf", kit::MakeSquareNsf(kNesPeriods)));
    // Each Open starts from a page that is already showing. PageParent steps back to root each
    // time, so each new page sits one level below root.
    for (const char* name : {"kit.nsf", "other.nsf", "kit.nsf"}) {
        NezSoundFile again;
        ASSERT_TRUE(again.Init(44100, 16, 2));
        ASSERT_TRUE(again.Open((root + "/" + name).c_str()));
        SelectorGetFolder(&folder);
        EXPECT_EQ(folder, root + "/" + name + ">");
    }
    // Going up one level from the page returns to root itself.
    ASSERT_TRUE(SelectorGoUp(1));
    SelectorGetFolder(&folder);
    EXPECT_EQ(folder, root);
    ASSERT_TRUE(f.Open((root + "/kit.nsf").c_str()));
    const auto rows = Rows();
    // The parent row plus twelve songs named "01" to "12".
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[0].Name(), "..");
    EXPECT_TRUE(rows[0].IsFolder());
    for (int i = 1; i <= 12; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%02d", i);
        EXPECT_EQ(rows[size_t(i)].Name(), name);
        EXPECT_EQ(rows[size_t(i)].kind, kKindListControl);
        EXPECT_EQ(rows[size_t(i)].param1, kSelectSong);
        EXPECT_EQ(rows[size_t(i)].param2, i);
        EXPECT_EQ(rows[size_t(i)].param3, 0);
    }

    // Activating "05" restarts the source at sub-song 5.
    testing::PlayingList playing(f);
    // Connecting the playing list to the selector lets activating a row send its control code to
    // f.
    GetSelectorLinks().lists[kListCurrent] = &playing;
    // Rendering first moves the position off 0, so the 0 read after activation shows that the song
    // restarted.
    RenderFrames(f, 4410);
    ASSERT_NO_FATAL_FAILURE(Activate("05"));
    EXPECT_EQ(f.Control(kGetPosition, 0, 0), 0);
    const double want = kit::NesSquareHz(kNesPeriods[4]);
    EXPECT_NEAR(PeakHz(f), want, want * 0.01);
}

TEST_F(ChipSubSongPage, HesListsEverySongAndActivatingOnePlaysIt) {
    ASSERT_TRUE(SelectorOpenFolder(root));
    const std::vector<int> values = {254, 226, 201, 190, 169, 150};
    ASSERT_TRUE(kit::WriteBytes(root + "/kit.hes", kit::MakeToneHes(values)));
    NezSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open((root + "/kit.hes").c_str()));
    // 256 songs plus the parent row. The names have three digits, so song 5 is "005".
    ASSERT_EQ(Rows().size(), 257u);
    testing::PlayingList playing(f);
    GetSelectorLinks().lists[kListCurrent] = &playing;
    RenderFrames(f, 4410);
    ASSERT_NO_FATAL_FAILURE(Activate("005"));
    const double want = kit::HuPsgHz(values[4]);
    EXPECT_NEAR(PeakHz(f), want, want * 0.01);
}

TEST_F(ChipSubSongPage, ACountOfZeroLists256Songs) {
    ASSERT_TRUE(SelectorOpenFolder(root));
    kit::NsfOptions o;
    o.songCount = 0;
    // A song count of 0 in the NSF header gives a page of 256 songs, as the row count below shows.
    ASSERT_TRUE(kit::WriteBytes(root + "/none.nsf", kit::MakeSquareNsf(kNesPeriods, o)));
    NezSoundFile f;
    ASSERT_TRUE(f.Init(44100, 16, 2));
    ASSERT_TRUE(f.Open((root + "/none.nsf").c_str()));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 257u);
    EXPECT_EQ(rows.back().Name(), "256");
    // Sorted by name as the selector shows them, the songs keep their order.
    for (int mode : {int(kSortExt), int(kSortName)}) {
        // Under both sort modes the zero-padded names keep the songs in numeric order.
        TheSelector().SetSortMode(mode);
        const std::vector<std::string> names = Names(TheSelector());
        ASSERT_EQ(names.size(), 257u);
        EXPECT_EQ(names[0], "..");
        for (int i = 1; i <= 256; ++i) {
            char want[16];
            std::snprintf(want, sizeof want, "%03d", i);
            ASSERT_EQ(names[size_t(i)], want) << mode;
        }
    }
}

}  // namespace
}  // namespace vorn
