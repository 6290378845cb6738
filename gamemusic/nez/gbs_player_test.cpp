// SPDX-License-Identifier: MIT
// The Game Boy machine: kit files and small byte programs against the
// library's player (pulse pitch, the wave channel, noise, envelope decay,
// loudness), sub-songs, the play rate of each driver, bank switching, and
// the files that crashed the library (stack at $FF00, init in high RAM, load
// address $FFFF, 256-bank GBR, random code) with other runaway programs:
// refused with a reason or played for the asked time, never a crash.
#include "gamemusic/nez/gbs_player.h"

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gamemusic/nez/chip_engine.h"
#include "tests/kit/chip_builders.h"
#include "tests/kit/signal.h"

namespace vorn {
namespace {

constexpr int kRate = 44100;
const std::vector<int> kRegisters = {1750, 1781, 1798, 1812, 1825, 1837};

struct Header {
    int load = 0x400;
    int init = -1, play = -1;  // -1: the code's own
    int stack = 0xFFFE;
    int tma = 0, tac = 0, songs = 1, first = 1;
    size_t banks = 0;  // >0: pad to this many 16 KB banks, bank n starting with byte n
};

void Put16(std::string& s, size_t at, int v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}

// A GBS whose init runs `init` and whose play runs `play`, each followed by RET.
std::string Gbs(std::vector<uint8_t> init, std::vector<uint8_t> play = {}, const Header& h = {}) {
    std::string s(GbsPlayer::kHeaderSize, '\0');
    s.replace(0, 3, "GBS");
    s[3] = 1;
    s[4] = char(h.songs);
    s[5] = char(h.first);
    init.push_back(0xC9);
    const int playAt = h.load + int(init.size());
    play.push_back(0xC9);
    std::string data(init.begin(), init.end());
    data.append(play.begin(), play.end());
    for (size_t bank = 1; bank < h.banks; ++bank) {
        const size_t at = bank * GbsPlayer::kBankSize - size_t(h.load);
        data.resize(at + 1, '\0');
        data[at] = char(bank);
    }
    if (h.banks) data.resize(h.banks * GbsPlayer::kBankSize - size_t(h.load), '\0');
    Put16(s, 6, h.load);
    Put16(s, 8, h.init < 0 ? h.load : h.init);
    Put16(s, 10, h.play < 0 ? playAt : h.play);
    Put16(s, 12, h.stack);
    s[14] = char(h.tma);
    s[15] = char(h.tac);
    s.replace(0x10, 8, "Kit Game");
    return s + data;
}

// LD A,v; LDH (reg),A
std::vector<uint8_t> Set(int reg, int v) { return {0x3E, uint8_t(v), 0xE0, uint8_t(reg)}; }
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Sound on, full master volume, every channel on both sides.
std::vector<uint8_t> SoundOn() { return Join({Set(0x26, 0x80), Set(0x24, 0x77), Set(0x25, 0xFF)}); }
std::vector<uint8_t> Pulse1(int f, int nr12 = 0xF0) {
    return Join({Set(0x10, 0), Set(0x11, 0x80), Set(0x12, nr12), Set(0x13, f & 0xFF),
                 Set(0x14, 0x80 | f >> 8)});
}

std::vector<int16_t> Ours(const std::string& image, int song, int frames) {
    auto p = GbsPlayer::Open(reinterpret_cast<const uint8_t*>(image.data()), image.size(), nullptr);
    std::vector<int16_t> pcm(size_t(frames) * 2);
    if (!p) return pcm;
    p->Start(song);
    p->Render(pcm.data(), frames);
    return pcm;
}

std::vector<int16_t> Library(const std::string& image, int song, int frames) {
    std::vector<int16_t> pcm(size_t(frames) * 2);
    Music_Emu* emu = nullptr;
    if (gme_open_data(image.data(), long(image.size()), &emu, kRate)) return pcm;
    gme_ignore_silence(emu, 1);
    gme_start_track(emu, song);
    gme_play(emu, int(pcm.size()), pcm.data());
    gme_delete(emu);
    return pcm;
}

std::vector<double> Tail(const std::vector<int16_t>& pcm, int channel = 0) {
    const std::vector<double> x = kit::Channel(pcm, channel);
    return std::vector<double>(x.begin() + kRate / 10, x.end());
}

TEST(GbsPlayer, SoundsLikeTheLibraryOnWellFormedFiles) {
    std::vector<uint8_t> wave = SoundOn();
    for (int i = 0; i < 16; ++i) {  // one rising ramp over the 32 samples
        const std::vector<uint8_t> w = Set(0x30 + i, i << 4 | i);
        wave.insert(wave.end(), w.begin(), w.end());
    }
    wave = Join({wave, Set(0x1A, 0x80), Set(0x1C, 0x20), Set(0x1D, 0x20), Set(0x1E, 0x87)});
    const struct {
        const char* name;
        std::string image;
        int song;
        double hz;  // 0: no pitch to compare
    } cases[] = {
        {"pulse tone (kit)", kit::MakeSquareGbs(kRegisters), 2, kit::GbSquareHz(kRegisters[2])},
        {"pulse 2 at 25 %",
         Gbs(Join({SoundOn(), Set(0x16, 0x40), Set(0x17, 0xF0), Set(0x18, 0x00), Set(0x19, 0x86)})),
         0, 131072.0 / (2048 - 0x600)},
        {"wave ramp", Gbs(wave), 0, 65536.0 / (2048 - 0x720)},
        // Noise clocked at 4096 and 8192 Hz (well below the output rate).
        {"7-bit noise", Gbs(Join({SoundOn(), Set(0x21, 0xF0), Set(0x22, 0x5A), Set(0x23, 0x80)})),
         0, 0},
        {"15-bit noise", Gbs(Join({SoundOn(), Set(0x21, 0xA0), Set(0x22, 0x42), Set(0x23, 0x80)})),
         0, 0},
        {"envelope decay", Gbs(Join({SoundOn(), Pulse1(1750, 0xF3)})), 0, kit::GbSquareHz(1750)},
    };
    for (const auto& c : cases) {
        const auto ours = Ours(c.image, c.song, kRate);
        const auto theirs = Library(c.image, c.song, kRate);
        const auto a = Tail(ours), b = Tail(theirs);
        if (c.hz > 0) {
            const std::vector<double> a2(a.begin(), a.begin() + kRate / 3),
                b2(b.begin(), b.begin() + kRate / 3);
            EXPECT_NEAR(kit::PeakFrequency(a2, kRate, 30, 2000), c.hz, c.hz * 0.005) << c.name;
            EXPECT_NEAR(kit::PeakFrequency(b2, kRate, 30, 2000), c.hz, c.hz * 0.005) << c.name;
        }
        // Loudness over time within a few percent, or one volume step where the
        // envelope's steps fall a few milliseconds apart (the frame sequencer's
        // phase at start is not fixed by the hardware).
        const double step = 0.5 * chips::GbApu::kUnit / 32768.0;
        const auto ea = kit::RmsEnvelope(a, kRate / 20), eb = kit::RmsEnvelope(b, kRate / 20);
        ASSERT_EQ(ea.size(), eb.size());
        for (size_t i = 0; i < ea.size(); ++i)
            EXPECT_NEAR(ea[i], eb[i], std::max(0.05 * eb[i], step)) << c.name << " window " << i;
    }
}

TEST(GbsPlayer, SubSongsHeaderAndTexts) {
    const std::string image = kit::MakeSquareGbs(kRegisters, {.title = "Game", .artist = "Me"});
    auto p = GbsPlayer::Open(reinterpret_cast<const uint8_t*>(image.data()), image.size(), nullptr);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->songCount(), 6);
    EXPECT_EQ(p->firstSong(), 0);
    EXPECT_EQ(p->Describe(), "Game /  / Me / 2026 Kit");
    EXPECT_EQ(p->voiceCount(), 4);
    for (int song = 0; song < 6; ++song) {
        const double want = kit::GbSquareHz(kRegisters[size_t(song)]);
        EXPECT_NEAR(kit::PeakFrequency(Tail(Ours(image, song, kRate / 2)), kRate, 50, 2000), want,
                    want * 0.005)
            << song;
    }
    // The registers' view of the playing voice: full level, its pitch.
    std::vector<int16_t> pcm(2 * 4410);
    p->Start(4);
    p->Render(pcm.data(), 4410);
    EXPECT_NEAR(p->VoiceHz(0), kit::GbSquareHz(kRegisters[4]), 1e-6);
    EXPECT_DOUBLE_EQ(p->VoiceLevel(0), 1.0);
    for (int v = 1; v < 4; ++v) EXPECT_EQ(p->VoiceLevel(v), 0) << v;
}

// Peak-to-peak of each 1 ms window of the left side: a tone switched on and
// off by every play call gives one "on" stretch per two calls.
int OnStretches(const std::vector<int16_t>& pcm) {
    const std::vector<double> x = kit::Channel(pcm, 0);
    int count = 0;
    bool on = false;
    for (size_t at = 0; at + 44 <= x.size(); at += 44) {
        const auto [lo, hi] = std::minmax_element(x.begin() + long(at), x.begin() + long(at + 44));
        const bool now = *hi - *lo > 0.1;
        count += now && !on;
        on = now;
    }
    return count;
}

TEST(GbsPlayer, PlayRunsAtTheVerticalBlankOrTheTimerRate) {
    // Play flips NR51 between 0x11 and 0x00 through a byte at $C000.
    const std::vector<uint8_t> init =
        Join({SoundOn(), Set(0x25, 0x11), {0x3E, 0x11, 0xEA, 0x00, 0xC0}, Pulse1(2000)});
    const std::vector<uint8_t> play = {0xFA, 0x00, 0xC0, 0xEE, 0x11, 0xEA, 0x00, 0xC0, 0xE0, 0x25};
    const struct {
        const char* name;
        int tma, tac;
        int64_t period;  // CPU cycles
        double hz;       // play calls per second
    } cases[] = {
        {"vertical blank", 0, 0, 70224, 4194304.0 / 70224},
        {"timer 4096 Hz / 32", 0xE0, 0x04, 32 * 1024, 128},
        {"timer 16384 Hz / 200", 56, 0x07, 200 * 256, 16384.0 / 200},
        {"double speed vertical blank", 0, 0x80, 2 * 70224, 4194304.0 / 70224},
        {"double speed timer 16384 Hz / 256", 0, 0x87, 256 * 256, 2 * 64},
    };
    for (const auto& c : cases) {
        const std::string image = Gbs(init, play, {.tma = c.tma, .tac = c.tac});
        auto p =
            GbsPlayer::Open(reinterpret_cast<const uint8_t*>(image.data()), image.size(), nullptr);
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->playPeriod(), c.period) << c.name;
        // Pitch stays exact at double speed: the sound unit keeps its clock.
        const auto pcm = Ours(image, 0, kRate);
        EXPECT_NEAR(OnStretches(pcm), c.hz / 2, 2) << c.name;
    }
    // A driver that starts the timer itself changes the rate.
    const std::string self =
        Gbs(Join({Set(0x06, 0xE0), Set(0x07, 0x04), init}), play, {.tma = 0, .tac = 0});
    EXPECT_NEAR(OnStretches(Ours(self, 0, kRate)), 64, 2);
}

