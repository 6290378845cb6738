// SPDX-License-Identifier: MIT
// The HES machine: kit files whose sub-songs play at their pitches under
// each play driver (init, vertical blank, timer), data blocks and load
// addresses, and programs that run away (off the end of memory, into pages
// without memory, into endless loops, the inputs that crashed the library's
// player): silence or refusal, never a crash, always the asked-for output.
#include "gamemusic/nez/hes_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/chip_builders.h"
#include "tests/kit/signal.h"

namespace vorn {
namespace {

const std::vector<int> kValues = {254, 226, 201, 190, 169, 150};

std::unique_ptr<HesPlayer> Open(const std::string& image, std::string* why = nullptr) {
    return HesPlayer::Open(reinterpret_cast<const uint8_t*>(image.data()), image.size(), why);
}

std::vector<int16_t> Play(HesPlayer& p, int song, int frames) {
    p.Start(song);
    std::vector<int16_t> pcm(size_t(frames) * 2);
    p.Render(pcm.data(), frames);
    return pcm;
}

double PeakHz(const std::vector<int16_t>& pcm) {
    // The first 1/10 s may still be at the power-on frequency.
    const std::vector<double> x = kit::Channel(pcm, 0);
    return kit::PeakFrequency(std::vector<double>(x.begin() + 4410, x.end()), 44100, 50, 5000);
}

bool Silent(const std::vector<int16_t>& pcm) {
    for (int16_t s : pcm)
        if (s) return false;
    return true;
}

TEST(HesPlayer, SubSongsPlayAtTheirPitchesUnderEveryDriver) {
    const struct {
        const char* name;
        kit::HesOptions options;
    } drivers[] = {
        {"init", {.driver = kit::HesDriver::Init}},
        {"vertical blank", {.driver = kit::HesDriver::Vblank}},
        {"timer", {.driver = kit::HesDriver::Timer}},
        {"loaded at 1 MB - 8 KB", {.loadAddress = 0xFE000}},
        {"loaded into CD RAM", {.loadAddress = 0x102000}},
    };
    for (const auto& d : drivers) {
        auto p = Open(kit::MakeToneHes(kValues, d.options));
        ASSERT_TRUE(p) << d.name;
        for (int song : {0, 4, 5}) {
            const double want = kit::HuPsgHz(kValues[size_t(song)]);
            EXPECT_NEAR(PeakHz(Play(*p, song, 22050)), want, want * 0.01)
                << d.name << " song " << song;
        }
    }
}

TEST(HesPlayer, FirstSongComesFromTheHeader) {
    auto p = Open(kit::MakeToneHes(kValues, {.firstSong = 3}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->firstSong(), 3);
    std::vector<int16_t> pcm(2 * 22050);
    p->Render(pcm.data(), 22050);  // opened at the first song
    EXPECT_NEAR(PeakHz(pcm), kit::HuPsgHz(kValues[3]), kit::HuPsgHz(kValues[3]) * 0.01);
}

TEST(HesPlayer, LaterDataBlocksLoadAtTheirAddresses) {
    // The tone program in one block, its frequency table patched by a second one.
    std::string image = kit::MakeToneHes(kValues);
    const size_t table = image.rfind(std::string(1, char(kValues[0])) + char(kValues[1]));
    ASSERT_NE(table, std::string::npos);
    std::string block(16, '\0');
    block.replace(0, 4, "DATA");
    block[4] = 1;
    const uint32_t address = uint32_t(table - 0x20);
    for (int i = 0; i < 4; ++i) block[8 + size_t(i)] = char(address >> (8 * i));
    image += block + char(100);
    auto p = Open(image);
    ASSERT_TRUE(p);
    EXPECT_NEAR(PeakHz(Play(*p, 0, 22050)), kit::HuPsgHz(100), kit::HuPsgHz(100) * 0.01);
    EXPECT_NEAR(PeakHz(Play(*p, 1, 22050)), kit::HuPsgHz(kValues[1]), 5);
}

// ROM no block loads reads $FF, both in a page of its own and past a short
// block's end in the block's page: the frequency the program sets is the AND
// of one byte from each.
TEST(HesPlayer, RomNoBlockLoadsReadsUnprogrammed) {
    std::vector<uint8_t> code = {
        0xA9, 0xFF, 0x8D, 0x01, 0x08,                                // main balance full
        0x9C, 0x00, 0x08,                                            // channel 1
        0xA9, 0x40, 0x8D, 0x04, 0x08, 0x9C, 0x04, 0x08,              // rewind the waveform writes
        0xA0, 0x10, 0xA9, 0x1F, 0x8D, 0x06, 0x08, 0x88, 0xD0, 0xF8,  // 16 x 31
        0xA0, 0x10, 0x9C, 0x06, 0x08, 0x88, 0xD0, 0xFA,              // 16 x 0
        0xA9, 0xFF, 0x8D, 0x05, 0x08,                                // balance full
        0xAD, 0x00, 0x40,                                            // LDA $4000 (page $40)
        0x2D, 0x00, 0xE1,                                            // AND $E100 (past the block)
        0x8D, 0x02, 0x08, 0x9C, 0x03, 0x08,                          // frequency $0FF
        0xA9, 0x9F, 0x8D, 0x04, 0x08, 0x60};                         // on, volume 31; RTS
    ASSERT_LT(code.size(), 0x100u);
    auto p = Open(kit::MakeHes(code, 0xE000, {0xFF, 0xF8, 0x40, 0, 0, 0, 0, 0}, 0));
    ASSERT_TRUE(p);
    EXPECT_NEAR(PeakHz(Play(*p, 0, 22050)), kit::HuPsgHz(0xFF), 5);
}

// One 8 KB block of `code` at $E000 (physical page 0) with the usual mapping.
std::string Program(std::vector<uint8_t> code,
                    std::vector<int> mprs = {0xFF, 0xF8, 0, 0, 0, 0, 0, 0}) {
    code.resize(0x2000, 0xEA);
    return kit::MakeHes(code, 0xE000, mprs, 0);
}

TEST(HesPlayer, RunawayProgramsPlaySilenceAndReturnEveryFrame) {
    // The program loops forever after switching channel 1 on with a zero waveform
    // first, so a sound would have to come from a wild write.
    const struct {
        const char* name;
        std::string image;
    } cases[] = {
        {"runs off $FFFF into unmapped pages",
         Program({0xD4}, {0x90, 0xF8, 0x91, 0x92, 0x93, 0x94, 0x95, 0})},
        {"runs off $FFFF into the I/O page", Program({0xD4})},
        {"jumps into an unmapped page",
         Program({0x4C, 0x00, 0x40}, {0xFF, 0xF8, 0xA0, 0, 0, 0, 0, 0})},
        {"endless loop with interrupts off", Program({0x78, 0x80, 0xFE})},
        {"endless block transfers", Program({0x73, 0, 0x20, 0, 0x20, 0, 0x20, 0x80, 0xF7})},
        {"BRK into a vector of unprogrammed ROM", Program({0x00})},
        {"stack pointed at ROM", Program({0xA9, 0x00, 0x53, 0x02, 0x20, 0x00, 0xE0})},
        {"init in a page nothing is mapped to",
         kit::MakeHes(std::vector<uint8_t>(16, 0xEA), 0x4000, {0xFF, 0xF8, 0xC0}, 0)},
    };
    std::vector<int16_t> pcm(2 * 44100);
    for (const auto& c : cases) {
        auto p = Open(c.image);
        ASSERT_TRUE(p) << c.name;
        for (int song : {0, 255}) {
            p->Start(song);
            for (int second = 0; second < 3; ++second) p->Render(pcm.data(), 44100);
            EXPECT_TRUE(Silent(pcm)) << c.name << " song " << song;
            EXPECT_LT(p->cpu().regs().pc, 0x10000) << c.name;
        }
    }
}

// The byte strings the fuzz target found crashing the library's player.
TEST(HesPlayer, InputsThatCrashedTheLibraryPlaySilence) {
    const std::string crashes[] = {
        std::string("HESMNERXY\x03\x00", 11) + std::string(18, '\xFF') +
            std::string("\x00\x00\x0E\x2C", 4),
        std::string("HESM") + std::string(14, '\xFF') + "\x1A" + std::string(14, '\xFF'),
    };
    std::vector<int16_t> pcm(2 * 44100);
    for (const std::string& c : crashes) {
        ASSERT_EQ(c.size(), 33u);
        auto p = Open(c);
        ASSERT_TRUE(p);
        for (int song = 0; song < 256; song += 51) {
            p->Start(song);
            p->Render(pcm.data(), 44100);
            EXPECT_TRUE(Silent(pcm)) << song;
        }
    }
}

TEST(HesPlayer, DamagedFilesAreRefusedOrPlayed) {
    std::string why;
    for (const std::string& bad : {std::string(), std::string("HESM"), std::string("HESM", 3),
                                   std::string("HESM") + std::string(27, '\0')}) {
        EXPECT_FALSE(Open(bad, &why)) << bad.size();
        EXPECT_FALSE(why.empty());
    }
    const std::string good = kit::MakeToneHes(kValues, {.driver = kit::HesDriver::Vblank});
    std::vector<std::string> inputs;
    for (size_t cut : {size_t(32), size_t(33), size_t(0x40), size_t(0x200), good.size() - 1})
        inputs.push_back(good.substr(0, cut));
    for (size_t bit = 4 * 8 + 5; bit < good.size() * 8; bit += 397) {  // past the tag
        std::string flipped = good;
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        inputs.push_back(flipped);
    }
    // A block that claims more bytes than the file has, and a load address past 2 MB.
    std::string big = good;
    big[0x17] = '\x7F';
    big[0x1B] = '\x7F';
    inputs.push_back(big);
    std::vector<int16_t> pcm(2 * 4410);
    for (const std::string& in : inputs) {
        auto p = Open(in);
        ASSERT_TRUE(p) << in.size();  // a whole header always plays, if only silence
        for (int song : {0, 7, 255}) Play(*p, song, 4410);
    }
}

}  // namespace
}  // namespace vorn
