// SPDX-License-Identifier: MIT
// The engine layer over libgme: sub-song pitches of hand-assembled NSF, GBS
// and GBR images, the mix of the multi-channel voices against a plain libgme
// render, the voice meters, filters, channel counts and bad input.
#include "gamemusic/nez/chip_engine.h"

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gamemusic/nez/gbr_image.h"
#include "platform/program_folder.h"
#include "tests/kit/chip_builders.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

const std::vector<int> kNesPeriods = {253, 226, 201, 190, 169, 150};
const std::vector<int> kGbRegisters = {1750, 1781, 1798, 1812, 1825, 1837};

struct EngineCloser {
    void operator()(ChipEngine* e) const { ChipEngineClose(e); }
};
using EnginePtr = std::unique_ptr<ChipEngine, EngineCloser>;

EnginePtr Open(const std::string& image, std::string* error = nullptr) {
    return EnginePtr(
        ChipEngineOpen(reinterpret_cast<const uint8_t*>(image.data()), image.size(), error));
}

// Frames of stereo PCM after `song` was selected and started.
std::vector<int16_t> Play(ChipEngine* e, int song, int frames, int channels = 2) {
    ChipEngineSetChannels(e, channels);
    ChipEngineSelectSong(e, song);
    ChipEngineReset(e);
    std::vector<int16_t> pcm(size_t(frames) * size_t(channels));
    ChipEngineRender(e, pcm.data(), frames);
    return pcm;
}

double PeakHz(const std::vector<int16_t>& pcm) {
    return kit::PeakFrequency(kit::Channel(pcm, 0), 44100, 50, 5000);
}

TEST(ChipEngine, NsfSubSongsPlayAtTheirPitches) {
    auto e = Open(kit::MakeSquareNsf(kNesPeriods));
    ASSERT_TRUE(e);
    EXPECT_EQ(ChipEngineSystem(e.get()), ChipSystem::Nes);
    EXPECT_EQ(ChipEngineSongCount(e.get()), 6);
    for (int song = 1; song <= 6; ++song) {
        const double want = kit::NesSquareHz(kNesPeriods[size_t(song - 1)]);
        EXPECT_NEAR(PeakHz(Play(e.get(), song, 22050)), want, want * 0.01) << song;
    }
    // 0 means 1; numbers past the count play the last song.
    EXPECT_NEAR(PeakHz(Play(e.get(), 0, 22050)), kit::NesSquareHz(kNesPeriods[0]), 5);
    EXPECT_NEAR(PeakHz(Play(e.get(), 300, 22050)), kit::NesSquareHz(kNesPeriods[5]), 7);
}

TEST(ChipEngine, GbsAndGbrSubSongsPlayAtTheirPitches) {
    const std::string gbs = kit::MakeSquareGbs(kGbRegisters);
    const std::string gbr = kit::MakeSquareGbr(kGbRegisters);
    for (const std::string* image : {&gbs, &gbr}) {
        auto e = Open(*image);
        ASSERT_TRUE(e) << image->substr(0, 4);
        EXPECT_EQ(ChipEngineSystem(e.get()), ChipSystem::GameBoy);
        for (int song : {1, 5}) {
            const double want = kit::GbSquareHz(kGbRegisters[size_t(song - 1)]);
            EXPECT_NEAR(PeakHz(Play(e.get(), song, 22050)), want, want * 0.01)
                << image->substr(0, 4) << " song " << song;
        }
    }
    auto kss = Open(kit::MakeToneKss(254));
    ASSERT_TRUE(kss);
    EXPECT_EQ(ChipEngineSystem(kss.get()), ChipSystem::Other);
    EXPECT_NEAR(PeakHz(Play(kss.get(), 1, 22050)), kit::AyToneHz(254), 5);
}

TEST(ChipEngine, SongCountOfZeroMeans256) {
    struct Case {
        int count, want;
    } cases[] = {{0, 256}, {255, 255}, {12, 12}, {1, 1}};
    for (const Case& c : cases) {
        kit::NsfOptions o;
        o.songCount = c.count;
        auto e = Open(kit::MakeSquareNsf(kNesPeriods, o));
        ASSERT_TRUE(e) << c.count;
        EXPECT_EQ(ChipEngineSongCount(e.get()), c.want) << c.count;
    }
}

