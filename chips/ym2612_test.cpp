// SPDX-License-Identifier: MIT
#include "chips/ym2612.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

uint64_t Fnv(const int32_t* v, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<uint32_t>(v[i]);
        h *= 1099511628211ull;
    }
    return h;
}

struct Chip {
    Ym2612 ym;
    Chip() { EXPECT_TRUE(ym.Init(7670428, 44100, true)); }
    std::vector<int32_t> Render(int frames) {
        std::vector<int32_t> b(2 * frames, 0);
        ym.Render(b.data(), frames);
        return b;
    }
    // Algorithm 7 with operator 4 alone at full level, keyed on.
    void Tone(int channel, int word, int alg = 7, int fb = 0) {
        const int port = channel >= 3 ? 0x100 : 0;
        const int c = channel % 3;
        ym.Write(port + 0xB0 + c, (fb << 3) | alg);
        ym.Write(port + 0xB4 + c, 0xC0);
        for (int op = 0; op < 4; ++op) {
            const int o = c + 4 * op;
            ym.Write(port + 0x30 + o, 0x01);
            ym.Write(port + 0x40 + o, op == 3 ? 0 : 0x7F);
            ym.Write(port + 0x50 + o, 0x1F);
            ym.Write(port + 0x80 + o, 0x0F);
        }
        ym.Write(port + 0xA4 + c, word >> 8);
        ym.Write(port + 0xA0 + c, word & 0xFF);
        ym.Write(0x28, 0xF0 | (channel >= 3 ? channel + 1 : channel));
    }
};

std::vector<int16_t> ToPcm(const std::vector<int32_t>& v) {
    std::vector<int16_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(v[i], -32768, 32767));
    return out;
}

TEST(Ym2612Tables, SharedTablesMatchTheirFormulas) {
    const int32_t* lin = OpnFm::LinTable();
    // 524287 keeps an 11-bit mantissa below bit 18; small values stay whole.
    EXPECT_EQ(lin[0], 524032);
    EXPECT_EQ(lin[1], -524032);
    EXPECT_EQ(lin[2 * 256], 262016);  // one octave down: 262143 keeps bits 7-17
    const int32_t* sine = OpnFm::SineTable();
    EXPECT_EQ(sine[0], 2 * 2154);
    EXPECT_EQ(sine[255], 2);
    EXPECT_EQ(sine[511], 2 * 2154);
    EXPECT_EQ(sine[512], 2 * 2154 + 1);
    EXPECT_EQ(sine[1023], 2 * 2154 + 1);
    const int32_t* pm = OpnFm::PmTable();
    for (int i = 0; i < 256; ++i) EXPECT_EQ(pm[i], 0);
    EXPECT_EQ(pm[7 * 256 + 255], static_cast<int32_t>((std::pow(2.0, 1.0 / 30) - 1) * 65536));
    const int32_t* am = OpnFm::AmTable();
    EXPECT_EQ(am[3 * 256 + 255], (1020 >> 3) << 3);
    // Pinned checksums of the tables made from floating-point formulas.
    EXPECT_EQ(Fnv(lin, 24576), 8633912785941337235u);
    EXPECT_EQ(Fnv(pm, 8 * 256), 544420209958167706u);
}

TEST(Ym2612, RatesOfTheGymSetting) {
    Ym2612 ym;
    ASSERT_TRUE(ym.Init(7670428, 44100, true));
    EXPECT_EQ(ym.nativeRate(), 53266);
    EXPECT_EQ(ym.chipRate(), 53266);
    EXPECT_EQ(ym.interpolationStep(), 13564);
    EXPECT_EQ(ym.fm().ratio(), 4096);
}

TEST(Ym2612, Algorithm7CarrierPlays440Hz) {
    Chip chip;
    chip.Tone(0, (4 << 11) | 1083);  // 1083 x 16 x 53266 / 2^21 = 440.1 Hz
    auto pcm = ToPcm(chip.Render(22050));
    auto left = kit::Channel(pcm, 0);
    EXPECT_NEAR(kit::PeakFrequency(left, 44100, 300, 600), 440.1, 440 * 0.005);
    // One carrier at full level: about 8191 x 1.17 from the averaging.
    EXPECT_GT(kit::Rms(left), 0.15);
    EXPECT_TRUE(kit::ChannelsEqual(pcm));
}

