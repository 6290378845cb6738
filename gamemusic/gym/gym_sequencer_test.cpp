// SPDX-License-Identifier: MIT
#include "gamemusic/gym/gym_sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gamemusic/gym/gym_sound_file.h"
#include "tests/kit/gym_builder.h"
#include "tests/kit/signal.h"

namespace vorn {
namespace {

using kit::GymBuilder;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Pulls until the end or `limit` frames of 1/60 s; returns the 1/60 s frames delivered.
int PlayFrames(GymSequencer& seq, int limit) {
    int total = 0;
    for (int i = 0; i < limit; ++i) {
        const int got = seq.Pull(nullptr, GymSequencer::kFrameFrames);
        total += got;
        if (got < GymSequencer::kFrameFrames) break;
    }
    return total / GymSequencer::kFrameFrames;
}

TEST(GymSequencer, FixtureTable) {
    struct Case {
        const char* name;
        std::string file;
        bool loads;
        uint32_t frameCount;
        int played;  // frames before the end; -1: still playing after 60
        bool loopPoint;
    };
    const std::string dac =
        GymBuilder().Ym(0, 0x2B, 0x80).Ym(0, 0x2A, 0x90).Frames(4).End().Build();
    const Case cases[] = {
        {"no header", GymBuilder().Psg(0x9F).Frames(3).Build(), true, 3, 3, false},
        {"no header, no 0xFF", GymBuilder().Frames(5).Build(), true, 5, 5, false},
        {"header", GymBuilder().Title("Song", "Game").Frames(2).End().Build(), true, 2, 2, false},
        {"dac writes", dac, true, 4, 4, false},
        {"loop 0 ends at 0xFF", GymBuilder().Loop(0).Frames(5).End().Frames(3).Build(), true, 5, 5,
         false},
        {"loop past the end", GymBuilder().Loop(1000).Frames(5).End().Build(), true, 5, 5, false},
        {"huge loop", GymBuilder().Loop(0xFFFFFFFFu).Frames(5).End().Build(), true, 5, 5, false},
        {"loop equal to the count", GymBuilder().Loop(5).Frames(5).End().Build(), true, 5, 5,
         false},
        {"loop equal to the count, writes after",
         GymBuilder().Loop(2).Frames(2).Ym(0, 0x30, 1).Psg(0x9F).Build(), true, 2, 2, false},
        {"loop repeats", GymBuilder().Loop(2).Frames(5).End().Build(), true, 5, -1, true},
        // The end of the file reads as 0xFF: it loops too.
        {"loop repeats, no 0xFF", GymBuilder().Loop(2).Frames(5).Build(), true, 5, -1, true},
        {"bad command ends at once", GymBuilder().Frames(2).Raw("\x07").Frames(3).Build(), true, 2,
         2, false},
        {"bad command mid-frame", GymBuilder().Frames(1).Psg(0x9F).Raw("\xFE").Frames(3).Build(),
         true, 1, 1, false},
        {"truncated command", GymBuilder().Frames(2).Raw(std::string("\x01\x2A", 2)).Build(), true,
         2, 2, false},
        {"truncated operand", GymBuilder().Frames(2).Raw(std::string("\x00\x03", 2)).Build(), true,
         3, 3, false},
        {"no frame end", GymBuilder().Psg(0x9F).Psg(0xBF).End().Build(), true, 0, 0, false},
        {"short GYMX header", "GYMX" + std::string(100, '\0'), false, 0, 0, false},
        {"packed body", GymBuilder().Packed(100).Frames(2).Build(), false, 0, 0, false},
        {"three bytes", std::string(3, '\0'), false, 0, 0, false},
    };
    for (const Case& c : cases) {
        GymSequencer seq;
        ASSERT_EQ(seq.Load(Bytes(c.file), c.file.size()), c.loads) << c.name;
        if (!c.loads) continue;
        EXPECT_EQ(seq.frameCount(), c.frameCount) << c.name;
        EXPECT_EQ(seq.hasLoopPoint(), c.loopPoint) << c.name;
        const int played = PlayFrames(seq, 60);
        EXPECT_EQ(played, c.played < 0 ? 60 : c.played) << c.name;
        if (c.played >= 0) {
            EXPECT_EQ(seq.Pull(nullptr, 100), 0) << c.name;
        }
    }
}

TEST(GymSequencer, LoopJumpsToItsFrameAndKeepsCounting) {
    // Frames 0-1 are silent, frames 2-3 play a tone; the loop restarts at 2.
    const std::string file =
        GymBuilder().Loop(2).Frames(2).PsgTone(0, 440).Frames(1).Psg(0x9F).Frames(1).End().Build();
    GymSequencer seq;
    ASSERT_TRUE(seq.Load(Bytes(file), file.size()));
    std::vector<int16_t> pcm(2 * 735 * 10);
    ASSERT_EQ(seq.Pull(pcm.data(), 735 * 10), 735 * 10);
    // Frames 0, 1 silent; then tone, silence, tone, silence, ...
    auto frameSilent = [&](int f) {
        std::vector<int16_t> part(pcm.begin() + 2 * 735 * f, pcm.begin() + 2 * 735 * (f + 1));
        return kit::IsSilent(part, 1);
    };
    EXPECT_TRUE(frameSilent(0));
    EXPECT_TRUE(frameSilent(1));
    for (int f = 2; f < 10; ++f) EXPECT_EQ(frameSilent(f), f % 2 == 1) << f;
    EXPECT_EQ(seq.framesPlayed(), 11u);  // one frame is always rendered ahead
}

TEST(GymSequencer, ChipsSoundOnlyOnceWritten) {
    // Only a YM2413 address write: no YM2413 output at all.
    const std::string addressOnly = GymBuilder().OpllAddress(0x30).Frames(3).Build();
    GymSequencer seq;
    ASSERT_TRUE(seq.Load(Bytes(addressOnly), addressOnly.size()));
    std::vector<int16_t> pcm(2 * 735 * 3);
    ASSERT_EQ(seq.Pull(pcm.data(), 735 * 3), 735 * 3);
    EXPECT_TRUE(kit::IsSilent(pcm));

    // A YM2413 note: output on both sides.
    GymBuilder opll;
    for (int r = 0; r < 8; ++r)
        opll.Opll(r, std::vector<int>{0x21, 0x21, 0x3F, 0, 0xF0, 0xF0, 0x0F, 0x0F}[r]);
    opll.Opll(0x30, 0x00).Opll(0x10, 290 & 0xFF).Opll(0x20, 0x10 | (4 << 1) | 1).Frames(10);
    const std::string file = opll.Build();
    ASSERT_TRUE(seq.Load(Bytes(file), file.size()));
    pcm.assign(2 * 735 * 10, 0);
    ASSERT_EQ(seq.Pull(pcm.data(), 735 * 10), 735 * 10);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(pcm, 0), 44100, 300, 600), 440.0, 440 * 0.005);
    EXPECT_TRUE(kit::ChannelsEqual(pcm));
}