// The voices summed by the layer sound like libgme's own stereo mix. (GBS
// plays on our own machine; gbs_player_test compares it with the library.)
TEST(ChipEngine, MixMatchesThePlainRender) {
    const std::string images[] = {kit::MakeSquareNsf(kNesPeriods), kit::MakeToneKss(254)};
    for (const std::string& image : images) {
        auto e = Open(image);
        ASSERT_TRUE(e);
        const std::vector<int16_t> ours = Play(e.get(), 2, 8820);
        Music_Emu* plain = nullptr;
        ASSERT_EQ(gme_open_data(image.data(), long(image.size()), &plain, 44100), nullptr);
        gme_ignore_silence(plain, 1);
        gme_start_track(plain, 1);
        std::vector<int16_t> theirs(ours.size());
        gme_play(plain, int(theirs.size()), theirs.data());
        gme_delete(plain);
        for (int ch = 0; ch < 2; ++ch) {
            const auto a = kit::Channel(ours, ch), b = kit::Channel(theirs, ch);
            EXPECT_GT(kit::Correlation(a, b), 0.99) << image.substr(0, 4);
            EXPECT_NEAR(kit::Rms(a), kit::Rms(b), kit::Rms(b) * 0.02) << image.substr(0, 4);
        }
    }
}

TEST(ChipEngine, MetersGiveEachVoiceItsLevelAndPeriod) {
    struct Case {
        std::string image;
        int song;
        double hz;
    } cases[] = {
        {kit::MakeSquareNsf(kNesPeriods), 5, kit::NesSquareHz(kNesPeriods[4])},
        {kit::MakeSquareGbs(kGbRegisters), 3, kit::GbSquareHz(kGbRegisters[2])},
        // Panned output goes through the library's stereo mixer: still one pair per voice.
        {kit::MakeSquareGbs(kGbRegisters, {.panning = 0x10}), 2, kit::GbSquareHz(kGbRegisters[1])},
        {kit::MakeToneKss(254), 1, kit::AyToneHz(254)},
    };
    for (const Case& c : cases) {
        auto e = Open(c.image);
        ASSERT_TRUE(e);
        ChipVoiceMeters meters;
        ChipEngineSetMeters(e.get(), &meters);
        Play(e.get(), c.song, 44100 / 4);
        const double period = 4 * 44100 / c.hz;
        EXPECT_NEAR(meters.period[0].load(), period, period * 0.02) << c.image.substr(0, 4);
        // Centred squares read full level; one output of two reads half of it.
        const double level = c.image.substr(0, 3) == "GBS" && c.song == 2 ? 240 : 480;
        EXPECT_NEAR(meters.level[0].load(), level, level * 0.1) << c.image.substr(0, 4);
        for (int v = 1; v < kChipMeterVoices; ++v) {
            EXPECT_EQ(meters.level[size_t(v)].load(), 0) << v;
            EXPECT_EQ(meters.period[size_t(v)].load(), 0) << v;
        }
    }
}

// HES plays on our own machine: sub-songs, meters read from the sound chip's
// registers, and the same pitch as the library gives for a well-formed file.
TEST(ChipEngine, HesSubSongsAndRegisterMeters) {
    const std::vector<int> values = {254, 226, 201, 190, 169, 150};
    const std::string image = kit::MakeToneHes(values, {.driver = kit::HesDriver::Vblank});
    auto e = Open(image);
    ASSERT_TRUE(e);
    EXPECT_EQ(ChipEngineSystem(e.get()), ChipSystem::Hes);
    EXPECT_EQ(ChipEngineSongCount(e.get()), 256);  // the file gives no count
    EXPECT_EQ(ChipEngineVoiceCount(e.get()), 6);
    EXPECT_EQ(ChipEngineDescribe(e.get(), 1), " /  /  / ");
    ChipVoiceMeters meters;
    ChipEngineSetMeters(e.get(), &meters);
    for (int song : {1, 5}) {
        const double want = kit::HuPsgHz(values[size_t(song - 1)]);
        const auto left = kit::Channel(Play(e.get(), song, 22050), 0);
        EXPECT_NEAR(kit::PeakFrequency(std::vector<double>(left.begin() + 4410, left.end()), 44100,
                                       50, 5000),
                    want, want * 0.01)
            << song;
        EXPECT_NEAR(meters.period[0].load(), 4 * 44100 / want, 1) << song;
        EXPECT_EQ(meters.level[0].load(), 480) << song;
        for (int v = 1; v < kChipMeterVoices; ++v) {
            EXPECT_EQ(meters.level[size_t(v)].load(), 0) << v;
            EXPECT_EQ(meters.period[size_t(v)].load(), 0) << v;
        }
    }
    // Analysis off (the desktop view): the meters stay at zero.
    ChipEngineSetVoiceAnalysis(e.get(), false);
    Play(e.get(), 2, 4410);
    EXPECT_EQ(meters.level[0].load(), 0);
    // Another rate keeps the pitch; mono is the mean of the two sides.
    ChipEngineSetRate(e.get(), 22050);
    const auto slow = Play(e.get(), 3, 11025);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(slow, 0), 22050, 50, 5000), kit::HuPsgHz(values[2]),
                5);
    // The library hears the kit file at the same pitch.
    const std::string plain = kit::MakeToneHes(values);
    Music_Emu* theirs = nullptr;
    ASSERT_EQ(gme_open_data(plain.data(), long(plain.size()), &theirs, 44100), nullptr);
    gme_start_track(theirs, 4);
    std::vector<int16_t> ref(2 * 22050);
    gme_play(theirs, int(ref.size()), ref.data());
    gme_delete(theirs);
    const auto x = kit::Channel(ref, 0);
    EXPECT_NEAR(kit::PeakFrequency(std::vector<double>(x.begin() + 4410, x.end()), 44100, 50, 5000),
                kit::HuPsgHz(values[4]), kit::HuPsgHz(values[4]) * 0.01);
}

