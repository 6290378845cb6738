// SPDX-License-Identifier: MIT
// The media adapter's sound: files made by ffmpeg in the test, played at
// 48000 Hz, seeking, and damaged or odd files.
#include "formats/media_stream_sound_file.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/io/debug_log.h"
#include "formats/adapter_test_util.h"
#include "formats/media_stream.h"
#include "tests/kit/fifo.h"
#include "tests/kit/media_builder.h"
#include "tests/kit/process_io.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/tones.h"
#include "tests/kit/wav.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using formats::test::Peak;
using formats::test::RenderFrames;
constexpr int kRate = MediaStreamSoundFile::kOutputRate;

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct FormatCase {
    const char* name;  // file name: its extension chooses the container
    const char* audio;
    const char* video;
    int rate;
};

// The formats users play through this source, each with the codecs they carry.
const FormatCase kFormats[] = {
    {"tone.wav", "pcm_s16le", "", 44100},     {"mp3.avi", "libmp3lame", "mjpeg", 44100},
    {"tone.wma", "wmav2", "", 44100},         {"clip.wmv", "wmav2", "wmv2", 44100},
    {"clip.mpg", "mp2", "mpeg1video", 44100}, {"h264.mp4", "aac", "libx264", 48000},
};

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_logPath = home.file("dbg.log");
        GlobalLog().Open(m_logPath.c_str(), false);
    }
    void TearDown() override { GlobalLog().Open(DebugLog::OffMarker(), false); }

    std::string Make(const std::string& name, kit::MediaSpec spec) {
        const std::string p = home.file(name);
        EXPECT_TRUE(kit::MakeMediaFile(p, spec)) << name;
        return p;
    }
    static kit::MediaSpec Spec(const FormatCase& c, double seconds) {
        kit::MediaSpec s;
        s.seconds = seconds;
        s.audioCodec = c.audio;
        s.videoCodec = c.video;
        s.rate = c.rate;
        s.width = 160;
        s.height = 120;
        return s;
    }
    std::unique_ptr<MediaStreamSoundFile> Open(const std::string& path) {
        return formats::test::OpenSource<MediaStreamSoundFile>(path);
    }
    std::string Log() {
        GlobalLog().Open(m_logPath.c_str(), true);  // flushes what was written
        return ReadAll(m_logPath);
    }

    kit::TempHome home;

private:
    std::string m_logPath;
};

// Frames from the start of `pcm` (left channel) to the first sample louder
// than a quarter of full scale; -1 when there is none.
int64_t Onset(const std::vector<int16_t>& pcm) {
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        if (std::abs(pcm[i]) > 8192) return int64_t(i / 2);
    return -1;
}

TEST_F(MediaTest, EachFormatPlaysItsToneAt48kForItsLength) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        auto src = Open(Make(c.name, Spec(c, 1.0)));
        ASSERT_TRUE(src);
        int rate = 44100, bits = 8, channels = 1;
        ASSERT_TRUE(src->GetFormat(rate, bits, channels));
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(src->Control(kCanOverlap, 0, 0), 0);
        SoundInfo info{};
        info.lengthMs = 12345;
        std::strcpy(info.format, "unknown");
        src->GetInfo(&info);
        EXPECT_NEAR(info.lengthMs, 1000, 150);  // containers count their preroll too
        EXPECT_STREQ(info.format, "unknown");

        auto r = RenderFrames(*src, 3 * kRate);
        ASSERT_TRUE(r.ended);
        // Codec priming and padding move the end by a few frames at most.
        EXPECT_NEAR(double(r.frames()), kRate, 0.08 * kRate);
        EXPECT_NEAR(Peak(r.pcm, 0, kRate), 1000, 5);
        EXPECT_NEAR(Peak(r.pcm, 1, kRate), 1000, 5);
        EXPECT_NEAR(src->Control(kGetPosition, 0, 0), r.frames() * 1000 / kRate, 1);
        // After the end nothing more comes.
        int16_t more[64];
        EXPECT_EQ(src->Render(more, sizeof more), 0);
        // No display: the sound plays alone and the log says so.
        EXPECT_FALSE(src->HasVideo());
        src->Close();
    }
    EXPECT_NE(Log().find("dshowerr:00000000\n"), std::string::npos);
}

