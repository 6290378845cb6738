// SPDX-License-Identifier: MIT
#include "gamemusic/spc/spc_sound_file.h"

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound_format_registry.h"
#include "gamemusic/spc/apu.h"
#include "platform/sync.h"
#include "tests/kit/signal.h"
#include "tests/kit/spc_builder.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

class SpcSoundFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = home.file(name);
        EXPECT_TRUE(kit::WriteBytes(path, bytes));
        return path;
    }
    std::unique_ptr<SpcSoundFile> OpenFile(const std::string& path) {
        auto f = std::make_unique<SpcSoundFile>();
        EXPECT_TRUE(f->Init(44100, 16, 2));
        if (!f->Open(path.c_str())) return nullptr;
        return f;
    }
    static std::vector<int16_t> Render(SpcSoundFile& f, int frames) {
        std::vector<int16_t> pcm(2 * frames);
        EXPECT_EQ(f.Render(pcm.data(), frames * 4), frames * 4);
        return pcm;
    }
    kit::TempHome home;
};

TEST(SpcMatch, NamesEndingInSpc) {
    const struct {
        const char* name;
        bool match;
    } cases[] = {{"SONG.SPC", true}, {"a.spc", true},   {"x.spc", true}, {"spc", true},
                 {"sp", false},      {"a.spcx", false}, {"a.mp3", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MatchSpcFile(MakeMatchNames(c.name).c_str()), c.match) << c.name;
}

TEST_F(SpcSoundFileTest, InfoTextsAndLength) {
    auto f = OpenFile(Write("tone.spc", kit::MakeToneSpc()));
    ASSERT_TRUE(f);
    SoundInfo info{};
    strcpy(info.title, "tone.spc");
    ASSERT_TRUE(f->GetInfo(&info));
    EXPECT_EQ(info.size, 1168);
    EXPECT_STREQ(info.format, "snes-spc700");
    EXPECT_STREQ(info.title, "Vorn Tests - Square");
    EXPECT_STREQ(info.artist, "Fixture Maker");
    EXPECT_STREQ(info.comment, "hand-assembled");
    EXPECT_EQ(info.lengthMs, -1);
    int rate = 0, bits = 16, channels = 2;
    EXPECT_TRUE(f->GetFormat(rate, bits, channels));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(f->Control(kCanOverlap, 0, 0), 0);
}

TEST_F(SpcSoundFileTest, NoTagOrOneTitleLeavesTheTitle) {
    kit::SpcBuilder noTag;
    noTag.SongTitle("Song").GameTitle("Game").Artist("Someone").NoTag();
    auto f = OpenFile(Write("notag.spc", noTag.bytes()));
    ASSERT_TRUE(f);
    SoundInfo info{};
    strcpy(info.title, "file name");
    f->GetInfo(&info);
    EXPECT_STREQ(info.format, "snes-spc700");
    EXPECT_STREQ(info.title, "file name");
    EXPECT_STREQ(info.artist, "");

    kit::SpcBuilder gameOnly;
    gameOnly.GameTitle("Game");
    std::string path = Write("game.spc", gameOnly.bytes());
    f = OpenFile(path);
    ASSERT_TRUE(f);
    f->GetInfo(&info);
    EXPECT_STREQ(info.title, "file name");
    char probe[256] = "untouched";
    EXPECT_TRUE(ProbeSpcTitle(path.c_str(), 0, probe));
    EXPECT_STREQ(probe, "Game - unknown");
}

TEST_F(SpcSoundFileTest, ShiftJisTagsBecomeUtf8) {
    kit::SpcBuilder spc;
    spc.SongTitle("\x83\x65\x83\x58\x83\x67").GameTitle("Game").Artist("\x83\x65\x83\x58\x83\x67");
    std::string path = Write("sjis.spc", spc.bytes());
    auto f = OpenFile(path);
    ASSERT_TRUE(f);
    SoundInfo info{};
    f->GetInfo(&info);
    EXPECT_STREQ(info.title, "Game - \u30C6\u30B9\u30C8");
    EXPECT_STREQ(info.artist, "\u30C6\u30B9\u30C8");
    char probe[256] = {};
    ProbeSpcTitle(path.c_str(), 0, probe);
    EXPECT_STREQ(probe, "Game - \u30C6\u30B9\u30C8");
}

TEST_F(SpcSoundFileTest, OpensArchiveMembers) {
    std::string zip = home.file("songs.zip");
    ASSERT_TRUE(kit::WriteZip(zip, {{"dir/tone.spc", kit::MakeToneSpc(), true}}));
    std::string member = zip + ">dir/tone.spc";
    auto f = OpenFile(member);
    ASSERT_TRUE(f);
    SoundInfo info{};
    f->GetInfo(&info);
    EXPECT_STREQ(info.title, "Vorn Tests - Square");
    EXPECT_FALSE(kit::IsSilent(Render(*f, 4410), 100));
    char probe[256] = {};
    ProbeSpcTitle(member.c_str(), 0, probe);
    EXPECT_STREQ(probe, "Vorn Tests - Square");
}

TEST_F(SpcSoundFileTest, TitleProbe) {
    char out[256] = "untouched";
    EXPECT_TRUE(ProbeSpcTitle(Write("t.spc", kit::MakeToneSpc()).c_str(), 0, out));
    EXPECT_STREQ(out, "Vorn Tests - Square");
    strcpy(out, "untouched");
    EXPECT_TRUE(ProbeSpcTitle(Write("empty.spc", kit::SpcBuilder().bytes()).c_str(), 0, out));
    EXPECT_STREQ(out, "untouched");
    EXPECT_TRUE(ProbeSpcTitle(home.file("missing.spc").c_str(), 0, out));
    EXPECT_STREQ(out, "untouched");
    EXPECT_TRUE(ProbeSpcTitle(Write("tiny.spc", std::string(10, 'x')).c_str(), 0, out));
    EXPECT_STREQ(out, "untouched");
}

TEST_F(SpcSoundFileTest, ElapsedTimeAndNoSeek) {
    auto f = OpenFile(Write("tone.spc", kit::MakeToneSpc()));
    ASSERT_TRUE(f);
    for (int i = 0; i < 3; ++i) Render(*f, 44100);
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), 3000);
    EXPECT_EQ(f->Control(kGetElapsed, 0, 0), 3000);
    EXPECT_EQ(f->Control(kSeek, 1000, 0), 0);
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), 3000);
}

