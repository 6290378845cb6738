// SPDX-License-Identifier: MIT
#include "chips/opl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "chips/ill_tone_set.h"
#include "chips/ym2413.h"
#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

// The 440 Hz trace in KeyOn440 depends on this clock.
constexpr int kClock = 3579533;

// This is 64-bit FNV-1a over each value's 32-bit pattern.
uint64_t Fnv(const int32_t* v, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint32_t>(v[i])) * 1099511628211ull;
    return h;
}

// Each write sets the address latch, then writes the data port.
void Write(Ym2413& c, int reg, int value) {
    c.Address(reg);
    c.Data(value);
}

// Render fills two values per frame. Narrowing them to int16 relies on samples staying within 16
// bits.
std::vector<int16_t> Render(Ym2413& c, int frames) {
    std::vector<int32_t> s(2 * frames);
    c.Render(s.data(), frames);
    return {s.begin(), s.end()};
}

// F-number 290 at block 4: 290 x 16 x (3579533 / 72) / 2^19 = 440.0 Hz.
void KeyOn440(Ym2413& c, int ch, int instrument, int volume = 0) {
    // 0x30 + ch takes the instrument in the high nibble and the volume in the low. 0x10 + ch takes
    // the low F-number byte. 0x20 + ch takes the key in bit 4, the block in bits 1-3 and F-number
    // bit 8 in bit 0.
    Write(c, 0x30 + ch, (instrument << 4) | volume);
    Write(c, 0x10 + ch, 290 & 0xFF);
    Write(c, 0x20 + ch, 0x10 | (4 << 1) | (290 >> 8));
}

TEST(OplTables, SharedTablesMatchTheirFormulas) {
    const int32_t* t = Ym3812Core::LevelTable();
    EXPECT_EQ(t[0], 67108863);
    EXPECT_EQ(t[8192], -67108863);
    EXPECT_EQ(t[4095], 0);
    EXPECT_EQ(t[256], static_cast<int32_t>(67108863 / std::pow(10.0, 6.0 / 20)));  // 6 dB down
    const int32_t* s = Ym3812Core::WaveTable();
    EXPECT_EQ(s[0], 4095);
    EXPECT_EQ(s[512], 0);             // the sine's peak
    EXPECT_EQ(s[1536], 8192);         // negative peak
    EXPECT_EQ(s[2048 + 1536], 4096);  // half sine: silent second half
    EXPECT_EQ(s[3 * 2048 + 600], 4096);
    const int32_t* e = Ym3812Core::EnvelopeTable();
    // (4095 / 4096)^8 x 4096 = 4088.01, which truncates to 4088.
    EXPECT_EQ(e[0], 4088);
    EXPECT_EQ(e[4095], 0);
    EXPECT_EQ(e[4096 + 100], 100);
    EXPECT_EQ(e[8192], 4095);
    const int32_t* am = Ym3812Core::AmTable();
    EXPECT_EQ(am[128], 42);  // 1 dB at the top
    EXPECT_EQ(am[512 + 128], 204);
    const int32_t* vib = Ym3812Core::VibratoTable();
    EXPECT_EQ(vib[0], 256);
    // The sine peaks at entry 128, where 256 + 1.0752 truncates to 257; the trough, 254.92,
    // truncates to 254.
    EXPECT_EQ(vib[128], 257);
    EXPECT_EQ(vib[384], 254);
    EXPECT_EQ(Fnv(t, 16384), 7572409364719742477u);
    EXPECT_EQ(Fnv(s, 4 * 2048), 10913090848984366420u);
    EXPECT_EQ(Fnv(e, 8193), 7007681054345337197u);
    EXPECT_EQ(Fnv(am, 1024), 9415862510898849389u);
    EXPECT_EQ(Fnv(vib, 1024), 4521326564884326303u);

    auto core = Ym3812Core::Create(Ym3812Core::kWaveSelect, kClock, 44100);
    ASSERT_TRUE(core);
    // This is freqBase x 1024, truncated to about 1154.
    EXPECT_EQ(core->fnTable()[1], static_cast<int32_t>(kClock / 44100.0 / 72 * 1024));
    // Row 60 is forced instant, decay rows 61-75 copy row 60, and rows below 4 stay 0.
    EXPECT_EQ(core->attackRates()[60], 0x0FFFFFFFu);
    EXPECT_EQ(core->decayRates()[75], core->decayRates()[60]);
    EXPECT_EQ(core->attackRates()[3], 0u);
    EXPECT_EQ(Fnv(reinterpret_cast<const int32_t*>(core->decayRates()), 76), 10907335227963097772u);
}

