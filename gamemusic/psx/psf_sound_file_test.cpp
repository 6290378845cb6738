// SPDX-License-Identifier: MIT
#include "gamemusic/psx/psf_sound_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound_format_registry.h"
#include "tests/kit/psf_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using namespace vorn::kit;

constexpr int kBlockFrames = 1024;

class PsfSoundFileTest : public ::testing::Test {
protected:
    static std::unique_ptr<PsfSoundFile> OpenFile(const std::string& path) {
        auto f = std::make_unique<PsfSoundFile>();
        EXPECT_TRUE(f->Init(44100, 16, 2));
        if (!f->Open(path.c_str())) return nullptr;
        int rate = 0, bits = 0, channels = 0;
        EXPECT_TRUE(f->GetFormat(rate, bits, channels));
        EXPECT_EQ(rate, 44100);
        return f;
    }
    // Renders until the source ends or `maxFrames`; the PCM after the first
    // (silent) answer.
    static std::vector<int16_t> RenderAll(PsfSoundFile& f, int maxFrames, bool* ended = nullptr) {
        std::vector<int16_t> block(2 * kBlockFrames), pcm;
        EXPECT_EQ(f.Render(block.data(), kBlockFrames * 4), kBlockFrames * 4);
        EXPECT_TRUE(IsSilent(block));
        if (ended) *ended = false;
        while (static_cast<int>(pcm.size() / 2) < maxFrames) {
            const int n = f.Render(block.data(), kBlockFrames * 4);
            pcm.insert(pcm.end(), block.begin(), block.begin() + n / 2);
            if (n < kBlockFrames * 4) {
                if (ended) *ended = true;
                break;
            }
        }
        return pcm;
    }
    TempHome home;
};

TEST(PsfMatch, NamesEndingInPsf) {
    const struct {
        const char* name;
        bool match;
    } cases[] = {{"a.psf", true},
                 {"SONG.MINIPSF", true},
                 {"x.psflib", false},
                 {"ps", false},
                 {"a.spc", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MatchPsfFile(MakeMatchNames(c.name).c_str()), c.match) << c.name;
}

TEST_F(PsfSoundFileTest, InfoFromTheTags) {
    auto f = OpenFile(home.write("tone.psf", MakeTonePsf(0x1000, "0:02", "1.5")));
    ASSERT_TRUE(f);
    SoundInfo info{};
    ASSERT_TRUE(f->GetInfo(&info));
    EXPECT_EQ(info.size, 1168);
    EXPECT_STREQ(info.format, "sexypsf");
    EXPECT_STREQ(info.title, "Vorn Tests - Square");
    EXPECT_EQ(info.lengthMs, 3500);
    EXPECT_EQ(f->Control(kCanOverlap, 0, 0), 0);

    auto endless = OpenFile(home.write("endless.psf", MakeTonePsf(0x1000, "", "3")));
    ASSERT_TRUE(endless);
    ASSERT_TRUE(endless->GetInfo(&info));
    EXPECT_EQ(info.lengthMs, -1);
}

TEST_F(PsfSoundFileTest, LengthPlusFadeSaturates) {
    const struct {
        const char* length;
        const char* fade;
        int ms;
    } cases[] = {
        {"596:31.647", "2147483", INT32_MAX},
        {"596:31.647", "10", 35791647 + 10000},
        {"2147483", "2147483", INT32_MAX},
    };
    for (const auto& c : cases) {
        auto f = OpenFile(home.write("long.psf", MakeTonePsf(0x1000, c.length, c.fade)));
        ASSERT_TRUE(f) << c.length;
        SoundInfo info{};
        ASSERT_TRUE(f->GetInfo(&info));
        EXPECT_EQ(info.lengthMs, c.ms) << c.length << " + " << c.fade;
    }
}

TEST_F(PsfSoundFileTest, PlaysItsToneAndEndsAtLengthPlusFade) {
    auto f = OpenFile(home.write("tone.psf", MakeTonePsf(0x0478, "2", "1")));
    ASSERT_TRUE(f);
    bool ended = false;
    const std::vector<int16_t> pcm = RenderAll(*f, 10 * 44100, &ended);
    ASSERT_TRUE(ended);
    EXPECT_NEAR(static_cast<double>(pcm.size() / 2), 3.0 * 44100, 2048);
    const std::vector<double> left = Channel(pcm, 0);
    const std::vector<double> first(left.begin(), left.begin() + 44100);
    const double expected = 44100.0 * 0x0478 / 4096 / 28;
    EXPECT_NEAR(PeakFrequency(first, 44100, 100, 2000), expected, expected * 0.005);
    // Full level until the length, then the fade down to silence.
    const std::vector<double> rms = RmsEnvelope(left, 4410);
    EXPECT_GT(rms[5], 0.2);
    EXPECT_NEAR(rms[15], rms[5], rms[5] * 0.05);
    EXPECT_LT(rms[25], rms[5] * 0.6);
    EXPECT_LT(rms[28], rms[5] * 0.2);
    EXPECT_LT(rms[29], rms[5] * 0.1);
    EXPECT_EQ(f->Render(std::vector<int16_t>(2048).data(), 4096), 0);
    // Positions count the frames played.
    EXPECT_NEAR(f->Control(kGetPosition, 0, 0), 3000, 60);
}

TEST_F(PsfSoundFileTest, LibraryChainPlaysThePatchedPitch) {
    home.write("driver.psflib", MakePsf(MakeToneDriverExe(0x0400), ""));
    auto f = OpenFile(home.write(
        "song.minipsf", MakePsf(MakePitchPatchExe(0x0800), "_lib=driver.psflib\nlength=1\n")));
    ASSERT_TRUE(f);
    const std::vector<int16_t> pcm = RenderAll(*f, 44100);
    const double expected = 44100.0 * 0x0800 / 4096 / 28;
    EXPECT_NEAR(PeakFrequency(Channel(pcm, 0), 44100, 100, 2000), expected, expected * 0.005);
}

TEST_F(PsfSoundFileTest, SeekAnswersWithoutMovingAndFullScreenKeepsTheRingShort) {
    auto f = OpenFile(home.write("tone.psf", MakeTonePsf(0x1000, "10", "0")));
    ASSERT_TRUE(f);
    f->Control(kSetDisplayMode, 0, 0);
    std::vector<int16_t> block(2 * 512);
    f->Render(block.data(), 2048);
    int32_t most = 0;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(f->Render(block.data(), 2048), 2048);
        most = std::max(most, PsfRing().BufferedBytes());
    }
    EXPECT_LE(most, kPsfRingBytes - kPsfReserveFullScreen);
    EXPECT_GT(most, 0);
    const int before = f->Control(kGetPosition, 0, 0);
    EXPECT_EQ(f->Control(kSeek, 5000, 0), 1);
    EXPECT_EQ(f->Control(kGetPosition, 0, 0), before);
    EXPECT_EQ(before, 100 * 512 * 1000 / 44100);
    // Elapsed counts the first (silent) answer as one sample.
    EXPECT_EQ(f->Control(kGetElapsed, 0, 0), (1 + 100 * 512) * 1000 / 44100);
    f->Control(kSetDisplayMode, 1, 0);
    EXPECT_EQ(PsfReserve(), kPsfReserveDesktop);
}