TEST_F(SpcSoundFileTest, ElapsedTimeUsesTheInitRate) {
    auto f = std::make_unique<SpcSoundFile>();
    ASSERT_TRUE(f->Init(100000, 16, 2));  // the unit itself runs at 96000 at most
    ASSERT_TRUE(f->Open(Write("tone.spc", kit::MakeToneSpc()).c_str()));
    Render(*f, 50000);
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), 500);
    ASSERT_TRUE(f->unit());
    EXPECT_EQ(f->unit()->Dsp().OutputRate(), 96000);
}

TEST_F(SpcSoundFileTest, PlaysTheToneAtItsPitch) {
    auto f = OpenFile(Write("tone.spc", kit::MakeToneSpc({.onTicks = 0})));
    ASSERT_TRUE(f);
    std::vector<double> left = kit::Channel(Render(*f, 22050), 0);
    left.erase(left.begin(), left.begin() + 2048);
    double hz = kit::PeakFrequency(left, 44100, 100, 4000);
    EXPECT_NEAR(hz, kit::ToneFrequency(0x0800), kit::ToneFrequency(0x0800) * 0.005);
}

// Eight voices of a loud square wave at full voice and master volumes: the
// chip's own level fits the output, nothing is flattened at full scale.
TEST_F(SpcSoundFileTest, LoudSnapshotDoesNotClip) {
    kit::SpcBuilder spc;
    spc.Ram(0x0300, {0x00, 0x04, 0x00, 0x04});
    std::vector<uint8_t> brr = kit::BrrBlock(0xB0, std::vector<int>(16, 7));
    std::vector<uint8_t> low = kit::BrrBlock(0xB3, std::vector<int>(16, -7));
    brr.insert(brr.end(), low.begin(), low.end());
    spc.Ram(0x0400, brr);
    kit::SpcAsm a(0x0200);
    a.WriteDsp(0x5D, 0x03).WriteDsp(0x0C, 0x7F).WriteDsp(0x1C, 0x7F);
    for (int v = 0; v < 8; ++v) {
        const uint8_t base = static_cast<uint8_t>(v * 0x10);
        a.WriteDsp(base, 0x7F).WriteDsp(base + 1, 0x7F).WriteDsp(base + 2, 0x00);
        a.WriteDsp(base + 3, static_cast<uint8_t>(0x08 + v)).WriteDsp(base + 4, 0x00);
        a.WriteDsp(base + 5, 0x8F).WriteDsp(base + 6, 0xE0);
    }
    a.WriteDsp(0x4C, 0xFF);
    a.Bra(a.Here());
    spc.Ram(a.origin(), a.code());

    auto f = OpenFile(Write("loud.spc", spc.bytes()));
    ASSERT_TRUE(f);
    const std::vector<int16_t> pcm = Render(*f, 44100);
    int peak = 0, atRail = 0;
    for (int16_t s : pcm) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
        if (s == 32767 || s == -32768) ++atRail;
    }
    EXPECT_GT(peak, 8000);  // loud, so a clip would show
    EXPECT_LT(peak, 32767);
    EXPECT_EQ(atRail, 0);
}