TEST(ChipEngine, FiltersChannelsAndRate) {
    const std::string image = kit::MakeSquareNsf(kNesPeriods);
    auto plain = Open(image), averaged = Open(image), weighted = Open(image), mono = Open(image);
    ChipEngineSetFilter(averaged.get(), 1);
    ChipEngineSetFilter(weighted.get(), 2);
    const auto x = Play(plain.get(), 1, 4000), y1 = Play(averaged.get(), 1, 4000),
               y2 = Play(weighted.get(), 1, 4000), m = Play(mono.get(), 1, 4000, 1);
    int last1 = 0, last2 = 0;
    for (size_t i = 0; i < 4000; ++i) {
        const int in = x[2 * i];
        last1 = (in + last1) / 2;
        last2 = (3 * in + last2) / 4;
        ASSERT_EQ(y1[2 * i], last1) << i;
        ASSERT_EQ(y2[2 * i], last2) << i;
        ASSERT_EQ(m[i], (x[2 * i] + x[2 * i + 1]) / 2) << i;
    }
    // Another output rate keeps the pitch.
    auto slow = Open(image);
    ChipEngineSetRate(slow.get(), 22050);
    const auto pcm = Play(slow.get(), 4, 11025);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(pcm, 0), 22050, 50, 5000),
                kit::NesSquareHz(kNesPeriods[3]), 8);
}

// Opened straight at a rate and voice-analysis mode, each kind of engine
// (the library's emulators, our Game Boy and PC-Engine machines) plays what
// one opened with the defaults and then switched plays.
TEST(ChipEngine, OpenedAtARateAndModePlaysAsOneSwitchedAfterwards) {
    const std::string images[] = {kit::MakeSquareNsf(kNesPeriods), kit::MakeToneKss(254),
                                  kit::MakeSquareGbs(kGbRegisters), kit::MakeToneHes({0x100})};
    for (const std::string& image : images) {
        for (const int rate : {22050, 44100, 48000}) {
            for (const bool analysis : {false, true}) {
                SCOPED_TRACE(image.substr(0, 4) + " " + std::to_string(rate) +
                             (analysis ? " analysis" : ""));
                auto switched = Open(image);
                ASSERT_TRUE(switched);
                ChipEngineSetRate(switched.get(), rate);
                ChipEngineSetVoiceAnalysis(switched.get(), analysis);
                auto direct =
                    EnginePtr(ChipEngineOpen(reinterpret_cast<const uint8_t*>(image.data()),
                                             image.size(), nullptr, rate, analysis));
                ASSERT_TRUE(direct);
                const auto a = Play(switched.get(), 1, rate / 5),
                           b = Play(direct.get(), 1, rate / 5);
                EXPECT_EQ(a, b);
                EXPECT_GT(kit::Rms(kit::Channel(b, 0)), 0.01);  // audible
            }
        }
    }
}