TEST_F(MediaTest, SeekLandsWithin100MsInEveryFormat) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        kit::MediaSpec spec = Spec(c, 3.0);
        // Silence, then a loud tone from 2 s on: its onset shows where a seek landed.
        spec.expression = "if(gte(t\\,2)\\,0.8*sin(2*PI*1000*t)\\,0)";
        spec.channels = 2;
        auto src = Open(Make(c.name, spec));
        ASSERT_TRUE(src);
        RenderFrames(*src, kRate / 4);
        src->Control(kSeek, 1500, 0);
        EXPECT_EQ(src->Control(kGetPosition, 0, 0), 1500);
        auto r = RenderFrames(*src, kRate);
        const int64_t onset = Onset(r.pcm);
        ASSERT_GE(onset, 0);
        EXPECT_NEAR(double(onset) * 1000 / kRate, 500, 100);

        // Back to 0: the song starts again from its beginning.
        src->Control(kSeek, 0, 0);
        r = RenderFrames(*src, 3 * kRate);
        EXPECT_NEAR(double(Onset(r.pcm)) * 1000 / kRate, 2000, 100);
        EXPECT_GT(src->Control(kGetElapsed, 0, 0), 3000);
        // A seek before the start goes to the start.
        src->Control(kSeek, -5000, 0);
        EXPECT_EQ(src->Control(kGetPosition, 0, 0), 0);
    }
}

// Members of a zip, stored or deflated, play as the files do on their own:
// the demuxer reads and seeks through the file layer.
TEST_F(MediaTest, ZipMembersPlayAndSeekAsTheFilesDo) {
    kit::MediaSpec spec = Spec(kFormats[0], 2.0);
    spec.expression = "if(gte(t\\,1)\\,0.8*sin(2*PI*1000*t)\\,0)";
    const std::string wav = ReadAll(Make("tone.wav", spec));
    ASSERT_GT(wav.size(), 44u);
    const std::string zip = home.file("songs.zip");
    ASSERT_TRUE(kit::WriteZip(zip, {{"stored.wav", wav, false}, {"dir/deflated.wav", wav, true}}));
    for (const char* member : {"stored.wav", "dir/deflated.wav"}) {
        SCOPED_TRACE(member);
        auto src = Open(zip + ">" + member);
        ASSERT_TRUE(src);
        SoundInfo info{};
        src->GetInfo(&info);
        EXPECT_NEAR(info.lengthMs, 2000, 50);
        auto r = RenderFrames(*src, 3 * kRate);
        EXPECT_TRUE(r.ended);
        EXPECT_NEAR(double(r.frames()), 2.0 * kRate, kRate / 50);
        EXPECT_NEAR(double(Onset(r.pcm)) * 1000 / kRate, 1000, 20);
        EXPECT_NEAR(Peak(r.pcm, 0, kRate), 1000, 10);
        src->Control(kSeek, 600, 0);
        r = RenderFrames(*src, kRate);
        EXPECT_NEAR(double(Onset(r.pcm)) * 1000 / kRate, 400, 20);
    }
}

// A stored member with one byte changed is refused, and the log says why.
TEST_F(MediaTest, AMemberThatDoesNotMatchItsCrcIsRefusedAndTheLogSaysSo) {
    const std::string wav = ReadAll(Make("tone.wav", Spec(kFormats[0], 0.5)));
    std::string zipBytes;
    const std::string zip = home.file("flipped.zip");
    ASSERT_TRUE(kit::WriteZip(zip, {{"stored.wav", wav, false}}));
    zipBytes = ReadAll(zip);
    const size_t at = zipBytes.find("data");  // inside the member's WAV data
    ASSERT_NE(at, std::string::npos);
    zipBytes[at + 100] = static_cast<char>(zipBytes[at + 100] ^ 0x40);
    ASSERT_TRUE(kit::WriteBytes(zip, zipBytes));
    EXPECT_FALSE(Open(zip + ">stored.wav"));
    // The reader's own line names the cause.
    const std::string log = Log();
    const size_t line = log.find("cannot read the file");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.substr(line, log.find('\n', line) - line),
              "cannot read the file: the archive member does not match its CRC")
        << log;
}