TEST_F(PsfSoundFileTest, BusyLockAtTheFirstRenderRetriesTheLoad) {
    auto f = OpenFile(home.write("tone.psf", MakeTonePsf(0x1000, "1", "0")));
    ASSERT_TRUE(f);
    std::vector<int16_t> block(2 * kBlockFrames);
    {
        std::unique_lock<TimedMutex> hold(PsfEngineMutex());
        std::thread other([&] {
            EXPECT_EQ(f->Render(block.data(), kBlockFrames * 4), kBlockFrames * 4);
            EXPECT_EQ(f->Control(kSeek, 0, 0), 0);
        });
        other.join();
    }
    EXPECT_EQ(f->Render(block.data(), kBlockFrames * 4), kBlockFrames * 4);  // loads now
    EXPECT_TRUE(PsfRunning());
    bool sound = false;
    for (int i = 0; i < 10 && !sound; ++i) {
        ASSERT_EQ(f->Render(block.data(), kBlockFrames * 4), kBlockFrames * 4);
        sound = !IsSilent(block);
    }
    EXPECT_TRUE(sound);
}

TEST_F(PsfSoundFileTest, BadProgramsEndTheSong) {
    auto program = [](void (*emit)(MipsAsm&)) {
        MipsAsm a(0x80010000);
        emit(a);
        return MakePsf(MakePsxExe(0x80010000, 0x80010000, a.bytes()), "length=1:00\n");
    };
    const struct {
        const char* name;
        std::string psf;
    } cases[] = {
        {"unmapped.psf", program([](MipsAsm& a) { a.Li(t0, 0x30000000).Jr(t0).Nop(); })},
        {"invalid.psf", program([](MipsAsm& a) { a.Word(0xFC000000); })},
        {"silent.psf", program([](MipsAsm& a) { a.J(0x80010000).Nop(); })},
        {"busy.psf", program([](MipsAsm& a) { a.Addiu(t0, t0, 1).J(0x80010000).Nop(); })},
        {"kernel.psf", program([](MipsAsm& a) { a.Li(t0, 0x80000010).Jr(t0).Nop(); })},
    };
    for (const auto& c : cases) {
        auto f = OpenFile(home.write(c.name, c.psf));
        ASSERT_TRUE(f) << c.name;
        bool ended = false;
        const std::vector<int16_t> pcm = RenderAll(*f, 40 * 44100, &ended);
        EXPECT_TRUE(ended) << c.name;
        EXPECT_LE(pcm.size() / 2, 21u * 44100) << c.name;
        EXPECT_TRUE(IsSilent(pcm)) << c.name;
    }
}

TEST_F(PsfSoundFileTest, OpenRefusesWhatCannotBeRead) {
    const std::string good = MakeTonePsf(0x1000, "1", "0");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"empty.psf", ""},
                 {"cut.psf", good.substr(0, 40)},
                 {"lib.psf", MakePsf(MakePitchPatchExe(1), "_lib=../../etc/passwd\n")},
                 {"spc.psf", std::string(300, 'S')}};
    for (const auto& c : cases) EXPECT_FALSE(OpenFile(home.write(c.name, c.bytes))) << c.name;
    EXPECT_FALSE(OpenFile(home.file("missing.psf")));
}

}  // namespace
}  // namespace vorn