TEST_F(SpcSoundFileTest, SecondOpenKeepsTheCounter) {
    auto f = OpenFile(Write("tone.spc", kit::MakeToneSpc()));
    ASSERT_TRUE(f);
    Render(*f, 4410);
    ASSERT_TRUE(f->unit());
    uint32_t* counter = f->unit()->Cpu().Counter64k();
    uint32_t before = *counter;
    EXPECT_GT(before, 0u);
    auto g = OpenFile(Write("again.spc", kit::MakeToneSpc()));
    ASSERT_TRUE(g);
    EXPECT_EQ(*counter, before);
}

TEST_F(SpcSoundFileTest, BadFiles) {
    auto f = std::make_unique<SpcSoundFile>();
    ASSERT_TRUE(f->Init(44100, 16, 2));
    EXPECT_FALSE(f->Open(home.file("missing.spc").c_str()));
    EXPECT_FALSE(f->Open(Write("short.spc", std::string(100, '\x01')).c_str()));
    // A cut snapshot: the missing part reads as zeros and plays silence.
    std::string cut = kit::SpcBuilder().bytes().substr(0, 1000);
    auto g = OpenFile(Write("cut.spc", cut));
    ASSERT_TRUE(g);
    EXPECT_TRUE(kit::IsSilent(Render(*g, 4410)));
    // Random bytes everywhere: plays something or nothing, but returns.
    std::string noise(kSpcFileSize, '\0');
    uint32_t seed = 99;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    auto h = OpenFile(Write("noise.spc", noise));
    ASSERT_TRUE(h);
    Render(*h, 8820);
}

TEST_F(SpcSoundFileTest, BusyEmulatorGivesSilence) {
    auto f = OpenFile(Write("tone.spc", kit::MakeToneSpc({.onTicks = 0})));
    ASSERT_TRUE(f);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        RecursiveTimedMutex& m = NamedMutex("MutexSPC");
        m.lock();
        held = true;
        while (!release) std::this_thread::yield();
        m.unlock();
    });
    while (!held) std::this_thread::yield();
    std::vector<int16_t> pcm(2 * 1000, 0x1234);
    EXPECT_EQ(f->Render(pcm.data(), 4000), 4000);
    release = true;
    holder.join();
    EXPECT_TRUE(kit::IsSilent(pcm));
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), 0);
}

