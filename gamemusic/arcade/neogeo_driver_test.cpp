// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/neogeo_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "display/display_test_fixture.h"
#include "engine/io/debug_log.h"
#include "gamemusic/arcade/neogeo_test_support.h"
#include "tests/kit/signal.h"

namespace vorn {
namespace {

using testing::kCodeAdpcm;
using testing::kCodeBoth;
using testing::kCodeFm;

std::vector<int16_t> RenderFrames(XSoundFile& d, int frames) {
    std::vector<int16_t> pcm(size_t(frames) * 2);
    EXPECT_EQ(d.Render(pcm.data(), frames * 4), frames * 4);
    return pcm;
}

double Peak(const std::vector<int16_t>& pcm, double lo, double hi) {
    return kit::PeakFrequency(kit::Channel(pcm, 0), NeoGeoDriver::kRate, lo, hi);
}

class NeoGeoBoard : public ::testing::Test {
protected:
    void SetUp() override {
        program = testing::NeoGeoProgram();
        ASSERT_GT(program.size(), 0x100u) << VORN_NEOGEO_PROGRAM;
        ASSERT_TRUE(d.Init(44100, 16, 2));
        int rate = 0, bits = 16, ch = 2;
        EXPECT_TRUE(d.GetFormat(rate, bits, ch));
        EXPECT_EQ(rate, 44100);
        testing::LoadNeoGeoRoms(d, program, testing::NeoGeoSampleRom());
        RenderFrames(d, 22050);  // the boot codes 0, 3, 7, 0
    }
    std::string program;
    NeoGeoDriver d;
};

TEST_F(NeoGeoBoard, ASoundCodeKeysTheProgramsNotes) {
    const struct {
        int code;
        bool fm, adpcm;
    } cases[] = {{kCodeFm, true, false}, {kCodeAdpcm, false, true}, {kCodeBoth, true, true}};
    for (const auto& c : cases) {
        NeoGeoDriver board;
        board.Init(44100, 16, 2);
        testing::LoadNeoGeoRoms(board, program, testing::NeoGeoSampleRom());
        const auto boot = RenderFrames(board, 22050);
        EXPECT_TRUE(kit::IsSilent(boot, 0)) << c.code;
        EXPECT_EQ(board.Control(kSelectSong, c.code, 0), 4);
        RenderFrames(board, 8820);  // 7, then the code 50 ms later
        EXPECT_EQ(board.replyLatch(), c.code);
        const auto pcm = RenderFrames(board, 22050);
        EXPECT_GT(kit::Rms(kit::Channel(pcm, 0)), 0.02) << c.code;  // full scale is 1
        if (c.fm) {
            EXPECT_NEAR(Peak(pcm, 300, 600), 440.0, 3.0) << c.code;
        }
        if (c.adpcm) {
            EXPECT_NEAR(Peak(pcm, 800, 1400), testing::kSampleHz, 8.0) << c.code;
        }
        if (c.fm != c.adpcm) {
            // One source alone: its pitch is the strongest of the whole band.
            EXPECT_NEAR(Peak(pcm, 100, 5000), c.fm ? 440.0 : testing::kSampleHz, 8.0) << c.code;
        }
    }
}

TEST_F(NeoGeoBoard, CodesGoOutAfterSevenOrThreeFiftyMillisecondsApart) {
    for (bool d3 : {false, true}) {
        // A program of NOPs: it never answers; the latch still takes each code.
        std::string nops(0x100, '\0');
        if (d3) nops[1] = char(0xD3);
        NeoGeoDriver board;
        board.Init(44100, 16, 2);
        testing::LoadNeoGeoRoms(board, nops, "");
        RenderFrames(board, 22050);
        board.Control(kSelectSong, 0x45, 0);
        std::vector<std::pair<int, int>> seen;  // (frame, latch)
        int last = board.codeLatch();
        for (int f = 0; f < 8820; f += 441) {
            RenderFrames(board, 441);
            if (board.codeLatch() != last) seen.push_back({f, last = board.codeLatch()});
        }
        ASSERT_EQ(seen.size(), 2u) << d3;
        EXPECT_EQ(seen[0].second, d3 ? 3 : 7);
        EXPECT_EQ(seen[1].second, 0x45);
        EXPECT_NEAR(seen[1].first - seen[0].first, 2205, 441);
        EXPECT_EQ(board.queued(), 0);
        EXPECT_EQ(board.replyLatch(), 0);  // never answered
        // The next code notes the unanswered one in the log.
        const std::string log = ::testing::TempDir() + "neogeo_log.txt";
        GlobalLog().Open(log.c_str(), false);
        board.Control(kSelectSong, 0x46, 0);
        GlobalLog().Open(DebugLog::OffMarker(), false);
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("did not answer code 0x45"), std::string::npos) << text;
        std::remove(log.c_str());
    }
}

TEST_F(NeoGeoBoard, BanksWorkRamAndTheMemoryMap) {
    // Ports 8-11 take the bank from the port's high byte.
    EXPECT_EQ(d.bus().PortIn(0x8008), 0);
    EXPECT_EQ(d.bankBase(3), 0u);  // only 7 bits count
    d.bus().PortIn(0x0508);
    EXPECT_EQ(d.bankBase(3), 5u << 11);
    d.bus().PortIn(0xFF09);
    EXPECT_EQ(d.bankBase(2), 0x3Fu << 12);
    d.bus().PortIn(0x030A);
    EXPECT_EQ(d.bankBase(1), 3u << 13);
    d.bus().PortIn(0x1F0B);
    EXPECT_EQ(d.bankBase(0), 0xFu << 14);
    // The windows read the program ROM at their bank.
    EXPECT_EQ(d.bus().Read(0x8000), 0xFF);  // bank 0x3C000: past the program, unloaded
    d.bus().PortIn(0x000B);
    EXPECT_EQ(d.bus().Read(0x8001), uint8_t(program[1]));
    d.bus().PortIn(0x0008);
    EXPECT_EQ(d.bus().Read(0xF000), uint8_t(program[0]));
    // Work RAM takes writes; ROM addresses do not.
    d.bus().Write(0x0001, 0x55);
    EXPECT_EQ(d.bus().Read(0x0001), uint8_t(program[1]));
    d.bus().Write(0xF900, 0x5A);
    EXPECT_EQ(d.bus().Read(0xF900), 0x5A);
    d.bus().Write(0xF7FF, 0x12);
    EXPECT_NE(d.bus().Read(0xF7FF), 0x12);
}

TEST_F(NeoGeoBoard, TimerInterruptsAndSlices) {
    // Timer B (NB 0xC0: 64 x 288 us, run 1 % short) interrupts the program,
    // which counts them at 0xF801.
    const uint8_t before = d.bus().Read(0xF801);
    const int64_t slices = d.slices();
    RenderFrames(d, 44100);
    const int ticks = uint8_t(d.bus().Read(0xF801) - before);
    EXPECT_NEAR(ticks, 1.0 / (64 * 288e-6 * 0.99), 3);
    // Each expiry ends a slice; the fraction of a frame left over makes a second one.
    EXPECT_GE(d.slices() - slices, ticks);
    EXPECT_LE(d.slices() - slices, 2 * ticks + 3);

    // Without a running timer a second takes 33 slices of at most 1378 frames.
    NeoGeoDriver idle;
    idle.Init(44100, 16, 2);
    testing::LoadNeoGeoRoms(idle, std::string(0x100, '\0'), "");
    RenderFrames(idle, 44100);
    EXPECT_EQ(idle.slices(), (44100 + 1377) / 1378);
}

TEST_F(NeoGeoBoard, ThePanelShowsTheNotesNineFramesLate) {
    d.Control(kSelectSong, kCodeBoth, 0);
    RenderFrames(d, 8820);
    NeoGeoPanel panel;
    for (int frame = 0; frame < 9; ++frame) {
        d.UpdatePanel(panel);
        EXPECT_EQ(panel.fm[0].note, 0) << frame;  // still the silence before
        RenderFrames(d, 735);
    }
    d.UpdatePanel(panel);
    EXPECT_EQ(panel.fm[0].note, 69);  // A 440 Hz
    EXPECT_TRUE(panel.fm[0].newKey);
    EXPECT_GT(panel.fm[0].volume, 500);
    EXPECT_GT(panel.fm[0].level, 0);
    EXPECT_EQ(panel.fm[0].pan, 0.0f);
    EXPECT_NEAR(panel.fm[0].pitch, 0.75f, 0.01f);
    EXPECT_LT(panel.fm[1].volume, 32);  // never set up: total level 127
    EXPECT_EQ(panel.fm[1].note, 0);
    EXPECT_EQ(panel.adpcm[0].note, 60);
    EXPECT_GT(panel.adpcm[0].amplitude, 0.0f);
    EXPECT_LE(panel.adpcm[0].amplitude, 1.0f);
    EXPECT_EQ(panel.adpcm[1].note, 60);  // silent rows rest on middle C
    EXPECT_EQ(panel.adpcm[6].note, 60);
    for (const auto& row : panel.ssg) EXPECT_EQ(row.volume, 0);
    d.UpdatePanel(panel);
    EXPECT_FALSE(panel.fm[0].newKey);
}

class NeoGeoPanelDraw : public testing::DisplayTest {};

// Every ADPCM row lights a key: the playing one and the silent ones alike, on
// middle C (60), which the silent rows' unlit neighbour D (62) shows apart.
TEST_F(NeoGeoPanelDraw, EveryAdpcmRowDrawsItsKey) {
    NeoGeoDriver board;
    board.Init(44100, 16, 2);
    testing::LoadNeoGeoRoms(board, testing::NeoGeoProgram(), testing::NeoGeoSampleRom());
    RenderFrames(board, 22050);
    board.Control(kSelectSong, kCodeAdpcm, 0);
    RenderFrames(board, 8820);
    for (int frame = 0; frame < 10; ++frame) RenderDisplayFrame(board);
    DrawFrame(board);
    const Surface& s = Back();
    for (int i = 0; i < 7; ++i) {
        const int y = 32 + 24 * i + 12;
        // Key 60: octave 5 from x 32 of the row's keyboard; key 62 four pixels on.
        const uint32_t middleC = s.At(512 + 32 + 5 * 28 + 1, y);
        const uint32_t d = s.At(512 + 32 + 5 * 28 + 4 + 1, y);
        EXPECT_NE(middleC, d) << "ADPCM row " << i;
    }
}

TEST_F(NeoGeoBoard, RomBlocksAreClippedAndOddTransfersRefused) {
    NeoGeoDriver board;
    board.Init(44100, 16, 2);
    const std::string big(0x1000, '\x11');
    const RomBlock cases[] = {
        {kRomProgram, uint32_t(big.size()), NeoGeoDriver::kProgramBytes - 0x10,
         reinterpret_cast<const uint8_t*>(big.data())},  // cut at the end
        {kRomProgram, uint32_t(big.size()), 0xFFFFFFF0u,
         reinterpret_cast<const uint8_t*>(big.data())},
        {kRomSample, uint32_t(big.size()), 0x7FFFFFFF,
         reinterpret_cast<const uint8_t*>(big.data())},
        {kRomUnknown, uint32_t(big.size()), 0, reinterpret_cast<const uint8_t*>(big.data())},
        {kRomProgram, 16, 0, nullptr},
    };
    EXPECT_EQ(board.Control(kRomBegin, kRomSample, -5), 0);
    EXPECT_EQ(board.Control(kRomBegin, kRomSample, 0x7FFFFFFF), 0);  // refused, logged
    board.Control(kRomBegin, kRomSample, 0x1000);
    for (const RomBlock& b : cases) {
        RomBlockTicket t(b);
        EXPECT_EQ(board.Control(kRomBlock, t.id(), 0), 0);
    }
    EXPECT_EQ(board.Control(kRomBlock, 0, 0), 0);  // no such block
    board.Control(kRomEnd, 0, 0);
    RenderFrames(board, 4410);  // runs 0xFF (RST 38) everywhere: no crash
    SoundInfo info{};
    ASSERT_TRUE(board.GetInfo(&info));
    EXPECT_STREQ(info.format, "neogeo");
    EXPECT_STREQ(info.title, "neogeo sound");
    EXPECT_EQ(board.Control(kGetPosition, 0, 0), 100);
}

}  // namespace
}  // namespace vorn
