// SPDX-License-Identifier: MIT
#include "chips/ym2151.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

// Output sample rate for every chip in these tests, so kRate frames of output is one second.
constexpr int kRate = 44100;

// One channel with a voice: every slot at the given TL, instant attack, no
// decay, release `rr`, MUL 1.
void Voice(Ym2151& ym, int ch, int con, const int tl[4], int rr = 15) {
    // The top two bits are both pan bits (the pan test keeps only 0x40 for left alone), the low
    // three bits hold the connection, and feedback stays zero.
    ym.Write(0x20 + ch, 0xC0 | con);
    for (int s = 0; s < 4; ++s) {
        // Slot registers step by 8 per slot, so slot s of channel ch sits at ch + 8*s. Slot 3 is
        // the one the tests call C2 and read back with phase(ch, 3).
        const int o = ch + 8 * s;
        // Of the six writes, 0x40 sets MUL 1, 0x60 the slot's TL, 0x80 AR 31 (instant attack),
        // 0xA0 and 0xC0 zero decay rates, and 0xE0 D1L 0 in the upper nibble with `rr` in the
        // lower.
        ym.Write(0x40 + o, 0x01);
        ym.Write(0x60 + o, tl[s]);
        ym.Write(0x80 + o, 0x1F);
        ym.Write(0xA0 + o, 0x00);
        ym.Write(0xC0 + o, 0x00);
        ym.Write(0xE0 + o, rr);
    }
}

// Algorithm 7 with C2 alone sounding at `tl`.
void SineVoice(Ym2151& ym, int ch, int tl = 0) {
    // TL 127 silences slots 0 to 2, so with connection 7 only slot 3 is heard, as a plain sine.
    const int tls[4] = {127, 127, 127, tl};
    Voice(ym, ch, 7, tls);
}

// Render fills interleaved stereo; only the even (left) samples are kept, scaled by 1/32768 so a
// full 16-bit swing reads as about ±1.0.
std::vector<double> RenderLeft(Ym2151& ym, int frames) {
    std::vector<int32_t> buf(2 * static_cast<size_t>(frames));
    ym.Render(buf.data(), frames);
    std::vector<double> left(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) left[size_t(i)] = buf[2 * size_t(i)] / 32768.0;
    return left;
}

// Each case renders one second, finds the spectral peak between 100 and 2000 Hz, and allows 0.5%
// of 440 Hz, which is ±2.2 Hz.
TEST(Ym2151, DocumentedKeyCodeForA4Gives440Hz) {
    // 0x4A is A4 at the reference clock; at the X68000's 4 MHz the same pitch
    // is key code 0x48 (the chip runs about two semitones sharp).
    struct Case {
        int clock, kc;
    } cases[] = {{3579545, 0x4A}, {4000000, 0x48}};
    for (const Case& c : cases) {
        Ym2151 ym(c.clock, kRate);
        SineVoice(ym, 0);
        // 0x28+ch holds the key code and 0x30+ch the key fraction. 0x08 keys on: 0x78 sets all
        // four slot bits, and the channel goes in the low three bits.
        ym.Write(0x28, c.kc);
        ym.Write(0x30, 0);
        ym.Write(0x08, 0x78);
        const double f = kit::PeakFrequency(RenderLeft(ym, kRate), kRate, 100, 2000);
        EXPECT_NEAR(f, 440.0, 440.0 * 0.005) << "clock " << c.clock;
    }
}

TEST(Ym2151, KeyFractionAndOctavesMovePitch) {
    Ym2151 ym(3579545, kRate);
    SineVoice(ym, 3);
    // 0x2B and 0x33 are channel 3's key code and key fraction.
    ym.Write(0x2B, 0x5A);     // A5
    // The fraction sits above two low bits, so 32 of 64 steps is half a semitone. The expected
    // pitch is 880 × 2^(1/24), about 905.8 Hz, within 4 Hz.
    ym.Write(0x33, 32 << 2);  // + half a semitone
    ym.Write(0x08, 0x78 | 3);
    const double f = kit::PeakFrequency(RenderLeft(ym, kRate), kRate, 100, 4000);
    EXPECT_NEAR(f, 880.0 * std::pow(2.0, 0.5 / 12), 4.0);
}