TEST(GbsPlayer, BankWritesMapTheirBankHigh) {
    // Init: LD A,bank; LD ($2000),A; LD A,($4000); LDH (NR13),A: the bank's
    // first byte (its number) sets the tone's low frequency bits.
    const struct {
        int select, bank;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 1}, {5, 1}, {6, 2}};  // 0 reads as 1; 5 wraps to 1
    for (const auto& c : cases) {
        const std::string image = Gbs(Join({SoundOn(),
                                            Pulse1(0x600),
                                            {0x3E, uint8_t(c.select), 0xEA, 0x00, 0x20},
                                            {0xFA, 0x00, 0x40, 0xE0, 0x13},
                                            Set(0x14, 0x87)}),
                                      {}, {.banks = 4});
        const double want = 131072.0 / (2048 - (0x700 | c.bank));
        EXPECT_NEAR(kit::PeakFrequency(Tail(Ours(image, 0, kRate / 2)), kRate, 50, 2000), want,
                    want * 0.001)
            << c.select;
    }
}

struct EngineCloser {
    void operator()(ChipEngine* e) const { ChipEngineClose(e); }
};

std::string Patched(std::string image, size_t at, int v) {
    Put16(image, at, v);
    return image;
}

uint32_t NextRandom(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

TEST(GbsPlayer, FilesThatCrashedTheLibraryAreRefusedOrPlayBounded) {
    const std::string base = kit::MakeSquareGbs(kRegisters);
    const struct {
        const char* name;
        std::string image;
        const char* refusal;  // null: must open and play
    } fixed[] = {
        {"stack pointer $FF00", Patched(base, 12, 0xFF00), nullptr},
        {"stack pointer $0000", Patched(base, 12, 0x0000), nullptr},
        {"stack pointer in ROM", Patched(base, 12, 0x4000), nullptr},
        {"init in high RAM", Patched(base, 8, 0xFF80), nullptr},
        {"init and play at $FFFF", Patched(Patched(base, 8, 0xFFFF), 10, 0xFFFF), nullptr},
        {"play in the I/O page", Patched(base, 10, 0xFF10), nullptr},
        {"load address $FFFF", Patched(base, 6, 0xFFFF), "load address"},
        {"load address $8000", Patched(base, 6, 0x8000), "load address"},
        {"data past 256 banks", Patched(base, 6, 0x7000) + std::string(0x400000, '\0'),
         "256 banks"},
        {"256-bank GBR", kit::MakeSquareGbr(kRegisters, {.banks = 256}), nullptr},
        {"257-bank GBR", kit::MakeSquareGbr(kRegisters, {.banks = 257}), "256 banks"},
        {"header only", base.substr(0, GbsPlayer::kHeaderSize), nullptr},
        {"header cut short", base.substr(0, GbsPlayer::kHeaderSize - 1), "cut short"},
        {"endless loop with the timer at its fastest",
         Gbs({0x18, 0xFE}, {}, {.tma = 0xFF, .tac = 0x05}), nullptr},
        {"play calls itself", Gbs({}, {0xCD, 0x01, 0x04}, {.tma = 0xFF, .tac = 0x05}), nullptr},
        {"HALT, STOP and an unused opcode", Gbs({0x76, 0x10, 0x00, 0xD3}), nullptr},
        {"jumps into the I/O page", Gbs({0xC3, 0x00, 0xFF}), nullptr},
        {"selects bank 255 of 2 and runs it", Gbs({0x3E, 0xFF, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40}),
         nullptr},
        {"RST 38 into unprogrammed ROM", Gbs({0xFF}, {}, {.load = 0x3000}), nullptr},
    };
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto& f : fixed) inputs.emplace_back(f.name, f.image);
    // Random code at the load address, the init and play in it.
    uint32_t seed = 0x9E3779B9u;
    for (int i = 0; i < 24; ++i) {
        std::string code(0x2000, '\0');
        for (char& b : code) b = char(NextRandom(seed));
        Header h;
        h.play = 0x400 + int(NextRandom(seed) % 0x2000);
        h.stack = int(NextRandom(seed) & 0xFFFF);
        h.tma = int(NextRandom(seed) & 0xFF);
        h.tac = int(NextRandom(seed) & 0xFF);
        h.songs = 255;
        inputs.emplace_back("random code " + std::to_string(i),
                            Gbs(std::vector<uint8_t>(code.begin(), code.end()), {}, h));
    }
    std::vector<int16_t> pcm(2 * kRate);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto& [name, image] = inputs[i];
        std::string why;
        std::unique_ptr<ChipEngine, EngineCloser> e(
            ChipEngineOpen(reinterpret_cast<const uint8_t*>(image.data()), image.size(), &why));
        const char* refusal = i < std::size(fixed) ? fixed[i].refusal : nullptr;
        if (refusal) {
            EXPECT_FALSE(e) << name;
            EXPECT_NE(why.find(refusal), std::string::npos) << name << ": " << why;
            continue;
        }
        ASSERT_TRUE(e) << name << ": " << why;
        EXPECT_EQ(ChipEngineSystem(e.get()), ChipSystem::GameBoy) << name;
        for (int song : {1, 256}) {
            ChipEngineSelectSong(e.get(), song);
            ChipEngineReset(e.get());
            for (bool analysis : {true, false}) {
                ChipEngineSetVoiceAnalysis(e.get(), analysis);
                ChipEngineRender(e.get(), pcm.data(), kRate);
            }
        }
    }
}

}  // namespace
}  // namespace vorn
