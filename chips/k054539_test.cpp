// SPDX-License-Identifier: MIT
#include "chips/k054539.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

constexpr int kRate = 48000;

class K054539Test : public ::testing::Test {
protected:
    void SetUp() override { Restart(); }
    // A fresh chip over the same ROM.
    void Restart() {
        m_chip.AttachRom(m_rom.data(), static_cast<uint32_t>(m_rom.size()));
        m_chip.Reset();
        m_chip.Write(0x22F, 0x01);  // output on, updates on
    }
    void Set24(int reg, uint32_t v) {
        m_chip.Write(reg, static_cast<uint8_t>(v));
        m_chip.Write(reg + 1, static_cast<uint8_t>(v >> 8));
        m_chip.Write(reg + 2, static_cast<uint8_t>(v >> 16));
    }
    // Programs channel `ch` and keys it on.
    void Play(int ch, uint32_t start, uint32_t step, int mode, bool loop, uint32_t loopStart,
              uint8_t volume = 0, uint8_t pan = 24) {
        Set24(0x20 * ch, step);
        m_chip.Write(0x20 * ch + 3, volume);
        m_chip.Write(0x20 * ch + 5, pan);
        Set24(0x20 * ch + 8, loopStart);
        Set24(0x20 * ch + 12, start);
        m_chip.Write(0x200 + 2 * ch, static_cast<uint8_t>(mode));
        m_chip.Write(0x201 + 2 * ch, loop ? 1 : 0);
        m_chip.Write(0x214, static_cast<uint8_t>(1 << ch));
    }
    // Renders in 98-sample calls, as the board does.
    void Render(int count, std::vector<double>* left, std::vector<double>* right = nullptr) {
        int32_t stereo[2 * 98];
        for (int done = 0; done < count; done += 98) {
            int n = std::min(98, count - done);
            m_chip.Render(stereo, n);
            for (int i = 0; i < n; ++i) {
                if (left) left->push_back(stereo[2 * i]);
                if (right) right->push_back(stereo[2 * i + 1]);
            }
        }
    }
    std::vector<uint8_t> m_rom = std::vector<uint8_t>(0x40000, 0);
    K054539 m_chip;
};

TEST_F(K054539Test, SamplesPlayAtTheProgrammedPitch) {
    // One sine period of 32 8-bit samples, of 32 16-bit samples, and a
    // 16-nibble DPCM triangle, each looping onto itself.
    for (int i = 0; i < 32; ++i) {
        double s = std::sin(2 * M_PI * i / 32);
        m_rom[0x1000 + i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(100 * s)));
        int16_t w = static_cast<int16_t>(std::lround(20000 * s));
        m_rom[0x2000 + 2 * i] = static_cast<uint8_t>(w);
        m_rom[0x2001 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(w) >> 8);
    }
    m_rom[0x1020] = 0x80;
    m_rom[0x2040] = 0x00;
    m_rom[0x2041] = 0x80;
    for (int i = 0; i < 4; ++i) m_rom[0x3000 + i] = 0x33;  // +2304 per nibble
    for (int i = 4; i < 8; ++i) m_rom[0x3000 + i] = 0xDD;  // -2304 per nibble
    m_rom[0x3008] = 0x88;

    struct Case {
        const char* name;
        uint32_t start, step;
        int mode;
        double hz;
    } cases[] = {
        {"8-bit at 0x10000", 0x1000, 0x10000, 0x0, kRate / 32.0},
        {"8-bit at 0x8000 (interpolated)", 0x1000, 0x8000, 0x0, kRate / 64.0},
        {"8-bit at 0x18000", 0x1000, 0x18000, 0x0, kRate * 1.5 / 32.0},
        {"16-bit at 0x10000", 0x2000, 0x10000, 0x4, kRate / 32.0},
        {"16-bit at 0x20000", 0x2000, 0x20000, 0x4, kRate / 16.0},
        {"DPCM at 0x10000", 0x3000, 0x10000, 0x8, kRate / 16.0},
        {"DPCM at 0x4000", 0x3000, 0x4000, 0x8, kRate / 64.0},
    };
    for (const Case& c : cases) {
        Restart();
        Play(0, c.start, c.step, c.mode, true, c.start);
        std::vector<double> left;
        Render(9600, &left);
        EXPECT_NEAR(kit::PeakFrequency(left, kRate), c.hz, c.hz * 0.02) << c.name;
        EXPECT_GT(kit::Rms(left), 100) << c.name;
        EXPECT_EQ(m_chip.reg(0x22C) & 1, 1) << c.name << ": a looping sample keeps playing";
    }
}

