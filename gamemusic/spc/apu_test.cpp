// SPDX-License-Identifier: MIT
#include "gamemusic/spc/apu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gamemusic/spc/spc700.h"
#include "tests/kit/signal.h"
#include "tests/kit/spc_builder.h"

namespace vorn {
namespace {

class ApuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(apu->Startup());
        apu->Restart(60);
        apu->SetSpeed(0x10000);
        apu->ConfigureOutput(1, 2, 16, 44100, 3, 0);
        LoadSnapshot(kit::MakeToneSpc({.onTicks = 0}));
    }
    // What the adapter does with a snapshot, without the file.
    void LoadSnapshot(const std::string& spc) {
        counter = apu->Cpu().Counter64k();
        memcpy(apu->Ram(), spc.data() + 0x100, 0xFFC0);
        memcpy(apu->Dsp().RegisterFile(), spc.data() + 0x10100, 128);
        memcpy(apu->Cpu().ExtraRam(), spc.data() + 0x101C0, 64);
        const uint8_t* h = reinterpret_cast<const uint8_t*>(spc.data());
        apu->LoadRegisters(static_cast<uint16_t>(h[0x25] | (h[0x26] << 8)), h[0x27], h[0x29],
                           h[0x28], h[0x2A], h[0x2B]);
    }
    std::vector<int16_t> Render(int frames) {
        std::vector<int16_t> pcm(2 * frames);
        apu->Generate(pcm.data(), frames, true);
        return pcm;
    }
    std::unique_ptr<Apu> apu = std::make_unique<Apu>();
    uint32_t* counter = nullptr;
};

TEST_F(ApuTest, WritesExactlyTheRequestedFrames) {
    for (int32_t count : {1, 7, 100, 735, 3073, 10000, 40000}) {
        SCOPED_TRACE(count);
        std::vector<int16_t> pcm(2 * count + 64, 0x7777);
        int16_t* end = static_cast<int16_t*>(apu->Generate(pcm.data(), count, true));
        EXPECT_EQ(end, pcm.data() + 2 * count);
        for (size_t i = 2 * count; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0x7777) << i;
    }
}

TEST_F(ApuTest, CpuTimeFollowsTheOutputAndTheSpeed) {
    // One second of output at speed 1.0 is 64000 steps of the 64 kHz counter;
    // the speed is clamped to 0.5x .. 16x.
    const struct {
        uint32_t speed;
        double steps;
    } cases[] = {{0x10000, 64000}, {0x20000, 128000}, {1, 32000}, {0x7FFFFFFF, 64000 * 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        apu->SetSpeed(c.speed);
        uint32_t before = *counter;
        Render(44100);
        EXPECT_NEAR(static_cast<double>(*counter - before), c.steps, c.steps * 1e-4 + 2);
    }
}

TEST_F(ApuTest, TonePlaysAtItsPitch) {
    std::vector<int16_t> pcm = Render(22050);
    std::vector<double> left = kit::Channel(pcm, 0);
    left.erase(left.begin(), left.begin() + 2048);
    EXPECT_NEAR(kit::PeakFrequency(left, 44100, 100, 4000), kit::ToneFrequency(0x0800), 2.5);
}

TEST_F(ApuTest, RateIsClampedAndThePitchFollows) {
    apu->ConfigureOutput(-1, -1, -1, -5, -1, -1);  // compared unsigned: the upper bound
    EXPECT_EQ(apu->Dsp().OutputRate(), 96000);
    apu->ConfigureOutput(-1, -1, -1, 8000, -1, -1);
    std::vector<int16_t> pcm = Render(8000);
    std::vector<double> left = kit::Channel(pcm, 0);
    left.erase(left.begin(), left.begin() + 800);
    EXPECT_NEAR(kit::PeakFrequency(left, 8000, 100, 3000), kit::ToneFrequency(0x0800), 2.5);
}

TEST_F(ApuTest, DefaultSongEndNeverFades) {
    *counter = 0x80000000u;  // past 2^31 - 1 after some nine hours
    std::vector<int16_t> pcm = Render(4410);
    EXPECT_FALSE(kit::IsSilent(pcm, 100));
}

TEST_F(ApuTest, FadeAfterTheSongEnd) {
    Render(4410);
    apu->SetSongEnd(*counter + 6400, 12800);  // end in 0.1 s, fade over 0.2 s
    std::vector<int16_t> before = Render(4000);
    EXPECT_FALSE(kit::IsSilent(before, 100));
    Render(14000);
    std::vector<int16_t> after = Render(4410);
    EXPECT_TRUE(kit::IsSilent(after, 0));
}

TEST_F(ApuTest, HostileProgramsStayBounded) {
    // Random code everywhere, timers running: every run still ends.
    uint8_t* ram = apu->Ram();
    uint32_t seed = 12345;
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 0x10000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            ram[i] = static_cast<uint8_t>(seed >> 24);
        }
        apu->LoadRegisters(static_cast<uint16_t>(seed), 0, 0, 0, static_cast<uint8_t>(seed >> 8),
                           0xEF);
        std::vector<int16_t> pcm(2 * 2205 + 8, 0x5555);
        int16_t* end = static_cast<int16_t*>(apu->Generate(pcm.data(), 2205, true));
        ASSERT_EQ(end, pcm.data() + 2 * 2205);
        ASSERT_EQ(pcm[2 * 2205], 0x5555);
    }
}