TEST(Ym2151, TotalLevelStepsOfEightAreSixDecibels) {
    double previous = 0;
    // TL runs 0, 8, 16, 24, 32. A fresh chip per level means no envelope state carries over, and
    // 8820 frames is 0.2 s.
    for (int tl = 0; tl <= 32; tl += 8) {
        Ym2151 ym(4000000, kRate);
        SineVoice(ym, 0, tl);
        ym.Write(0x28, 0x48);
        ym.Write(0x08, 0x78);
        const double rms = kit::Rms(RenderLeft(ym, 8820));
        if (tl > 0) {
            // A ratio of about 1.995 between successive RMS values gives 6.0 dB. So each TL unit
            // must be 0.75 dB, within 0.1 dB over the eight units.
            EXPECT_NEAR(20 * std::log10(previous / rms), 6.0, 0.1) << "TL " << tl;
        }
        previous = rms;
    }
}

TEST(Ym2151, ConnectionsSoundThroughTheirCarriersOnly) {
    for (int con = 0; con < 8; ++con) {
        // Bit s of the mask marks slot s as a carrier. Instance a leaves only the carriers
        // audible, and instance b only the modulators.
        const int mask = Ym2151::CarrierMask(con);
        int carriersOnly[4], modulatorsOnly[4];
        for (int s = 0; s < 4; ++s) {
            carriersOnly[s] = (mask >> s) & 1 ? 0 : 127;
            modulatorsOnly[s] = (mask >> s) & 1 ? 127 : 0;
        }
        Ym2151 a(4000000, kRate), b(4000000, kRate);
        Voice(a, 2, con, carriersOnly);
        Voice(b, 2, con, modulatorsOnly);
        for (Ym2151* ym : {&a, &b}) {
            ym->Write(0x2A, 0x48);
            ym->Write(0x08, 0x78 | 2);
        }
        // Chip a must sound at 440 Hz above 0.1 RMS. Chip b must stay below 1e-3, so a modulator
        // on its own never reaches the output.
        const std::vector<double> tone = RenderLeft(a, 4410);
        EXPECT_GT(kit::Rms(tone), 0.1) << "con " << con;
        EXPECT_NEAR(kit::PeakFrequency(tone, kRate, 100, 4000), 440.0, 5.0) << "con " << con;
        EXPECT_LT(kit::Rms(RenderLeft(b, 4410)), 1e-3) << "con " << con;
    }
}

TEST(Ym2151, PanBitsChooseTheSides) {
    Ym2151 ym(4000000, kRate);
    SineVoice(ym, 0);
    // This overrides Voice's 0xC0 with only the 0x40 pan bit. Connection 7 is kept so slot 3 still
    // sounds.
    ym.Write(0x20, 0x40 | 7);  // left only
    ym.Write(0x28, 0x48);
    ym.Write(0x08, 0x78);
    std::vector<int32_t> buf(2 * 1000);
    ym.Render(buf.data(), 1000);
    int64_t l = 0, r = 0;
    // The magnitudes are summed into 64-bit totals. Right must be exactly zero, not merely quiet.
    for (int i = 0; i < 1000; ++i) l += std::abs(buf[2 * i]), r += std::abs(buf[2 * i + 1]);
    EXPECT_GT(l, 0);
    EXPECT_EQ(r, 0);
}

// Samples from key-on (or key-off) until the slot's attenuation meets `done`.
template <typename Done>
int SamplesUntil(Ym2151& ym, Done done, int limit) {
    // The condition is tested only after each rendered frame, so a condition already true at the
    // call returns 1. If it never holds within `limit` frames, the result is -1.
    std::vector<int32_t> one(2);
    for (int n = 1; n <= limit; ++n) {
        ym.Render(one.data(), 1);
        if (done()) return n;
    }
    return -1;
}