TEST(Ym3812Core, KeyScaleLevelZeroDoesNotAttenuate) {
    auto core = Ym3812Core::Create(Ym3812Core::kWaveSelect, kClock, 44100);
    ASSERT_TRUE(core);
    // These give value 0x1FFF, key-scale index 127, whose base is 1792.
    core->Write(0xA0, 0xFF);
    core->Write(0xB0, (7 << 2) | 3);  // block 7, top F-number
    core->Write(0x40, 0x00);          // KSL 0, TL 0
    core->Write(0x43, 0xC5);          // KSL 3, TL 5
    EXPECT_EQ(core->channel(0).slot[0].tll, 0);
    EXPECT_EQ(core->channel(0).slot[1].tll, 5 * 32 + 1792);
    // KSL 1 is a shift of 2, so 1792 >> 2 = 448.
    core->Write(0x43, 0x45);  // KSL 1: 1.5 dB per octave
    EXPECT_EQ(core->channel(0).slot[1].tll, 5 * 32 + (1792 >> 2));
}

TEST(Ym2413, UserPatchSinePlays440Hz) {
    Ym2413 opll(44100, kClock);
    ASSERT_TRUE(opll.valid());
    // Instrument 0 plays from user patch registers 0-7.
    const int patch[8] = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F};
    for (int i = 0; i < 8; ++i) Write(opll, i, patch[i]);
    KeyOn440(opll, 0, 0);
    auto pcm = Render(opll, 22050);
    auto x = kit::Channel(pcm, 0);
    // This checks a peak within 0.5% of 440 Hz, an audible level, and matching left and right
    // channels.
    EXPECT_NEAR(kit::PeakFrequency(x, 44100, 300, 600), 440.0, 440 * 0.005);
    EXPECT_GT(kit::Rms(x), 0.05);
    EXPECT_TRUE(kit::ChannelsEqual(pcm));
}

TEST(Ym2413, BuiltinPatchesPlayAtTheirPitch) {
    // Instruments whose carrier has multiple 1 peak at the played note.
    for (int instrument : {1, 3, 6, 9}) {
        // A fresh chip for each instrument keeps any envelope from carrying over.
        Ym2413 opll(44100, kClock);
        KeyOn440(opll, 2, instrument);
        auto x = kit::Channel(Render(opll, 11025), 0);
        EXPECT_NEAR(kit::PeakFrequency(x, 44100, 300, 600), 440.0, 440 * 0.005) << instrument;
    }
}

TEST(Ym2413, VolumeWriteReappliesThePatch) {
    Ym2413 opll(44100, kClock);
    Write(opll, 0x30, 0x00);  // user instrument
    Write(opll, 0x01, 0x05);  // carrier multiple 5 -> 10
    // The patch write reaches channel 0 only once its 0x30 register is written again.
    EXPECT_EQ(opll.core()->channel(0).slot[1].multiple, 1);
    Write(opll, 0x30, 0x00);
    EXPECT_EQ(opll.core()->channel(0).slot[1].multiple, 10);
}

TEST(Ym2413, ModulatorTlBaseWrapsBeforeTheClamp) {
    // The header holds tag bytes, then resolution 7 and key-off rates 28 and 20. Patch p sits at
    // offset 16 x p, and patches 1-18 are copied from the built-in set.
    uint8_t image[IllToneSet::kFullSize] = {'I', 'L', 'L', '2', 7, 28, 20};
    const IllToneSet& builtin = BuiltinIllToneSet();
    for (int p = 1; p <= 18; ++p) std::copy_n(builtin.patch[p].data(), 16, image + 16 * p);
    image[16 + 2] = 0x3F;  // patch 1 modulator TL 63
    image[16 + 8] = 0x7F;  // + 127: (0xFF + 0x3F) wraps to 0x3E -> TL 0
    Ym2413 opll(44100, kClock);
    ASSERT_TRUE(opll.LoadToneSet(image, sizeof image));
    Write(opll, 0x30, 0x10);
    EXPECT_EQ(opll.core()->channel(0).slot[0].tl, 0);
    // Without the offset, the modulator keeps TL 63, stored as 63 x 32 steps.
    image[16 + 8] = 0x00;
    ASSERT_TRUE(opll.LoadToneSet(image, sizeof image));
    Write(opll, 0x30, 0x10);
    EXPECT_EQ(opll.core()->channel(0).slot[0].tl, 63 * 32);
}