TEST_F(MediaTest, ConvertsOddSourceFormatsToStereoAtThePitch) {
    struct Case {
        const char* name;
        const char* codec;
        int rate, channels;
    };
    const Case cases[] = {
        {"u8mono22k.wav", "pcm_u8", 22050, 1},
        {"sixteen.wav", "pcm_s16le", 22050, 16},
        {"float96k.wav", "pcm_f32le", 96000, 2},
        {"six.wav", "pcm_s24le", 44100, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::MediaSpec spec;
        spec.audioCodec = c.codec;
        spec.rate = c.rate;
        spec.channels = c.channels;
        spec.seconds = 0.5;
        auto src = Open(Make(c.name, spec));
        ASSERT_TRUE(src);
        auto r = RenderFrames(*src, kRate);
        EXPECT_NEAR(double(r.frames()), kRate / 2, 0.02 * kRate);
        EXPECT_NEAR(Peak(r.pcm, 0, kRate), 1000, 5);
        EXPECT_NEAR(Peak(r.pcm, 1, kRate), 1000, 5);
        EXPECT_GT(kit::Rms(kit::Channel(r.pcm, 0)), 0.01);
        EXPECT_GT(kit::Rms(kit::Channel(r.pcm, 1)), 0.01);
        if (c.channels == 1) {
            EXPECT_TRUE(kit::ChannelsEqual(r.pcm));
        }
    }
}

// A mono sample goes to both channels unchanged: a mono WAV of 16 or 8 bits
// plays at the file's own level on each channel.
TEST_F(MediaTest, MonoPlaysAtTheFilesLevelOnBothChannels) {
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        // Half a second of 1 kHz at half of full scale.
        std::string data;
        double sum = 0;
        const int frames = kRate / 2;
        for (int i = 0; i < frames; ++i) {
            const double v = 0.5 * std::sin(2 * M_PI * 1000.0 * i / kRate);
            if (bits == 16) {
                const auto x = static_cast<int16_t>(std::lround(v * 32767));
                data.push_back(static_cast<char>(x & 0xFF));
                data.push_back(static_cast<char>((x >> 8) & 0xFF));
                sum += (x / 32768.0) * (x / 32768.0);
            } else {
                const auto x = static_cast<int>(std::lround(v * 127));
                data.push_back(static_cast<char>(x + 128));
                sum += (x / 128.0) * (x / 128.0);
            }
        }
        auto le = [](uint32_t v, int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
            return s;
        };
        const uint32_t block = static_cast<uint32_t>(bits / 8);
        const std::string wav = "RIFF" + le(static_cast<uint32_t>(36 + data.size()), 4) +
                                "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(kRate, 4) +
                                le(kRate * block, 4) + le(block, 2) +
                                le(static_cast<uint32_t>(bits), 2) + "data" +
                                le(static_cast<uint32_t>(data.size()), 4) + data;
        const std::string path = home.file("mono" + std::to_string(bits) + ".wav");
        ASSERT_TRUE(kit::WriteBytes(path, wav));
        auto src = Open(path);
        ASSERT_TRUE(src);
        auto r = RenderFrames(*src, kRate);
        ASSERT_NEAR(double(r.frames()), frames, 0.02 * kRate);
        const double file = std::sqrt(sum / frames);
        for (int channel : {0, 1})
            EXPECT_NEAR(kit::Rms(kit::Channel(r.pcm, channel)) / file, 1.0, 0.01) << channel;
    }
}