TEST(Ym2612, OutputBitsAndUpperChannelEnable) {
    Chip chip;
    chip.ym.Write(0x29, 0x00);  // channels 4-6 off
    chip.Tone(4, (4 << 11) | 1083);
    auto silent = chip.Render(2000);
    for (int32_t v : silent) ASSERT_EQ(v, 0);
    chip.ym.Write(0x29, 0x80);
    chip.ym.Write(0x1B5, 0x80);  // channel 5 to the left only
    auto out = chip.Render(2000);
    int64_t l = 0, r = 0;
    for (size_t i = 0; i < out.size(); i += 2) l += std::abs(out[i]), r += std::abs(out[i + 1]);
    EXPECT_GT(l, 0);
    EXPECT_EQ(r, 0);
}

TEST(Ym2612, IgnoredRegistersLeaveTheSoundAlone) {
    Chip a, b;
    a.Tone(2, (4 << 11) | 1083);
    b.Tone(2, (4 << 11) | 1083);
    // Port-1 writes below 0x130 and to 0x1A8-0x1AE do nothing.
    for (int r = 0x100; r < 0x130; ++r) b.ym.Write(r, 0xFF);
    for (int r = 0x1A8; r <= 0x1AE; ++r) b.ym.Write(r, 0x3F);
    b.ym.Write(0x27, 0x00);
    EXPECT_EQ(a.Render(1000), b.Render(1000));
}

TEST(Ym2612, FullFeedbackStaysInRange) {
    Chip chip;
    // Operator 1 alone with feedback 7 into the output (algorithm 7).
    chip.ym.Write(0xB0, (7 << 3) | 7);
    chip.ym.Write(0xB4, 0xC0);
    for (int op = 0; op < 4; ++op) {
        chip.ym.Write(0x30 + 4 * op, 0x01);
        chip.ym.Write(0x40 + 4 * op, op == 0 ? 0 : 0x7F);
        chip.ym.Write(0x50 + 4 * op, 0x1F);
        chip.ym.Write(0x80 + 4 * op, 0x0F);
    }
    chip.ym.Write(0xA4, (4 << 3) | (1083 >> 8));
    chip.ym.Write(0xA0, 1083 & 0xFF);
    chip.ym.Write(0x28, 0x10);
    auto out = chip.Render(4410);
    int32_t peak = 0;
    for (int32_t v : out) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 4000);
    EXPECT_LE(peak, 65536 + 16384);
    // Feedback 7 turns the sine into a noisy, bright wave: more than one
    // strong harmonic.
    auto x = kit::Channel(ToPcm(out), 0);
    EXPECT_GT(kit::Rms(x), 0.05);
}

TEST(Ym2612, SixLoudChannelsStayWithinTheFmRange) {
    Chip chip;
    for (int c = 0; c < 6; ++c) {
        chip.Tone(c, (4 << 11) | 1083, 7);
        const int port = c >= 3 ? 0x100 : 0;
        for (int op = 0; op < 4; ++op) chip.ym.Write(port + 0x40 + c % 3 + 4 * op, 0);
    }
    auto out = chip.Render(4410);
    int32_t lo = 0, hi = 0;
    for (int32_t v : out) lo = std::min(lo, v), hi = std::max(hi, v);
    // Each side is clamped to -65536..65535 before the averaging (x 1.17).
    EXPECT_GE(lo, -65536 * 19204 / 16384 - 1);
    EXPECT_LE(hi, 65535 * 19204 / 16384 + 1);
    EXPECT_GT(hi, 32767);  // beyond 16 bits: the caller saturates
}

TEST(Ym2612Dac, HeldSampleAndSpreadSamples) {
    Chip chip;
    chip.ym.Write(0x2B, 0x80);
    chip.ym.Write(0xB6, 0xC0);  // channel 6 both sides
    // Nothing buffered: every frame gets the held sample (0x80 -> 0).
    for (int32_t v : chip.Render(100)) EXPECT_EQ(v, 0);
    chip.ym.Write(0x2A, 0xFF);
    auto out = chip.Render(10);
    // Interpolated from the held 0x80 towards 0xFF over the frame.
    EXPECT_EQ(out[0], 0);
    EXPECT_GT(out[18], out[2]);
    // The last sample is held afterwards.
    auto held = chip.Render(4);
    EXPECT_EQ(held[0], (127 * 4095) >> 6);
    EXPECT_EQ(held[7], (127 * 4095) >> 6);
}

