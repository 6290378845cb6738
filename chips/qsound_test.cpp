// SPDX-License-Identifier: MIT
#include "chips/qsound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/kit/adpcm_builder.h"
#include "tests/kit/qsound_builder.h"
#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

// A clock whose chip rate is a whole 24000 Hz, so a test can run the output at
// the chip rate and see every ROM byte exactly once.
constexpr int kExactClock = 166 * 24000;

std::vector<int16_t> Render(QSound& q, int frames) {
    std::vector<int32_t> b(2 * frames);
    q.Render(b.data(), frames);
    return {b.begin(), b.end()};
}

// Starts voice v: bank (through the previous voice's bank register), address,
// end, loop, pitch, volume and pan.
void Play(QSound& q, int v, int address, int end, int loop, int pitch, int volume = 0x4000,
          int pan = 0x120, int bank = 0) {
    q.Write(((v + 15) & 15) * 8 + 0, static_cast<uint16_t>(bank));
    q.Write(v * 8 + 2, static_cast<uint16_t>(pitch));
    q.Write(v * 8 + 4, static_cast<uint16_t>(loop));
    q.Write(v * 8 + 5, static_cast<uint16_t>(end));
    q.Write(v * 8 + 6, static_cast<uint16_t>(volume));
    q.Write(0x80 + v, static_cast<uint16_t>(pan));
    q.Write(v * 8 + 1, static_cast<uint16_t>(address));
}

TEST(QSound, VoicePlaysAtItsPitchAndKeepsLooping) {
    // 16 periods of 64 bytes, looped whole: 0x1000 plays one byte per chip sample.
    const auto rom = kit::SineSampleRom(4096, 0, 64, 16);
    struct Case {
        int pitch;
        int voice;
    } cases[] = {{0x1000, 0}, {0x2000, 5}, {0x0800, 15}, {0x1800, 9}};
    for (const Case& c : cases) {
        QSound q(44100);
        q.Start(rom.data(), rom.size(), 4000000);
        Play(q, c.voice, 0, 1024, 1024, c.pitch);
        // One second is many times the 1024-byte loop at every pitch here.
        auto pcm = Render(q, 44100);
        const double expected = q.chipRate() / 64 * c.pitch / 0x1000;
        auto left = kit::Channel(pcm, 0);
        EXPECT_NEAR(kit::PeakFrequency(left, 44100, 50, 5000), expected, expected * 0.005)
            << "pitch " << c.pitch;
        std::vector<double> tail(left.end() - 4410, left.end());
        EXPECT_GT(kit::Rms(tail), 0.2) << "pitch " << c.pitch << " stopped instead of looping";
        EXPECT_EQ(q.outOfRomReads(), 0u);
    }
}

// Each byte is its own index, so the played sequence shows the loop point.
TEST(QSound, LoopRestartsAtEndMinusLoopAndNoLoopEndsTheVoice) {
    std::vector<uint8_t> rom(256);
    for (int i = 0; i < 256; ++i) rom[i] = static_cast<uint8_t>(i & 0x7F);
    struct Case {
        int start, end, loop;
        std::vector<int> bytes;  // expected ROM bytes, frame by frame
    } cases[] = {
        {10, 14, 2, {10, 11, 12, 13, 12, 13, 12, 13}},
        {0, 4, 4, {0, 1, 2, 3, 0, 1, 2, 3}},
        {20, 23, 0, {20, 21, 22, 0, 0, 0, 0, 0}},
        {5, 5, 0, {5, 0, 0, 0}},  // starting at the end plays one byte
    };
    for (const Case& c : cases) {
        QSound q(24000);
        q.Start(rom.data(), rom.size(), kExactClock);
        Play(q, 3, c.start, c.end, c.loop, 0x1000, 0x4000, 0x110);  // hard left: gain 32767
        auto pcm = Render(q, static_cast<int>(c.bytes.size()));
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            EXPECT_EQ(std::lround(pcm[2 * i] / 256.0), c.bytes[i])
                << "start " << c.start << " frame " << i;
            EXPECT_EQ(pcm[2 * i + 1], 0);
        }
    }
}

