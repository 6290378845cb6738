// SPDX-License-Identifier: MIT
// The Game Boy sound unit on its own: pitch of the pulse, wave and periodic
// noise channels from the published formulas, the four duties, envelope,
// length and sweep timing from the 512 Hz frame sequencer, panning, master
// volume, power and the registers' read-back.
#include "chips/gb_apu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

constexpr int kRate = 44100;

struct Rig {
    GbApu apu;
    int64_t time = 0;

    Rig() {
        apu.SetRate(kRate);
        Write(0x26, 0x80);
        Write(0x24, 0x77);
        Write(0x25, 0xFF);
    }
    void Write(int reg, int value) { apu.Write(time, uint16_t(0xFF00 | reg), uint8_t(value)); }
    int Read(int reg) { return apu.Read(time, uint16_t(0xFF00 | reg)); }
    std::vector<int16_t> Render(int frames) {
        std::vector<int16_t> pcm(size_t(frames) * 2);
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, GbApu::kMaxFrames);
            time = apu.FrameEnd(n);
            apu.Render(pcm.data() + 2 * size_t(done), n);
            done += n;
        }
        return pcm;
    }
    // Pulse channel 1 or 2 at frequency register f, volume 15, no envelope.
    void Pulse(int channel, int f, int duty = 2, int nrx2 = 0xF0) {
        const int base = channel == 1 ? 0x10 : 0x15;
        if (channel == 1) Write(0x10, 0);
        Write(base + 1, duty << 6);
        Write(base + 2, nrx2);
        Write(base + 3, f & 0xFF);
        Write(base + 4, 0x80 | f >> 8);
    }
};

std::vector<double> Tail(const std::vector<int16_t>& pcm, int channel = 0, size_t skip = 4410) {
    const std::vector<double> x = kit::Channel(pcm, channel);
    return std::vector<double>(x.begin() + long(skip), x.end());
}

TEST(GbApu, ChannelsPlayAtTheirPublishedPitches) {
    const struct {
        const char* name;
        int channel;  // 1, 2 pulse; 3 wave; 4 periodic noise
        int value;
        double hz;
    } cases[] = {
        {"pulse 1", 1, 1750, 131072.0 / (2048 - 1750)},
        {"pulse 2", 2, 1923, 131072.0 / (2048 - 1923)},
        {"pulse 1 low", 1, 200, 131072.0 / (2048 - 200)},
        {"wave", 3, 1800, 65536.0 / (2048 - 1800)},
        // 7-bit noise, divisor code 2 (32 clocks), shift 3: a 127-step cycle.
        {"7-bit noise", 4, 0x3A, GbApu::kClock / (32 << 3) / 127},
    };
    for (const auto& c : cases) {
        Rig rig;
        if (c.channel <= 2) {
            rig.Pulse(c.channel, c.value);
        } else if (c.channel == 3) {
            for (int i = 0; i < 16; ++i) rig.Write(0x30 + i, i < 8 ? 0xFF : 0x00);  // square
            rig.Write(0x1A, 0x80);
            rig.Write(0x1C, 0x20);
            rig.Write(0x1D, c.value & 0xFF);
            rig.Write(0x1E, 0x80 | c.value >> 8);
        } else {
            rig.Write(0x21, 0xF0);
            rig.Write(0x22, c.value);
            rig.Write(0x23, 0x80);
        }
        const auto pcm = rig.Render(kRate / 2);
        if (c.channel == 4) {
            // A periodic sequence: its spectrum is lines at multiples of the cycle rate.
            const double peak = kit::PeakFrequency(Tail(pcm), kRate, 50, 5000);
            const double harmonic = std::round(peak / c.hz);
            EXPECT_GE(harmonic, 1) << c.name;
            EXPECT_NEAR(peak, harmonic * c.hz, c.hz * 0.05) << c.name;
        } else {
            EXPECT_NEAR(kit::PeakFrequency(Tail(pcm), kRate, 30, 2000), c.hz, c.hz * 0.005)
                << c.name;
        }
        EXPECT_GT(rig.apu.Level(c.channel - 1), 0.9) << c.name;
    }
}

TEST(GbApu, DutiesSetTheShareOfTheHighPart) {
    const double share[4] = {0.125, 0.25, 0.5, 0.75};
    for (int duty = 0; duty < 4; ++duty) {
        Rig rig;
        rig.Pulse(1, 1024, duty);  // 128 Hz: long enough to count samples
        const auto x = Tail(rig.Render(kRate));
        size_t high = 0;
        for (double v : x) high += v > 0;
        EXPECT_NEAR(double(high) / double(x.size()), share[duty], 0.02) << duty;
    }
}

