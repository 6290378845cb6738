// SPDX-License-Identifier: MIT
#include "formats/aac_sound_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "formats/adapter_test_util.h"
#include "tests/kit/aac_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using formats::test::Peak;
using formats::test::RenderFrames;

kit::AacTrack Track(int rate, int channels, double seconds, double frequency, double right = 0) {
    kit::AacTrack t;
    t.rate = rate;
    t.channels = channels;
    t.seconds = seconds;
    t.frequency = frequency;
    t.rightFrequency = right;
    return t;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The ADTS frames of a raw stream, counted from their headers.
int CountAdtsFrames(const std::string& s, size_t start) {
    int frames = 0;
    size_t pos = start;
    while (pos + 7 <= s.size()) {
        auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(s[pos + i])); };
        if (b(0) != 0xFF || (b(1) & 0xF6) != 0xF0) break;
        size_t len = ((b(3) & 3) << 11) | (b(4) << 3) | (b(5) >> 5);
        if (len < 7 || pos + len > s.size()) break;
        pos += len;
        ++frames;
    }
    return frames;
}

// The same sound as ADIF: one header with a program config element, then the
// ADTS frames' bodies back to back.
std::string AdtsToAdif(const std::string& adts) {
    std::string out = "ADIF";
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++bits == 8) out += static_cast<char>(acc), acc = 0, bits = 0;
        }
    };
    auto align = [&] {
        while (bits) put(0, 1);
    };
    const auto* h = reinterpret_cast<const uint8_t*>(adts.data());
    const uint32_t rateIndex = (h[2] >> 2) & 0xF;
    const bool stereo = (((h[2] & 1) << 2) | (h[3] >> 6)) == 2;
    put(0, 3);  // no copyright id, copy, home
    put(1, 1);  // variable rate: no buffer fullness
    put(128000, 23);
    put(0, 4);  // one program config element
    put(0, 4);  // its tag
    put(1, 2);  // LC
    put(rateIndex, 4);
    put(1, 4);  // one front element
    put(0, 4 + 4 + 2 + 3 + 4);
    put(0, 3);  // no mix-downs
    put(stereo ? 1 : 0, 1);
    put(0, 4);
    align();
    put(0, 8);  // no comment
    align();
    size_t pos = 0;
    while (pos + 7 <= adts.size()) {
        const auto* f = reinterpret_cast<const uint8_t*>(adts.data() + pos);
        size_t len = ((f[3] & 3) << 11) | (f[4] << 3) | (f[5] >> 5);
        size_t header = (f[1] & 1) ? 7 : 9;
        if (len <= header || pos + len > adts.size()) break;
        out += adts.substr(pos + header, len - header);
        pos += len;
    }
    return out;
}

class AacTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::vector<kit::AacTrack>& tracks,
                     const std::string& container) {
        std::string p = home.file(name);
        EXPECT_TRUE(kit::MakeAacFile(p, tracks, container)) << name;
        return p;
    }
    std::unique_ptr<AacSoundFile> OpenFile(const std::string& path) {
        return formats::test::OpenSource<AacSoundFile>(path);
    }
    kit::TempHome home;
};

TEST_F(AacTest, PlaysMp4AndAdtsAtTheDecoderRateAndPitch) {
    struct Case {
        const char* name;
        kit::AacTrack track;
        const char* container;
        const char* format;
        int rate;  // the decoder's output rate
    } cases[] = {
        {"stereo48k.m4a", Track(48000, 2, 0.8, 440, 1500), "mp4", "MP4(AAC)", 48000},
        {"mono44k.m4a", Track(44100, 1, 0.8, 1000), "mp4", "MP4(AAC)", 44100},
        {"stereo32k.aac", Track(32000, 2, 0.8, 700, 300), "adts", "AAC", 32000},
        // Raw streams at 24 kHz or less may hide SBR: the decoder doubles them.
        {"mono22k.aac", Track(22050, 1, 0.8, 500), "adts", "AAC", 44100},
    };
    std::vector<kit::AacOutput> outputs;
    for (const Case& c : cases) outputs.push_back({home.file(c.name), {c.track}, c.container});
    ASSERT_TRUE(kit::MakeAacFiles(outputs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = OpenFile(home.file(c.name));
        ASSERT_TRUE(src);
        int rate = 44100, bits = 16, channels = 2;
        ASSERT_TRUE(src->GetFormat(rate, bits, channels));
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, 2);
        SoundInfo info{};
        src->GetInfo(&info);
        EXPECT_STREQ(info.format, c.format);
        EXPECT_STREQ(info.title, "");

        // From the first frame on: a mono stream is on both channels.
        auto r = RenderFrames(*src, rate / 2);
        ASSERT_FALSE(r.ended);
        if (c.track.channels == 1) {
            EXPECT_TRUE(kit::ChannelsEqual(r.pcm));
        }
        double right = c.track.rightFrequency > 0 ? c.track.rightFrequency : c.track.frequency;
        EXPECT_NEAR(Peak(r.pcm, 0, rate), c.track.frequency, 8);
        EXPECT_NEAR(Peak(r.pcm, 1, rate), right, 8);
        EXPECT_EQ(src->Control(kGetPosition, 0, 0), 500);
        src->Close();
    }
}

