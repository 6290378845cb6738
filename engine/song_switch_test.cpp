// SPDX-License-Identifier: MIT
// Song changes through the play list's render path, with synthetic sources:
// cut, cross-fade weights, the fade-out fall-back, the gapless join of a
// song prepared ahead, repeat modes and the end-of-list command.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/transition_mixer.h"
#include "platform/text.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/folder_tree.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using kit::SynthConfig;
using kit::SynthSamples;
using kit::Tone;
using kit::WaitUntil;

std::vector<int> CommandIds(const kit::FakeHost& host) {
    std::vector<int> ids;
    for (const auto& c : host.Commands()) ids.push_back(c.first);
    return ids;
}

// The playing position that a save of `list` writes.
int SavedPosition(const SoundList& list) {
    kit::TempHome home;
    const std::string path = home.file("saved.lst");
    if (!list.Save(path)) return INT_MIN;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // "#VORN PLAYLIST"
    std::getline(in, line);
    constexpr std::string_view kPosition = "#PLAYING POSITION IS ";
    return line.starts_with(kPosition) ? std::atoi(line.c_str() + kPosition.size()) : INT_MIN;
}

class SongSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::InstallSynthFormats();
        kit::ClearSynths();
        list.Init(44100, 16, 2);
    }
    void TearDown() override {
        list.Close();
        SetOutputRate(44100, 16, 2);
    }

    std::vector<int16_t> Render(int frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5555);
        last = list.Render(out.data(), frames * 4);
        return out;
    }

    // Adds the paths (enqueued), starts the first and waits until its load
    // is pending, then renders one empty block to take it.
    // (The sound thread makes a change and reports it; the loader worker then
    // makes it the list's: WaitIdle waits for that before the index, title or
    // length of the list are read.)
    void StartWith(const std::vector<std::string>& paths) {
        for (const auto& p : paths) ASSERT_GE(list.Add(p, nullptr, kAddEnqueueOnly), 0);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
    }

    kit::FakeHost host;  // the end-of-song command and the songs that cannot play
    SoundList list;
    int last = 0;
};

TEST_F(SongSwitchTest, CutSwitchesAtTheNextBlock) {
    SynthConfig a = Tone(440, 20000), b = Tone(660, 20000);
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    StartWith({"/t/a.syn", "/t/b.syn"});
    EXPECT_EQ(Render(1000), SynthSamples(a, 0, 1000));
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 0);
    EXPECT_EQ(list.GetCurrentInfo().lengthMs, 20000);

    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    ASSERT_TRUE(list.IsSwitchPending());
    // The old song ramps out over 5 ms (220 frames) under the new one, which
    // then plays on as it is.
    std::vector<int16_t> cut = Render(1000);
    EXPECT_EQ(std::vector<int16_t>(cut.begin() + 220 * 2, cut.end()), SynthSamples(b, 220, 780));
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_EQ(kit::SynthCreateCount("/t/b.syn"), 1);
}

// Each song that becomes current has its lyrics read by the loader worker,
// never on the sound thread that made it current.
TEST_F(SongSwitchTest, LyricsOfTheSongThatBecameCurrent) {
    kit::TempHome home;
    ASSERT_TRUE(kit::MakeTree(home.path(), {{"b.txt", "words of b\n"}}));
    const std::string a = home.path() + "a.syn", b = home.path() + "b.syn";
    kit::SetSynth(a, Tone(440, 20000));
    kit::SetSynth(b, Tone(660, 20000));
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    const Lyrics& lyrics = list.GetLyrics();
    const int start = lyrics.ChangeCount();
    StartWith({a, b});
    Render(100);
    ASSERT_TRUE(WaitUntil([&] { return lyrics.ChangeCount() > start; }));
    list.WaitIdle();
    EXPECT_FALSE(lyrics.CopyText());
    EXPECT_EQ(lyrics.GetFilePath(), home.path() + "a.lyrics");

    const int before = lyrics.ChangeCount();
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    Render(441);  // past the cut's ramp
    ASSERT_TRUE(WaitUntil([&] { return lyrics.ChangeCount() > before; }));
    list.WaitIdle();
    EXPECT_EQ(lyrics.CopyText().value_or(""), "words of b\n");
    EXPECT_EQ(lyrics.GetFilePath(), home.path() + "b.txt");
}

TEST_F(SongSwitchTest, CrossFadeMixesWithTheWeightOfItsProgress) {
    SynthConfig a = Tone(440, 20000), b = Tone(660, 20000);
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    StartWith({"/t/a.syn", "/t/b.syn"});
    Render(1000);  // a: frames 0..999
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();

    // 1000 ms at 44100 Hz: 44100 frames. Frame i of the fade weighs the new
    // song MulDiv(4096, i + 1, 44100): the weight moves at every frame,
    // however long the block.
    std::vector<int16_t> mixed = Render(4410);
    EXPECT_EQ(list.GetTransitionState(), Transition::CrossFade);
    EXPECT_EQ(list.GetSwitchMode(), SwitchMode::CrossFade);
    std::vector<int16_t> oldPart = SynthSamples(a, 1000, 4410), newPart = SynthSamples(b, 0, 4410);
    for (size_t i = 0; i < mixed.size(); ++i) {
        const int e = TransitionMixer::Weight(static_cast<int>(i / 2) + 1, 44100);
        ASSERT_EQ(mixed[i], static_cast<int16_t>((newPart[i] * e + oldPart[i] * (4096 - e)) >> 12))
            << i;
    }

    // Nine more blocks reach 44100 frames: the last one ends the fade at its
    // last frame and switches; the new song plays on from where the mix
    // left it.
    for (int i = 0; i < 8; ++i) Render(4410);
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 0);
    Render(4410);
    EXPECT_EQ(list.GetTransitionState(), Transition::None);
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    std::vector<int16_t> after = Render(4410);
    EXPECT_EQ(list.GetSwitchMode(), SwitchMode::CrossFade);
    EXPECT_EQ(after, SynthSamples(b, 10 * 4410, 4410));
}

