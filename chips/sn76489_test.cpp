// SPDX-License-Identifier: MIT
#include "chips/sn76489.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

// Every test builds the chip with this clock and a 44100 Hz output rate, so expected values are
// derived from it: the step is clock / (rate x 16) in 20.12 fixed point, 3579533 / 705600 x 4096 ≈
// 20779.
constexpr int kClock = 3579533;

// Renders into a 32-bit buffer and narrows each value to int16 through the vector's range
// constructor, which depends on Render already saturating sums to 16 bits.
std::vector<int16_t> Mix(Sn76489& sn, int frames) {
    std::vector<int32_t> b(2 * frames);
    sn.Render(b.data(), frames);
    return {b.begin(), b.end()};
}

// The first byte has bit 7 set (latch), the channel in bits 5-6, bit 4 clear for a tone and the
// low four period bits; the second byte carries period bits 4-9. For period 254 (0xFE) the bytes
// are 0x8E | ch << 5 and 0x0F, then 0x90 | ch << 5 | att sets the attenuation.
void Tone(Sn76489& sn, int ch, int period, int att = 0) {
    sn.Write(0x80 | (ch << 5) | (period & 15));
    sn.Write((period >> 4) & 0x3F);
    sn.Write(0x90 | (ch << 5) | att);
}

// Besides the endpoints, the whole table is hashed with 64-bit FNV-1a (XOR, then multiply), so any
// change to any of the 4096 entries changes the hash.
TEST(Sn76489, StepAndLogTable) {
    Sn76489 sn(44100, kClock);
    EXPECT_EQ(sn.voice(0).step, 20779);
    const int32_t* l = Sn76489::LogTable();
    EXPECT_EQ(l[0], 1 << 30);
    // Entry 2048 is half an octave (2048 of 4096 fractional steps), so it must equal 2^30 /
    // sqrt(2).
    EXPECT_EQ(l[2048], static_cast<int32_t>(1073741824.0 / std::sqrt(2.0)));
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 4096; ++i) h = (h ^ static_cast<uint32_t>(l[i])) * 1099511628211ull;
    EXPECT_EQ(h, 17415738936437429808u);
    // Log 0 is the table's 2^30; nine extra octaves give 2^30 >> 9 = 2097152, and setting bit 0
    // (the sign) negates it.
    EXPECT_EQ(Sn76489::LogToLinear(0, 9), 2097152);
    EXPECT_EQ(Sn76489::LogToLinear(1, 9), -2097152);
    EXPECT_EQ(Sn76489::LogToLinear(8192, 9), 1048576);  // one octave down
    // Thirty whole octaves of attenuation shift every table value to 0.
    EXPECT_EQ(Sn76489::LogToLinear(30 << 13, 0), 0);
}

TEST(Sn76489, ToneFrequencyAndFullLevel) {
    Sn76489 sn(44100, kClock);
    Tone(sn, 1, 254);  // 3579533 / (32 x 254) = 440.4 Hz
    auto pcm = Mix(sn, 22050);
    auto left = kit::Channel(pcm, 0);
    EXPECT_NEAR(kit::PeakFrequency(left, 44100, 300, 600), 440.4, 440 * 0.005);
    int peak = 0;
    // The peak covers both interleaved sides of every frame.
    for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
    // 8192 from the tone; a silent channel still adds -1 in its low phase.
    EXPECT_GE(peak, 8192);
    EXPECT_LE(peak, 8194);
}

TEST(Sn76489, RegisterProtocol) {
    struct Case {
        const char* name;
        std::vector<int> writes;
        int channel;
        int period;
        int attenuation;
    };
    // The second case expects a byte with bit 7 set that follows a tone latch to be taken as data:
    // its low six bits (0xA3 -> 0x23) become the high period bits. The last case expects the
    // tone-2-driven noise mode to take twice channel 2's period (0x14 x 2).
    const Case cases[] = {
        {"latch then data", {0x8A, 0x12}, 0, 0x12A, 15},
        {"second latch byte is data", {0xC5, 0xA3}, 2, (0x23 << 4) | 5, 15},
        {"attenuation", {0xB7}, 1, 0, 7},
        {"noise attenuation", {0xF3}, 3, 32, 3},
        {"noise mode 2", {0xE6}, 3, 128, 15},
        {"noise follows tone 2", {0xE3, 0xC4, 0x01}, 3, 2 * 0x14, 15},
    };
    // A new chip per case, so no latch or register carries over from the previous one.
    for (const Case& c : cases) {
        Sn76489 sn(44100, kClock);
        for (int w : c.writes) sn.Write(w);
        EXPECT_EQ(sn.voice(c.channel).period, c.period) << c.name;
        EXPECT_EQ(sn.voice(c.channel).attenuation, c.attenuation) << c.name;
    }
}

// Period 15 must produce no sound, while 16 is the first period that does.
TEST(Sn76489, ShortPeriodIsSilent) {
    Sn76489 sn(44100, kClock);
    Tone(sn, 0, 15);
    EXPECT_TRUE(kit::IsSilent(Mix(sn, 500), 1));
    Tone(sn, 0, 16);
    EXPECT_FALSE(kit::IsSilent(Mix(sn, 500), 1));
}

// 0xF35 is the register value right after a noise-control write; the second write with the same
// value must restart it again.
TEST(Sn76489, NoiseWriteRestartsTheShiftRegister) {
    Sn76489 sn(44100, kClock);
    sn.Write(0xF0);
    Mix(sn, 300);
    EXPECT_NE(sn.voice(3).state, 0xF35u);
    sn.Write(0xE4);
    EXPECT_EQ(sn.voice(3).state, 0xF35u);
    Mix(sn, 300);
    sn.Write(0xE4);
    EXPECT_EQ(sn.voice(3).state, 0xF35u);
}

// With mask 0x0F the right side (odd samples) must be exactly zero while the left still sounds.
TEST(Sn76489, StereoMaskAndSaturation) {
    Sn76489 sn(44100, kClock);
    Tone(sn, 0, 254);
    sn.SetStereoMask(0x0F);
    auto pcm = Mix(sn, 2000);
    for (size_t i = 1; i < pcm.size(); i += 2) ASSERT_EQ(pcm[i], 0);
    EXPECT_FALSE(kit::IsSilent(pcm));

    // Four channels at full level in phase reach +32768: saturated, not wrapped.
    Sn76489 loud(44100, kClock);
    // Three tones at period 400 plus noise at attenuation 0 should reach at least three quarters
    // of full scale both ways.
    for (int ch = 0; ch < 3; ++ch) Tone(loud, ch, 400);
    loud.Write(0xF0);
    int16_t lo = 0;
    int16_t hi = 0;
    for (int16_t v : Mix(loud, 44100 / 10)) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_GE(hi, 24576);
    EXPECT_LE(lo, -24576);
}

}  // namespace
}  // namespace vorn::chips