TEST(ChipEngine, GbrThatCannotBeAGbsIsRefusedWithItsReason) {
    struct Case {
        kit::GbrOptions options;
        const char* reason;
    } cases[] = {
        {{.bank0 = 1}, "bank other than 0"},    {{.bank1 = 2}, "bank above 1"},
        {{.timerFlags = 3}, "both interrupts"}, {{.timerFlags = 0}, "no play routine"},
        {{.banks = 0}, "without ROM data"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(Open(kit::MakeSquareGbr(kGbRegisters, c.options), &why)) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // A timer-driven rip becomes a GBS with the timer on at its rate.
    std::vector<uint8_t> gbs;
    std::string why;
    const std::string gbr =
        kit::MakeSquareGbr(kGbRegisters, {.timerFlags = 2, .tma = 0x40, .tac = 0x86});
    ASSERT_TRUE(
        ConvertGbrToGbs(reinterpret_cast<const uint8_t*>(gbr.data()), gbr.size(), &gbs, &why));
    ASSERT_EQ(gbs.size(), kGbsHeaderSize + 0x4000);
    EXPECT_EQ(std::string(gbs.begin(), gbs.begin() + 3), "GBS");
    EXPECT_EQ(gbs[14], 0x40);
    EXPECT_EQ(gbs[15], 0x86);                          // rate bits, timer on, double speed
    EXPECT_EQ(gbs[10] | gbs[11] << 8, 0x0150 + 0x2C);  // the timer routine plays
    EXPECT_FALSE(Open(gbr.substr(0, 0x10), &why));
}

// Damaged files of every type are refused or played, never a crash.
TEST(ChipEngine, BadInputIsRefusedOrPlayed) {
    kit::NsfOptions lowLoad;
    lowLoad.loadAddress = 0x6000;
    kit::NsfOptions manySongs;
    manySongs.songCount = 255;
    const std::string valid[] = {
        kit::MakeSquareNsf(kNesPeriods),
        kit::MakeSquareNsf(kNesPeriods, lowLoad),
        kit::MakeSquareNsf(kNesPeriods, manySongs),
        kit::MakeSquareNsfe(kNesPeriods, {"a", "b"}),
        kit::MakeSquareGbs(kGbRegisters),
        kit::MakeSquareGbr(kGbRegisters),
        kit::MakeToneKss(254),
        std::string("HESM") + std::string(60, '\0'),
        kit::MakeToneHes({254, 226, 201}, {.driver = kit::HesDriver::Vblank}),
        std::string("ZXAYEMUL") + std::string(60, '\x7F'),
    };
    std::vector<std::string> inputs = {"", "N", "NESM", "GBRF", std::string(200, '\xFF')};
    // An NSFe whose DATA chunk claims more bytes than the file has.
    inputs.push_back("NSFE" + kit::NsfeChunk("INFO", std::string(10, '\0')).substr(0, 12) +
                     std::string("\xFF\xFF\x00\x00"
                                 "DATA",
                                 8) +
                     "abc");
    for (const std::string& v : valid) {
        for (size_t cut : {size_t(4), size_t(16), size_t(0x70), v.size() / 2, v.size() - 1})
            if (cut < v.size()) inputs.push_back(v.substr(0, cut));
        for (size_t bit = 3; bit < v.size() * 8; bit += 89) {
            std::string flipped = v;
            flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
            inputs.push_back(flipped);
        }
    }
    std::vector<int16_t> pcm(2 * 2205);
    int opened = 0;
    for (const std::string& in : inputs) {
        auto e = Open(in);
        if (!e) continue;
        ++opened;
        for (int song : {2, 256}) {
            ChipEngineSelectSong(e.get(), song);
            ChipEngineReset(e.get());
            ChipEngineRender(e.get(), pcm.data(), 2205);
        }
    }
    EXPECT_GT(opened, 0);
}

TEST(ChipEngine, ToneSetsOfTheProgramFolderAreValidated) {
    kit::TempHome home;
    SetProgramFolder(home.path());
    EXPECT_EQ(LoadFmToneFiles(), 0);  // none there
    std::string full(304, '\0');
    full.replace(0, 4, "ILL0");
    full[4] = 7;
    ASSERT_TRUE(kit::WriteBytes(home.file("vrc7.ill"), full));
    ASSERT_TRUE(kit::WriteBytes(home.file("fmpac.ill"), std::string(120, '\x11')));
    ASSERT_TRUE(kit::WriteBytes(home.file("fmunit.ill"), std::string(121, '\x11')));
    EXPECT_TRUE(LoadFmToneFile("vrc7.ill", 1));
    EXPECT_TRUE(LoadFmToneFile("fmpac.ill", 2));
    EXPECT_FALSE(LoadFmToneFile("fmunit.ill", 3));  // wrong size
    EXPECT_EQ(LoadFmToneFiles(), 2);
    full[0] = 'X';
    ASSERT_TRUE(kit::WriteBytes(home.file("vrc7.ill"), full));
    EXPECT_FALSE(LoadFmToneFile("vrc7.ill", 1));  // no magic
}

}  // namespace
}  // namespace vorn