// What the output rendered ahead and dropped unheard is given again by the
// song that sounds: it goes on from the frame heard, and a change fades it
// out from there; never more than the song gave since it began sounding.
TEST_F(SongSwitchTest, FramesPutBackPlayAgainAndAChangeFadesFromThem) {
    struct Case {
        const char* name;
        int rendered, putBack;
        bool next;
        int from;  // the old song's first frame after the put back
    };
    const Case cases[] = {
        {"the song goes on", 1000, 600, false, 400},
        {"a cross-fade starts from the frame heard", 1000, 600, true, 400},
        {"no more than the song gave", 100, 5000, false, 0},
    };
    SynthConfig a = Tone(440, 20000), b = Tone(660, 20000);
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.Clear();
        list.Close();
        list.Init(44100, 16, 2);
        StartWith({"/t/a.syn", "/t/b.syn"});
        Render(c.rendered);
        if (c.next) {
            ASSERT_TRUE(list.PlayRelative(1));
            list.WaitIdle();
        }
        list.PutBack(c.putBack);
        const std::vector<int16_t> got = Render(4410);
        std::vector<int16_t> want = SynthSamples(a, c.from, 4410);
        if (c.next) {
            const std::vector<int16_t> in = SynthSamples(b, 0, 4410);
            for (size_t i = 0; i < want.size(); ++i) {
                const int e = TransitionMixer::Weight(static_cast<int>(i / 2) + 1, 44100);
                want[i] = static_cast<int16_t>((in[i] * e + want[i] * (4096 - e)) >> 12);
            }
        }
        EXPECT_EQ(got, want);
    }
}

// A title a song learns while it plays (a radio's stream title) stays with
// that song: learned during the cross-fade into it, it neither renames the
// song fading out nor is lost when the new song becomes current.
TEST_F(SongSwitchTest, TitleLearnedDuringACrossFadeStaysWithItsSong) {
    SynthConfig a = Tone(440, 20000), b = Tone(660, 20000);
    a.title = "Song A";
    b.title = "Station B";
    b.titleList = &list;
    b.playTitle = "Stream title B";
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    StartWith({"/t/a.syn", "/t/b.syn"});
    Render(1000);
    list.WaitIdle();
    EXPECT_STREQ(list.GetCurrentInfo().title, "Song A");
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();

    Render(4410);  // b sounds for the first time, still under a
    ASSERT_EQ(list.GetTransitionState(), Transition::CrossFade);
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 0);
    EXPECT_STREQ(list.GetCurrentInfo().title, "Song A");
    for (int i = 0; i < 9; ++i) Render(4410);
    list.WaitIdle();
    ASSERT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_STREQ(list.GetCurrentInfo().title, "Stream title B");

    // A source the list no longer holds changes nothing.
    kit::SynthSource stranger;
    list.SetSourceTitle(&stranger, "stray");
    list.SetSourceTitle(nullptr, "stray");
    EXPECT_STREQ(list.GetCurrentInfo().title, "Stream title B");
}

// Skipping through songs while they cross-fade: every change asked during a
// running cross-fade or fade-out ends that change at once (what sounds of it
// fades out under the next song), and the index and the title always belong
// to the song that plays.
TEST_F(SongSwitchTest, ChangesAskedDuringATransitionEndTheRunningChange) {
    struct Song {
        const char* path;
        double frequency;
        bool overlap;
    } songs[] = {{"/t/a.syn", 440, true},
                 {"/t/b.syn", 880, false},
                 {"/t/c.syn", 1320, true},
                 {"/t/d.syn", 1760, false}};
    std::vector<std::string> paths;
    for (const Song& song : songs) {
        SynthConfig cfg = Tone(song.frequency, 60000, song.overlap);
        cfg.title = song.path;
        kit::SetSynth(song.path, cfg);
        paths.push_back(song.path);
    }
    StartWith(paths);
    Render(4410);
    auto heard = [&](int frames) {
        std::vector<int16_t> block = Render(frames);
        return kit::PeakFrequency(kit::Channel(block, 0), 44100);
    };
    // Next, next, previous, next, each asked a quarter of the way into the
    // previous change's fade, then the last change runs to its end.
    for (int step : {1, 1, -1, 1, 1}) {
        ASSERT_TRUE(list.PlayRelative(step)) << "a change during a fade is taken";
        list.WaitIdle();
        Render(11025);
        EXPECT_NE(list.GetTransitionState(), Transition::None);
    }
    for (int i = 0; i < 8 && list.GetTransitionState() != Transition::None; ++i) Render(11025);
    ASSERT_EQ(list.GetTransitionState(), Transition::None);
    list.WaitIdle();
    // a -> b, cut to b -> c, cut to c -> b, cut to b -> c, cut to c -> d.
    EXPECT_EQ(list.GetCurrentIndex(), 3);
    EXPECT_EQ(FieldText(list.GetCurrentInfo().title, sizeof(SoundInfo::title)), "/t/d.syn");
    EXPECT_NEAR(heard(8192), 1760, 10) << "only the current song is heard";
    std::vector<int16_t> quiet = Render(4410);
    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_LE(std::abs(quiet[i]), 8001) << "no other song adds to the current one";
    EXPECT_EQ(kit::SynthCreateCount("/t/a.syn"), 1);
}

