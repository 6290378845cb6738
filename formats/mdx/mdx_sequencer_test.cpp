// SPDX-License-Identifier: MIT
#include "formats/mdx/mdx_sequencer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "formats/mdx/mdx_driver.h"
#include "tests/kit/mdx_builder.h"

namespace vorn::mdx {
namespace {

using kit::MdxTrack;
using kit::MdxVoice;

// Records the sequencer's writes with the driver clock they happened in.
struct RecordingPort final : MdxPort {
    const MdxSequencer* seq = nullptr;
    std::vector<std::tuple<uint64_t, int, int>> opm;
    std::vector<std::tuple<uint64_t, int, int, int>> pcm;  // clock, channel, sample, attenuation
    void WriteOpm(int reg, int value) override { opm.emplace_back(seq->clocks(), reg, value); }
    void PcmKeyOn(int channel, int sample, int, int attenuation, int) override {
        pcm.emplace_back(seq->clocks(), channel, sample, attenuation);
    }
    void PcmKeyOff(int) override {}
    // Key-ons (0x08 with slots) of one channel, as the clock they came in.
    std::vector<uint64_t> KeyOns(int channel) const {
        std::vector<uint64_t> at;
        for (const auto& [clock, reg, value] : opm)
            if (reg == 0x08 && (value & 7) == channel && (value & 0x78)) at.push_back(clock);
        return at;
    }
};

std::vector<MdxTrack> Tracks(std::vector<MdxTrack> first, size_t count = 9) {
    while (first.size() < count) first.push_back(MdxTrack().End());
    return first;
}

struct Song {
    std::string body;
    MdxSequencer seq;
    RecordingPort port;
    explicit Song(const std::string& b) : body(b) {
        EXPECT_TRUE(seq.Load(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
        port.seq = &seq;
        seq.Restart(port);
    }
    void Run(int clocks) {
        for (int i = 0; i < clocks; ++i) seq.Tick(port);
    }
};

MdxVoice Voice1() {
    MdxVoice v;
    v.number = 1;
    return v;
}

TEST(MdxSequencer, WritesTheGoldenRegisterListForLoopsTempoDetunePortamentoAndLfo) {
    MdxTrack a;
    a.Tempo(250).Voice(1).Volume(15).Pan(3);
    a.LoopStart(2).Note(54, 2).LoopEnd();
    a.Tempo(240).Detune(32).Note(54, 2);
    a.Detune(0).Portamento(16 * 256).Note(54, 3).End();
    MdxTrack b;
    b.Voice(1).PitchLfo(1, 2, 1).Note(54, 4).End();
    Song song(kit::MdxBody(Tracks({a, b}), {Voice1()}));
    song.Run(12);

    std::vector<std::tuple<uint64_t, int, int>> got;
    for (const auto& w : song.port.opm) {
        const int reg = std::get<1>(w);
        if (reg == 0x08 || reg == 0x12 || (reg >= 0x28 && reg < 0x38)) got.push_back(w);
    }
    const std::vector<std::tuple<uint64_t, int, int>> golden = {
        {0, 0x12, 200},
        {0, 0x08, 0},
        {0, 0x08, 1},
        {0, 0x08, 2},
        {0, 0x08, 3},
        {0, 0x08, 4},
        {0, 0x08, 5},
        {0, 0x08, 6},
        {0, 0x08, 7},
        // Clock 1: tempo, A4 on channel 0; A4 one step up by the square LFO on 1.
        {1, 0x12, 250},
        {1, 0x28, 0x48},
        {1, 0x30, 0x00},
        {1, 0x08, 0x78},
        {1, 0x29, 0x48},
        {1, 0x31, 0x04},
        {1, 0x08, 0x79},
        // Clock 3: the loop's second pass; the LFO swings down across G#4.
        {3, 0x08, 0x00},
        {3, 0x08, 0x78},
        {3, 0x29, 0x46},
        {3, 0x31, 0xFC},
        // Clock 5: tempo change and a detune of half a semitone.
        {5, 0x08, 0x00},
        {5, 0x12, 240},
        {5, 0x30, 0x80},
        {5, 0x08, 0x78},
        {5, 0x08, 0x01},
        {5, 0x29, 0x48},
        {5, 0x31, 0x04},
        // Clock 7: portamento of a quarter semitone per clock.
        {7, 0x08, 0x00},
        {7, 0x30, 0x00},
        {7, 0x08, 0x78},
        {8, 0x30, 0x40},
        {9, 0x30, 0x80},
        {10, 0x08, 0x00},
        {10, 0x30, 0xC0}};
    EXPECT_EQ(got, golden);
    EXPECT_TRUE(song.seq.ended());
    // Play ticks: one clock at 200, then 250 and 240 as set.
    EXPECT_EQ(song.seq.playTicks(), 56u + 6u * 4u + 16u * 7u);
}

TEST(MdxSequencer, LoopEscapeLeavesOnTheLastPass) {
    MdxTrack a;
    a.Voice(1).LoopStart(3).Note(54, 1).LoopEscape().Note(60, 1).LoopEnd().Note(66, 1).End();
    Song song(kit::MdxBody(Tracks({a}), {Voice1()}));
    song.Run(10);
    std::vector<int> kc;
    for (const auto& [clock, reg, value] : song.port.opm)
        if (reg == 0x28) kc.push_back(value);
    // A4 D#5 A4 D#5 A4, the escape, A5: key codes as they change.
    EXPECT_EQ(kc, (std::vector<int>{0x48, 0x50, 0x48, 0x50, 0x48, 0x58}));
    EXPECT_EQ(song.port.KeyOns(0).size(), 6u);
}

TEST(MdxSequencer, GateTieAndKeyOnDelay) {
    MdxTrack a;
    a.Voice(1).Gate(4).Note(54, 8).Tie().Note(54, 4).Note(54, 4).KeyOnDelay(2).Note(54, 4).End();
    Song song(kit::MdxBody(Tracks({a}), {Voice1()}));
    song.Run(30);
    std::vector<std::pair<uint64_t, bool>> keys;
    for (const auto& [clock, reg, value] : song.port.opm)
        if (reg == 0x08 && clock > 0) keys.emplace_back(clock, (value & 0x78) != 0);
    // Half gate: off after 4 of 8; the tied note keys on and sounds through
    // into the next one without a new key-on; a delayed key-on comes 2 late.
    const std::vector<std::pair<uint64_t, bool>> want = {{1, true},   {5, false}, {9, true},
                                                         {15, false}, {19, true}, {21, false}};
    EXPECT_EQ(keys, want);
}

TEST(MdxSequencer, VolumeFormsSetCarrierLevels) {
    MdxTrack a;
    a.Voice(1).Volume(15).Note(54, 1).Volume(0x80 + 20).Note(54, 1).VolumeDown().Note(54, 1).End();
    Song song(kit::MdxBody(Tracks({a}), {Voice1()}));
    song.Run(4);
    std::vector<int> c2;
    for (const auto& [clock, reg, value] : song.port.opm)
        if (reg == 0x78) c2.push_back(value);
    // The voice at the default v8 (21 steps), v15 (2), @v20 and one step
    // down from it.
    EXPECT_EQ(c2, (std::vector<int>{21, 2, 20, 21}));
}

TEST(MdxSequencer, MeasuresTwoLoopsOrTheEnd) {
    struct Case {
        MdxTrack track;
        uint64_t clocks;
    };
    std::vector<Case> cases;
    cases.push_back({MdxTrack().Voice(1).Note(54, 48).LoopPoint().Note(54, 48).End(), 145});
    cases.push_back({MdxTrack().Voice(1).Note(54, 48).Note(54, 48).End(), 97});
    // A loop that takes no time stops its track instead of hanging.
    cases.push_back({MdxTrack().LoopPoint().Voice(1).End(), 1});
    for (const Case& c : cases) {
        const std::string body = kit::MdxBody(Tracks({c.track}), {Voice1()});
        std::string image(8, '\0');
        image[5] = 8;
        image += body;
        const int ms = MdxDriver::MeasurePlayTime(reinterpret_cast<const uint8_t*>(image.data()),
                                                  image.size(), 2);
        EXPECT_EQ(ms, static_cast<int>(c.clocks * 56 * 1024 / 4000) + 2000);
    }
    // Two million one-clock rests at the fastest tempo (a tick a clock after
    // the first): the measurement stops after its clocks, not at the end.
    const std::string body =
        kit::MdxBody(Tracks({MdxTrack().Tempo(255).Raw(std::string(2'000'000, '\0')).End()}), {});
    std::string image(8, '\0');
    image[5] = 8;
    image += body;
    const int ms =
        MdxDriver::MeasurePlayTime(reinterpret_cast<const uint8_t*>(image.data()), image.size(), 2);
    const uint64_t ticks = 56 + MdxDriver::kMaxMeasureClocks - 1;
    EXPECT_NEAR(ms, static_cast<double>(ticks * 1024 / 4000 + 2000), 1);
}

TEST(MdxSequencer, BadTracksEndOrStaySilent) {
    // A voice that does not exist: no key-on. A byte outside the command
    // set, a track offset past the end, a loop end that jumps outside the
    // body: the track ends.
    MdxTrack noVoice = MdxTrack().Voice(9).Note(54, 4).End();
    MdxTrack unknown = MdxTrack().Voice(1).Raw("\xE0").Note(54, 4).End();
    MdxTrack badJump = MdxTrack().Voice(1).Raw(std::string("\xF5\x7F\x00", 3)).Note(54, 4);
    std::string body = kit::MdxBody(Tracks({noVoice, unknown, badJump}), {Voice1()});
    body[2 + 2 * 3] = '\x7F';  // track 3 starts far outside
    Song song(body);
    song.Run(8);
    EXPECT_TRUE(song.port.KeyOns(0).empty());
    EXPECT_TRUE(song.port.KeyOns(1).empty());
    EXPECT_TRUE(song.port.KeyOns(2).empty());
    EXPECT_TRUE(song.seq.ended());

    // A truncated body refuses to load; a body cut inside a track stops it.
    MdxSequencer seq;
    EXPECT_FALSE(seq.Load(reinterpret_cast<const uint8_t*>("\x00\x10\x00"), 3));
    const std::string cut = kit::MdxBody(Tracks({MdxTrack().Voice(1).Note(54, 4)}), {});
    Song truncated(cut.substr(0, cut.size() - 1));
    truncated.Run(6);
    EXPECT_TRUE(truncated.seq.ended());
}

TEST(MdxSequencer, PcmNotesUseTheBankAndTheSixteenTrackLayout) {
    MdxTrack pcm = MdxTrack().Voice(1).Volume(15).Note(5, 2).End();
    std::vector<MdxTrack> tracks = Tracks({MdxTrack().Pcm8().End()}, 16);
    tracks[9] = pcm;
    Song song(kit::MdxBody(tracks, {}));
    EXPECT_EQ(song.seq.trackCount(), 16);
    song.Run(2);
    ASSERT_EQ(song.port.pcm.size(), 1u);
    EXPECT_EQ(song.port.pcm[0], std::make_tuple(uint64_t{1}, 1, 96 + 5, 2));
    EXPECT_TRUE(song.seq.pcm8());
}

TEST(MdxSequencer, SyncHoldsATrackUntilAnotherSendsIt) {
    MdxTrack waiter = MdxTrack().Voice(1).SyncWait().Note(54, 2).End();
    MdxTrack sender = MdxTrack().Rest(4).Sync(0).Rest(4).End();
    Song song(kit::MdxBody(Tracks({waiter, sender}), {Voice1()}));
    song.Run(10);
    EXPECT_EQ(song.port.KeyOns(0), (std::vector<uint64_t>{6}));
}

TEST(MdxSequencer, FadeOutEndsTheSong) {
    MdxTrack a = MdxTrack().Voice(1).FadeOut(1).LoopPoint().Note(54, 8).End();
    Song song(kit::MdxBody(Tracks({a}), {Voice1()}));
    song.Run(200);
    EXPECT_TRUE(song.seq.ended());
    EXPECT_LE(song.seq.clocks(), 200u);
}

}  // namespace
}  // namespace vorn::mdx