// A file whose last packet is followed by a gigabyte of nothing (a sparse
// tail): the demuxer's search for the next packet is bounded in bytes, so
// the song ends after its sound without reading the rest.
TEST_F(MediaTest, NothingAfterTheLastPacketIsReadWithoutBound) {
    struct Case {
        const char* name;
        const char* codec;
        const char* video;
    } cases[] = {{"tail.mpg", "mp2", ""},
                 {"tail.avi", "pcm_s16le", ""},
                 {"tail.mxf", "pcm_s16le", "mpeg2video"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::MediaSpec spec;
        spec.audioCodec = c.codec;
        spec.rate = 48000;
        spec.seconds = 1.0;
        spec.videoCodec = c.video;
        const std::string path = Make(c.name, spec);
        ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
        const int64_t before = kit::BytesReadByThisProcess();
        auto src = Open(path);
        if (!src) {
            ADD_FAILURE() << "refused";
            continue;
        }
        auto r = RenderFrames(*src, kRate * 10);
        EXPECT_TRUE(r.ended);
        EXPECT_NEAR(double(r.frames()), kRate, 0.2 * kRate);
        EXPECT_LT(kit::BytesReadByThisProcess() - before, int64_t{256} << 20);
    }
}

TEST_F(MediaTest, DamagedAndEmptyFilesAreRefusedOrPlayWithoutCrashing) {
    kit::MediaSpec wav;
    wav.seconds = 0.5;
    const std::string good = ReadAll(Make("good.wav", wav));
    kit::MediaSpec wmv = Spec(kFormats[3], 0.5);
    const std::string goodWmv = ReadAll(Make("good.wmv", wmv));
    kit::MediaSpec mpg = Spec(kFormats[4], 0.5);
    const std::string goodMpg = ReadAll(Make("good.mpg", mpg));
    ASSERT_GT(good.size(), 1000u);

    auto flipped = [](std::string bytes, size_t step) {
        for (size_t i = 64; i < bytes.size(); i += step) bytes[i] = char(bytes[i] ^ 0x5A);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool mayOpen;
    };
    const Case cases[] = {
        {"empty.wav", "", false},
        {"header.wav", good.substr(0, 20), false},
        {"half.wav", good.substr(0, good.size() / 2), true},
        {"noise.avi", std::string(5000, '\x7f'), false},
        {"flipped.wmv", flipped(goodWmv, 97), true},
        {"flipped.mpg", flipped(goodMpg, 53), true},
        {"cut.wmv", goodWmv.substr(0, goodWmv.size() / 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home.file(c.name);
        ASSERT_TRUE(kit::WriteBytes(path, c.bytes));
        auto src = Open(path);
        if (!c.mayOpen) {
            EXPECT_FALSE(src);
            continue;
        }
        if (!src) continue;
        // Whatever comes out, the song ends within a bounded number of renders.
        auto r = RenderFrames(*src, 20 * kRate);
        EXPECT_TRUE(r.ended);
        src->Close();
        src->Close();  // a second close changes nothing
    }
    const std::string log = Log();
    EXPECT_NE(log.find("dshowerr"), std::string::npos);
    EXPECT_NE(log.find("empty.wav"), std::string::npos);
}

TEST_F(MediaTest, AFileWithoutSoundIsRefusedWithAReason) {
    kit::MediaSpec spec;
    spec.audioCodec = "";
    spec.videoCodec = "mjpeg";
    spec.seconds = 0.3;
    const std::string path = Make("picture.avi", spec);
    EXPECT_FALSE(Open(path));
    EXPECT_NE(Log().find("picture.avi: no decodable audio stream"), std::string::npos);
}

// A WAV at 1 Hz would multiply every sample 48000 times: refused with the
// reason. Rates at the floor play whole, converted a piece at a time.
TEST_F(MediaTest, LowRatesPlayAtTheirPitchOrAreRefused) {
    const struct {
        int rate;
        int frames;
        bool plays;
    } cases[] = {{1, 4096, false}, {999, 999, false}, {1000, 2000, true}, {2000, 9000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        kit::Pcm16 wav;
        wav.rate = c.rate;
        wav.samples = kit::StereoSine(c.frames, c.rate / 8.0, c.rate, 8000);
        const std::string name = "low" + std::to_string(c.rate) + ".wav";
        ASSERT_TRUE(kit::WriteWav(home.file(name), wav));
        auto src = Open(home.file(name));
        EXPECT_EQ(bool(src), c.plays);
        if (!src) {
            EXPECT_NE(Log().find(name + ": the audio stream's rate of " + std::to_string(c.rate) +
                                 " Hz is below 1000 Hz"),
                      std::string::npos)
                << Log();
            continue;
        }
        const int64_t expected = int64_t(c.frames) * kRate / c.rate;
        auto r = RenderFrames(*src, int(expected) + kRate);
        EXPECT_TRUE(r.ended);
        EXPECT_NEAR(double(r.frames()), double(expected), 0.01 * double(expected));
        const std::vector<double> left = kit::Channel(r.pcm, 0);
        EXPECT_NEAR(kit::PeakFrequency(left, kRate, 50, 1000), c.rate / 8.0, 3);
    }
}

TEST_F(MediaTest, AStreamOfUnknownLengthPlaysWithoutOne) {
    kit::MediaSpec spec;
    spec.audioCodec = "mp2";
    spec.videoCodec = "mpeg1video";
    spec.container = "mpegts";
    spec.seconds = 0.6;
    std::string bytes = ReadAll(Make("live.ts", spec));
    // A stream caught in the middle: no first time stamp, no end.
    const std::string path = home.file("live.mpg");
    ASSERT_TRUE(kit::WriteBytes(path, bytes.substr(188 * 40)));
    auto src = Open(path);
    ASSERT_TRUE(src);
    auto r = RenderFrames(*src, 2 * kRate);
    EXPECT_TRUE(r.ended);
    EXPECT_NEAR(Peak(r.pcm, 0, kRate), 1000, 5);
}

// FFmpeg's own play lists (HLS and ffconcat texts) are files that name other
// files. Whatever the list's name and wherever it lies (a plain file or a zip
// member), the reader opens it alone: a list naming a FIFO, itself or a local
// file is refused at once, and nothing it names is even opened.
TEST_F(MediaTest, PlayListsOfTheDemuxerAreRefusedAndNothingTheyNameIsOpened) {
    kit::MediaSpec tone;
    tone.seconds = 0.5;
    Make("tone.wav", tone);
    kit::MediaSpec ts;  // a segment the HLS reader would play
    ts.seconds = 0.5;
    ts.audioCodec = "mp2";
    ts.container = "mpegts";
    Make("seg.ts", ts);
    ASSERT_TRUE(kit::MakeFifo(home.file("pipe.ts")));  // named as a segment would be

    struct Kind {
        const char* name;
        std::string (*text)(const std::string& target);
        const char* local;  // a local file it would play
    };
    const Kind kinds[] = {
        {"hls",
         [](const std::string& target) {
             return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                    "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n" +
                    target + "\n#EXT-X-ENDLIST\n";
         },
         "seg.ts"},
        {"variant",  // an HLS list of lists
         [](const std::string& target) {
             return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\n" + target + "\n";
         },
         "seg.ts"},
        {"ffconcat",
         [](const std::string& target) { return "ffconcat version 1.0\nfile " + target + "\n"; },
         "tone.wav"},
    };
    const char* const exts[] = {".wav", ".avi", ".mpg"};
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const char* named : {"tone.wav", "seg.ts", "pipe.ts"})
        ASSERT_GE(inotify_add_watch(watch, home.file(named).c_str(), IN_OPEN | IN_ACCESS), 0);
    auto namedFilesTouched = [watch] {
        alignas(inotify_event) char events[4096];
        ssize_t total = 0, n;
        while ((n = read(watch, events, sizeof events)) > 0) total += n;
        return total > 0;
    };

    int n = 0;
    for (const Kind& kind : kinds) {
        for (const std::string target : {"pipe", "self", "local"}) {
            for (bool member : {false, true}) {
                const std::string name = std::string(kind.name) + "_" + target + exts[n++ % 3];
                const std::string named = target == "self"   ? name
                                          : target == "pipe" ? "pipe.ts"
                                                             : kind.local;
                const std::string text = kind.text(named);
                std::string path = home.file(name);
                if (member) {
                    ASSERT_TRUE(kit::WriteZip(home.file(name + ".zip"), {{name, text, false}}));
                    path = home.file(name + ".zip") + ">" + name;
                } else {
                    ASSERT_TRUE(kit::WriteBytes(path, text));
                }
                SCOPED_TRACE(path);
                bool opened = true;
                const auto start = std::chrono::steady_clock::now();
                EXPECT_TRUE(kit::ReturnsWithoutAWriter(home.file("pipe.ts"), [&] {
                    auto src = Open(path);
                    opened = src != nullptr;
                    formats::MediaError error;
                    if (formats::MediaVideo::Open(path, 64, &error)) opened = true;
                }));
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
                EXPECT_FALSE(opened);
                EXPECT_FALSE(namedFilesTouched());
            }
        }
    }
    close(watch);
}

TEST_F(MediaTest, AfterCloseRendersAreSilentAndWhole) {
    kit::MediaSpec spec;
    spec.seconds = 0.3;
    auto src = Open(Make("short.wav", spec));
    ASSERT_TRUE(src);
    src->Control(kReplaced, 0, 0);  // the play list moved on: the source closes itself
    int16_t block[512];
    std::fill(std::begin(block), std::end(block), int16_t(7));
    EXPECT_EQ(src->Render(block, sizeof block), int(sizeof block));
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(std::begin(block), std::end(block))));
    src->Close();
}

}  // namespace
}  // namespace vorn