TEST(Ym2612Dac, KeepsTheFirst8192SamplesOfAFrame) {
    Chip chip;
    chip.ym.Write(0x2B, 0x80);
    for (int i = 0; i < Ym2612::kDacCapacity; ++i) chip.ym.Write(0x2A, 0x80);
    chip.ym.Write(0x2A, 0x00);  // dropped
    chip.Render(735);
    auto held = chip.Render(1);
    EXPECT_EQ(held[0], 0);
}

TEST(Ym2612Dac, DisableMidFramePlaysTheBufferedSamples) {
    Chip chip;
    chip.ym.Write(0x2B, 0x80);
    chip.ym.Write(0x2A, 0x00);
    chip.ym.Write(0x2A, 0x00);
    chip.ym.Write(0x2B, 0x00);
    auto out = chip.Render(8);
    EXPECT_LT(out[14], 0);                             // still playing 0x00
    for (int32_t v : chip.Render(8)) EXPECT_EQ(v, 0);  // disabled now
}

TEST(Ym2612, InstantAttackStartsAtFullLevel) {
    Chip chip;
    chip.Tone(0, (4 << 11) | 1083);
    auto out = chip.Render(64);
    int32_t peak = 0;
    for (int32_t v : out) peak = std::max(peak, std::abs(v));
    // Full level within the first 1.5 ms: no attack ramp.
    EXPECT_GT(peak, 6000);
}

TEST(Ym2612, KeyOffReleasesToSilence) {
    Chip chip;
    chip.Tone(0, (4 << 11) | 1083);
    chip.Render(441);
    chip.ym.Write(0x28, 0x00);
    chip.Render(4410);  // release rate 15 is a few ms
    for (int32_t v : chip.Render(100)) EXPECT_EQ(v, 0);
}

TEST(Ym2612, Channel3SpecialModeGivesEachOperatorItsOwnWord) {
    auto render = [](bool special) {
        Chip chip;
        chip.Tone(2, (4 << 11) | 1083);  // channel word 440 Hz, operator 4 alone
        // Operator 1 loud instead, on special word 1 at 660 Hz.
        chip.ym.Write(0x42, 0x00);
        chip.ym.Write(0x4E, 0x7F);
        const int word = (4 << 11) | 1624;
        chip.ym.Write(0xAD, word >> 8);
        chip.ym.Write(0xA9, word & 0xFF);
        chip.ym.Write(0x27, special ? 0x40 : 0x00);
        chip.ym.Write(0x28, 0x02);
        chip.ym.Write(0x28, 0xF2);
        return kit::Channel(ToPcm(chip.Render(11025)), 0);
    };
    EXPECT_NEAR(kit::PeakFrequency(render(false), 44100, 300, 800), 440.1, 3);
    EXPECT_NEAR(kit::PeakFrequency(render(true), 44100, 300, 800), 660.0, 4);
}

TEST(Ym2612, LfoVibratoAndTremoloChangeTheTone) {
    auto render = [](int lfo, int amsPms, bool amOn) {
        Chip chip;
        chip.Tone(0, (4 << 11) | 1083);
        chip.ym.Write(0x22, lfo);
        chip.ym.Write(0xB4, 0xC0 | amsPms);
        chip.ym.Write(0x6C, amOn ? 0x80 : 0x00);  // operator 4 AM enable
        return chip.Render(22050);
    };
    const auto plain = render(0x00, 0x37, true);  // LFO off: no effect at all
    EXPECT_EQ(plain, render(0x00, 0x00, false));
    const auto vibrato = render(0x0F, 0x07, false);
    const auto tremolo = render(0x08, 0x30, true);  // about 4 Hz
    EXPECT_NE(vibrato, plain);
    EXPECT_NE(tremolo, plain);
    // Vibrato keeps the pitch centre; tremolo moves the level.
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(ToPcm(vibrato), 0), 44100, 300, 600), 440.1,
                440 * 0.01);
    const auto env = kit::RmsEnvelope(kit::Channel(ToPcm(tremolo), 0), 441);
    const auto [lo, hi] = std::minmax_element(env.begin() + 2, env.end());
    EXPECT_GT(*hi / *lo, 2.0);  // AMS 3: about 11.8 dB
}

}  // namespace
}  // namespace vorn::chips