TEST(QSound, PanFollowsTheConstantPowerLaw) {
    const auto rom = kit::SineSampleRom(4096, 0, 64, 16);
    struct Case {
        int pan;
        double left, right;
    } cases[] = {
        {0x110, 1.0, 0.0},
        {0x118, std::sqrt(24.0 / 32), std::sqrt(8.0 / 32)},
        {0x120, std::sqrt(0.5), std::sqrt(0.5)},
        {0x130, 0.0, 1.0},
        {0x13F, 0.0, 1.0},  // past the right end: clamped
        {0x100, 1.0, 0.0},  // past the left end
    };
    QSound hard(44100);
    hard.Start(rom.data(), rom.size(), 4000000);
    Play(hard, 0, 0, 1024, 1024, 0x1000, 0x4000, 0x110);
    const double full = kit::Rms(kit::Channel(Render(hard, 8820), 0));
    ASSERT_GT(full, 0.1);
    for (const Case& c : cases) {
        QSound q(44100);
        q.Start(rom.data(), rom.size(), 4000000);
        Play(q, 7, 0, 1024, 1024, 0x1000, 0x4000, c.pan);
        auto pcm = Render(q, 8820);
        EXPECT_NEAR(kit::Rms(kit::Channel(pcm, 0)) / full, c.left, 0.01) << std::hex << c.pan;
        EXPECT_NEAR(kit::Rms(kit::Channel(pcm, 1)) / full, c.right, 0.01) << std::hex << c.pan;
    }
}

TEST(QSound, VolumeScalesAndZeroVolumeIsSilent) {
    const auto rom = kit::SineSampleRom(4096, 0, 64, 16);
    double rms[3];
    const int volumes[3] = {0x4000, 0x2000, 0};
    for (int i = 0; i < 3; ++i) {
        QSound q(44100);
        q.Start(rom.data(), rom.size(), 4000000);
        Play(q, 2, 0, 1024, 1024, 0x1000, volumes[i]);
        rms[i] = kit::Rms(kit::Channel(Render(q, 4410), 0));
    }
    EXPECT_NEAR(rms[1] / rms[0], 0.5, 0.01);
    EXPECT_EQ(rms[2], 0.0);
}

// A 20-sample burst through the echo: copies every delay, each smaller by the
// feedback, and nothing in between.
TEST(QSound, EchoYieldsDelayedDecayingCopies) {
    std::vector<uint8_t> rom(256, 0);
    for (int i = 0; i < 20; ++i) rom[i] = 100;
    constexpr int kDelay = 240;  // chip samples (10 ms)
    QSound q(24000);
    q.Start(rom.data(), rom.size(), kExactClock);
    q.Write(0x93, 0x4000);  // feedback one half
    q.Write(0xD9, QSound::kEchoBase + kDelay);
    q.Write(0xE4, 0x4000);  // wet volume, both sides
    q.Write(0xE6, 0x4000);
    q.Write(0xBA + 4, 0x7FFF);  // echo send of voice 4
    Play(q, 4, 0, 20, 0, 0x1000);
    auto left = kit::Channel(Render(q, 5 * kDelay), 0);
    auto peak = [&](int from, int to) {
        double m = 0;
        for (int i = from; i < to; ++i) m = std::max(m, std::abs(left[i]));
        return m;
    };
    const double direct = peak(0, 20);
    const double copies[3] = {peak(kDelay, kDelay + 20), peak(2 * kDelay, 2 * kDelay + 20),
                              peak(3 * kDelay, 3 * kDelay + 20)};
    EXPECT_GT(direct, 0.3);
    EXPECT_GT(copies[0], 0.1);
    EXPECT_NEAR(copies[1] / copies[0], 0.5, 0.02);
    EXPECT_NEAR(copies[2] / copies[1], 0.5, 0.02);
    EXPECT_EQ(peak(21, kDelay - 1), 0.0);
    EXPECT_EQ(peak(kDelay + 21, 2 * kDelay - 1), 0.0);

    // Without a wet volume the echo is not heard.
    q.Write(0xE4, 0);
    q.Write(0xE6, 0);
    Play(q, 4, 0, 20, 0, 0x1000);
    left = kit::Channel(Render(q, 2 * kDelay), 0);
    EXPECT_EQ(peak(21, 2 * kDelay), 0.0);
}