TEST_F(K054539Test, InterpolationFollowsTheStep) {
    // A step from 0 to 64 x 256: at step 0x8000 the sample between is
    // interpolated; at 0x10000 or above it is not; backwards it always is.
    m_rom[0x100] = 0x80;
    m_rom[0x101] = 0;
    m_rom[0x102] = 64;
    m_rom[0x103] = 64;
    m_rom[0x104] = 0x80;
    auto values = [&](uint32_t start, uint32_t step, int mode) {
        Restart();
        Play(0, start, step, mode, false, 0, 0, 17);  // left only, full volume
        std::vector<double> left;
        Render(6, &left);
        return left;
    };
    const double g = K054539::Volume(0);
    auto half = values(0x100, 0x8000, 0);
    EXPECT_EQ(half[3], 0);                                               // 0 reached
    EXPECT_EQ(half[4], std::trunc(g * (32768.0 * 64 * 256) / 65535.0));  // halfway up
    auto whole = values(0x100, 0x10000, 0);
    EXPECT_EQ(whole[1], std::trunc(g * 64 * 256));
    auto back = values(0x104, 0x8000, 0x20);
    EXPECT_EQ(back[0], std::trunc(g * (32768.0 * 64 * 256) / 65535.0));
}

TEST_F(K054539Test, EndsLoopsAndBackwardsPlay) {
    // A rising ramp 1..100 between end markers.
    m_rom[0x400] = 0x80;
    for (int i = 1; i <= 100; ++i) m_rom[0x400 + i] = static_cast<uint8_t>(i);
    m_rom[0x465] = 0x80;

    // Without the loop bit the channel keys itself off at the end.
    Play(0, 0x400, 0x10000, 0, false, 0);
    std::vector<double> left;
    Render(196, &left);
    EXPECT_GT(left[50], left[10]);
    EXPECT_EQ(m_chip.reg(0x22C) & 1, 0);
    left.clear();
    Render(98, &left);
    EXPECT_EQ(kit::Rms(left), 0);

    // With it the ramp repeats from the loop start.
    Restart();
    Play(0, 0x400, 0x10000, 0, true, 0x401);
    left.clear();
    Render(300, &left);
    EXPECT_EQ(m_chip.reg(0x22C) & 1, 1);
    EXPECT_EQ(left[100], left[0]);
    EXPECT_EQ(left[101], left[1]);
    EXPECT_EQ(left[201], left[1]);

    // Backwards from the top: falling values, keyed off at the low marker.
    Restart();
    Play(0, 0x465, 0x10000, 0x20, false, 0);
    left.clear();
    Render(196, &left);
    EXPECT_GT(left[5], left[50]);
    EXPECT_GT(left[50], 0);
    EXPECT_EQ(m_chip.reg(0x22C) & 1, 0);

    // A loop start on an end marker keys the channel off too.
    Restart();
    Play(0, 0x400, 0x10000, 0, true, 0x400);
    Render(200, nullptr);
    EXPECT_EQ(m_chip.reg(0x22C) & 1, 0);
}