// The envelope clock is the chip clock / 192; a rate 4k+j below 48 moves one
// step per 2^(11-k) clocks on (4+j)/8 of them, and rates above double per 4.
double DocumentedStepSeconds(int rate, int clock) {
    // Envelope clock in Hz, about 20833.3 at a 4 MHz chip clock.
    const double eg = clock / 192.0;
    // The average is 2^(11-k) × 8 / (4+j) envelope clocks per step. For rate 16: 128 × 2 = 256
    // clocks, so 256 / 20833.3 ≈ 12.29 ms per step.
    if (rate < 48) return std::ldexp(1.0, 11 - rate / 4) * 8.0 / (4 + (rate & 3)) / eg;
    // From rate 48 on, each clock moves 2^(k-12) × (4+j)/4 steps. For rate 52 that is 2 steps per
    // clock, so 0.5 / eg seconds per step.
    return 1.0 / (std::ldexp(1.0, rate / 4 - 12) * (4 + (rate & 3)) / 4) / eg;
}

TEST(Ym2151, DecayAndReleaseTimesFollowTheRateTable) {
    constexpr int kClock = 4000000;
    // The test takes the decay rate as 2 × D1R. Key code 0 keeps key scaling from adding to it.
    for (int d1r : {8, 13, 17, 22}) {
        Ym2151 ym(kClock, kRate);
        SineVoice(ym, 0);
        ym.Write(0x28, 0x00);  // key code 0: no key scaling
        ym.Write(0xB8, d1r);   // C2 D1R
        ym.Write(0xF8, 0xFF);  // D1L 15, RR 15
        // Only the 0x40 slot bit is keyed on, the slot the test reads back as slot 3.
        ym.Write(0x08, 0x40);
        const int n = SamplesUntil(
            ym, [&] { return ym.phase(0, 3) != Ym2151::Phase::kDecay; }, 40 * kRate);
        // The decay must take 992 envelope steps. For D1R 8 (rate 16): 992 × 12.29 ms ≈ 12.19 s ≈
        // 537,600 samples, within 10%.
        const double expected = 992 * DocumentedStepSeconds(2 * d1r, kClock) * kRate;
        EXPECT_NEAR(n, expected, expected * 0.1) << "D1R " << d1r;
    }
    // The release rate is taken as 4 × RR + 2, so 14, 26 and 38, over 1023 steps down to kOff.
    for (int rr : {3, 6, 9}) {
        Ym2151 ym(kClock, kRate);
        SineVoice(ym, 0);
        // D1L 0 is written with RR in the low nibble, and D1R stays zero, so the slot holds full
        // level until key-off.
        ym.Write(0xF8, rr);
        ym.Write(0x08, 0x40);
        // 100 stereo frames are rendered first, so the instant attack has finished before key-off.
        std::vector<int32_t> b(200);
        ym.Render(b.data(), 100);
        ym.Write(0x08, 0x00);
        const int n = SamplesUntil(
            ym, [&] { return ym.phase(0, 3) == Ym2151::Phase::kOff; }, 40 * kRate);
        const double expected = 1023 * DocumentedStepSeconds(4 * rr + 2, kClock) * kRate;
        EXPECT_NEAR(n, expected, expected * 0.1) << "RR " << rr;
    }
}

TEST(Ym2151, AttackTimeHalvesEveryFourRatesAndRateThirtyOneIsInstant) {
    int previous = 0;
    // Successive AR values are two apart. Each one must reach zero attenuation in about half the
    // samples of the one before (ratio 2.0 ± 0.2).
    for (int ar : {10, 12, 14, 16}) {
        Ym2151 ym(4000000, kRate);
        SineVoice(ym, 0);
        ym.Write(0x98, ar);
        ym.Write(0x08, 0x40);
        const int n = SamplesUntil(
            ym, [&] { return ym.attenuation(0, 3) == 0; }, 40 * kRate);
        ASSERT_GT(n, 0) << "AR " << ar;
        if (previous) {
            EXPECT_NEAR(double(previous) / n, 2.0, 0.2) << "AR " << ar;
        }
        previous = n;
    }
    Ym2151 ym(4000000, kRate);
    SineVoice(ym, 0);
    // Voice already set AR 31, so attenuation must be zero at key-on itself, before any frame is
    // rendered.
    ym.Write(0x08, 0x40);
    EXPECT_EQ(ym.attenuation(0, 3), 0);
}