TEST(QSound, DryDelayTakesEffectOnTheUpdateRegister) {
    std::vector<uint8_t> rom(64, 0);
    rom[0] = 100;
    QSound q(24000);
    q.Start(rom.data(), rom.size(), kExactClock);
    q.Write(0xDF, 10);  // left dry delay, not yet taken
    Play(q, 0, 0, 1, 0, 0x1000);
    auto pcm = Render(q, 16);
    EXPECT_NE(pcm[0], 0);
    q.Write(0xE2, 1);
    Play(q, 0, 0, 1, 0, 0x1000);
    pcm = Render(q, 16);
    EXPECT_EQ(pcm[0], 0);
    EXPECT_NE(pcm[2 * 10], 0);
    EXPECT_NE(pcm[1], 0);  // the right side has no delay
}

TEST(QSound, BankRegisterBelongsToTheNextVoice) {
    // The sine sits in bank 1 only.
    const auto rom = kit::SineSampleRom(0x20000, 0x10000, 64, 16);
    QSound q(44100);
    q.Start(rom.data(), rom.size(), 4000000);
    Play(q, 1, 0, 1024, 1024, 0x1000, 0x4000, 0x120, 0);
    q.Write(1 * 8 + 0, 1);  // voice 1's slot: the bank of voice 2
    EXPECT_TRUE(kit::IsSilent(Render(q, 2000)));
    q.Write(0 * 8 + 0, 1);
    EXPECT_FALSE(kit::IsSilent(Render(q, 2000)));
}

TEST(QSound, PortsLatchDataThenWriteTheRegister) {
    QSound q;
    q.WritePort(0, 0x12);
    q.WritePort(1, 0x34);
    EXPECT_EQ(q.Register(0x02), 0);
    q.WritePort(2, 0x02);
    EXPECT_EQ(q.Register(0x02), 0x1234);
    q.WritePort(1, 0x56);  // the high byte stays latched
    q.WritePort(2, 0xFF);
    EXPECT_EQ(q.Register(0xFF), 0x1256);
    q.WritePort(3, 0x99);
    q.Write(-1, 1);
    q.Write(0x100, 1);
    EXPECT_EQ(q.Register(0x100), 0);
    EXPECT_EQ(q.Register(-5), 0);
    EXPECT_EQ(QSound::ReadStatus(), 0x80);
}

TEST(QSound, AddressesOutsideTheRomReadSilence) {
    const auto rom = kit::SineSampleRom(1000, 0, 64, 15);
    struct Case {
        const uint8_t* data;
        size_t size;
        int bank, address, end;
        bool sounds;
    } cases[] = {
        {rom.data(), rom.size(), 0, 0, 960, true},
        // Past the end but inside the power-of-two span the address is masked to.
        {rom.data(), rom.size(), 0, 1000, 1020, false},
        {rom.data(), rom.size(), 5, 1000, 1020, false},  // bank 5 wraps onto the same bytes
        {rom.data(), rom.size(), 5, 100, 160, true},
        {nullptr, 0, 0, 0, 100, false},
        {rom.data(), 0, 0, 0, 100, false},
    };
    for (const Case& c : cases) {
        QSound q(44100);
        q.Start(c.data, c.size, 4000000);
        Play(q, 6, c.address, c.end, c.end - c.address, 0x1000, 0x4000, 0x120, c.bank);
        auto pcm = Render(q, 4410);
        EXPECT_EQ(!kit::IsSilent(pcm), c.sounds) << c.address;
        EXPECT_EQ(q.outOfRomReads() > 0, !c.sounds) << c.address;
    }
}