TEST_F(SongSwitchTest, SourcesThatCannotOverlapFadeOutAndStartFromTheBeginning) {
    SynthConfig a = Tone(440, 20000, false), b = Tone(660, 20000, false);
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    list.SetFadeTime(200);  // 8820 frames
    StartWith({"/t/a.syn", "/t/b.syn"});
    Render(1000);
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    std::vector<int16_t> faded = Render(2205);
    EXPECT_EQ(list.GetTransitionState(), Transition::FadeOut);
    std::vector<int16_t> old = SynthSamples(a, 1000, 2205);
    for (size_t i = 0; i < faded.size(); ++i) {
        const int e = TransitionMixer::Weight(static_cast<int>(i / 2) + 1, 8820);
        ASSERT_EQ(faded[i], static_cast<int16_t>((old[i] * (4096 - e)) >> 12));
    }
    Render(2205);
    Render(2205);
    Render(2205);                              // progress reaches 8820: switch
    std::vector<int16_t> next = Render(2205);  // the new song from its beginning
    EXPECT_EQ(next, SynthSamples(b, 0, 2205));
    EXPECT_EQ(list.GetSwitchMode(), SwitchMode::CrossFade);
    EXPECT_EQ(list.GetTransitionState(), Transition::None);
}

TEST_F(SongSwitchTest, FadeTimeOfOneCompletesAtTheFirstBlock) {
    SynthConfig a = Tone(440, 20000), b = Tone(660, 20000);
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    list.SetFadeTime(0);
    EXPECT_EQ(list.GetFadeTime(), 1);
    StartWith({"/t/a.syn", "/t/b.syn"});
    Render(100);
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    // 1 ms: 44 frames of fade, then the new song.
    const std::vector<int16_t> block = Render(512);
    EXPECT_EQ(std::vector<int16_t>(block.begin() + 44 * 2, block.end()), SynthSamples(b, 44, 468));
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
}

// Songs shorter than the cross-fade: each change still completes, the
// list walks on song after song and never stays in a fade.
TEST_F(SongSwitchTest, SongsShorterThanTheCrossFadeFollowEachOther) {
    const double freqs[] = {440, 660, 880, 1320};
    std::vector<std::string> paths;
    for (double f : freqs) {
        paths.push_back("/t/" + std::to_string(static_cast<int>(f)) + ".syn");
        kit::SetSynth(paths.back(), Tone(f, 200));
    }
    list.SetFadeTime(1000);
    StartWith(paths);
    Render(1000);
    list.WaitIdle();  // the first block prepared the next song
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    std::vector<int> visited{list.GetCurrentIndex()};
    // 4 s of blocks: the fade of 1 s ends, then the 200 ms songs join on.
    for (int block = 0; block < 40; ++block) {
        Render(4410);
        list.WaitIdle();
        if (visited.back() != list.GetCurrentIndex()) visited.push_back(list.GetCurrentIndex());
    }
    EXPECT_EQ(list.GetTransitionState(), Transition::None);
    ASSERT_GE(visited.size(), 5u) << "the list goes on past the short songs";
    EXPECT_EQ(std::vector<int>(visited.begin(), visited.begin() + 5),
              (std::vector<int>{0, 1, 2, 3, 0}));
}

TEST_F(SongSwitchTest, PreparedSongJoinsWithoutAGap) {
    // 1000 ms is within 7.5 s of the end from the start: the first full
    // block starts the preparation.
    SynthConfig a = Tone(440, 100), b = Tone(660, 1000);
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    StartWith({"/t/a.syn", "/t/b.syn"});
    std::vector<int16_t> stream = Render(1000);
    ASSERT_TRUE(WaitUntil([&] { return list.IsPreparedValid(); }));
    list.WaitIdle();
    while (list.GetCurrentIndex() == 0) {
        std::vector<int16_t> block = Render(1000);
        ASSERT_EQ(last, 4000);
        stream.insert(stream.end(), block.begin(), block.end());
        ASSERT_LT(stream.size(), 20000u);
        list.WaitIdle();
    }
    // 4410 frames of a, then b from its first frame in the same block.
    std::vector<int16_t> expected = SynthSamples(a, 0, 4410);
    std::vector<int16_t> bPart = SynthSamples(b, 0, static_cast<int>(stream.size() / 2) - 4410);
    expected.insert(expected.end(), bPart.begin(), bPart.end());
    EXPECT_EQ(stream, expected);
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentInfo().lengthMs, 1000);
    EXPECT_TRUE(CommandIds(host).empty());
}

TEST_F(SongSwitchTest, PreparationStartsSevenAndAHalfSecondsBeforeTheEnd) {
    SynthConfig a = Tone(440, 10000), b = Tone(660, 1000);
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    StartWith({"/t/a.syn", "/t/b.syn"});
    // Up to 2499 ms nothing is prepared.
    for (int i = 0; i < 24; ++i) Render(4410);
    Render(4409);
    list.WaitIdle();
    EXPECT_FALSE(list.IsPreparing() || list.IsPreparedValid());
    EXPECT_EQ(kit::SynthCreateCount("/t/b.syn"), 0);
    Render(1);  // position 2500 ms: 10000 <= 2500 + 7500
    ASSERT_TRUE(WaitUntil([&] { return list.IsPreparedValid(); }));
    EXPECT_EQ(kit::SynthCreateCount("/t/b.syn"), 1);
}

TEST_F(SongSwitchTest, SongOfUnknownLengthIsPreparedOnlyAtItsEnd) {
    SynthConfig a = Tone(440, 100), b = Tone(660, 1000);
    kit::SetSynth("/t/a.syn", a, 0);
    kit::SetSynth("/t/b.syn", b);
    StartWith({"/t/a.syn", "/t/b.syn"});
    Render(4000);
    list.WaitIdle();
    EXPECT_FALSE(list.IsPreparedValid());
    std::vector<int16_t> end = Render(1000);  // 410 frames left
    EXPECT_EQ(last, 4000);
    std::vector<int16_t> tail(end.begin() + 820, end.end());
    EXPECT_TRUE(kit::IsSilent(tail));
    ASSERT_TRUE(WaitUntil([&] { return list.IsPreparedValid(); }));
    EXPECT_EQ(Render(100), SynthSamples(b, 0, 100));
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
}

