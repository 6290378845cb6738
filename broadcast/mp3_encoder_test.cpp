// SPDX-License-Identifier: MIT
#include "broadcast/mp3_encoder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

#include "broadcast/gogo_encoder.h"
#include "broadcast/stream_caster.h"
#include "engine/io/debug_log.h"
#include "platform/files.h"
#include "tests/kit/signal.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn {
namespace {

std::vector<int16_t> Tone(int frames, int rate, double hz) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate));
        v[static_cast<size_t>(i) * 2] = s;
        v[static_cast<size_t>(i) * 2 + 1] = s;
    }
    return v;
}

constexpr int kToneFrames = 44100;

// Encodes one second of a 440 Hz tone in blocks of `block` frames.
std::string EncodeTone(Mp3Encoder& e, int block) {
    auto pcm = Tone(kToneFrames, 44100, 440);
    std::string out;
    for (int f = 0; f < kToneFrames; f += block) {
        int n = std::min(block, kToneFrames - f);
        auto o = e.Encode(pcm.data() + static_cast<size_t>(f) * 2, n);
        out.append(reinterpret_cast<const char*>(o.data()), o.size());
    }
    auto tail = e.Flush();
    out.append(reinterpret_cast<const char*>(tail.data()), tail.size());
    return out;
}

// Decodes with the mpg123 program and answers the peak frequency (0 on failure).
double DecodedPitch(const std::string& mp3, size_t* frames = nullptr) {
    kit::TempHome home;
    kit::WriteBytes(home.file("in.mp3"), mp3);
    auto r =
        kit::RunProgram("mpg123 -q -w " + home.file("out.wav") + " " + home.file("in.mp3"), 30);
    auto wav = kit::ReadWav(home.file("out.wav"));
    if (r.status != 0 || !wav || wav->frames() < 4410 + 8192) return 0;
    if (frames) *frames = wav->frames();
    std::vector<int16_t> part(wav->samples.begin() + 4410 * 2,
                              wav->samples.begin() + (4410 + 8192) * 2);
    return kit::PeakFrequency(kit::Channel(part, 0), wav->rate, 100, 5000);
}

class GogoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Our own handle keeps the fake loaded, so its log outlives the encoder.
        m_handle = dlopen(VORN_FAKE_GOGO_PATH, RTLD_NOW);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        SetGogoLibraryName(VORN_FAKE_GOGO_PATH);
    }
    void TearDown() override {
        SetGogoLibraryName("libgogo.so");
        if (m_handle) dlclose(m_handle);
    }
    std::vector<std::array<unsigned long, 3>> Log() {
        auto fn = reinterpret_cast<int (*)(unsigned long(**)[3])>(dlsym(m_handle, "FakeGogoLog"));
        unsigned long(*log)[3] = nullptr;
        int n = fn(&log);
        std::vector<std::array<unsigned long, 3>> v;
        for (int i = 0; i < n; ++i) v.push_back({log[i][0], log[i][1], log[i][2]});
        return v;
    }
    void* m_handle = nullptr;
};

TEST(LameEncoder, EncodesAToneThatDecodesBack) {
    EncoderConfig c;
    auto e = CreateMp3Encoder(0, c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), EncoderKind::Lame);
    EXPECT_EQ(e->FrameSize(), 1152);
    // Block sizes from tiny to larger than one call's usual share.
    for (int block : {100, 30000}) {
        auto enc = CreateMp3Encoder(0, c);
        std::string mp3 = EncodeTone(*enc, block);
        ASSERT_GT(mp3.size(), 10000u);
        EXPECT_EQ(static_cast<uint8_t>(mp3[0]), 0xFF);
        size_t frames = 0;
        EXPECT_NEAR(DecodedPitch(mp3, &frames), 440, 5) << block;
        // The flush leaves nothing behind: the whole second comes back.
        EXPECT_GE(frames, static_cast<size_t>(kToneFrames)) << block;
    }
}