TEST_F(ApuTest, ChordSoundsOnAllEightVoices) {
    LoadSnapshot(kit::MakeChordSpc());
    std::vector<int16_t> pcm = Render(44100);
    EXPECT_FALSE(kit::IsSilent(pcm, 1000));
    for (int v = 0; v < 8; ++v) {
        EXPECT_FALSE(apu->Dsp().Voices()[v].flags & kVoiceInactive) << v;
        EXPECT_GT(apu->Dsp().Voices()[v].level, 0x1000u) << v;
    }
}

// 64-bit FNV-1a of a rendering: any change of a single output sample shows.
uint64_t Checksum(const uint8_t* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The output of the chip, sample for sample, across its output formats,
// interpolations and voice features (echo, FIR, modulation, noise). The
// checksums were taken from a rendering that was listened to; a faster
// version of the DSP must reproduce them exactly.
TEST_F(ApuTest, RenderingsMatchTheirChecksums) {
    std::string chord = kit::MakeChordSpc();
    std::string modulated = chord;
    modulated[0x10100 + kDspPmon] = 0x0E;  // voices 1-3 modulated by their neighbours
    modulated[0x10100 + kDspNon] = static_cast<char>(0x80);  // voice 7 plays noise
    modulated[0x10100 + kDspFlg] = 0x1C;
    const std::string tone = kit::MakeToneSpc({.adsr1 = 0xAA,
                                               .adsr2 = 0xB4,
                                               .echoDelay = 3,
                                               .echoFeedback = 0x50,
                                               .onTicks = 20,
                                               .offTicks = 6});
    const struct {
        const char* name;
        const std::string* song;
        int channels, bits, rate, interpolation, options;
        uint64_t checksum;
    } cases[] = {
        {"chord gaussian", &chord, 2, 16, 44100, 3, kDspOptionFilter, 0x8706076628994a75},
        {"chord cubic 48k", &chord, 2, 16, 48000, 2, 0, 0x237c65f00611dd49},
        {"chord linear mono 8-bit", &chord, 1, 8, 32000, 1, kDspOptionAltBrr | kDspOptionInvertR,
         0x7a0adcc4e754e998},
        {"chord nearest 32-bit", &chord, 2, 32, 22050, 0, kDspOptionSwapLR, 0xa93e93e2b77e3225},
        {"modulation and noise", &modulated, 2, 16, 44100, 3, kDspOptionFilter, 0xbf5c4430bfeef075},
        {"tone with echo", &tone, 2, 16, 44100, 3, 0, 0x40097e06ded77de5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apu = std::make_unique<Apu>();
        ASSERT_TRUE(apu->Startup());
        apu->Restart(60);
        apu->SetSpeed(0x10000);
        apu->ConfigureOutput(1, c.channels, c.bits, c.rate, c.interpolation, c.options);
        LoadSnapshot(*c.song);
        const int frames = c.rate * 2;
        const int frameBytes = c.bits == 32 ? 8 : c.bits / 8 * c.channels;
        std::vector<uint8_t> out(static_cast<size_t>(frames) * frameBytes);
        apu->Generate(out.data(), frames, true);
        std::vector<int16_t> probe(out.size() / 2);
        memcpy(probe.data(), out.data(), probe.size() * 2);
        EXPECT_FALSE(kit::IsSilent(probe, 100));
        EXPECT_EQ(Checksum(out.data(), out.size()), c.checksum)
            << std::hex << "0x" << Checksum(out.data(), out.size());
    }
}

}  // namespace
}  // namespace vorn