TEST_F(AacTest, Mp4LengthAndEndMatchTheTrack) {
    auto src = OpenFile(Make("len.m4a", {Track(44100, 2, 1.5, 440)}, "mp4"));
    ASSERT_TRUE(src);
    SoundInfo info{};
    src->GetInfo(&info);
    EXPECT_NEAR(info.lengthMs, 1500, 60);
    auto r = RenderFrames(*src, 44100 * 3, 1000);
    EXPECT_TRUE(r.ended);
    // Every sample but the decoder's first frame comes out.
    EXPECT_NEAR(static_cast<double>(r.frames()), info.lengthMs * 44.1, 2048 + 44.1);
    int16_t block[64];
    EXPECT_EQ(src->Render(block, sizeof block), 0);
}

TEST_F(AacTest, SeekingAfterTheEndPlaysAgainFromTheRequestedTime) {
    kit::AacTrack t = Track(44100, 1, 2.0, 0);
    t.expression = "if(lt(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0.5*sin(2*PI*1200*t))";
    auto src = OpenFile(Make("seek.m4a", {t}, "mp4"));
    ASSERT_TRUE(src);
    auto all = RenderFrames(*src, 44100 * 3);
    ASSERT_TRUE(all.ended);
    EXPECT_EQ(src->Control(kSeek, 1500, 0), 1);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0) > 1900, true);
    auto r = RenderFrames(*src, 8820);
    ASSERT_FALSE(r.ended);
    EXPECT_NEAR(src->Control(kGetPosition, 0, 0), 1700, 1);
    EXPECT_NEAR(Peak(r.pcm, 0, 44100), 1200, 10);

    EXPECT_EQ(src->Control(kSeek, 200, 0), 1);
    r = RenderFrames(*src, 8820);
    EXPECT_NEAR(Peak(r.pcm, 0, 44100), 440, 10);
}

TEST_F(AacTest, AdtsAfterAnId3TagDecodesEveryFrameAndNoStaleBytes) {
    std::string adtsPath = Make("plain.aac", {Track(44100, 2, 1.0, 440)}, "adts");
    std::string adts = ReadAll(adtsPath);
    int frames = CountAdtsFrames(adts, 0);
    ASSERT_GT(frames, 40);

    std::string tag = "ID3\x03";
    tag += std::string("\x00\x00\x00\x00\x08\x00", 6);  // 1024 bytes of tag body
    tag += std::string(1024, '\0');
    ASSERT_TRUE(kit::WriteBytes(home.file("tagged.aac"), tag + adts));

    auto src = OpenFile(home.file("tagged.aac"));
    ASSERT_TRUE(src);
    SoundInfo info{};
    src->GetInfo(&info);
    EXPECT_EQ(info.lengthMs, -1);
    auto r = RenderFrames(*src, 44100 * 3, 700);
    EXPECT_TRUE(r.ended);
    // The decoder's first frame gives no output; every later frame 1024.
    EXPECT_EQ(r.frames(), static_cast<size_t>(frames - 1) * 1024);
    EXPECT_NEAR(Peak(r.pcm, 0, 44100), 440, 8);
    EXPECT_EQ(src->Control(kSeek, 100, 0), 1);  // accepted, no effect
    int16_t block[64];
    EXPECT_EQ(src->Render(block, sizeof block), 0);
}

