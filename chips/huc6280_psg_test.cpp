// SPDX-License-Identifier: MIT
// The PC-Engine sound generator on its own: pitch, the logarithmic volume and
// balance steps, direct output, noise, the LFO of channel 2 by channel 1 and
// the waveform write rules.
#include "chips/huc6280_psg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

constexpr int kRate = 44100;
// Full amplitude as the signal kit reads samples (in parts of full scale).
constexpr double kFull = Huc6280Psg::kFullAmplitude / 32768.0;

double Hz(int f) { return Huc6280Psg::kClock / (32.0 * f); }

// Channel `c` with a square waveform at frequency f, volume, balance.
void SquareOn(Huc6280Psg& psg, int c, int f, int control = 0x9F, int balance = 0xFF) {
    psg.Write(0, uint8_t(c));
    psg.Write(4, 0x40);
    psg.Write(4, 0x00);
    for (int i = 0; i < 32; ++i) psg.Write(6, i < 16 ? 31 : 0);
    psg.Write(2, uint8_t(f));
    psg.Write(3, uint8_t(f >> 8));
    psg.Write(5, uint8_t(balance));
    psg.Write(4, uint8_t(control));
}

std::vector<int16_t> Render(Huc6280Psg& psg, int frames) {
    std::vector<int16_t> pcm(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        int32_t l, r;
        psg.Sample(l, r);
        pcm[2 * size_t(i)] = int16_t(l);
        pcm[2 * size_t(i) + 1] = int16_t(r);
    }
    return pcm;
}

double Db(double a, double b) { return 20 * std::log10(a / b); }

TEST(HesPsg, SquarePlaysAtItsPitchAndFullLevel) {
    for (int f : {254, 100, 1000}) {
        Huc6280Psg psg;
        psg.Write(1, 0xFF);
        SquareOn(psg, 2, f);
        const auto pcm = Render(psg, 22050);
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(pcm, 0), kRate, 20, 10000), Hz(f), Hz(f) * 0.01)
            << f;
        EXPECT_NEAR(kit::Rms(kit::Channel(pcm, 1)), kFull, kFull * 0.03) << f;
        EXPECT_DOUBLE_EQ(psg.Level(2), 1.0);
        EXPECT_EQ(psg.Period(2), 32 * f);
        EXPECT_EQ(psg.Period(1), 0);  // off
    }
}

TEST(HesPsg, VolumeAndBalanceFollowTheLogCurve) {
    const struct {
        const char* name;
        int control, balance, main;
        double leftDb, rightDb;
    } cases[] = {
        {"volume 27: four 1.5 dB steps", 0x9B, 0xFF, 0xFF, -6, -6},
        {"channel balance 13/15", 0x9F, 0xDF, 0xFF, -6, 0},
        {"main balance 15/12", 0x9F, 0xFF, 0xFC, 0, -9},
        {"all three add up", 0x9D, 0xEE, 0xEE, -9, -9},
        {"left only: the right 45 dB down", 0x9F, 0xF0, 0xFF, 0, -45},
    };
    Huc6280Psg ref;
    ref.Write(1, 0xFF);
    SquareOn(ref, 0, 254);
    const auto full = Render(ref, 8820);
    const double fullRms = kit::Rms(kit::Channel(full, 0));
    for (const auto& c : cases) {
        Huc6280Psg psg;
        psg.Write(1, uint8_t(c.main));
        SquareOn(psg, 0, 254, c.control, c.balance);
        const auto pcm = Render(psg, 8820);
        EXPECT_NEAR(Db(kit::Rms(kit::Channel(pcm, 0)), fullRms), c.leftDb, 0.3) << c.name;
        EXPECT_NEAR(Db(kit::Rms(kit::Channel(pcm, 1)), fullRms), c.rightDb, 0.3) << c.name;
    }
    // Off, or volume 0 with every balance at 0: nothing.
    Huc6280Psg off;
    off.Write(1, 0xFF);
    SquareOn(off, 0, 254, 0x1F);
    EXPECT_EQ(kit::Rms(kit::Channel(Render(off, 1000), 0)), 0);
}