TEST(Ym2413, RhythmPatchesLoadOnlyWhenRhythmTurnsOn) {
    Ym2413 opll(44100, kClock);
    // Bit 5 of 0x0E turns rhythm on, which loads the drum patches.
    Write(opll, 0x0E, 0x20);
    // Bass drum patch 16: modulator byte 0x21 -> multiple 1 -> 2.
    EXPECT_EQ(opll.core()->channel(6).slot[0].multiple, 2);
    uint8_t raw[IllToneSet::kFullSize] = {'I', 'L', 'L', '2', 7, 28, 20};
    for (int p = 1; p <= 18; ++p)
        std::copy_n(BuiltinIllToneSet().patch[p].data(), 16, raw + 16 * p);
    raw[16 * 16] = 0x25;  // bass drum modulator multiple 5
    ASSERT_TRUE(opll.LoadToneSet(raw, sizeof raw));
    // The new set loaded while rhythm is on is not applied; only turning rhythm off and on again
    // brings in multiple 5, shown as 10.
    Write(opll, 0x0E, 0x30);  // bit 5 again, bass drum key
    EXPECT_EQ(opll.core()->channel(6).slot[0].multiple, 2);
    Write(opll, 0x0E, 0x00);
    Write(opll, 0x0E, 0x20);
    EXPECT_EQ(opll.core()->channel(6).slot[0].multiple, 10);
}

TEST(Ym2413, DrumsSound) {
    Ym2413 opll(44100, kClock);
    // These write channel 6's low F-number byte, then block 2 with F-number bit 8, then instrument
    // 0 at volume 0.
    Write(opll, 0x16, 0x20);
    Write(opll, 0x26, 0x05);
    Write(opll, 0x36, 0x00);
    Write(opll, 0x0E, 0x3F);  // all five drums
    auto pcm = Render(opll, 4410);
    EXPECT_FALSE(kit::IsSilent(pcm, 64));
}

TEST(IllToneSet, BothSizesAndBadImages) {
    uint8_t full[IllToneSet::kFullSize] = {'I', 'L', 'L', '1', 12, 99, 61};
    // Patch 0 byte 8 is read from image offset 8, and patch 18 byte 3 from offset 16 x 18 + 3.
    full[8] = 0x05;
    full[16 * 18 + 3] = 0x42;
    IllToneSet set = BuiltinIllToneSet();
    // 2032 keeps the top 7 of the 11 index bits, while resolution 11 keeps all of them.
    EXPECT_EQ(set.waveMask(), 2032);
    ASSERT_TRUE(LoadIllToneSet(full, sizeof full, set));
    EXPECT_EQ(set.resolution, 11);  // 12 behaves like 11
    EXPECT_EQ(set.waveMask(), 2047);
    // Rates 99 and 61 are clamped to 60.
    EXPECT_EQ(set.percussiveReleaseRate, 60);
    EXPECT_EQ(set.sustainReleaseRate, 60);
    EXPECT_EQ(set.patch[0][8], 0x05);
    EXPECT_EQ(set.patch[18][3], 0x42);

    full[4] = 0;  // resolution 0: 11, and the default release rates
    ASSERT_TRUE(LoadIllToneSet(full, sizeof full, set));
    EXPECT_EQ(set.resolution, 11);
    EXPECT_EQ(set.percussiveReleaseRate, 28);
    EXPECT_EQ(set.sustainReleaseRate, 20);

    uint8_t raw[IllToneSet::kRawSize];
    // raw[i] = i shows where each byte comes from: patch 15 byte 7 is offset 119, so a raw image
    // packs 8 bytes per patch from patch 1.
    for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<uint8_t>(i);
    IllToneSet r = BuiltinIllToneSet();
    const auto rhythm = r.patch[16];
    ASSERT_TRUE(LoadIllToneSet(raw, sizeof raw, r));
    EXPECT_EQ(r.patch[1][0], 0);
    EXPECT_EQ(r.patch[15][7], 119);
    EXPECT_EQ(r.patch[2][9], 0);     // TL offsets cleared
    EXPECT_EQ(r.patch[16], rhythm);  // rhythm patches kept
    EXPECT_EQ(r.resolution, 11);

    IllToneSet before = BuiltinIllToneSet();
    IllToneSet after = before;
    uint8_t bad[IllToneSet::kFullSize] = {'I', 'L', 'L', '@'};
    EXPECT_FALSE(LoadIllToneSet(bad, sizeof bad, after));
    bad[0] = 'X';
    bad[3] = '2';
    EXPECT_FALSE(LoadIllToneSet(bad, sizeof bad, after));
    EXPECT_FALSE(LoadIllToneSet(raw, 119, after));
    EXPECT_FALSE(LoadIllToneSet(nullptr, 304, after));
    // No failed load changes a patch.
    EXPECT_EQ(after.patch, before.patch);
}

}  // namespace
}  // namespace vorn::chips
