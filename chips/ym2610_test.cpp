// SPDX-License-Identifier: MIT
#include "chips/ym2610.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "tests/kit/adpcm_builder.h"
#include "tests/kit/signal.h"

namespace vorn::chips {
namespace {

// With fM at 8 MHz, the SSG tone base fM / 4 / 16 is 125000 Hz, the numerator of the 125000 / tp
// checks below, and ADPCM-A runs at 8e6 / 432 = 18518.5 Hz.
constexpr int kClock = 8000000;
constexpr int kRate = 44100;

// One logged call to the timer handler; count times step is the period in seconds that the timer
// test compares.
struct TimerCall {
    int timer, count;
    double step;
};

// Init runs in the constructor body, after rom is built, so it gets that vector's bytes. The same
// buffer is passed as both sample ROMs, so one ToneRom serves either ADPCM test.
struct Chip {
    Ym2610 ym;
    std::vector<uint8_t> rom;
    std::vector<TimerCall> timers;
    std::vector<bool> irqs;

    explicit Chip(std::string sampleRom = {}) : rom(sampleRom.begin(), sampleRom.end()) {
        Ym2610::Handlers h;
        h.user = this;
        // Captureless lambdas convert to the plain function pointers the handlers take; user
        // carries the Chip back in.
        h.timer = [](void* u, int t, int c, double s) {
            static_cast<Chip*>(u)->timers.push_back({t, c, s});
        };
        h.irq = [](void* u, bool on) { static_cast<Chip*>(u)->irqs.push_back(on); };
        EXPECT_TRUE(ym.Init(kClock, kRate, rom.data(), rom.size(), rom.data(), rom.size(), h));
    }
    // Each write goes as an address byte, then a data byte: A uses ports 0 and 1, B uses ports 2
    // and 3.
    void A(int reg, int v) {
        ym.Write(0, reg);
        ym.Write(1, v);
    }
    void B(int reg, int v) {
        ym.Write(2, reg);
        ym.Write(3, v);
    }
    std::vector<double> Render(int frames, bool right = false) {
        std::vector<int32_t> stereo(2 * size_t(frames));
        ym.Render(stereo.data(), frames);
        std::vector<double> out(static_cast<size_t>(frames));
        // The chip writes interleaved left/right frames, so frame i's left value is at 2i and its
        // right value at 2i + 1; for 3 frames the left values come from indices 0, 2 and 4.
        for (int i = 0; i < frames; ++i) out[size_t(i)] = stereo[2 * size_t(i) + (right ? 1 : 0)];
        return out;
    }
    // Algorithm 7, operator 4 alone at full level, on FM channel `ch` (0-5).
    void FmTone(int ch, int fnum, int block, int keyCode) {
        // Channels 3-5 reuse the register offsets of channels 0-2 through the second port pair.
        const bool hi = ch >= 3;
        const int c = ch % 3;
        auto w = [&](int reg, int v) { hi ? B(reg, v) : A(reg, v); };
        // 0xB0 holds feedback in bits 3-5 and the algorithm in bits 0-2, so 7 is algorithm 7 with
        // no feedback; 0xB4 0xC0 enables both outputs.
        w(0xB0 + c, 7);
        w(0xB4 + c, 0xC0);
        for (int op = 0; op < 4; ++op) {
            const int o = c + 4 * op;
            // Per operator: multiple 1, total level 0 only for operator 4 (0x7F silences the
            // rest), attack rate 31 and release rate 15, so the tone starts at once.
            w(0x30 + o, 0x01);
            w(0x40 + o, op == 3 ? 0 : 0x7F);
            w(0x50 + o, 0x1F);
            w(0x80 + o, 0x0F);
        }
        // The block and high F bits go first because on OPN chips the low-byte write is the one
        // that latches the pair.
        w(0xA4 + c, (block << 3) | (fnum >> 8));
        w(0xA0 + c, fnum & 0xFF);
        // 0xF0 keys on all four operators; the low bits are the channel code, which in the cases
        // below is ch for channels 0-2 and ch + 1 for channels 3-5.
        A(0x28, 0xF0 | keyCode);
    }
};

// 1038 x 2^3 x 55555.6 / 2^20 = 439.96 Hz. The cases expect channels 0 and 3 (key codes 0 and 4)
// to stay silent, and every other case to exceed an RMS of 1000 at that pitch.
TEST(Ym2610Fm, NoteAtItsFNumberAndOnlyTheFourChannelsSound) {
    // f = F x 2^(block-1) x (fM / 144) / 2^20: F 1038 at block 4 is 440 Hz.
    const struct {
        int ch, keyCode;
        bool sounds;
    } cases[] = {{1, 1, true}, {2, 2, true},  {4, 5, true},
                 {5, 6, true}, {0, 0, false}, {3, 4, false}};
    for (const auto& c : cases) {
        Chip chip;
        chip.FmTone(c.ch, 1038, 4, c.keyCode);
        const auto x = chip.Render(kRate / 2);
        if (!c.sounds) {
            EXPECT_LT(kit::Rms(x), 4) << c.ch;  // rounding residue only
            continue;
        }
        EXPECT_GT(kit::Rms(x), 1000) << c.ch;
        EXPECT_NEAR(kit::PeakFrequency(x, kRate), 440.0, 2.0) << c.ch;
    }
}

TEST(Ym2610Ssg, TonePeriodsAndTheMixer) {
    // f = (fM / 4) / (16 TP): TP 284 is 440 Hz, TP 71 is 1760 Hz.
    for (int tp : {284, 71}) {
        Chip chip;
        Ssg& ssg = chip.ym.ssg();
        chip.A(0x02, tp & 0xFF);
        chip.A(0x03, tp >> 8);
        // The mixer bits are active low: 0x3D clears only bit 1, and register 9 is channel B's
        // volume.
        chip.A(0x07, 0x3D);  // tone B only
        chip.A(0x09, 15);
        EXPECT_EQ(chip.ym.Read(1), 15);  // the SSG register reads back
        std::vector<int16_t> b(kRate / 2);
        ssg.Render(nullptr, b.data(), nullptr, int(b.size()));
        std::vector<double> x(b.begin(), b.end());
        // The mean is subtracted so the constant offset does not count as the peak frequency.
        const double mean = std::accumulate(x.begin(), x.end(), 0.0) / double(x.size());
        for (double& v : x) v -= mean;
        // TP 284 gives 125000 / 284 = 440.1 Hz and TP 71 gives 1760.6 Hz, each checked within 1%.
        EXPECT_NEAR(kit::PeakFrequency(x, kRate), 125000.0 / tp, 125000.0 / tp * 0.01) << tp;
        EXPECT_GT(*std::max_element(b.begin(), b.end()), Ssg::kMaxLevel / 2);
        EXPECT_EQ(ssg.volume(1), 15);
        EXPECT_EQ(ssg.volume(0), 0);  // disabled in the mixer
    }
}

TEST(Ym2610Ssg, NoiseChangesOnlyAtItsPeriod) {
    // One output sample per chip tick (fC / 8): the noise may change every 2 NP ticks.
    for (int np : {1, 5, 31}) {
        Ssg ssg;
        // A 2 MHz clock at a 250000 rate gives exactly one output sample per chip tick (2e6 / 8),
        // so run lengths count ticks.
        ASSERT_TRUE(ssg.Init(2000000, 250000));
        ssg.Write(6, np);
        // 0x37 clears only bit 3 of the active-low mixer.
        ssg.Write(7, 0x37);  // noise A only
        ssg.Write(8, 15);
        std::vector<int16_t> b(200000);
        ssg.Render(b.data(), nullptr, nullptr, int(b.size()));
        std::vector<int> runs;
        // start stays 0 until the first change, so the first run, which begins at the buffer start
        // and not at a change, is never counted; the last, unfinished run is never pushed either.
        size_t start = 0;
        for (size_t i = 1; i < b.size(); ++i)
            if (b[i] != b[i - 1]) {
                if (start > 0) runs.push_back(int(i - start));
                start = i;
            }
        ASSERT_GT(runs.size(), 100u) << np;
        double total = 0;
        for (int r : runs) {
            // Every run must be a whole number of noise periods of 2 NP ticks: for NP 5, a run of
            // 30 passes and a run of 25 fails.
            EXPECT_EQ(r % (2 * np), 0) << np;
            total += r;
        }
        // A shift changes the output bit half the time: runs average 2 periods.
        EXPECT_NEAR(total / double(runs.size()), 4.0 * np, 0.6 * np) << np;
    }
}

TEST(Ym2610Ssg, ASilentStretchKeepsTheGeneratorsInStep) {
    // One chip renders a stretch at volume 0 (the fast path), the other audibly;
    // afterwards both must sound the same.
    Ssg quiet, loud;
    // Both generators get identical periods, mixer and envelope; only loud's channel A volume
    // differs, and it is set below.
    for (Ssg* s : {&quiet, &loud}) {
        ASSERT_TRUE(s->Init(2000000, 44100));
        s->Write(0, 123);
        s->Write(2, 77);
        s->Write(4, 201);
        s->Write(6, 9);
        s->Write(7, 0x30);  // tones A-C, noise A
        s->Write(11, 3);
        s->Write(13, 0x0E);  // repeating triangle
    }
    loud.Write(8, 15);
    // Chunk sizes from 1 to 4410 frames exercise both short and long silent renders before the
    // comparison.
    for (int len : {1, 37, 1000, 4410}) {
        std::vector<int16_t> a(static_cast<size_t>(len)), b(static_cast<size_t>(len));
        quiet.Render(a.data(), nullptr, nullptr, len);
        loud.Render(b.data(), nullptr, nullptr, len);
    }
    for (Ssg* s : {&quiet, &loud}) {
        // Both now play channel A under the envelope and channels B and C at fixed levels, so any
        // drift in tone, noise or envelope state during the silent stretch shows up as a sample
        // difference on some channel.
        s->Write(8, 0x10);
        s->Write(9, 12);
        s->Write(10, 7);
    }
    std::vector<int16_t> q[3], l[3];
    for (int c = 0; c < 3; ++c) q[c].resize(2000), l[c].resize(2000);
    quiet.Render(q[0].data(), q[1].data(), q[2].data(), 2000);
    loud.Render(l[0].data(), l[1].data(), l[2].data(), 2000);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(q[c], l[c]) << c;
}

TEST(Ym2610Ssg, EnvelopeShapesEndWhereTheyShould) {
    const struct {
        int shape, endLevel;
    } cases[] = {{0x00, 0}, {0x04, 0}, {0x09, 0}, {0x0B, 15}, {0x0D, 15}, {0x0F, 0}};
    for (const auto& c : cases) {
        Ssg ssg;
        ASSERT_TRUE(ssg.Init(2000000, 44100));
        ssg.Write(7, 0x3F);
        ssg.Write(8, 0x10);
        ssg.Write(7, 0x3E);
        ssg.Write(11, 1);  // one ramp: 16 x 16 / 2 MHz = 128 us
        ssg.Write(13, c.shape);
        // 441 frames is 10 ms, far longer than the 128 us ramp, so each shape has settled on the
        // level it holds.
        std::vector<int16_t> b(441);
        ssg.Render(b.data(), nullptr, nullptr, int(b.size()));
        EXPECT_EQ(ssg.volume(0), c.endLevel) << c.shape;
    }
}

// A tone encoded into the sample ROM at the given rate, played from address 0.
std::string ToneRom(bool b, double hz, double rate) {
    // One second of sine; B samples are 16-bit, so they get a larger amplitude than the 12-bit A
    // samples.
    const auto s = kit::SineSamples(hz, rate, 1.0, b ? 20000 : 1500);
    std::string rom = b ? kit::EncodeAdpcmB(s) : kit::EncodeAdpcmA(s);
    // End addresses are given in 256-byte pages, so the ROM is padded with 0x80 bytes to a whole
    // number of pages: a 600-byte encoding becomes 768 bytes, 3 pages, end page 2.
    rom.resize((rom.size() + 0xFF) & ~size_t(0xFF), '\x80');
    return rom;
}

TEST(Ym2610Adpcm, ATonePlaysAtItsPitchAndRaisesItsEndFlag) {
    // ADPCM-A runs at fM / 432 = 18518.5 Hz.
    Chip chip(ToneRom(false, 1000, kClock / 432.0));
    // Last page index of the padded ROM, split below into the low and high end-address registers.
    const int endPage = int(chip.rom.size() / 256 - 1);
    chip.B(0x01, 0x3F);      // total level 0 dB
    // 0xDF sets both output bits (7 and 6) and level 31 in the low five bits.
    chip.B(0x08 + 2, 0xDF);  // channel 2: both sides, level 31
    chip.B(0x10 + 2, 0x00);
    chip.B(0x18 + 2, 0x00);
    chip.B(0x20 + 2, endPage & 0xFF);
    chip.B(0x28 + 2, endPage >> 8);
    // Bit 2 of register 0x00 keys on channel 2 alone.
    chip.B(0x00, 0x04);
    // Half a second stays inside the one-second sample, so the end flag must still be clear.
    const auto x = chip.Render(kRate / 2);
    EXPECT_GT(kit::Rms(x), 1000);
    EXPECT_NEAR(kit::PeakFrequency(x, kRate), 1000.0, 5.0);
    EXPECT_EQ(chip.ym.Read(2), 0);
    // Another full second runs beyond the sample's end page, which sets channel 2's bit in status
    // port 2.
    chip.Render(kRate);  // past the end
    EXPECT_EQ(chip.ym.Read(2), 0x04);
    chip.A(0x1C, 0x04);  // flag reset
    EXPECT_EQ(chip.ym.Read(2), 0);
}

TEST(Ym2610Adpcm, BTonePlaysAtItsPitchAtTheDeltaNRate) {
    // delta-N 21845 plays 21845 / 65536 x fM / 144 = 18518 samples a second.
    for (const auto& [deltaN, rate] : {std::pair{21845, 18518.0}, std::pair{43690, 37037.0}}) {
        // Each case plays the same 440 Hz tone encoded at 18518 Hz; delta-N 43690 doubles the
        // playback rate to 37037 Hz, so want comes to 880 Hz for that case.
        Chip chip(ToneRom(true, 440, 18518.0));
        const int endPage = int(chip.rom.size() / 256 - 1);
        // 0xC0 sends the B channel to both sides; 0x19 and 0x1A take delta-N low then high, 0x1B
        // is the level, and bit 7 of 0x10 starts playback.
        chip.A(0x11, 0xC0);
        chip.A(0x12, 0);
        chip.A(0x13, 0);
        chip.A(0x14, endPage & 0xFF);
        chip.A(0x15, endPage >> 8);
        chip.A(0x19, deltaN & 0xFF);
        chip.A(0x1A, deltaN >> 8);
        chip.A(0x1B, 0xFF);
        chip.A(0x10, 0x80);
        // A quarter second from the right side; at the doubled rate the one-second sample lasts
        // half a second, so it is still playing.
        const auto x = chip.Render(kRate / 4, true);
        EXPECT_GT(kit::Rms(x), 1000);
        const double want = 440.0 * rate / 18518.0;
        EXPECT_NEAR(kit::PeakFrequency(x, kRate), want, want * 0.01) << deltaN;
    }
}

TEST(Ym2610Timers, PeriodsFlagsAndTheInterruptLine) {
    Chip chip;
    // Timer A's 10-bit value is register 0x24 shifted left by two plus the low two bits of 0x25:
    // 0x80 << 2 = 0x200, which leaves 1024 - 512 = 512 counts.
    chip.A(0x24, 0x80);  // NA = 0x200
    chip.A(0x25, 0x00);
    // Timer B counts 256 - 0xC0 = 64 steps.
    chip.A(0x26, 0xC0);  // NB = 0xC0
    // Bits 0-1 load the timers and bits 2-3 let their overflows set status flags.
    chip.A(0x27, 0x0F);  // load and enable both
    ASSERT_EQ(chip.timers.size(), 2u);
    EXPECT_EQ(chip.timers[0].timer, 0);
    EXPECT_EQ(chip.timers[0].count, 512);
    // Timer A counts in 144 / 8 MHz = 18 us steps, and timer B in steps 16 times longer, 288 us.
    EXPECT_NEAR(chip.timers[0].count * chip.timers[0].step, 512 * 18e-6, 1e-9);
    EXPECT_EQ(chip.timers[1].timer, 1);
    EXPECT_EQ(chip.timers[1].count, 64);
    EXPECT_NEAR(chip.timers[1].count * chip.timers[1].step, 64 * 288e-6, 1e-9);

    chip.ym.TimerOver(1);
    EXPECT_EQ(chip.ym.Read(0) & 3, 2);
    EXPECT_EQ(chip.irqs, std::vector<bool>{true});
    EXPECT_EQ(chip.timers.size(), 3u);  // B reloads
    // Bit 5 resets flag B while bits 0-3 keep both timers loaded and flagged; clearing the last
    // flag drops the interrupt line.
    chip.A(0x27, 0x2F);                 // reset flag B, keep both running
    EXPECT_EQ(chip.ym.Read(0) & 3, 0);
    EXPECT_EQ(chip.irqs, (std::vector<bool>{true, false}));

    chip.A(0x27, 0x03);  // flags disabled: an overflow raises nothing
    chip.ym.TimerOver(0);
    EXPECT_EQ(chip.ym.Read(0) & 3, 0);
    // Stopping a timer reaches the handler as a call with count 0, once per timer.
    chip.A(0x27, 0x00);  // stop both
    ASSERT_GE(chip.timers.size(), 2u);
    EXPECT_EQ(chip.timers[chip.timers.size() - 1].count, 0);
    EXPECT_EQ(chip.timers[chip.timers.size() - 2].count, 0);
}

}  // namespace
}  // namespace vorn::chips