TEST(GbApu, FullSquareHasItsPublishedAmplitude) {
    Rig rig;
    rig.Pulse(1, 1750);
    // A 50 % square of 15 steps, centred by the high-pass: +-7.5 steps.
    const double want = 7.5 * GbApu::kUnit / 32768.0;
    EXPECT_NEAR(kit::Rms(Tail(rig.Render(kRate / 2))), want, want * 0.02);
}

TEST(GbApu, EnvelopeLengthAndSweepFollowTheFrameSequencer) {
    {  // Volume 15 falling one step per 1/64 s: silent after 15/64 s.
        Rig rig;
        rig.Pulse(1, 1750, 2, 0xF1);
        const auto env = kit::RmsEnvelope(kit::Channel(rig.Render(kRate / 2), 0), kRate / 64);
        for (size_t i = 1; i + 1 < 14; ++i) EXPECT_LT(env[i + 1], env[i]) << i;
        EXPECT_LT(env[16], env[1] * 0.02);
        EXPECT_EQ(rig.Read(0x26) & 1, 1);  // still on, at volume 0
    }
    {  // Length 64 - 0x30 = 16 steps of 1/256 s: off after 1/16 s.
        Rig rig;
        rig.Write(0x16, 0x80 | 0x30);
        rig.Write(0x17, 0xF0);
        rig.Write(0x18, 0);
        rig.Write(0x19, 0xC6);  // trigger, length on
        rig.Render(kRate / 20);
        EXPECT_EQ(rig.Read(0x26) & 2, 2);
        rig.Render(kRate / 50);
        EXPECT_EQ(rig.Read(0x26) & 2, 0);
    }
    {  // Sweep up by f/4 every 1/128 s from 256: 320, 400 ... 1906, whose next
       // step would pass 2047: off at the ninth step, about 68 ms in.
        Rig rig;
        rig.Write(0x10, 0x12);
        rig.Write(0x11, 0x80);
        rig.Write(0x12, 0xF0);
        rig.Write(0x13, 0x00);
        rig.Write(0x14, 0x81);
        const auto early = rig.Render(kRate / 20);
        EXPECT_EQ(rig.Read(0x26) & 1, 1);
        rig.Render(kRate / 20);
        EXPECT_EQ(rig.Read(0x26) & 1, 0);
        EXPECT_EQ(rig.apu.Level(0), 0);
        // The first stretch rises from 256 (71 Hz) through 320 (75 Hz) upwards.
        EXPECT_GT(kit::PeakFrequency(kit::Channel(early, 0), kRate, 30, 2000), 74);
    }
}