TEST_F(K054539Test, PanAndVolumeTables) {
    // A constant level of 0x40 x 256.
    for (int i = 0; i < 0x200; ++i) m_rom[0x800 + i] = 0x40;
    EXPECT_DOUBLE_EQ(K054539::Volume(0), 0.25);
    EXPECT_NEAR(K054539::Volume(16), 0.25 * std::pow(10.0, -0.45), 1e-12);
    EXPECT_DOUBLE_EQ(K054539::Pan(0), 1.0);
    EXPECT_DOUBLE_EQ(K054539::Pan(14), 0.0);
    struct Case {
        uint8_t volume, pan;
        int index;
    } cases[] = {
        {0, 17, 0}, {0, 31, 14}, {0, 24, 7},    {0, 16, 7},    {0, 32, 7},
        {0, 0, 7},  {16, 20, 3}, {0x7F, 24, 7}, {0x90, 24, 7},  // the volume uses its low 7 bits
    };
    for (const Case& c : cases) {
        Restart();
        Play(0, 0x800, 0x10000, 0, true, 0x800, c.volume, c.pan);
        std::vector<double> left, right;
        Render(10, &left, &right);
        const double v = K054539::Volume(c.volume & 0x7F);
        EXPECT_EQ(left[5], std::trunc(K054539::Pan(c.index) * v * 16384)) << int(c.pan);
        EXPECT_EQ(right[5], std::trunc(v * K054539::Pan(14 - c.index) * 16384)) << int(c.pan);
    }
}

TEST_F(K054539Test, ControlBitsGateOutputUpdatesAndKeys) {
    for (int i = 0; i < 0x200; ++i) m_rom[0x800 + i] = static_cast<uint8_t>(i & 0x3F);
    // Output off: silent, the channel keeps its playing bit and its position.
    Play(0, 0x800, 0x10000, 0, true, 0x800);
    m_chip.Write(0x22F, 0x00);
    std::vector<double> left;
    Render(50, &left);
    EXPECT_EQ(kit::Rms(left), 0);
    EXPECT_EQ(m_chip.reg(0x22C) & 1, 1);
    EXPECT_EQ(m_chip.reg(12), 0x00);

    // Updates off: key on/off do nothing and the start is not written back,
    // so every call starts the sample again.
    m_chip.Write(0x22F, 0x81);
    m_chip.Write(0x215, 0x01);
    EXPECT_EQ(m_chip.reg(0x22C) & 1, 1);
    m_chip.Write(0x214, 0x02);
    EXPECT_EQ(m_chip.reg(0x22C) & 2, 0);
    std::vector<double> a, b;
    Render(50, &a);
    Render(50, &b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m_chip.reg(12), 0x00);

    // Updates on: the position is written back and playback continues.
    m_chip.Write(0x22F, 0x01);
    Render(50, nullptr);
    EXPECT_EQ(m_chip.reg(12), 50);
    EXPECT_EQ(m_chip.reg(13), 0x08);
    m_chip.Write(0x215, 0x01);
    EXPECT_EQ(m_chip.reg(0x22C) & 1, 0);
}

TEST_F(K054539Test, DataPortReachesReverbRamAndRomBanks) {
    // Reads are 0 until bit 4 of 0x22F is set and a bank is chosen.
    EXPECT_EQ(m_chip.Read(0x22D), 0);
    m_chip.Write(0x22E, 0x80);
    for (int i = 0; i < 5; ++i) m_chip.Write(0x22D, static_cast<uint8_t>(0xA0 + i));
    EXPECT_EQ(m_chip.reverb()[4], 0xA4);
    m_chip.Write(0x22F, 0x11);
    m_chip.Write(0x22E, 0x80);  // position back to 0
    EXPECT_EQ(m_chip.Read(0x22D), 0xA0);
    EXPECT_EQ(m_chip.Read(0x22D), 0xA1);

    m_rom[0x20000 + 0] = 0x5A;
    m_rom[0x20000 + 1] = 0x5B;
    m_chip.Write(0x22E, 0x01);
    EXPECT_EQ(m_chip.Read(0x22D), 0x5A);
    m_chip.Write(0x22D, 0x99);  // a write to a ROM bank only moves the position
    EXPECT_EQ(m_chip.Read(0x22D), 0x00);
    EXPECT_EQ(m_rom[0x20001], 0x5B);
    // A bank beyond the ROM reads 0; other registers read back as written.
    m_chip.Write(0x22E, 0x7F);
    EXPECT_EQ(m_chip.Read(0x22D), 0);
    m_chip.Write(0x33, 0x77);
    EXPECT_EQ(m_chip.Read(0x33), 0x77);
    // Registers past the end are refused.
    m_chip.Write(0x230, 1);
    m_chip.Write(-1, 1);
    EXPECT_EQ(m_chip.Read(0x230), 0);
}

}  // namespace
}  // namespace vorn::chips