// A one-entry list at the end of its song asks the host once for the
// selector's next row, and runs on with silence: whatever comes next plays
// without a restart of the output.
TEST_F(SongSwitchTest, OneEntryListAsksForTheSelectorOnceAndRunsOnAtItsEnd) {
    kit::SetSynth("/t/a.syn", Tone(440, 50));  // 2205 frames
    StartWith({"/t/a.syn"});
    Render(2000);
    EXPECT_EQ(last, 8000);
    std::vector<int16_t> end = Render(1000);
    EXPECT_EQ(last, 4000) << "the block is whole: the output never stops";
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(end.begin() + 205 * 2, end.end())));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(kit::IsSilent(Render(1000)));
        EXPECT_EQ(last, 4000);
    }
    list.WaitIdle();
    EXPECT_EQ(host.Commands(), (std::vector<std::pair<int, intptr_t>>{{148, 1}}));
    EXPECT_EQ(list.GetCurrentIndex(), 0);

    // Asked again, the song plays from its start.
    list.PlayIndex(0);
    list.WaitIdle();
    EXPECT_EQ(Render(100), SynthSamples(Tone(440, 50), 0, 100));
}

TEST_F(SongSwitchTest, RepeatModesAtTheEndOfASong) {
    SynthConfig a = Tone(440, 50);  // 2205 frames
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", Tone(660, 1000));

    list.SetRepeatMode(kStopAfterSong);
    StartWith({"/t/a.syn", "/t/b.syn"});
    Render(2000);
    Render(1000);
    EXPECT_EQ(last, 205 * 4) << "stop after the song returns the exact end";
    EXPECT_FALSE(list.IsPreparing() || list.IsPreparedValid());

    list.SetRepeatMode(kRepeatSong);
    list.WaitIdle();  // the mode reaches the sound thread in the worker's deck
    std::vector<int16_t> block = Render(100);
    EXPECT_EQ(last, 400);
    EXPECT_TRUE(kit::IsSilent(block))
        << "the song was sought back; the rest of that block is silence";
    list.WaitIdle();  // the worker seeks it back
    EXPECT_EQ(Render(100), SynthSamples(a, 0, 100));
    EXPECT_EQ(list.GetCurrentIndex(), 0);
    EXPECT_TRUE(CommandIds(host).empty());
}

// A repeat mode chosen in the song's last 7.5 s, after the next song was
// prepared to follow it, holds at the song's end: the song starts again, or
// the output stops at its exact end; the prepared song does not join.
TEST_F(SongSwitchTest, RepeatModeChosenWhileTheNextSongIsPreparedHoldsAtTheEnd) {
    const SynthConfig a = Tone(440, 1000);  // 44100 frames
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", Tone(660, 1000));
    StartWith({"/t/a.syn", "/t/b.syn"});
    Render(1000);
    ASSERT_TRUE(WaitUntil([&] { return list.IsPreparedValid(); }));
    list.WaitIdle();
    for (int mode : {kRepeatSong, kStopAfterSong}) {
        SCOPED_TRACE(mode == kRepeatSong ? "repeat the song" : "stop after the song");
        list.SetRepeatMode(mode);
        list.WaitIdle();
        Render(43000);
        const std::vector<int16_t> end = Render(1000);  // 100 frames of a left
        if (mode == kRepeatSong) {
            EXPECT_EQ(last, 4000);
            EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(end.begin() + 200, end.end())))
                << "the song was sought back; the rest of that block is silence";
            list.WaitIdle();  // the worker seeks it back
            EXPECT_EQ(Render(1000), SynthSamples(a, 0, 1000)) << "the song again";
        } else {
            EXPECT_EQ(last, 100 * 4) << "the exact end";
            list.WaitIdle();
            EXPECT_TRUE(list.HasEnded());
        }
        list.WaitIdle();
        EXPECT_EQ(list.GetCurrentIndex(), 0);
        EXPECT_EQ(kit::SynthCreateCount("/t/b.syn"), 1) << "prepared once, still waiting";
    }
}

TEST_F(SongSwitchTest, FailedPreparationMarksTheEntryAndTriesTheNext) {
    SynthConfig bad = Tone(550, 1000);
    bad.failOpen = true;
    kit::SetSynth("/t/a.syn", Tone(440, 100));
    kit::SetSynth("/t/bad.syn", bad);
    kit::SetSynth("/t/c.syn", Tone(660, 1000));
    StartWith({"/t/a.syn", "/t/bad.syn", "/t/c.syn"});
    Render(100);
    ASSERT_TRUE(WaitUntil([&] { return list.IsPreparedValid(); }));
    list.WaitIdle();
    EXPECT_EQ(list.GetCount(), 3) << "the entry is kept";
    EXPECT_EQ(list.GetEntryInfo(1)->size, -1);
    while (list.GetCurrentIndex() == 0) {
        Render(1000);
        list.WaitIdle();
    }
    EXPECT_EQ(list.GetCurrentIndex(), 2);
}

TEST_F(SongSwitchTest, FailedSwitchKeepsTheEntryAndTheSong) {
    SynthConfig a = Tone(440, 20000), bad = Tone(550, 1000);
    bad.failInit = true;
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/bad.syn", bad);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    StartWith({"/t/a.syn", "/t/bad.syn"});
    Render(100);
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    EXPECT_FALSE(list.IsSwitchPending());
    EXPECT_EQ(Render(100), SynthSamples(a, 100, 100));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetEntryInfo(1)->size, -1);
}