TEST_F(AacTest, AdifStreamsPlayEveryFrameButTheFirstAtTheirRate) {
    struct Case {
        const char* name;
        kit::AacTrack track;
        int rate;
    } cases[] = {
        {"stereo44k", Track(44100, 2, 1.0, 440, 1500), 44100},
        {"mono22k", Track(22050, 1, 1.0, 500), 44100},
    };
    std::vector<kit::AacOutput> outputs;
    for (const Case& c : cases)
        outputs.push_back({home.file(std::string(c.name) + ".adts"), {c.track}, "adts"});
    ASSERT_TRUE(kit::MakeAacFiles(outputs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string adts = ReadAll(home.file(std::string(c.name) + ".adts"));
        int frames = CountAdtsFrames(adts, 0);
        ASSERT_GT(frames, 20);
        std::string path = home.file(std::string(c.name) + ".aac");
        ASSERT_TRUE(kit::WriteBytes(path, AdtsToAdif(adts)));
        auto src = OpenFile(path);
        ASSERT_TRUE(src);
        int rate = 0, bits = 16, channels = 2;
        ASSERT_TRUE(src->GetFormat(rate, bits, channels));
        EXPECT_EQ(rate, c.rate);
        SoundInfo info{};
        src->GetInfo(&info);
        EXPECT_STREQ(info.format, "AAC");
        EXPECT_EQ(info.lengthMs, -1);
        auto r = RenderFrames(*src, rate * 3);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.frames(), static_cast<size_t>(frames - 1) * 1024 * (rate / c.track.rate));
        double right = c.track.rightFrequency > 0 ? c.track.rightFrequency : c.track.frequency;
        EXPECT_NEAR(Peak(r.pcm, 0, rate), c.track.frequency, 8);
        EXPECT_NEAR(Peak(r.pcm, 1, rate), right, 8);
    }
}

// Raw streams and MP4 files play from zip members, stored or deflated, as
// they do on their own: the MP4 reader reads through the file layer.
TEST_F(AacTest, RawStreamsAndMp4FilesPlayFromArchives) {
    // 900 Hz for half a second, then 1200 Hz: where a seek lands shows.
    kit::AacTrack t = Track(44100, 1, 1.0, 0);
    t.expression = "if(lt(t\\,0.5)\\,0.5*sin(2*PI*900*t)\\,0.5*sin(2*PI*1200*t))";
    ASSERT_TRUE(kit::MakeAacFiles({{home.file("a.aac"), {Track(44100, 2, 0.6, 900)}, "adts"},
                                   {home.file("a.m4a"), {t}, "mp4"}}));
    std::string adts = ReadAll(home.file("a.aac"));
    std::string m4a = ReadAll(home.file("a.m4a"));
    std::string zip = home.file("music.zip");
    ASSERT_TRUE(kit::WriteZip(
        zip, {{"a.aac", adts, true}, {"a.m4a", m4a, false}, {"dir/b.m4a", m4a, true}}));
    auto src = OpenFile(zip + ">a.aac");
    ASSERT_TRUE(src);
    auto r = RenderFrames(*src, 44100);
    EXPECT_TRUE(r.ended);
    EXPECT_NEAR(Peak(r.pcm, 0, 44100), 900, 8);
    for (const char* member : {"a.m4a", "dir/b.m4a"}) {
        SCOPED_TRACE(member);
        src = OpenFile(zip + ">" + member);
        ASSERT_TRUE(src);
        SoundInfo info{};
        src->GetInfo(&info);
        EXPECT_NEAR(info.lengthMs, 1000, 60);
        r = RenderFrames(*src, 44100 * 2);
        EXPECT_TRUE(r.ended);
        EXPECT_NEAR(static_cast<double>(r.frames()), 44100, 2048 + 441);
        ASSERT_EQ(src->Control(kSeek, 200, 0), 1);
        r = RenderFrames(*src, 8820);
        EXPECT_NEAR(Peak(r.pcm, 0, 44100), 900, 10);
        ASSERT_EQ(src->Control(kSeek, 700, 0), 1);
        r = RenderFrames(*src, 8820);
        EXPECT_NEAR(Peak(r.pcm, 0, 44100), 1200, 10);
    }
}