TEST(QSound, AdpcmVoicePlaysFromStartToEnd) {
    // 100 bytes = 200 nibbles at chipRate / 2: 400 chip samples of sound.
    std::vector<uint8_t> rom(0x300, 0);
    for (int i = 0x100; i < 0x164; ++i) rom[i] = (i & 1) ? 0x7F : 0xF7;
    QSound q(24000);
    q.Start(rom.data(), rom.size(), kExactClock);
    q.Write(0xCA, 0x100);   // start
    q.Write(0xCB, 0x164);   // end
    q.Write(0xCD, 0x4000);  // volume
    q.Write(0x90, 0x110);   // pan left
    q.Write(0xD6, 1);
    auto pcm = Render(q, 600);
    // The first nibble (0xF: down by 15/8 of the initial step 127) comes first.
    EXPECT_EQ(pcm[0], -238);
    int last = -1;
    for (int f = 0; f < 600; ++f)
        if (pcm[2 * f]) last = f;
    EXPECT_GE(last, 390);
    EXPECT_LE(last, 401);
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(pcm.begin() + 2 * 402, pcm.end())));
    for (int f = 0; f < 600; ++f) EXPECT_EQ(pcm[2 * f + 1], 0);
}

TEST(QSound, AdpcmVoicePlaysAnEncodedSineAtItsPitch) {
    // Nibbles at chip rate / 2 = 12000 per second: a 500 Hz sine stays 500 Hz.
    const std::string bytes = kit::EncodeAdpcmB(kit::SineSamples(500, 12000, 0.5, 12000));
    std::vector<uint8_t> rom(0x100, 0);
    rom.insert(rom.end(), bytes.begin(), bytes.end());
    QSound q(44100);
    q.Start(rom.data(), rom.size(), kExactClock);
    q.Write(0xCA + 4, 0x100);  // ADPCM voice 1
    q.Write(0xCB + 4, static_cast<uint16_t>(rom.size()));
    q.Write(0xCD + 4, 0x4000);
    q.Write(0xD7, 1);
    auto left = kit::Channel(Render(q, 11025), 0);
    EXPECT_NEAR(kit::PeakFrequency(left, 44100, 100, 2000), 500, 500 * 0.005);
    EXPECT_NEAR(kit::Rms(left), 12000 * std::sqrt(0.5) / 32768 * std::sqrt(0.5), 0.02);
}

TEST(QSound, SnapshotReportsEachStartOnce) {
    const auto rom = kit::SineSampleRom(4096, 0, 64, 16);
    QSound q(44100);
    q.Start(rom.data(), rom.size(), 4000000);
    Play(q, 9, 100, 900, 800, 0x1234, 0x3000, 0x128, 0);
    std::array<QSound::VoiceView, QSound::kVoices> view;
    q.Snapshot(view);
    EXPECT_TRUE(view[9].keyOn);
    EXPECT_FALSE(view[8].keyOn);
    EXPECT_EQ(view[9].pitch, 0x1234);
    EXPECT_EQ(view[9].volume, 0x3000);
    EXPECT_EQ(view[9].pan, 0x128);
    EXPECT_EQ(view[9].start, 100u);
    EXPECT_EQ(view[9].loop, 100u);
    EXPECT_EQ(view[9].end, 900u);
    Render(q, 100);
    q.Snapshot(view);
    EXPECT_FALSE(view[9].keyOn);
    EXPECT_GT(view[9].position, 100u);
}

}  // namespace
}  // namespace vorn::chips