TEST(Ym2151, TimerBOverflowsAtItsDocumentedPeriod) {
    // 1024 x (256 - NB) chip clocks per overflow.
    for (int nb : {0, 200, 250}) {
        Ym2151 ym(4000000, kRate);
        ym.Write(0x12, nb);
        ym.Write(0x14, 0x0A);  // run B, flag B
        // The period in output samples: NB 0 gives 262144 / 4 MHz × 44100 ≈ 2890.1 samples, and NB
        // 250 gives 6144 clocks ≈ 67.7 samples.
        const double period = 1024.0 * (256 - nb) / 4000000 * kRate;
        // The predicted wait is checked before any frame is rendered, to within one sample.
        EXPECT_NEAR(ym.SamplesUntilTimerB(), period, 1.0);
        std::vector<int32_t> one(2);
        std::vector<int> at;
        // The loop records the first six frames that see flag B, clearing it each time. Averaging
        // the five gaps from the first to the sixth keeps rounding within one sample.
        for (int n = 1; n <= 20 * kRate && at.size() < 6; ++n) {
            ym.Render(one.data(), 1);
            if (ym.status() & Ym2151::kTimerBFlag) {
                at.push_back(n);
                ym.Write(0x14, 0x2A);  // clear the flag, keep running
            }
        }
        ASSERT_EQ(at.size(), 6u);
        EXPECT_NEAR(double(at[5] - at[0]) / 5, period, 1.0) << "NB " << nb;
    }
}

TEST(Ym2151, NoiseReplacesTheLastCarrierOfChannelEight) {
    Ym2151 ym(4000000, kRate);
    SineVoice(ym, 7);
    ym.Write(0x2F, 0x48);
    // 0x0F gets bit 7 set and 20 in its low bits, and 0x7F keys all four slots of channel 7. The
    // RMS bound shows the output still sounds.
    ym.Write(0x0F, 0x80 | 20);
    ym.Write(0x08, 0x7F);
    const std::vector<double> noise = RenderLeft(ym, 8820);
    EXPECT_GT(kit::Rms(noise), 0.05);
    // A tone would put nearly all its energy at 440 Hz; noise spreads it.
    Ym2151 tone(4000000, kRate);
    SineVoice(tone, 7);
    tone.Write(0x2F, 0x48);
    tone.Write(0x08, 0x7F);
    // The same voice without the 0x0F write is the pure tone. A correlation below 0.2 shows the
    // noise output does not follow it.
    EXPECT_LT(kit::Correlation(noise, RenderLeft(tone, 8820)), 0.2);
}

TEST(Ym2151, PitchLfoWobblesTheFrequency) {
    Ym2151 ym(4000000, kRate);
    SineVoice(ym, 0);
    // LFO rate at 0x18; depth 127 at 0x19 with bit 7 set (the PMD comment); waveform 2 (triangle)
    // at 0x1B; PMS 7 in the upper bits of 0x38.
    ym.Write(0x18, 0xC0);        // a few Hz
    ym.Write(0x19, 0x80 | 127);  // PMD
    ym.Write(0x1B, 2);           // triangle
    ym.Write(0x38, 0x70);        // PMS 7
    ym.Write(0x28, 0x48);
    ym.Write(0x08, 0x78);
    const std::vector<double> x = RenderLeft(ym, kRate);
    double lo = 1e9, hi = 0;
    // One second splits into 20 whole windows of 2205 samples (50 ms), each given its own peak
    // frequency. The highest must beat the lowest by 20%.
    for (size_t at = 0; at + 2205 <= x.size(); at += 2205) {
        const std::vector<double> part(x.begin() + long(at), x.begin() + long(at + 2205));
        const double f = kit::PeakFrequency(part, kRate, 100, 2000);
        lo = std::min(lo, f), hi = std::max(hi, f);
    }
    EXPECT_GT(hi / lo, 1.2);
}

}  // namespace
}  // namespace vorn::chips