TEST_F(GogoTest, BindsTheLibraryAndPassesTheConfiguration) {
    EncoderConfig c;
    c.bitrate = 96;
    c.quality = 5;
    auto e = CreateMp3Encoder(1, c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind(), EncoderKind::Gogo);
    EXPECT_EQ(e->FrameSize(), 1152);
    EXPECT_TRUE(IsGogoLoaded());
    auto log = Log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0][0], 1u);
    EXPECT_EQ(log[0][1], 2u);
    EXPECT_EQ(log[1][0], 2u);
    EXPECT_EQ((std::array<unsigned long, 3>{3, 2, 0}), log[2]);
    EXPECT_EQ((std::array<unsigned long, 3>{4, 96, 0}), log[3]);
    EXPECT_EQ((std::array<unsigned long, 3>{6, 44100, 0}), log[4]);
    EXPECT_EQ((std::array<unsigned long, 3>{36, 5, 0}), log[5]);
    std::string mp3 = EncodeTone(*e, 2205);
    auto frames = reinterpret_cast<int (*)()>(dlsym(m_handle, "FakeGogoFrames"))();
    // Only whole 1152-frame input blocks are encoded.
    EXPECT_EQ(frames, kToneFrames / 1152);
    EXPECT_NEAR(DecodedPitch(mp3), 440, 5);
    e.reset();
    // MPGE_endCoder answered 0: the binding let the library go.
    EXPECT_FALSE(IsGogoLoaded());
    EXPECT_EQ(GogoInputRingBytes(), 0);
}

TEST_F(GogoTest, RefusedConfigurationFailsAndMissingLibraryFallsBack) {
    EncoderConfig c;
    c.bitrate = 999;  // the fake refuses it
    EXPECT_EQ(CreateMp3Encoder(1, c), nullptr);
    EXPECT_FALSE(IsGogoLoaded());

    for (const char* name : {"libvorn-no-such-encoder.so", ""}) {
        SetGogoLibraryName(name);
        auto e = CreateMp3Encoder(1, EncoderConfig{});
        ASSERT_TRUE(e) << name;
        EXPECT_EQ(e->Kind(), EncoderKind::Lame);
    }
}

// Asked for GOGO without a usable library, casting encodes with LAME and
// the log says so, with the library and what was wrong with it.
TEST_F(GogoTest, FallingBackToLameIsLoggedWithTheReason) {
    kit::TempHome home;
    const std::string log = home.file("dbg.log");
    GlobalLog().Open(log.c_str(), false);
    struct Case {
        const char* name;
        const char* why;
    } cases[] = {
        {"libvorn-no-such-encoder.so", "cannot open shared object file"},
        {"", "no library named"},
        {"libz.so.1", "an entry point is missing"},  // a library, but not the encoder
    };
    for (const Case& c : cases) {
        SetGogoLibraryName(c.name);
        auto e = CreateMp3Encoder(1, EncoderConfig{});
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->Kind(), EncoderKind::Lame) << c.name;
    }
    GlobalLog().Open(DebugLog::OffMarker(), false);
    const std::string text = ReadWholeFile(log).value_or("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t at =
            text.find(std::string("the GOGO library \"") + c.name + "\" cannot be used (");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
        EXPECT_NE(line.find("); LAME encodes instead"), std::string::npos) << line;
    }
}

TEST_F(GogoTest, CasterNamesTheEncoderItGot) {
    StreamCaster with;
    EXPECT_EQ(with.SetupEncoder(1, 44100, 16, 2, 44100, 16, 2, 128, 2), 1152);
    EXPECT_EQ(with.StatusVariable("encoder"), "gogo");
    EXPECT_EQ(with.StatusVariable("bps"), "128");
    EXPECT_EQ(with.StatusVariable("rate"), "44100");
    with.CloseEncoder();
    SetGogoLibraryName("libvorn-no-such-encoder.so");
    StreamCaster without;
    EXPECT_EQ(without.SetupEncoder(1, 44100, 16, 2, 44100, 16, 2, 128, 2), 1152);
    EXPECT_EQ(without.StatusVariable("encoder"), "lame");
    EXPECT_EQ(without.Encoder(), EncoderKind::Lame);
}

}  // namespace
}  // namespace vorn