// Next and previous go on past entries that cannot play (a missing file),
// reporting each, instead of staying on the song before them for good.
TEST_F(SongSwitchTest, StepsGoPastEntriesThatCannotPlay) {
    SynthConfig a = Tone(440, 20000), c = Tone(660, 20000), bad = Tone(550, 1000);
    bad.failOpen = true;
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/bad1.syn", bad);
    kit::SetSynth("/t/bad2.syn", bad);
    kit::SetSynth("/t/c.syn", c);
    host.Clear();
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    StartWith({"/t/a.syn", "/t/bad1.syn", "/t/bad2.syn", "/t/c.syn"});
    Render(100);
    struct Step {
        int step;
        int index;
        std::vector<std::string> reported;
    };
    // Back again, the entries that failed are passed by, not opened again.
    for (const Step& st : {Step{1, 3, {"/t/bad1.syn", "/t/bad2.syn"}}, Step{-1, 0, {}}}) {
        host.Clear();
        ASSERT_TRUE(list.PlayRelative(st.step));
        list.WaitIdle();
        EXPECT_TRUE(list.IsSwitchPending()) << st.step;
        Render(441);  // past the cut's ramp
        list.WaitIdle();
        EXPECT_EQ(list.GetCurrentIndex(), st.index) << st.step;
        EXPECT_EQ(host.CannotPlayPaths(), st.reported) << st.step;
    }
    EXPECT_EQ(list.GetCount(), 4) << "the entries are kept";
    EXPECT_EQ(list.GetEntryInfo(1)->size, -1);
    EXPECT_EQ(list.GetEntryInfo(2)->size, -1);
}

// Files still being added while a step loads (a long command line whose
// first files cannot play) are tried too: the step does not give up after
// the entries the list held when it began.
TEST_F(SongSwitchTest, StepsReachEntriesAddedWhileTheyLoad) {
    static std::atomic<bool> hold{true};
    static std::atomic<int> calls{0};
    hold = true;
    calls = 0;
    SynthConfig a = Tone(440, 20000), bad = Tone(550, 1000), held = bad;
    bad.failOpen = true;
    held.failOpen = true;
    held.holdOpen = &hold;
    held.openCalls = &calls;
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/held.syn", held);
    kit::SetSynth("/t/bad.syn", bad);
    kit::SetSynth("/t/c.syn", Tone(660, 20000));
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    StartWith({"/t/a.syn", "/t/held.syn"});
    Render(100);
    ASSERT_TRUE(list.PlayRelative(1));
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
    ASSERT_GE(list.Add("/t/bad.syn", nullptr, kAddEnqueueOnly), 0);
    ASSERT_GE(list.Add("/t/c.syn", nullptr, kAddEnqueueOnly), 0);
    hold = false;
    list.WaitIdle();
    EXPECT_TRUE(list.IsSwitchPending());
    Render(441);  // past the cut's ramp
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 3);
}

// Another track of the disc that plays is taken over by the playing disc's
// source as a change of its track: the entry becomes current without a
// report or a failure mark, and the song goes on from the same source; a
// step to a track that really cannot play goes on past it like any entry.
TEST_F(SongSwitchTest, DiscTrackTakenByThePlayingSourceBecomesCurrent) {
    SynthConfig a = Tone(440, 20000), taken = Tone(550, 1000), bad = Tone(550, 1000);
    a.title = "01 - one";
    taken.takenByPlaying = true;
    bad.failOpen = true;
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/track2.syn", taken);
    kit::SetSynth("/t/track3.syn", bad);
    kit::SetSynth("/t/c.syn", Tone(660, 20000));
    host.Clear();
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    StartWith({"/t/a.syn", "/t/track2.syn", "/t/track3.syn", "/t/c.syn"});
    Render(100);
    const uint64_t generation = list.Generation();
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    EXPECT_FALSE(list.IsSwitchPending());
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_EQ(list.GetCurrentPath(), "/t/track2.syn");
    EXPECT_GT(list.Generation(), generation);
    EXPECT_TRUE(host.CannotPlayPaths().empty());
    EXPECT_NE(list.GetEntryInfo(1)->size, -1) << "not marked failed";
    EXPECT_EQ(FieldText(list.GetEntryInfo(0)->title, sizeof(SoundInfo::title)), "01 - one");
    EXPECT_EQ(Render(100), SynthSamples(a, 100, 100)) << "the same source plays on";

    // The next step finds a track that cannot play and goes on past it.
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    EXPECT_TRUE(list.IsSwitchPending());
    Render(441);  // past the cut's ramp
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 3);
    EXPECT_EQ(host.CannotPlayPaths(), std::vector<std::string>{"/t/track3.syn"});
}

// A song asked for that cannot be played is reported with its path, marked
// failed, and never becomes the current index: the counter, the title and
// the saved position stay with the song that plays.
TEST_F(SongSwitchTest, FailedSongIsReportedAndNeverBecomesCurrent) {
    SynthConfig a = Tone(440, 20000), bad = Tone(550, 1000);
    bad.failOpen = true;
    a.title = "a";
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/bad.syn", bad);
    kit::SetSynth("/t/c.syn", Tone(660, 1000));
    host.Clear();
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    StartWith({"/t/a.syn", "/t/bad.syn", "/t/c.syn"});
    Render(100);
    list.PlayIndex(1);
    list.WaitIdle();
    EXPECT_EQ(host.CannotPlayPaths(), std::vector<std::string>{"/t/bad.syn"});
    EXPECT_EQ(list.GetEntryInfo(1)->size, -1);
    EXPECT_EQ(list.GetCurrentIndex(), 0) << "the index stays with the song that plays";
    EXPECT_EQ(FieldText(list.GetCurrentInfo().title, sizeof(SoundInfo::title)), "a");
    EXPECT_EQ(Render(100), SynthSamples(a, 100, 100));
    EXPECT_EQ(SavedPosition(list), 0);
}

