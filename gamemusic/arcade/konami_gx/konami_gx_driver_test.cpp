// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/konami_gx/konami_gx_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "display/display_test_fixture.h"
#include "display/golden_test_util.h"
#include "gamemusic/arcade/arcade_driver.h"
#include "gamemusic/arcade/game_list_sound_file.h"
#include "gamemusic/arcade/rom_archive.h"
#include "gamemusic/arcade/rom_block.h"
#include "platform/text.h"
#include "selector/selector_test_support.h"
#include "tests/kit/hoot_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

constexpr int kRate = KonamiGxDriver::kRate;

std::string SoundProgram() {
#ifdef VORN_GX_SOUND_PROGRAM
    std::ifstream in(VORN_GX_SOUND_PROGRAM, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
#else
    return {};
#endif
}

// One sine period of 32 signed bytes, then the end marker: a looping sample
// at sample ROM 0.
std::string SineSample() {
    std::string s;
    for (int i = 0; i < 32; ++i)
        s.push_back(static_cast<char>(std::lround(100 * std::sin(2 * M_PI * i / 32))));
    s.push_back(static_cast<char>(0x80));
    return s;
}

// The two byte lanes of a 68000 program.
std::string Lane(const std::string& program, int lane) {
    std::string out;
    for (size_t i = static_cast<size_t>(lane); i < program.size(); i += 2)
        out.push_back(program[i]);
    return out;
}

void SendBlock(XSoundFile& d, int32_t type, uint32_t offset, const std::string& data) {
    RomBlock block;
    block.type = type;
    block.size = static_cast<uint32_t>(data.size());
    block.offset = offset;
    block.data = reinterpret_cast<const uint8_t*>(data.data());
    RomBlockTicket ticket(block);
    EXPECT_EQ(d.Control(kRomBlock, ticket.id(), 0), 0);
}

std::vector<int16_t> RenderFrames(XSoundFile& d, int frames) {
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    EXPECT_EQ(d.Render(pcm.data(), 4 * frames), 4 * frames);
    return pcm;
}

// Loads the test sound program (both byte lanes) and the sine sample and
// starts the machine.
void LoadBoard(KonamiGxDriver& d, const std::string& program) {
    ASSERT_TRUE(d.Init(44100, 16, 2));
    int rate = 44100, bits = 16, channels = 2;
    ASSERT_TRUE(d.GetFormat(rate, bits, channels));
    EXPECT_EQ(rate, kRate);
    EXPECT_EQ(d.Control(kRomBegin, kRomSample, kGameListSampleRomBytes), 0);
    SendBlock(d, kRomProgram, 0, Lane(program, 0));
    // Any non-zero offset means the odd lane, from address 1 upward.
    SendBlock(d, kRomProgram, 0x40000, Lane(program, 1));
    SendBlock(d, kRomSample, 0, SineSample());
    EXPECT_EQ(d.Control(kRomEnd, 0, 0), 0);
    ASSERT_TRUE(d.MachineRunning());
}

class GxBoard : public ::testing::Test {
protected:
    void SetUp() override {
        m_program = SoundProgram();
        if (m_program.empty()) GTEST_SKIP() << "m68k-linux-gnu-gcc was not found";
        LoadBoard(m_driver, m_program);
    }
    std::string m_program;
    KonamiGxDriver m_driver;
};

TEST_F(GxBoard, ASelectedCodeReachesTheLatchesAtTheHundredthChunk) {
    EXPECT_EQ(m_driver.Control(kSelectSong, 5, 0), 4);
    RenderFrames(m_driver, 50 * KonamiGxDriver::kChunkFrames);
    // A second selection restarts the count.
    m_driver.Control(kSelectSong, 5, 0);
    RenderFrames(m_driver, 99 * KonamiGxDriver::kChunkFrames);
    const uint8_t* latches = m_driver.Latches();
    EXPECT_NE(latches[8] | latches[9] << 8, 0x105);
    RenderFrames(m_driver, KonamiGxDriver::kChunkFrames);
    EXPECT_EQ(latches[11], 0x00);
    EXPECT_EQ(latches[10], 0x00);
    EXPECT_EQ(latches[9], 0x01);
    EXPECT_EQ(latches[8], 0x05);
    EXPECT_EQ(latches[0], 0x05);  // the sound program's answer
    // The position counts from the delivery.
    EXPECT_EQ(m_driver.Control(kGetPosition, 0, 0), 0);
    RenderFrames(m_driver, kRate / 2);
    EXPECT_EQ(m_driver.Control(kGetElapsed, 0, 0), 500);
}

TEST_F(GxBoard, AShortChunkCarriesItsCyclesToTheNext) {
    RenderFrames(m_driver, 100);  // a chunk of 98 and one of 2
    EXPECT_EQ(m_driver.CyclesRequested(), 50000);
    RenderFrames(m_driver, 98);  // 25000 - 96 x 25000 / 98
    EXPECT_EQ(m_driver.CyclesRequested(), 50000 + 511);
}

TEST_F(GxBoard, CodesPlayTheirPitch) {
    struct Case {
        int code;
        double hz;
    } cases[] = {{0x10, kRate / 32.0}, {0x08, kRate / 64.0}, {0x18, kRate * 1.5 / 32.0}};
    for (const Case& c : cases) {
        m_driver.Control(kSelectSong, c.code, 0);
        RenderFrames(m_driver, 101 * KonamiGxDriver::kChunkFrames);
        auto left = kit::Channel(RenderFrames(m_driver, kRate / 4), 0);
        EXPECT_NEAR(kit::PeakFrequency(left, kRate), c.hz, c.hz * 0.02) << c.code;
        EXPECT_GT(kit::Rms(left), 0.1) << c.code;
    }
    // Code 0 keys the channel off.
    m_driver.Control(kSelectSong, 0, 0);
    RenderFrames(m_driver, 101 * KonamiGxDriver::kChunkFrames);
    EXPECT_TRUE(kit::IsSilent(RenderFrames(m_driver, 4800)));
}

// The pitch of a board's left channel over a quarter second.
double PlayedPitch(XSoundFile& d) {
    return kit::PeakFrequency(kit::Channel(RenderFrames(d, kRate / 4), 0), kRate);
}

// A second board is loaded and started on its own thread while the first one
// renders on another, as the game list's loader does while the sound thread
// plays: the first board goes on with its own sound, and both play their own.
TEST_F(GxBoard, ASecondBoardLoadsWhileTheFirstPlays) {
    m_driver.Control(kSelectSong, 0x10, 0);
    RenderFrames(m_driver, 101 * KonamiGxDriver::kChunkFrames);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread sound([&] {
        std::vector<int16_t> pcm(2 * 512);
        while (!stop.load()) {
            m_driver.Render(pcm.data(), int(pcm.size() * 2));
            ++passes;
        }
    });
    {
        KonamiGxDriver second;
        LoadBoard(second, m_program);
        // The first board renders on, the second one started beside it.
        const int loaded = passes.load();
        EXPECT_TRUE(kit::WaitUntil([&] { return passes.load() > loaded + 4; }));
        second.Control(kSelectSong, 0x20, 0);
        RenderFrames(second, 101 * KonamiGxDriver::kChunkFrames);
        EXPECT_NEAR(PlayedPitch(second), kRate / 16.0, kRate / 16.0 * 0.02);
        // The second board is dropped while the first still plays.
        const int seen = passes.load();
        EXPECT_TRUE(kit::WaitUntil([&] { return passes.load() > seen + 4; }));
    }
    stop = true;
    sound.join();
    EXPECT_TRUE(m_driver.MachineRunning());
    EXPECT_NEAR(PlayedPitch(m_driver), kRate / 32.0, kRate / 32.0 * 0.02);
    EXPECT_GT(kit::Rms(kit::Channel(RenderFrames(m_driver, kRate / 10), 0)), 0.1);
}

TEST_F(GxBoard, BadTransfersAndCallsAreHarmless) {
    // Blocks past the ends, unknown ids, an empty block: clipped or ignored.
    SendBlock(m_driver, kRomSample, KonamiGxDriver::kSampleBytes - 4, std::string(64, 'x'));
    SendBlock(m_driver, kRomSample, 0xFFFFFFF0u, std::string(64, 'x'));
    SendBlock(m_driver, kRomProgram, 0, std::string(KonamiGxDriver::kProgramBytes, '\x4e'));
    SendBlock(m_driver, kRomSample, 0, std::string());
    EXPECT_EQ(m_driver.Control(kRomBlock, 0, 0), 0);
    EXPECT_EQ(m_driver.Control(kRomBlock, 0x7FFFFFF0, 0), 0);
    EXPECT_EQ(m_driver.Control(0x12345, 1, 2), 0);
    // A program of NOPs (0x4E4E is TRAP #14 through an unset vector): it runs away
    // into open bus and exceptions, the board renders silence, nothing crashes.
    EXPECT_EQ(m_driver.Control(kRomEnd, 0, 0), 0);
    EXPECT_TRUE(kit::IsSilent(RenderFrames(m_driver, 4800)));
    EXPECT_EQ(m_driver.Render(nullptr, 400), 0);
    std::vector<int16_t> odd(3, 7);
    EXPECT_EQ(m_driver.Render(odd.data(), 6), 6);  // one frame and half of one

    SoundInfo info{};
    ASSERT_TRUE(m_driver.GetInfo(&info));
    EXPECT_EQ(info.size, kSoundInfoSize);
    EXPECT_STREQ(info.format, "konami-gx");
    EXPECT_STREQ(info.title, "");
    EXPECT_FALSE(m_driver.Open("anything"));
    EXPECT_FALSE(m_driver.GetInfo(nullptr));
}

class GxPanel : public testing::DisplayTest {};

TEST_F(GxPanel, RowsShowThePlayingChannelNineFramesLate) {
    const std::string program = SoundProgram();
    if (program.empty()) GTEST_SKIP() << "m68k-linux-gnu-gcc was not found";
    KonamiGxDriver d;
    LoadBoard(d, program);
    auto row = [&](int n, int ch) {
        return testing::ToImage(Back(), 512 * n, 32 + 24 * ch, 512, 24);
    };
    // A silent board first.
    DrawFrame(d);
    const QImage idle00 = row(0, 0), idle01 = row(0, 1), idle10 = row(1, 0);
    EXPECT_GT(testing::LitPixels(Back(), 0, 32, 1024, 192), 0);
    d.Control(kSelectSong, 0x10, 0);
    RenderFrames(d, 101 * KonamiGxDriver::kChunkFrames);
    for (int frame = 0; frame < 12; ++frame) {
        RenderDisplayFrame(d);
        d.Draw();
    }
    RenderDisplayFrame(d);
    DrawFrame(d);
    testing::ToImage(Back()).save("/tmp/vorn-gx-panel.png");
    // Channel 0 of chip 0 shows its meter, note and key; the others are unchanged.
    EXPECT_NE(row(0, 0), idle00);
    EXPECT_EQ(row(0, 1), idle01);
    EXPECT_EQ(row(1, 0), idle10);
    // Every frame's rows reach the screen, not only a full frame's.
    bool covered = false;
    for (const ScreenRect& r : DirtyRects().Rects())
        covered |= r.left == 0 && r.top <= 32 && r.right == 1024 && r.bottom >= 32 + 8 * 24;
    EXPECT_TRUE(covered);
}

TEST(GxDriverTable, TheKonamiRowCreatesTheDriver) {
    bool found = false;
    for (const GameListDriver& row : GameListDrivers()) {
        if (std::string(row.maker) == "konami" && std::string(row.driver) == "systemgx") {
            ASSERT_NE(row.create, nullptr);
            std::unique_ptr<XSoundFile> d(row.create());
            SoundInfo info;
            ASSERT_TRUE(d->GetInfo(&info));
            EXPECT_STREQ(info.format, "konami-gx");
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

std::unique_ptr<XSoundFile> CreateBoard(const char* maker) {
    for (const GameListDriver& r : GameListDrivers())
        if (std::string(r.maker) == maker && r.create)
            return std::unique_ptr<XSoundFile>(r.create());
    return nullptr;
}

// The play list fills in the entry's name and path before it asks the source:
// every board writes its own format and title over the record and keeps them.
TEST(GxDriverTable, EveryBoardKeepsTheNameAndPathTheListFilledIn) {
    const char* kPath = "/music/hootkit.xml>konami-systemgx/Kit Game";
    struct Case {
        const char* maker;
        const char* format;
        const char* title;
    } cases[] = {
        {"neogeo", "neogeo", "neogeo sound"},
        {"capcom", "qsound", "qsound"},
        {"konami", "konami-gx", ""},  // the empty title of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maker);
        const GameListDriver* row = nullptr;
        for (const GameListDriver& r : GameListDrivers())
            if (std::string(r.maker) == c.maker) row = &r;
        ASSERT_TRUE(row && row->create);
        std::unique_ptr<XSoundFile> d(row->create());
        SoundInfo info{};
        CopyToField(info.format, sizeof info.format, "unknown");
        CopyToField(info.title, sizeof info.title, "Kit Game");
        CopyToField(info.name, sizeof info.name, "hootkit.xml");
        CopyToField(info.path, sizeof info.path, kPath);
        ASSERT_TRUE(d->GetInfo(&info));
        EXPECT_EQ(info.size, kSoundInfoSize);
        EXPECT_STREQ(info.format, c.format);
        EXPECT_STREQ(info.title, c.title);
        EXPECT_STREQ(info.name, "hootkit.xml");
        EXPECT_STREQ(info.path, kPath);
    }
}

// A list that played one board and then another refreshes the same record:
// what the first board wrote must not stay as the second board's texts.
TEST(GxDriverTable, EveryBoardWritesItsTextsOverTheBoardBefore) {
    struct Case {
        const char* before;
        const char* maker;
        const char* format;
        const char* title;
        bool emptiesTexts;  // artist and comment too
    } cases[] = {
        {"konami", "neogeo", "neogeo", "neogeo sound", false},
        {"neogeo", "capcom", "qsound", "qsound", false},
        {"neogeo", "konami", "konami-gx", "", true},
        {"capcom", "konami", "konami-gx", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " then " + c.maker);
        std::unique_ptr<XSoundFile> before = CreateBoard(c.before);
        std::unique_ptr<XSoundFile> board = CreateBoard(c.maker);
        ASSERT_TRUE(before && board);
        SoundInfo info{};
        CopyToField(info.format, sizeof info.format, "unknown");
        CopyToField(info.title, sizeof info.title, "Kit Game");
        CopyToField(info.artist, sizeof info.artist, "Kit Artist");
        CopyToField(info.comment, sizeof info.comment, "Kit Comment");
        CopyToField(info.name, sizeof info.name, "hootkit.xml");
        ASSERT_TRUE(before->GetInfo(&info));
        ASSERT_TRUE(board->GetInfo(&info));
        EXPECT_EQ(info.size, kSoundInfoSize);
        EXPECT_STREQ(info.format, c.format);
        EXPECT_STREQ(info.title, c.title);
        if (c.emptiesTexts) {
            EXPECT_STREQ(info.artist, "");
            EXPECT_STREQ(info.comment, "");
        }
        EXPECT_STREQ(info.name, "hootkit.xml");
    }
}

// Through a hoot list and a ROM zip, as a user picks a game and a title.
class GxGameList : public testing::SelectorTest {
protected:
    void SetUp() override {
        SelectorTest::SetUp();
        m_roms = home.path() + "roms/";
        std::filesystem::create_directories(m_roms);
        SetRomFolders({m_roms});
    }
    void TearDown() override {
        SetRomFolders({});
        SelectorTest::TearDown();
    }
    std::string m_roms;
};

TEST_F(GxGameList, ATitlePlaysItsPitchEndToEnd) {
    const std::string program = SoundProgram();
    if (program.empty()) GTEST_SKIP() << "m68k-linux-gnu-gcc was not found";
    ASSERT_TRUE(kit::WriteZip(m_roms + "gxtest.zip", {{"gx.even", Lane(program, 0)},
                                                      {"gx.odd", Lane(program, 1), true},
                                                      {"gx.pcm", SineSample()}}));
    kit::HootGame g;
    g.name = "GX Test";
    g.maker = "konami";
    g.driver = "systemgx";
    g.archive = "gxtest";
    g.roms = {{"code", "0", "gx.even"}, {"code", "0x40000", "gx.odd"}, {"pcm", "0", "gx.pcm"}};
    g.titles = {{"Tune", "0x10"}, {"Higher", "0x20"}};
    ASSERT_TRUE(kit::WriteBytes(root + "/hootlist.xml", kit::BuildHootList({g})));

    GameListSoundFile list;
    ASSERT_TRUE(list.Init(44100, 16, 2));
    ASSERT_TRUE(list.Open((root + "/hootlist.xml").c_str()));
    ASSERT_EQ(list.games().size(), 1u);
    int row = -1;
    const auto drivers = GameListDrivers();
    for (size_t i = 0; i < drivers.size(); ++i)
        if (std::string(drivers[i].maker) == "konami") row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(list.LoadGame(0, row));
    // The board loads on the list's loader; its result is taken here, as on
    // the GUI thread. The render path takes the board at its next pass.
    ASSERT_TRUE(kit::WaitUntil([&] { return host.RunTasks() > 0; }, 30000));
    std::vector<int16_t> first(2 * 98);
    ASSERT_EQ(list.Render(first.data(), 4 * 98), 4 * 98);

    for (auto [code, hz] : {std::pair{0x10, kRate / 32.0}, std::pair{0x20, kRate / 16.0}}) {
        EXPECT_EQ(list.Control(kSelectSong, code, 0), 4);
        std::vector<int16_t> pcm(2 * 101 * KonamiGxDriver::kChunkFrames);
        ASSERT_EQ(list.Render(pcm.data(), int(pcm.size() * 2)), int(pcm.size() * 2));
        pcm.assign(2 * kRate / 4, 0);
        ASSERT_EQ(list.Render(pcm.data(), int(pcm.size() * 2)), int(pcm.size() * 2));
        auto left = kit::Channel(pcm, 0);
        EXPECT_NEAR(kit::PeakFrequency(left, kRate), hz, hz * 0.02) << code;
        EXPECT_TRUE(kit::ChannelsEqual(pcm));  // centre pan
    }
    SoundInfo info;
    ASSERT_TRUE(list.GetInfo(&info));
    EXPECT_STREQ(info.format, "konami-gx");
}

// Another game loads while one plays and the user leaves its page before it
// shows: the load is dropped, and the playing game goes on as it was.
TEST_F(GxGameList, ADroppedLoadLeavesThePlayingGamePlaying) {
    const std::string program = SoundProgram();
    if (program.empty()) GTEST_SKIP() << "m68k-linux-gnu-gcc was not found";
    ASSERT_TRUE(kit::WriteZip(
        m_roms + "gxtest.zip",
        {{"gx.even", Lane(program, 0)}, {"gx.odd", Lane(program, 1)}, {"gx.pcm", SineSample()}}));
    kit::HootGame g;
    g.maker = "konami";
    g.driver = "systemgx";
    g.archive = "gxtest";
    g.roms = {{"code", "0", "gx.even"}, {"code", "0x40000", "gx.odd"}, {"pcm", "0", "gx.pcm"}};
    g.titles = {{"Tune", "0x10"}};
    kit::HootGame other = g;
    g.name = "GX Test";
    other.name = "GX Other";
    ASSERT_TRUE(kit::WriteBytes(root + "/hootlist.xml", kit::BuildHootList({g, other})));
    GameListSoundFile list;
    ASSERT_TRUE(list.Init(44100, 16, 2));
    ASSERT_TRUE(list.Open((root + "/hootlist.xml").c_str()));
    int row = -1;
    const auto drivers = GameListDrivers();
    for (size_t i = 0; i < drivers.size(); ++i)
        if (std::string(drivers[i].maker) == "konami") row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(list.LoadGame(0, row));
    ASSERT_TRUE(kit::WaitUntil([&] { return host.RunTasks() > 0; }, 30000));
    EXPECT_EQ(list.Control(kSelectSong, 0x10, 0), 4);
    RenderFrames(list, 101 * KonamiGxDriver::kChunkFrames);
    EXPECT_NEAR(PlayedPitch(list), kRate / 32.0, kRate / 32.0 * 0.02);

    ASSERT_TRUE(list.LoadGame(1, row));
    ASSERT_TRUE(kit::WaitUntil([&] { return host.PendingTasks() > 0; }, 30000));
    ASSERT_TRUE(SelectorOpenFolder(root));  // the user left before it showed
    host.RunTasks();
    EXPECT_NEAR(PlayedPitch(list), kRate / 32.0, kRate / 32.0 * 0.02);
    EXPECT_GT(kit::Rms(kit::Channel(RenderFrames(list, kRate / 10), 0)), 0.1);
}

}  // namespace
}  // namespace vorn