TEST(HesPsg, DirectOutputHoldsItsValue) {
    Huc6280Psg psg;
    psg.Write(1, 0xFF);
    psg.Write(0, 3);
    psg.Write(5, 0xFF);
    psg.Write(4, 0xDF);  // on, direct, volume 31
    psg.Write(6, 31);
    auto pcm = Render(psg, 100);
    EXPECT_NEAR(pcm[198], Huc6280Psg::kFullAmplitude, 2);
    psg.Write(6, 0);
    pcm = Render(psg, 100);
    EXPECT_NEAR(pcm[198], -Huc6280Psg::kFullAmplitude, 2);
    EXPECT_EQ(psg.Period(3), 0);
}

TEST(HesPsg, NoiseOnlyOnChannelsFiveAndSix) {
    for (int c : {3, 4, 5}) {
        Huc6280Psg psg;
        psg.Write(1, 0xFF);
        SquareOn(psg, c, 254);
        psg.Write(7, 0x9C);
        const auto x = kit::Channel(Render(psg, 22050), 0);
        const double peak = kit::PeakFrequency(x, kRate, 20, 20000);
        if (c == 3) {
            EXPECT_NEAR(peak, Hz(254), 5) << c;  // the noise register does nothing here
            continue;
        }
        // Noise: full-scale output with many more sign changes than the tone.
        int changes = 0;
        for (size_t i = 1; i < x.size(); ++i) changes += (x[i] > 0) != (x[i - 1] > 0);
        EXPECT_GT(changes, 2000) << c;
        EXPECT_GT(kit::Rms(x), kFull * 0.5) << c;
        EXPECT_EQ(psg.Period(c), 0) << c;
    }
}

TEST(HesPsg, LfoModulatesChannelTwoWithChannelOne) {
    Huc6280Psg psg;
    psg.Write(1, 0xFF);
    SquareOn(psg, 0, 0x800);  // modulator: 16 steps of +15 then 16 of -16
    SquareOn(psg, 1, 254);
    psg.Write(8, 0x40);
    psg.Write(9, 0x01);  // mode 1: the sample is added as it stands
    // One modulator step lasts 0x800 * 0x40 clocks: 16 steps are 0.59 s.
    const auto x = kit::Channel(Render(psg, 2 * kRate), 0);
    const auto window = [&](double from) {
        const size_t at = size_t(from * kRate);
        return kit::PeakFrequency(
            std::vector<double>(x.begin() + long(at), x.begin() + long(at) + 8192), kRate, 50,
            5000);
    };
    EXPECT_NEAR(window(0.1), Hz(254 + 15), 3);
    EXPECT_NEAR(window(0.7), Hz(254 - 16), 3);
    EXPECT_EQ(psg.Level(0), 0);  // the modulator is not heard
    // With channel 2 off nothing sounds.
    psg.Write(0, 1);
    psg.Write(4, 0x1F);
    EXPECT_EQ(kit::Rms(kit::Channel(Render(psg, 1000), 0)), 0);
}

TEST(HesPsg, WaveformWritesOnlyWithTheChannelOff) {
    Huc6280Psg psg;
    psg.Write(1, 0xFF);
    SquareOn(psg, 0, 254);
    // Writes while the channel plays are ignored: still the square.
    for (int i = 0; i < 32; ++i) psg.Write(6, 16);
    const auto x = kit::Channel(Render(psg, 8820), 0);
    EXPECT_NEAR(kit::Rms(x), kFull, kFull * 0.03);
    // Off, then 0x40 rewinds the write position: a flat waveform is silent.
    psg.Write(4, 0x40);
    psg.Write(4, 0x00);
    for (int i = 0; i < 32; ++i) psg.Write(6, 15);
    psg.Write(4, 0x9F);
    const auto flat = kit::Channel(Render(psg, 1000), 0);
    EXPECT_NEAR(kit::Rms(flat), kFull / 31.0, kFull / 31.0 * 0.05);  // one step off centre
}

}  // namespace
}  // namespace vorn::chips