// With nothing playing, a chosen entry that cannot play (the first file of a
// command line is damaged) hands on to the next entries that can, instead of
// leaving the player silent until the user presses Next.
TEST_F(SongSwitchTest, ChosenEntryThatCannotPlayHandsOnWhileNothingPlays) {
    SynthConfig c = Tone(660, 20000), bad = Tone(550, 1000);
    bad.failOpen = true;
    kit::SetSynth("/t/bad.syn", bad);
    kit::SetSynth("/t/bad2.syn", bad);
    kit::SetSynth("/t/c.syn", c);
    struct Case {
        std::vector<std::string> paths;
        int chosen;
        int plays;  // -1: nothing can play
    };
    for (const Case& k :
         {Case{{"/t/bad.syn", "/t/c.syn"}, 0, 1},
          Case{{"/t/bad.syn", "/t/bad2.syn", "/t/c.syn"}, 0, 2},
          Case{{"/t/c.syn", "/t/bad.syn"}, 1, 0}, Case{{"/t/bad.syn", "/t/bad2.syn"}, 0, -1}}) {
        SoundList idle;
        idle.Init(44100, 16, 2);
        for (const auto& p : k.paths) idle.Add(p, nullptr, kAddEnqueueOnly);
        idle.PlayIndex(k.chosen);
        idle.WaitIdle();
        EXPECT_EQ(idle.GetEntryInfo(k.chosen)->size, -1) << k.paths[0];
        EXPECT_EQ(idle.IsSwitchPending(), k.plays >= 0) << k.paths.size();
        std::vector<int16_t> out(200, 0);
        idle.Render(out.data(), 400);
        idle.WaitIdle();
        if (k.plays >= 0) {
            EXPECT_EQ(idle.GetCurrentIndex(), k.plays) << k.paths.size();
            EXPECT_EQ(SavedPosition(idle), k.plays);
            EXPECT_EQ(out, SynthSamples(c, 0, 100));
        } else {
            EXPECT_TRUE(kit::IsSilent(out));
            EXPECT_EQ(idle.GetCurrentIndex(), k.chosen);
        }
        idle.Close();
    }
}

// Files still arriving behind a first one that cannot play (the command line
// adds them one by one while the first is tried): the next one added to play
// is tried once nothing could play; one only queued is not.
TEST_F(SongSwitchTest, EntryAddedAfterNothingCouldPlayIsTried) {
    SynthConfig c = Tone(660, 20000), bad = Tone(550, 1000);
    bad.failOpen = true;
    kit::SetSynth("/t/bad.syn", bad);
    kit::SetSynth("/t/c.syn", c);
    for (int flags : {0, int(kAddEnqueueOnly)}) {
        SoundList idle;
        idle.Init(44100, 16, 2);
        idle.Add("/t/bad.syn", nullptr, 0);
        idle.WaitIdle();
        ASSERT_FALSE(idle.IsSwitchPending());
        EXPECT_EQ(idle.Add("/t/c.syn", nullptr, flags), 1);
        idle.WaitIdle();
        EXPECT_EQ(idle.IsSwitchPending(), flags == 0) << flags;
        std::vector<int16_t> out(200, 0);
        idle.Render(out.data(), 400);
        idle.WaitIdle();
        if (flags == 0) {
            EXPECT_EQ(idle.GetCurrentIndex(), 1);
            EXPECT_EQ(out, SynthSamples(c, 0, 100));
        }
        idle.Close();
    }
}

// Closing never waits for ever on a loader stuck inside a library call: it
// gives up after a bounded wait and notes that a worker was left behind, so
// the program can end after it saved what it must.
TEST_F(SongSwitchTest, CloseLeavesAStuckLoaderBehind) {
    static std::atomic<bool> hold;  // a failed run's load may outlive the test
    hold = true;
    SynthConfig stuck = Tone(440, 1000);
    stuck.holdOpen = &hold;
    kit::SetSynth("/t/stuck.syn", stuck);
    SoundList closing;
    closing.Init(44100, 16, 2);
    closing.Add("/t/stuck.syn", nullptr, 0);
    ASSERT_TRUE(WaitUntil([] { return kit::SynthCreateCount("/t/stuck.syn") == 1; }));
    const int leftBefore = SoundList::LoadsLeftBehind();
    closing.Close();
    EXPECT_EQ(SoundList::LoadsLeftBehind(), leftBefore + 1);
    EXPECT_TRUE(AnyWorkerAbandoned());
    EXPECT_EQ(closing.Render(std::vector<int16_t>(64).data(), 128), 128)
        << "a closed list renders silence";
    // The load returns at last and its thread ends: nothing is left for the next test.
    hold = false;
    EXPECT_TRUE(WaitUntil([&] { return SoundList::LoadsLeftBehind() == leftBefore; }));
}

// A chosen entry (a song requested from the web page, a selector pick)
// asked while another song is still loading or fading in is the one that
// plays next, never dropped nor replaced by the song that was coming.
class ChosenEntryDuringAChange : public SongSwitchTest {
protected:
    enum class Busy { Switch, Preparation, CrossFade };
    void Check(Busy busy) {
        if (busy != Busy::CrossFade) list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
        // A 5 s song is within 7.5 s of its end: its first block prepares b.
        SynthConfig a = Tone(440, busy == Busy::Preparation ? 5000 : 60000);
        SynthConfig b = Tone(660, 60000), d = Tone(1320, 60000);
        hold = busy != Busy::CrossFade;
        bOpens = 0;
        b.holdOpen = &hold;
        b.openCalls = &bOpens;
        kit::SetSynth("/t/a.syn", a);
        kit::SetSynth("/t/b.syn", b);
        kit::SetSynth("/t/c.syn", Tone(880, 60000));
        kit::SetSynth("/t/d.syn", d);
        StartWith({"/t/a.syn", "/t/b.syn", "/t/c.syn", "/t/d.syn"});
        Render(1000);
        if (busy != Busy::Preparation) {
            ASSERT_TRUE(list.PlayRelative(1));
        }
        ASSERT_TRUE(WaitUntil([&] { return bOpens.load() > 0; }));
        if (busy == Busy::CrossFade) {
            list.WaitIdle();
            Render(4410);
            ASSERT_EQ(list.GetTransitionState(), Transition::CrossFade);
        }

        list.PlayIndex(3);
        hold = false;
        ASSERT_TRUE(WaitUntil([&] {
            list.WaitIdle();
            Render(100);
            return list.GetCurrentIndex() == 3 && list.GetTransitionState() == Transition::None;
        }));
        std::vector<int16_t> block = Render(8192);
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(block, 0), 44100), 1320, 10);
    }
    void TearDown() override {
        hold = false;
        SongSwitchTest::TearDown();
    }
    // The held load may outlive a failed test's list: the flags outlive both.
    static inline std::atomic<bool> hold{false};
    static inline std::atomic<int> bOpens{0};
};