// The same hand-made snapshot through libgme: pitch and loudness envelope
// agree; samples are never compared.
TEST_F(SpcSoundFileTest, AgreesWithLibgme) {
    const std::string spc = kit::MakeToneSpc();
    const int frames = 2 * 44100;
    auto f = OpenFile(Write("tone.spc", spc));
    ASSERT_TRUE(f);
    std::vector<int16_t> ours = Render(*f, frames);

    Music_Emu* emu = nullptr;
    ASSERT_EQ(gme_open_data(spc.data(), static_cast<long>(spc.size()), &emu, 44100), nullptr);
    gme_ignore_silence(emu, 1);
    ASSERT_EQ(gme_start_track(emu, 0), nullptr);
    std::vector<int16_t> theirs(2 * frames);
    ASSERT_EQ(gme_play(emu, static_cast<int>(theirs.size()), theirs.data()), nullptr);
    gme_delete(emu);

    std::vector<double> a = kit::Channel(ours, 0), b = kit::Channel(theirs, 0);
    // Pitch from the first note (0.15 s), loudness over both seconds.
    std::vector<double> noteA(a.begin() + 441, a.begin() + 7056),
        noteB(b.begin() + 441, b.begin() + 7056);
    double fa = kit::PeakFrequency(noteA, 44100, 300, 800),
           fb = kit::PeakFrequency(noteB, 44100, 300, 800);
    EXPECT_NEAR(fa, fb, fb * 0.005);
    EXPECT_NEAR(fa, kit::ToneFrequency(0x0800), kit::ToneFrequency(0x0800) * 0.005);
    double r = kit::Correlation(kit::RmsEnvelope(a, 441), kit::RmsEnvelope(b, 441));
    EXPECT_GT(r, 0.9);
}

// Short notes with a 64 ms echo and feedback: the repeats line up in time.
TEST_F(SpcSoundFileTest, EchoAgreesWithLibgme) {
    const std::string spc = kit::MakeToneSpc({.echoDelay = 4, .onTicks = 3, .offTicks = 29});
    const int frames = 44100;
    auto f = OpenFile(Write("echo.spc", spc));
    ASSERT_TRUE(f);
    std::vector<int16_t> ours = Render(*f, frames);
    Music_Emu* emu = nullptr;
    ASSERT_EQ(gme_open_data(spc.data(), static_cast<long>(spc.size()), &emu, 44100), nullptr);
    gme_ignore_silence(emu, 1);
    ASSERT_EQ(gme_start_track(emu, 0), nullptr);
    std::vector<int16_t> theirs(2 * frames);
    ASSERT_EQ(gme_play(emu, static_cast<int>(theirs.size()), theirs.data()), nullptr);
    gme_delete(emu);
    std::vector<double> a = kit::RmsEnvelope(kit::Channel(ours, 0), 441);
    std::vector<double> b = kit::RmsEnvelope(kit::Channel(theirs, 0), 441);
    EXPECT_GT(kit::Correlation(a, b), 0.9);
}

// A slow attack, an exponential decay to half level and a slow sustain decay:
// the envelope rates must follow the chip's rate table in time.
TEST_F(SpcSoundFileTest, EnvelopeTimingAgreesWithLibgme) {
    const std::string spc = kit::MakeToneSpc({.adsr1 = 0xB5, .adsr2 = 0x6A, .onTicks = 0});
    const int frames = 2 * 44100;
    auto f = OpenFile(Write("adsr.spc", spc));
    ASSERT_TRUE(f);
    std::vector<int16_t> ours = Render(*f, frames);
    Music_Emu* emu = nullptr;
    ASSERT_EQ(gme_open_data(spc.data(), static_cast<long>(spc.size()), &emu, 44100), nullptr);
    gme_ignore_silence(emu, 1);
    ASSERT_EQ(gme_start_track(emu, 0), nullptr);
    std::vector<int16_t> theirs(2 * frames);
    ASSERT_EQ(gme_play(emu, static_cast<int>(theirs.size()), theirs.data()), nullptr);
    gme_delete(emu);
    std::vector<double> a = kit::RmsEnvelope(kit::Channel(ours, 0), 441);
    std::vector<double> b = kit::RmsEnvelope(kit::Channel(theirs, 0), 441);
    EXPECT_GT(kit::Correlation(a, b), 0.95);
    // The loudest window (end of the attack) falls at the same time.
    size_t peakA = std::max_element(a.begin(), a.end()) - a.begin();
    size_t peakB = std::max_element(b.begin(), b.end()) - b.begin();
    EXPECT_NEAR(static_cast<double>(peakA), static_cast<double>(peakB), 3.0);
}

}  // namespace
}  // namespace vorn