// Wider streams come out as stereo frames at the right speed, the front
// left and right channels leading their sides.
TEST_F(AacTest, MixesWideStreamsDownToStereo) {
    kit::AacTrack quad = Track(44100, 4, 0.8, 0);
    quad.expression =
        "0.4*sin(2*PI*500*t)|0.4*sin(2*PI*1300*t)|0.2*sin(2*PI*800*t)|0.2*sin(2*PI*2000*t)";
    kit::AacTrack surround = Track(44100, 6, 0.8, 0);
    surround.expression =
        "0.4*sin(2*PI*500*t)|0.4*sin(2*PI*1300*t)|0.2*sin(2*PI*800*t)|0.2*sin(2*PI*60*t)|"
        "0.2*sin(2*PI*2000*t)|0.2*sin(2*PI*2500*t)";
    ASSERT_TRUE(kit::MakeAacFiles(
        {{home.file("quad.m4a"), {quad}, "mp4"}, {home.file("surround.m4a"), {surround}, "mp4"}}));
    for (const char* name : {"quad.m4a", "surround.m4a"}) {
        SCOPED_TRACE(name);
        auto src = OpenFile(home.file(name));
        ASSERT_TRUE(src);
        SoundInfo info{};
        src->GetInfo(&info);
        auto r = RenderFrames(*src, 44100 * 4);
        EXPECT_TRUE(r.ended);
        EXPECT_NEAR(static_cast<double>(r.frames()), info.lengthMs * 44.1, 2048 + 44.1);
        EXPECT_NEAR(Peak(r.pcm, 0, 44100), 500, 8);
        EXPECT_NEAR(Peak(r.pcm, 1, 44100), 1300, 8);
    }
}

TEST_F(AacTest, FirstSoundTrackWithAConfigurationDecides) {
    kit::AacTrack mp3 = Track(44100, 2, 0.6, 300);
    mp3.codec = "libmp3lame";
    kit::AacTrack alac = Track(44100, 2, 0.6, 300);
    alac.codec = "alac";
    kit::AacTrack aac = Track(44100, 2, 0.6, 1100);

    ASSERT_TRUE(kit::MakeAacFiles({{home.file("mp3first.mp4"), {mp3, aac}, "mp4"},
                                   {home.file("alacfirst.mp4"), {alac, aac}, "mp4"}}));
    // An MP3 track carries no configuration: skipped, the AAC track plays.
    auto src = OpenFile(home.file("mp3first.mp4"));
    ASSERT_TRUE(src);
    auto r = RenderFrames(*src, 22050);
    EXPECT_NEAR(Peak(r.pcm, 0, 44100), 1100, 10);
    src->Close();

    // A configuration the decoder refuses ends the search: no fallback.
    EXPECT_FALSE(OpenFile(home.file("alacfirst.mp4")));
}

TEST_F(AacTest, RefusesOrEndsCleanlyOnBadInput) {
    ASSERT_TRUE(kit::MakeAacFiles({{home.file("good.m4a"), {Track(44100, 2, 1.0, 440)}, "mp4"},
                                   {home.file("good.aac"), {Track(44100, 2, 1.0, 440)}, "adts"}}));
    std::string m4a = ReadAll(home.file("good.m4a"));
    std::string adts = ReadAll(home.file("good.aac"));
    std::string garbage(6000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
    struct Bad {
        const char* name;
        std::string bytes;
        bool mayOpen;  // a cut raw stream plays as far as it goes
    } bad[] = {
        {"garbage.aac", garbage, false},
        {"empty.m4a", "", false},
        {"moovless.m4a", m4a.substr(0, m4a.size() / 2), false},
        {"cut.aac", adts.substr(0, adts.size() / 2), true},
        {"id3only.aac", std::string("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + std::string(16, '\0'),
         false},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(kit::WriteBytes(home.file(b.name), b.bytes));
        auto src = OpenFile(home.file(b.name));
        if (!b.mayOpen) {
            EXPECT_FALSE(src);
            continue;
        }
        ASSERT_TRUE(src);
        auto r = RenderFrames(*src, 44100 * 2);
        EXPECT_TRUE(r.ended);
        EXPECT_GT(r.frames(), 4410u);
    }
    EXPECT_FALSE(OpenFile(home.file("missing.m4a")));
}

}  // namespace
}  // namespace vorn