TEST_F(ChosenEntryDuringAChange, WhileAnotherChangeLoads) { Check(Busy::Switch); }
TEST_F(ChosenEntryDuringAChange, WhileTheNextSongIsPrepared) { Check(Busy::Preparation); }
TEST_F(ChosenEntryDuringAChange, DuringACrossFade) { Check(Busy::CrossFade); }

// An entry asked for while a change already loading brings it (the first
// file dropped on an empty list is asked for by the add and by the drop; a
// song picked while Next loads it) is loaded once and never starts over.
class EntryAskedDuringItsOwnLoad : public ChosenEntryDuringAChange {
protected:
    void Check(bool emptyList) {
        hold = true;
        bOpens = 0;
        SynthConfig b = Tone(660, 60000);
        b.holdOpen = &hold;
        b.openCalls = &bOpens;
        kit::SetSynth("/t/a.syn", Tone(440, 60000));
        kit::SetSynth("/t/b.syn", b);
        list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
        if (emptyList) {
            ASSERT_EQ(list.Add("/t/b.syn", nullptr, 0), 0);
        } else {
            StartWith({"/t/a.syn", "/t/b.syn"});
            Render(1000);
            ASSERT_TRUE(list.PlayRelative(1));
        }
        const int wanted = emptyList ? 0 : 1;
        ASSERT_TRUE(WaitUntil([&] { return bOpens.load() > 0; }));
        list.PlayIndex(wanted);
        hold = false;
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        // A cut ramps the song that played out over 220 frames.
        const int ramp = emptyList ? 0 : 220;
        std::vector<int16_t> first = Render(1000);
        EXPECT_EQ(std::vector<int16_t>(first.begin() + ramp * 2, first.end()),
                  SynthSamples(b, ramp, 1000 - ramp));
        list.WaitIdle();
        EXPECT_EQ(Render(1000), SynthSamples(b, 1000, 1000)) << "the song goes on";
        EXPECT_EQ(list.GetCurrentIndex(), wanted);
        EXPECT_EQ(kit::SynthCreateCount("/t/b.syn"), 1);
    }
};

TEST_F(EntryAskedDuringItsOwnLoad, FirstEntryOfAnEmptyList) { Check(true); }
TEST_F(EntryAskedDuringItsOwnLoad, EntryThatNextLoads) { Check(false); }

// Next on a list with one entry plays that entry again from its start; so
// does Next on a list whose other entries cannot play, once its song ended.
TEST_F(SongSwitchTest, NextOnAOneSongListPlaysItAgain) {
    SynthConfig a = Tone(440, 20000), shortA = Tone(440, 50), bad = Tone(550, 1000);
    bad.failOpen = true;
    kit::SetSynth("/t/bad.syn", bad);
    struct Case {
        const char* name;
        SynthConfig song;
        std::vector<std::string> paths;
        bool toTheEnd;
        int reports;  // the preparation tries the other entry; the step passes it by
    };
    for (const Case& k :
         {Case{"one entry, playing", a, {"/t/a.syn"}, false, 0},
          Case{"one entry, ended", shortA, {"/t/a.syn"}, true, 0},
          Case{"others fail, ended", shortA, {"/t/a.syn", "/t/bad.syn"}, true, 1}}) {
        kit::ClearSynths();
        kit::SetSynth("/t/a.syn", k.song);
        kit::SetSynth("/t/bad.syn", bad);
        host.Clear();
        SoundList one;
        one.Init(44100, 16, 2);
        one.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
        for (const auto& p : k.paths) ASSERT_GE(one.Add(p, nullptr, kAddEnqueueOnly), 0);
        one.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return one.IsSwitchPending(); })) << k.name;
        one.WaitIdle();
        std::vector<int16_t> out(2 * 1000);
        one.Render(out.data(), 4000);
        if (k.toTheEnd) {
            for (int i = 0; i < 3; ++i) one.Render(out.data(), 4000);
            one.WaitIdle();
        }
        ASSERT_TRUE(one.PlayRelative(1)) << k.name;
        one.WaitIdle();
        EXPECT_TRUE(one.IsSwitchPending()) << k.name;
        // After the cut's ramp (220 frames) the song plays from its start.
        std::vector<int16_t> head(2 * 441);
        one.Render(head.data(), 441 * 4);
        one.WaitIdle();
        EXPECT_EQ(std::vector<int16_t>(head.begin() + 220 * 2, head.end()),
                  SynthSamples(k.song, 220, 221))
            << k.name;
        EXPECT_EQ(one.GetCurrentIndex(), 0) << k.name;
        EXPECT_EQ(kit::SynthCreateCount("/t/a.syn"), 2) << k.name;
        EXPECT_EQ(static_cast<int>(host.CannotPlayPaths().size()), k.reports) << k.name;
        one.Close();
    }
}

// A song at another rate is never mixed into this one: asked to cross-fade,
// the old song fades out alone, the output restarts at the new rate, and the
// new song starts there from its first frame.
TEST_F(SongSwitchTest, SongAtAnotherRateFollowsAFadeOut) {
    SynthConfig a = Tone(440, 20000), b = Tone(600, 20000);
    a.askRate = 44100;
    b.rate = 8000;
    b.askRate = 8000;
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    list.SetFadeTime(200);  // 8820 frames of a
    StartWith({"/t/a.syn", "/t/b.syn"});
    Render(1000);
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    std::vector<int16_t> faded = Render(2205);
    EXPECT_EQ(list.GetTransitionState(), Transition::FadeOut);
    std::vector<int16_t> old = SynthSamples(a, 1000, 2205);
    for (size_t i = 0; i < faded.size(); ++i) {
        const int e = TransitionMixer::Weight(static_cast<int>(i / 2) + 1, 8820);
        ASSERT_EQ(faded[i], static_cast<int16_t>((old[i] * (4096 - e)) >> 12)) << i;
    }
    Render(2205);
    Render(2205);
    Render(2205);  // the fade's last frames: the output restarts at the new rate
    EXPECT_EQ(GetOutputRate(), 8000);
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_EQ(Render(800), SynthSamples(b, 0, 800)) << "the new song from its first frame";
}