TEST(GymSequencer, YmCarrierAndPsgTonesAtTheirPitch) {
    struct Case {
        const char* name;
        GymBuilder file;
        double hz;
    };
    Case cases[] = {{"YM2612 algorithm 7 carrier", GymBuilder().YmTone(0, 440).Frames(20), 440.1},
                    {"YM2612 channel 6", GymBuilder().YmTone(5, 523.25).Frames(20), 523.25},
                    {"SN76489 tone", GymBuilder().PsgTone(2, 440).Frames(20), 440.4}};
    for (Case& c : cases) {
        const std::string bytes = c.file.Build();
        GymSequencer seq;
        ASSERT_TRUE(seq.Load(Bytes(bytes), bytes.size()));
        std::vector<int16_t> pcm(2 * 735 * 20);
        ASSERT_EQ(seq.Pull(pcm.data(), 735 * 20), 735 * 20);
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(pcm, 0), 44100, c.hz - 100, c.hz + 100), c.hz,
                    c.hz * 0.005)
            << c.name;
    }
}

TEST(GymSequencer, LoudMixSaturatesInsteadOfWrapping) {
    GymBuilder b;
    for (int c = 0; c < 6; ++c) {
        b.YmTone(c, 110);
        for (int op = 0; op < 4; ++op)
            b.Ym(c >= 3, 0x40 + c % 3 + 4 * op, 0);  // every operator loud
    }
    for (int c = 0; c < 3; ++c) b.PsgTone(c, 220);
    b.Ym(0, 0x2B, 0x80);
    for (int i = 0; i < 700; ++i) b.Ym(0, 0x2A, 0xFF);
    b.Frames(4);
    const std::string bytes = b.Build();
    GymSequencer seq;
    ASSERT_TRUE(seq.Load(Bytes(bytes), bytes.size()));
    std::vector<int16_t> pcm(2 * 735 * 4);
    ASSERT_EQ(seq.Pull(pcm.data(), 735 * 4), 735 * 4);
    int clipped = 0;
    int jumps = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        clipped += pcm[i] == 32767 || pcm[i] == -32768;
        if (i >= 2 && std::abs(pcm[i] - pcm[i - 2]) > 50000) ++jumps;  // a wrap flips the sign
    }
    EXPECT_GT(clipped, 0);
    EXPECT_EQ(jumps, 0);
}

TEST(GymSequencer, ShadowFollowsTheRegisters) {
    GymSequencer seq;
    const std::string bytes = GymBuilder()
                                  .Ym(1, 0xA5, 0x22)
                                  .Ym(1, 0xA1, 0x9B)
                                  .Ym(1, 0xB5, 0x40)
                                  .Ym(1, 0x49, 0x33)  // operator 3 of channel 5
                                  .Ym(0, 0x28, 0xF5)
                                  .Ym(0, 0x28, 0x03)  // code 3: ignored
                                  .Frames(1)
                                  .Build();
    ASSERT_TRUE(seq.Load(Bytes(bytes), bytes.size()));
    const auto& sh = seq.shadow();
    EXPECT_EQ(sh.frequency[4].load(), 0x229B);
    EXPECT_EQ(sh.outputBits[4].load(), 1);
    EXPECT_EQ(sh.totalLevel[4][1].load(), 0x33);
    EXPECT_EQ(sh.key[4].load(), 0xF5);
    EXPECT_EQ(sh.key[2].load(), 0);
}

}  // namespace
}  // namespace vorn