// The channels run in stretches from one register write to the next, many
// steps at once: a program that writes often (here the master volume,
// unchanged, every few clocks) must sound exactly like one that does not.
TEST(GbApu, WritesBetweenStepsLeaveTheOutputAlone) {
    struct Write {
        int64_t time;
        int reg, value;
    };
    const std::vector<Write> wave = {{0, 0x30, 0x01}, {0, 0x31, 0x23}, {0, 0x32, 0x45},
                                     {0, 0x33, 0x67}, {0, 0x34, 0x89}, {0, 0x35, 0xAB},
                                     {0, 0x36, 0xCD}, {0, 0x37, 0xEF}, {0, 0x1A, 0x80},
                                     {0, 0x1C, 0x20}, {0, 0x1D, 0x08}, {0, 0x1E, 0x87}};
    const struct {
        const char* name;
        std::vector<Write> writes;  // after power on, master volume 7/7, all panned both ways
    } cases[] = {
        {"pulses with envelopes and sweep, the wave",
         [&] {
             std::vector<Write> w = {{0, 0x10, 0x15},     {0, 0x11, 0x80},     {0, 0x12, 0xF3},
                                     {0, 0x13, 0x00},     {0, 0x14, 0x84},     {0, 0x16, 0x40},
                                     {0, 0x17, 0x9A},     {0, 0x18, 0x83},     {0, 0x19, 0xC7},
                                     {90000, 0x25, 0x5A}, {200000, 0x19, 0x87}};
             w.insert(w.end(), wave.begin(), wave.end());
             return w;
         }()},
        {"15-bit noise, fastest clock",
         {{0, 0x21, 0xF0}, {0, 0x22, 0x00}, {0, 0x23, 0x80}, {150000, 0x25, 0x8F}}},
        {"7-bit noise, fading", {{0, 0x21, 0xF3}, {0, 0x22, 0x29}, {0, 0x23, 0x80}}},
        {"noise switching between 15 and 7 bits",
         [] {
             std::vector<Write> w = {{0, 0x21, 0xF0}, {0, 0x22, 0x31}, {0, 0x23, 0x80}};
             for (int i = 1; i < 40; ++i) w.push_back({i * 7919, 0x22, i % 2 ? 0x39 : 0x31});
             return w;
         }()},
    };
    constexpr int kFrames = 20000;
    for (const auto& c : cases) {
        // Every `every` clocks (0: never) the master volume is written again.
        const auto render = [&](int every) {
            GbApu apu;
            apu.SetRate(kRate);
            apu.Write(0, 0xFF26, 0x80);
            apu.Write(0, 0xFF24, 0x77);
            apu.Write(0, 0xFF25, 0xFF);
            std::vector<int16_t> pcm(2 * size_t(kFrames));
            size_t next = 0;
            int64_t now = 0, extra = every;
            for (int done = 0; done < kFrames;) {
                const int n = std::min(kFrames - done, 1000);
                const int64_t end = apu.FrameEnd(n);
                while (true) {
                    const int64_t write = next < c.writes.size() ? c.writes[next].time : end;
                    const int64_t at = std::min({write, every ? extra : end, end});
                    if (at >= end) break;
                    now = std::max(now, at);
                    if (at == write) {
                        apu.Write(now, uint16_t(0xFF00 | c.writes[next].reg),
                                  uint8_t(c.writes[next].value));
                        ++next;
                    } else {
                        apu.Write(now, 0xFF24, 0x77);
                        extra += every;
                    }
                }
                apu.Render(pcm.data() + 2 * size_t(done), n);
                done += n;
            }
            return pcm;
        };
        const std::vector<int16_t> alone = render(0);
        EXPECT_GT(kit::Rms(kit::Channel(alone, 0)), 0.01) << c.name;
        for (int every : {1, 37, 5000}) {
            const std::vector<int16_t> busy = render(every);
            const auto diff = std::mismatch(alone.begin(), alone.end(), busy.begin());
            EXPECT_TRUE(diff.first == alone.end())
                << c.name << ", a write every " << every << " clocks: sample "
                << (diff.first - alone.begin()) << " differs";
        }
    }
}

TEST(GbApu, PanningMasterVolumeAndPower) {
    Rig rig;
    rig.Write(0x25, 0x01);  // pulse 1 right only
    rig.Write(0x24, 0x73);  // left 7, right 3
    rig.Pulse(1, 1750);
    auto pcm = rig.Render(kRate / 2);
    EXPECT_LT(kit::Rms(Tail(pcm, 0)), 1e-4);
    const double full = 7.5 * GbApu::kUnit / 32768.0;
    EXPECT_NEAR(kit::Rms(Tail(pcm, 1)), full * 4 / 8, full * 0.02);
    EXPECT_NEAR(rig.apu.Level(0), 4.0 / 16, 1e-9);
    // Power off silences and clears; writes are ignored until power returns.
    rig.Write(0x26, 0x00);
    EXPECT_EQ(rig.Read(0x26), 0x70);
    rig.Write(0x12, 0xF0);
    EXPECT_EQ(rig.Read(0x12), 0x00);
    pcm = rig.Render(kRate);
    EXPECT_LT(kit::Rms(Tail(pcm, 1, 22050)), 1e-3);
    rig.Write(0x26, 0x80);
    EXPECT_EQ(rig.Read(0x26), 0xF0);
}

TEST(GbApu, RegistersReadBackWithTheirUnusedBitsSet) {
    Rig rig;
    const std::pair<int, int> writes[] = {{0x10, 0x00}, {0x11, 0x80}, {0x12, 0x00}, {0x1A, 0x00},
                                          {0x1C, 0x00}, {0x22, 0x00}, {0x23, 0x00}};
    for (auto [reg, v] : writes) rig.Write(reg, v);
    EXPECT_EQ(rig.Read(0x10), 0x80);
    EXPECT_EQ(rig.Read(0x11), 0xBF);
    EXPECT_EQ(rig.Read(0x13), 0xFF);
    EXPECT_EQ(rig.Read(0x1A), 0x7F);
    EXPECT_EQ(rig.Read(0x1C), 0x9F);
    EXPECT_EQ(rig.Read(0x27), 0xFF);
    rig.Write(0x30, 0x5A);
    EXPECT_EQ(rig.Read(0x30), 0x5A);
    EXPECT_EQ(rig.apu.Read(0, 0xFF00), 0xFF);  // not a sound register
}

}  // namespace
}  // namespace vorn::chips