// The longest cross-fade time is kept within what the weight's arithmetic
// holds: the fade runs (the new song weighs nothing yet) and a change asked
// meanwhile still ends it.
TEST_F(SongSwitchTest, HugeFadeTimesAreClamped) {
    SynthConfig a = Tone(440, 0), b = Tone(660, 0), c = Tone(880, 0);
    kit::SetSynth("/t/a.syn", a);
    kit::SetSynth("/t/b.syn", b);
    kit::SetSynth("/t/c.syn", c);
    list.SetFadeTime(INT_MAX);
    EXPECT_EQ(list.GetFadeTime(), kMaxFadeMs);
    list.SetFadeTime(48700001);
    EXPECT_EQ(list.GetFadeTime(), kMaxFadeMs);
    StartWith({"/t/a.syn", "/t/b.syn", "/t/c.syn"});
    Render(1000);
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Render(4410), SynthSamples(a, 1000 + i * 4410, 4410)) << i;
        EXPECT_EQ(list.GetTransitionState(), Transition::CrossFade);
    }
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    Render(100);
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 2);
    EXPECT_EQ(list.GetTransitionState(), Transition::None);
}

// Requests asked while a load is stuck are neither refused nor lost: they
// are applied in the order they were asked; steps in a row add up to one
// change and of chosen entries waiting together the latest plays, so the
// songs in between are never loaded.
TEST_F(SongSwitchTest, RequestsAskedDuringALoadAreAppliedInOrder) {
    struct Case {
        const char* what;
        std::vector<int> asked;  // >= 100: PlayIndex(n - 100), else PlayRelative(n)
        int plays;
        std::vector<int> neverLoaded;
    } cases[] = {
        {"next, next", {1, 1}, 3, {2}},
        {"two chosen entries", {104, 102}, 2, {3, 4}},
        {"a chosen entry, then previous", {104, -1}, 3, {}},
        {"previous, then a chosen entry", {-1, 102}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        static std::atomic<bool> hold{false};
        static std::atomic<int> opens{0};
        hold = true;
        opens = 0;
        kit::ClearSynths();
        const std::vector<std::string> paths{"/t/0.syn", "/t/1.syn", "/t/2.syn", "/t/3.syn",
                                             "/t/4.syn"};
        for (size_t i = 0; i < paths.size(); ++i) {
            SynthConfig cfg = Tone(440 + 110 * static_cast<double>(i), 60000);
            if (i == 1) {
                cfg.holdOpen = &hold;
                cfg.openCalls = &opens;
            }
            kit::SetSynth(paths[i], cfg);
        }
        SoundList l;
        l.Init(44100, 16, 2);
        l.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
        for (const auto& p : paths) ASSERT_GE(l.Add(p, nullptr, kAddEnqueueOnly), 0);
        l.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return l.IsSwitchPending(); }));
        l.WaitIdle();
        std::vector<int16_t> out(2 * 100);
        l.Render(out.data(), 400);
        ASSERT_TRUE(l.PlayRelative(1));
        ASSERT_TRUE(WaitUntil([&] { return opens.load() == 1; }));
        for (int a : c.asked) {
            if (a >= 100)
                l.PlayIndex(a - 100);
            else
                ASSERT_TRUE(l.PlayRelative(a));
        }
        hold = false;
        l.WaitIdle();
        // The song that played fades out in 20 ms (882 frames) under the
        // one that plays now, which then sounds alone from its start.
        out.assign(2 * 1000, 0);
        l.Render(out.data(), 4000);
        l.WaitIdle();
        EXPECT_EQ(l.GetCurrentIndex(), c.plays);
        EXPECT_EQ(std::vector<int16_t>(out.begin() + 882 * 2, out.end()),
                  SynthSamples(Tone(440 + 110 * c.plays, 60000), 882, 118));
        for (int n : c.neverLoaded)
            EXPECT_EQ(kit::SynthCreateCount(paths[static_cast<size_t>(n)]), 0) << n;
        l.Close();
    }
}

TEST_F(SongSwitchTest, NextStepFollowsThePlayOrder) {
    for (int i = 0; i < 5; ++i)
        list.Add("/t/x" + std::to_string(i) + ".syn", nullptr, kAddEnqueueOnly);
    EXPECT_EQ(list.NextStep(1), 1);
    EXPECT_EQ(list.NextStep(-1), -1);
    list.SetPlayOrder(kPlayReverse);
    EXPECT_EQ(list.NextStep(1), -1);
    EXPECT_EQ(list.NextStep(-1), 1);
    list.SetPlayOrder(kPlayShuffle);
    for (int i = 0; i < 20; ++i) {
        int s = list.NextStep(-1);
        EXPECT_GE(s, 1);
        EXPECT_LE(s, 4) << "never the same song";
    }
}

TEST_F(SongSwitchTest, RenderWithoutSourceIsSilence) {
    std::vector<int16_t> out = Render(256);
    EXPECT_EQ(last, 1024);
    EXPECT_TRUE(kit::IsSilent(out));
    EXPECT_EQ(list.Control(kGetPosition, 0, 0), -1);
    EXPECT_EQ(list.Control(kCanOverlap, 0, 0), 1);
    EXPECT_EQ(list.Control(kSetDisplayMode, 1, 0), 0);
}

}  // namespace
}  // namespace vorn
