// SPDX-License-Identifier: MIT
#include "formats/mp3_sound_file.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_list_offline.h"
#include "formats/adapter_test_util.h"
#include "tests/kit/aac_builder.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/module_builder.h"
#include "tests/kit/mp3_builder.h"
#include "tests/kit/process_io.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using formats::test::Peak;
using formats::test::RenderFrames;

kit::Mp3Spec Spec(int rate, int channels, double seconds, double frequency, int kbps,
                  double right = 0) {
    kit::Mp3Spec s;
    s.rate = rate;
    s.channels = channels;
    s.seconds = seconds;
    s.frequency = frequency;
    s.kbps = kbps;
    s.rightFrequency = right;
    return s;
}

// The first `count` frames of an untagged stream (fewer when it holds fewer).
std::string FirstFrames(const std::string& mp3, int count) {
    size_t at = 0;
    for (int n = 0; n < count && at + 4 <= mp3.size(); ++n) {
        const auto* p = reinterpret_cast<const unsigned char*>(mp3.data() + at);
        auto h = formats::ParseMp3Header(uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]);
        if (!h) break;
        at += static_cast<size_t>(h->frameBytes);
    }
    return mp3.substr(0, std::min(at, mp3.size()));
}

// An APEv2 tag (header, one item, footer) as taggers append it.
std::string ApeTag() {
    auto le32 = [](uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
        return s;
    };
    const std::string item = le32(1) + le32(0) + std::string("Title\0", 6) + "x";
    auto part = [&](bool header) {
        return "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(item.size() + 32)) + le32(1) +
               le32(0x80000000u | (header ? 0x20000000u : 0)) + std::string(8, '\0');
    };
    return part(true) + item + part(false);
}

class Mp3Test : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string p = home.file(name);
        EXPECT_TRUE(kit::WriteBytes(p, bytes));
        return p;
    }
    std::unique_ptr<Mp3SoundFile> OpenFile(const std::string& path) {
        return formats::test::OpenSource<Mp3SoundFile>(path);
    }
    std::string Title(Mp3SoundFile& src) {
        SoundInfo info{};
        src.GetInfo(&info);
        return info.title;
    }
    kit::TempHome home;
};

TEST_F(Mp3Test, PlaysEveryMpegVersionAtItsOwnRateAndPitch) {
    struct Case {
        const char* name;
        kit::Mp3Spec spec;
        int version, samplesPerFrame;
    } cases[] = {
        {"stereo44k.mp3", Spec(44100, 2, 0.5, 440, 128, 1500), 1, 1152},
        {"stereo48k.mp3", Spec(48000, 2, 0.5, 1000, 160), 1, 1152},
        {"mono22k.mp3", Spec(22050, 1, 0.5, 700, 64), 2, 576},
        {"mono8k.mp3", Spec(8000, 1, 0.5, 500, 32), 25, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = OpenFile(Write(c.name, kit::MakeMp3(c.spec)));
        ASSERT_TRUE(src);
        EXPECT_EQ(src->FirstHeader().version, c.version);
        EXPECT_EQ(src->FirstHeader().samplesPerFrame, c.samplesPerFrame);
        EXPECT_EQ(src->FirstHeader().channels, c.spec.channels);
        EXPECT_EQ(src->FirstFrameOffset(), 0);
        int rate = 44100, bits = 16, channels = 2;
        ASSERT_TRUE(src->GetFormat(rate, bits, channels));
        EXPECT_EQ(rate, c.spec.rate);
        EXPECT_EQ(channels, 2);

        auto r = RenderFrames(*src, rate * 4 / 10);
        ASSERT_FALSE(r.ended);
        if (c.spec.channels == 1) {
            EXPECT_TRUE(kit::ChannelsEqual(r.pcm));
        }
        double right = c.spec.rightFrequency > 0 ? c.spec.rightFrequency : c.spec.frequency;
        EXPECT_NEAR(Peak(r.pcm, 0, rate), c.spec.frequency, 8);
        EXPECT_NEAR(Peak(r.pcm, 1, rate), right, 8);
        EXPECT_EQ(src->Control(kGetPosition, 0, 0), 400);
    }
}

// MPEG-2 frames hold 576 samples: length and end must not come out doubled.
TEST_F(Mp3Test, LengthAndDecodedSamplesMatchTheFile) {
    struct Case {
        const char* name;
        kit::Mp3Spec spec;
    } cases[] = {
        {"len44k.mp3", Spec(44100, 2, 2.0, 440, 128)},
        {"len22k.mp3", Spec(22050, 1, 2.0, 440, 32)},
        // The info frame counts the frames (its own bit rate may differ).
        {"info22k.mp3", Spec(22050, 1, 2.0, 440, 24)},
        {"vbr44k.mp3", Spec(44100, 2, 2.0, 440, 128)},
    };
    cases[2].spec.infoFrame = true;
    cases[3].spec.vbr = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write(c.name, kit::MakeMp3(c.spec));
        auto src = OpenFile(path);
        ASSERT_TRUE(src);
        SoundInfo info{};
        src->GetInfo(&info);
        EXPECT_STREQ(info.format, "mpgaudio-L3");
        // The encoder adds its delay and pads the last frame.
        EXPECT_NEAR(info.lengthMs, 2000, 110);

        auto r = RenderFrames(*src, c.spec.rate * 4, 1000);
        EXPECT_TRUE(r.ended);
        std::string wav = home.file("ref.wav");
        ASSERT_TRUE(kit::RunProgram({"mpg123", "-q", "-w", wav, path}));
        auto ref = kit::ReadWav(wav);
        ASSERT_TRUE(ref);
        EXPECT_NEAR(static_cast<double>(r.frames()), static_cast<double>(ref->frames()),
                    src->FirstHeader().samplesPerFrame);
    }
}

TEST_F(Mp3Test, SeeksByFramesOfTheStreamsOwnLength) {
    struct Case {
        const char* name;
        kit::Mp3Spec spec;
    } cases[] = {
        {"seek22k.mp3", Spec(22050, 1, 3.0, 440, 32)},
        {"seek44k.mp3", Spec(44100, 2, 3.0, 440, 128)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spec.switchAt = 1.5;
        c.spec.switchFrequency = 1200;
        auto src = OpenFile(Write(c.name, kit::MakeMp3(c.spec)));
        ASSERT_TRUE(src);
        const int rate = c.spec.rate;
        RenderFrames(*src, rate / 10);
        ASSERT_EQ(src->Control(kSeek, 2200, 0), 1);
        EXPECT_EQ(src->Control(kGetPosition, 0, 0), 2200);
        auto r = RenderFrames(*src, rate / 4);
        EXPECT_NEAR(Peak(r.pcm, 0, rate), 1200, 10);

        ASSERT_EQ(src->Control(kSeek, 0, 0), 1);
        EXPECT_EQ(src->Control(kGetPosition, 0, 0), 0);
        EXPECT_EQ(src->Control(kGetElapsed, 0, 0), 350);  // the elapsed time keeps counting
        r = RenderFrames(*src, rate / 2);
        EXPECT_NEAR(Peak(r.pcm, 0, rate), 440, 10);
    }
}

// The first frame (in windows of 256) from which `to` Hz outweighs `from` Hz
// in the left channel; -1 when it never does.
int64_t SwitchFrame(const std::vector<int16_t>& stereo, int rate, double from, double to) {
    constexpr size_t kWindow = 256;
    auto power = [&](size_t at, double f) {
        const double k = 2 * std::cos(2 * M_PI * f / rate);
        double s1 = 0, s2 = 0;
        for (size_t i = at; i < at + kWindow; ++i) {
            const double s0 = stereo[2 * i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    for (size_t at = 0; at + kWindow <= stereo.size() / 2; at += kWindow)
        if (power(at, to) > 4 * power(at, from)) return static_cast<int64_t>(at);
    return -1;
}

// A seek far into a long constant-bit-rate file lands where the clock says,
// within a frame: the tone switches as far after the landing as the seek
// time lies before the switch.
TEST_F(Mp3Test, SeekFarIntoALongFileLandsWhereTheClockSays) {
    constexpr int kRate = 44100;
    kit::Mp3Spec spec = Spec(kRate, 1, 60.0, 440, 128);  // 417.96 bytes a frame
    spec.switchAt = 50.0;
    spec.switchFrequency = 1200;
    auto src = OpenFile(Write("long.mp3", kit::MakeMp3(spec)));
    ASSERT_TRUE(src);
    // Where the switch lies in the decoded stream (the codec's delay included).
    auto whole = RenderFrames(*src, int64_t{kRate} * 51, 8192);
    const int64_t switchAt = SwitchFrame(whole.pcm, kRate, 440, 1200);
    ASSERT_GT(switchAt, int64_t{kRate} * 49);
    for (const int ms : {49800, 45000}) {
        SCOPED_TRACE(ms);
        ASSERT_EQ(src->Control(kSeek, ms, 0), 1);
        EXPECT_EQ(src->Control(kGetPosition, 0, 0), ms);
        auto r = RenderFrames(*src, kRate * 6);
        const int64_t after = SwitchFrame(r.pcm, kRate, 440, 1200);
        ASSERT_GE(after, 0);
        const int64_t landed = switchAt - after;  // the decoded frame the seek began at
        EXPECT_NEAR(static_cast<double>(landed), int64_t{ms} * kRate / 1000.0, 1152);
    }
}

TEST_F(Mp3Test, LargeId3v2TagIsSkippedAndGivesTheTitle) {
    // "テスト" in CP932, stored in a Latin-1 frame as many taggers did.
    const std::string sjis = "\x83\x65\x83\x58\x83\x67";
    std::string tag = kit::MakeId3v2({{"TIT2", sjis},
                                      {"TPE1", "Artist"},
                                      {"TALB", "Album"},
                                      {"COMM", "Comment"},
                                      {"TRCK", "7/12"},
                                      {"TYER", "2004"},
                                      {"APIC", std::string(3000, 'p')}},
                                     0, 6000);
    ASSERT_GT(tag.size(), 4096u);
    auto src = OpenFile(Write("tagged.mp3", tag + kit::MakeMp3(Spec(44100, 2, 0.5, 1000, 128))));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->FirstFrameOffset(), static_cast<int64_t>(tag.size()));
    EXPECT_EQ(Title(*src), "Artist - テスト");
    const Mp3Tags& t = src->Tags();
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.comment, "Comment");
    EXPECT_EQ(t.track, "7/1");
    EXPECT_EQ(t.year, "2004");
    auto r = RenderFrames(*src, 44100 / 4);
    EXPECT_NEAR(Peak(r.pcm, 0, 44100), 1000, 8);
}

TEST_F(Mp3Test, TitlesFromTagsAndTheTitleProbe) {
    std::string audio = kit::MakeMp3(Spec(44100, 1, 0.2, 440, 64));
    struct Case {
        const char* name;
        std::string bytes;
        const char* title;  // GetInfo
        const char* probe;  // ProbeMp3Title
    } cases[] = {
        {"plain.mp3", audio, "plain", "plain"},
        {"v1.mp3", audio + kit::MakeId3v1("V1 Title", "V1 Artist", "Alb", "1999", "c", 3),
         "V1 Artist - V1 Title", "V1 Title"},
        {"utf8.mp3", kit::MakeId3v2({{"TIT2", "Grüße"}, {"TOPE", "Orig"}}, 3) + audio,
         "Orig - Grüße", "Orig - Grüße"},
        {"latin1.mp3", kit::MakeId3v2({{"TIT2", "Caf\xE9"}}, 0) + audio, "Café", "Café"},
        // Latin-1 bytes that are also valid half-width katakana (the probe names
        // the title and an original artist only).
        {"kana.mp3", kit::MakeId3v2({{"TIT2", "Junge"}, {"TPE1", "Die \xC4rzte"}}, 0) + audio,
         "Die Ärzte - Junge", "Junge"},
        {"gbk.mp3", kit::MakeId3v2({{"TIT2", "\xD6\xD0\xCE\xC4"}}, 0) + audio, "中文", "中文"},
        {"both.mp3",
         kit::MakeId3v2({{"TIT2", "V2"}, {"TPE1", "A2"}}, 3) + audio +
             kit::MakeId3v1("V1", "A1", "", "", "", 0),
         "A2 - V2", "V2"},
        // A tag behind leading bytes, and one behind a first frame cut short:
        // neither file starts with audio, so both are still searched.
        {"lead.mp3", std::string(100, '\0') + kit::MakeId3v2({{"TIT2", "Lead"}}, 3) + audio, "Lead",
         "Lead"},
        {"cut.mp3", audio.substr(0, 40) + kit::MakeId3v2({{"TIT2", "Cut"}}, 3) + audio, "Cut",
         "Cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write(c.name, c.bytes);
        auto src = OpenFile(path);
        ASSERT_TRUE(src);
        EXPECT_EQ(Title(*src), c.title);
        char probe[256] = "x";
        EXPECT_TRUE(ProbeMp3Title(path.c_str(), 0, probe));
        EXPECT_STREQ(probe, c.probe);
    }
    char probe[256];
    EXPECT_TRUE(ProbeMp3Title(home.file("gone.mp3").c_str(), 0, probe));
    EXPECT_STREQ(probe, "gone");

    // An encoding byte no ID3 version defines is read without harm.
    std::string odd =
        Write("odd.mp3", kit::MakeId3v2({{"TIT2", "Odd"}, {"COMM", "c"}}, 0x7F) + audio);
    auto src = OpenFile(odd);
    ASSERT_TRUE(src);
    Title(*src);
    EXPECT_TRUE(ProbeMp3Title(odd.c_str(), 0, probe));
}

// Tags come from a song opened for reading only: nothing that was opened
// for writing is closed on it, and a song without write permission still
// shows its tags.
TEST_F(Mp3Test, TagsAreReadWithoutOpeningTheSongForWriting) {
    const std::string path =
        Write("readonly.mp3", kit::MakeId3v2({{"TIT2", "Title"}, {"TPE1", "Artist"}}, 3) +
                                  kit::MakeMp3(Spec(44100, 1, 0.2, 440, 64)));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    {
        auto src = OpenFile(path);
        ASSERT_TRUE(src);
        EXPECT_EQ(Title(*src), "Artist - Title");
        char probe[256] = "x";
        EXPECT_TRUE(ProbeMp3Title(path.c_str(), 0, probe));
        EXPECT_STREQ(probe, "Title");
    }
    int closedAfterWriting = 0, closedAfterReading = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
        for (char* p = events; p < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            closedAfterWriting += (e->mask & IN_CLOSE_WRITE) != 0;
            closedAfterReading += (e->mask & IN_CLOSE_NOWRITE) != 0;
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    EXPECT_EQ(closedAfterWriting, 0);
    EXPECT_GT(closedAfterReading, 0);
}

TEST_F(Mp3Test, RefusesWhatIsNoMp3) {
    std::string audio = kit::MakeMp3(Spec(44100, 2, 0.5, 440, 128));
    std::string small = kit::MakeMp3(Spec(44100, 2, 0.02, 440, 128));
    ASSERT_LT(small.size(), 1024u);
    ASSERT_GT(small.size(), 0u);
    // Bytes that never form a frame sync.
    std::string noise(40000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(((i * 131) ^ (i >> 5)) & 0x7F);
    struct Bad {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"zip.mp3", "PK\x03\x04" + audio},
        {"cut-small.mp3", small.substr(0, small.size() - 1)},
        {"noise.mp3", noise},
        {"empty.mp3", ""},
        {"tagonly.mp3", kit::MakeId3v2({{"TIT2", "x"}}, 0, 5000)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(OpenFile(Write(b.name, b.bytes)));
    }
    EXPECT_FALSE(OpenFile(home.file("missing.mp3")));
}

// A Layer III header on its own proves nothing: sample data and noise hold
// such bytes. Only a run of frames, each where the one before ends, starts
// the audio; stray headers before the real frames are passed over.
TEST_F(Mp3Test, OnlyARunOfFramesStartsTheAudio) {
    // MPEG-2 Layer III, 64 kbit/s, 16 kHz, mono: a 288-byte frame.
    const std::string stray = "\xFF\xF3\x88\xC4";
    kit::TrackerSample square;
    square.cycles = 200;
    std::string module = kit::ModuleBuilder(kit::ModuleFormat::Mod)
                             .Sample(square)
                             .Pattern()
                             .Cell(0, 0, {kit::kNoteC5, 1})
                             .Build();
    ASSERT_GT(module.size(), 4000u);
    module.replace(module.size() - 3000, stray.size(), stray);
    // Bytes that never form a frame sync, with a stray header every 1000.
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(((i * 131) ^ (i >> 5)) & 0x7F);
    for (size_t at = 500; at + 4 < noise.size(); at += 1000) noise.replace(at, 4, stray);
    // A real frame followed by noise: a run of one.
    const std::string audio = kit::MakeMp3(Spec(44100, 2, 0.5, 440, 128));
    const std::string lone = audio.substr(0, 417) + noise;

    const std::string refused[] = {"module.mp3", "noise.mp3", "lone.mp3"};
    const std::string refusedBytes[] = {module, noise, lone};
    const std::string log = home.file("dbg.log");
    GlobalLog().Open(log.c_str(), false);
    for (size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i]);
        EXPECT_FALSE(OpenFile(Write(refused[i], refusedBytes[i])));
    }
    GlobalLog().Open(DebugLog::OffMarker(), false);
    std::ifstream in(log);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    for (const std::string& name : refused)
        EXPECT_NE(
            written.find("mp3: not MPEG audio (no run of MPEG audio frames near the start): " +
                         home.file(name)),
            std::string::npos)
            << written;

    const std::string tag = kit::MakeId3v2({{"TIT2", "Tagged"}}, 0, 2000);
    kit::Mp3Spec vbr = Spec(44100, 2, 0.5, 440, 128);
    vbr.vbr = true;
    struct Plays {
        const char* name;
        std::string bytes;
        size_t firstFrame;
    } plays[] = {
        {"plain.mp3", audio, 0},
        {"tagged.mp3", tag + audio, tag.size()},
        {"vbr.mp3", kit::MakeMp3(vbr), 0},
        {"junk.mp3", std::string(300, '\x55') + audio, 300},
        {"stray.mp3", noise.substr(0, 800) + audio, 800},
        {"tag-and-stray.mp3", tag + noise.substr(0, 800) + audio, tag.size() + 800},
    };
    for (const Plays& p : plays) {
        SCOPED_TRACE(p.name);
        auto src = OpenFile(Write(p.name, p.bytes));
        ASSERT_TRUE(src);
        EXPECT_EQ(src->FirstFrameOffset(), static_cast<int64_t>(p.firstFrame));
        EXPECT_EQ(src->FirstHeader().sampleRate, 44100);
        auto r = RenderFrames(*src, 44100 / 4);
        EXPECT_NEAR(Peak(r.pcm, 0, 44100), 440, 8);
    }
}

// Files other decoders play: free format, tags that hold "PK" where a chunk
// begins, short runs that end at a tag or at the end, long leads of zeros
// and tags. Each opens at its first frame and plays.
TEST_F(Mp3Test, PlaysWhatOtherDecodersPlay) {
    const std::string audio = kit::MakeMp3(Spec(44100, 2, 0.5, 440, 128));
    kit::Mp3Spec freeSpec = Spec(44100, 2, 0.5, 440, 100);
    freeSpec.freeFormat = true;
    const std::string freeFormat = kit::MakeMp3(freeSpec);
    ASSERT_GT(freeFormat.size(), 4u);
    ASSERT_EQ(static_cast<uint8_t>(freeFormat[2]) >> 4, 0) << "no free-format header";
    // A cover picture's bytes: "PK" where the second 4 KB chunk begins.
    std::string cover = kit::MakeId3v2({{"TIT2", "Cover"}}, 0, 10000);
    cover.replace(4096, 2, "PK");
    const std::string bigTag = kit::MakeId3v2({{"TIT2", "Big"}}, 0, 40000);
    const std::string smallTag = kit::MakeId3v2({{"TIT2", "Small"}}, 0, 1000);
    const std::string v1 = kit::MakeId3v1("t", "a", "b", "2000", "c", 1);
    // A second of MPEG-2.5 at 8 kbit/s, 8 kHz: fourteen 72-byte frames.
    const std::string tiny = FirstFrames(kit::MakeMp3(Spec(8000, 1, 1.5, 440, 8)), 14);
    ASSERT_EQ(tiny.size(), 1008u);
    const std::string small = kit::MakeMp3(Spec(44100, 2, 0.02, 440, 128));
    ASSERT_LT(small.size(), 1024u);

    struct Case {
        const char* name;
        std::string bytes;
        size_t firstFrame;
        int rate;
        bool tone;  // long enough to measure its pitch
    } cases[] = {
        {"free-format.mp3", freeFormat, 0, 44100, true},
        {"pk-in-tag.mp3", cover + audio, cover.size(), 44100, true},
        {"zeros.mp3", std::string(36864, '\0') + audio, 36864, 44100, true},
        {"two-tags.mp3", smallTag + bigTag + audio, smallTag.size() + bigTag.size(), 44100, true},
        {"zeros-then-tag.mp3", std::string(5000, '\0') + bigTag + audio, 5000 + bigTag.size(),
         44100, true},
        {"tag-then-zeros.mp3", smallTag + std::string(40000, '\0') + audio, smallTag.size() + 40000,
         44100, true},
        {"one-frame-id3v1.mp3", FirstFrames(audio, 1) + v1, 0, 44100, false},
        {"two-frames-id3v1.mp3", FirstFrames(audio, 2) + v1, 0, 44100, false},
        {"three-frames-ape.mp3", FirstFrames(audio, 3) + ApeTag(), 0, 44100, false},
        {"three-frames-ape-id3v1.mp3", FirstFrames(audio, 3) + ApeTag() + v1, 0, 44100, false},
        {"mpeg25-8kbps.mp3", tiny, 0, 8000, true},
        {"small.mp3", small, 0, 44100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = OpenFile(Write(c.name, c.bytes));
        EXPECT_TRUE(src);
        if (!src) continue;
        EXPECT_EQ(src->FirstFrameOffset(), static_cast<int64_t>(c.firstFrame));
        EXPECT_EQ(src->FirstHeader().sampleRate, c.rate);
        auto r = RenderFrames(*src, c.rate * 2);
        EXPECT_TRUE(r.ended);
        if (c.tone) {
            EXPECT_GE(r.frames(), static_cast<size_t>(c.rate) * 9 / 20);
            EXPECT_NEAR(Peak(r.pcm, 0, c.rate), 440, 10);
        }
    }
}

// A stream whose sample rate changes for good ends there, saying why, rather
// than playing the rest at the first part's rate; the rest is dropped whether
// it lasts past the decision (two seconds) or not.
TEST_F(Mp3Test, AStreamThatChangesItsRateEndsThere) {
    const std::string first = kit::MakeMp3(Spec(44100, 2, 1.0, 440, 128));
    const std::string log = home.file("dbg.log");
    for (const double rest : {1.0, 3.0}) {
        SCOPED_TRACE(rest);
        const std::string path =
            Write("changes.mp3", first + kit::MakeMp3(Spec(32000, 2, rest, 660, 128)));
        GlobalLog().Open(log.c_str(), false);
        auto src = OpenFile(path);
        ASSERT_TRUE(src);
        auto r = RenderFrames(*src, 44100 * 5);
        EXPECT_TRUE(r.ended);
        EXPECT_GE(r.frames(), 44100u);
        EXPECT_LE(r.frames(), 44100u + 3 * 1152);
        EXPECT_NEAR(Peak(r.pcm, 0, 44100), 440, 8);
        EXPECT_EQ(src->Render(r.pcm.data(), 4096), 0) << "the song stays ended";
        // A seek back plays the first part again.
        ASSERT_EQ(src->Control(kSeek, 500, 0), 1);
        auto again = RenderFrames(*src, 44100 * 5);
        EXPECT_GE(again.frames(), 44100u / 2 - 1152);
        EXPECT_LE(again.frames(), 44100u / 2 + 3 * 1152);
        GlobalLog().Open(DebugLog::OffMarker(), false);
        std::ifstream in(log);
        const std::string written((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(written.find("mp3: the sample rate changes from 44100 to 32000 Hz; the song "
                               "ends there: " +
                               path),
                  std::string::npos)
            << written;
    }
}

// Bytes that decode to nothing cost the decoder more and more (it searches
// all it holds again at every piece): such a stretch costs a bounded amount of
// work, counted in bytes handed to the decoder. Free-format headers and
// nothing else (600 KB and 16 MB of them) end the song after at most 1 MB; a
// shorter stretch inside a song is passed and the song plays on.
TEST_F(Mp3Test, BytesThatGiveNoSoundCostBoundedWork) {
    auto headers = [](size_t bytes) {
        std::string s;
        s.reserve(bytes);
        while (s.size() < bytes) s += "\xff\xfb";
        s.resize(bytes);
        for (size_t i = 2; i < bytes; i += 3) s[i] = '\0';
        return s;
    };
    const std::string song = kit::MakeMp3(Spec(44100, 2, 1.0, 440, 128));
    constexpr int64_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        std::string bytes;
        size_t minFrames, maxFrames;  // played before the end
    } cases[] = {
        {"headers.mp3", headers(600000), 0, 4096},
        {"headers16m.mp3", headers(16 * kMiB), 0, 4096},
        {"gap.mp3", song + headers(300000) + song, 2 * 44100 - 4 * 1152, 2 * 44100 + 4 * 1152},
        {"tail.mp3", song + headers(4 * kMiB) + song, 44100 - 4 * 1152, 44100 + 4 * 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = OpenFile(Write(c.name, c.bytes));
        if (!src) {
            EXPECT_EQ(c.minFrames, 0u);
            continue;
        }
        auto r = RenderFrames(*src, 44100 * 30);
        EXPECT_TRUE(r.ended);
        EXPECT_GE(r.frames(), c.minFrames);
        EXPECT_LE(r.frames(), c.maxFrames);
        int16_t block[2 * 256];
        EXPECT_EQ(src->Render(block, sizeof block), 0) << "the song stays ended";
        EXPECT_LE(src->MostHeldWithoutSound(), 80 << 10);
        EXPECT_LE(src->BytesFed(), int64_t(song.size()) * 2 + kMiB + (80 << 10));
    }
}

TEST_F(Mp3Test, DamagedFilesPlayAsFarAsTheyAreValid) {
    std::string audio = kit::MakeMp3(Spec(44100, 2, 2.0, 440, 128));
    std::string garbage(30000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919) ^ (i >> 3));
    struct Damaged {
        const char* name;
        std::string bytes;
        size_t minFrames, maxFrames;
    } cases[] = {
        {"cut.mp3", audio.substr(0, audio.size() / 2), 30000, 60000},
        {"holes.mp3", audio.substr(0, 10000) + garbage + audio.substr(20000), 40000, 110000},
        {"garbage.mp3", garbage, 0, 20000},
    };
    for (const Damaged& d : cases) {
        SCOPED_TRACE(d.name);
        auto src = OpenFile(Write(d.name, d.bytes));
        if (!src) {
            EXPECT_EQ(d.minFrames, 0u);
            continue;
        }
        auto r = RenderFrames(*src, 44100 * 4);
        EXPECT_TRUE(r.ended);
        EXPECT_GE(r.frames(), d.minFrames);
        EXPECT_LE(r.frames(), d.maxFrames);
    }
}

TEST_F(Mp3Test, PlaysArchiveMembersThroughTheFileLayer) {
    std::string audio = kit::MakeMp3(Spec(48000, 2, 1.5, 880, 128));
    audio = kit::MakeId3v2({{"TIT2", "Member"}}, 0, 5000) + audio;
    std::string zip = home.file("songs.zip");
    ASSERT_TRUE(
        kit::WriteZip(zip, {{"dir/stored.mp3", audio, false}, {"deflated.mp3", audio, true}}));
    for (const char* member : {"dir/stored.mp3", "deflated.mp3"}) {
        SCOPED_TRACE(member);
        std::string path = zip + ">" + member;
        auto src = OpenFile(path);
        ASSERT_TRUE(src);
        EXPECT_EQ(src->FirstFrameOffset(), 5000);
        int rate = 0, bits = 0, channels = 0;
        src->GetFormat(rate, bits, channels);
        EXPECT_EQ(rate, 48000);
        // Tags are read from local files only: the title is the member's name.
        std::string name = GetFileNamePart(member);
        EXPECT_EQ(Title(*src), name.substr(0, name.size() - 4));
        ASSERT_EQ(src->Control(kSeek, 1000, 0), 1);
        auto r = RenderFrames(*src, 48000);
        EXPECT_TRUE(r.ended);
        EXPECT_NEAR(static_cast<double>(r.frames()), 0.5 * 48000, 3 * 1152);
        EXPECT_NEAR(Peak(r.pcm, 0, 48000), 880, 8);
    }
}

// Renders a stream to its end; blocks of silence (nothing buffered yet) are
// counted apart from the sound.
struct StreamPlay {
    std::vector<int16_t> sound;
    int silentBlocks = 0;
    bool ended = false;
};
StreamPlay PlayStream(XSoundFile& src) {
    StreamPlay p;
    int16_t block[2 * 1024];
    for (int i = 0; i < 20000 && !p.ended; ++i) {
        int got = src.Render(block, sizeof block);
        p.ended = got < static_cast<int>(sizeof block);
        std::vector<int16_t> b(block, block + (got > 0 ? got / 2 : 0));
        if (!p.ended && kit::IsSilent(b)) {
            ++p.silentBlocks;
            usleep(2000);
        } else {
            p.sound.insert(p.sound.end(), b.begin(), b.end());
        }
    }
    return p;
}

TEST_F(Mp3Test, PlaysHttpStreamsAndWaitsForDataWithSilence) {
    std::string audio = kit::MakeMp3(Spec(44100, 2, 1.0, 660, 128));
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    server.Serve("/whole.mp3", kit::HttpScript::Ok(audio));
    // The first part, a pause, then the rest: the pause must not end the song.
    const size_t cut = 8000;
    kit::HttpScript slow = kit::HttpScript::Response(
        "200", "Content-Length: " + std::to_string(audio.size()) + "\r\n", audio.substr(0, cut));
    slow.Stall(600).Send(audio.substr(cut));
    server.Serve("/slow.mp3", slow);

    auto src = OpenFile(server.Url("/whole.mp3"));
    ASSERT_TRUE(src);
    SoundInfo info{};
    src->GetInfo(&info);
    EXPECT_NEAR(info.lengthMs, 1000, 80);
    EXPECT_EQ(std::string(info.title), "whole");
    StreamPlay whole = PlayStream(*src);
    EXPECT_TRUE(whole.ended);
    EXPECT_NEAR(static_cast<double>(whole.sound.size() / 2), 44100, 3 * 1152);
    EXPECT_NEAR(Peak(whole.sound, 0, 44100), 660, 8);
    // A seek requests the URL again and skips to the frame.
    ASSERT_EQ(src->Control(kSeek, 500, 0), 1);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 500);
    StreamPlay rest = PlayStream(*src);
    EXPECT_TRUE(rest.ended);
    EXPECT_NEAR(static_cast<double>(rest.sound.size() / 2), 44100 / 2, 3 * 1152);
    EXPECT_EQ(server.RequestCount(), 2u);
    src->Close();

    src = OpenFile(server.Url("/slow.mp3"));
    ASSERT_TRUE(src);
    StreamPlay slowPlay = PlayStream(*src);
    EXPECT_TRUE(slowPlay.ended);
    EXPECT_GT(slowPlay.silentBlocks, 0);
    EXPECT_GT(slowPlay.sound.size() / 2, 40000u);
    EXPECT_NEAR(Peak(slowPlay.sound, 0, 44100), 660, 8);
}

// A reader faster than real time (a render to a file) is told which silence
// stands in for data not yet arrived, drops it and asks again: what it keeps
// is the song, whole and without a gap.
TEST_F(Mp3Test, SilenceWhileAStreamWaitsIsToldAsSuch) {
    const std::string audio = kit::MakeMp3(Spec(44100, 2, 1.0, 660, 128));
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    kit::HttpScript slow = kit::HttpScript::Response(
        "200", "Content-Length: " + std::to_string(audio.size()) + "\r\n", audio.substr(0, 8000));
    slow.Stall(600).Send(audio.substr(8000));
    server.Serve("/slow.mp3", slow);
    auto src = OpenFile(server.Url("/slow.mp3"));
    ASSERT_TRUE(src);
    std::vector<int16_t> kept;
    int16_t block[2 * 1024];
    int waits = 0;
    for (int i = 0; i < 20000; ++i) {
        const int got = src->Render(block, sizeof block);
        const int filler = std::clamp(src->Control(kWaitingForData, 0, 0), 0, std::max(got, 0));
        kept.insert(kept.end(), block, block + (got - filler) / 2);
        if (got < static_cast<int>(sizeof block)) break;
        if (filler > 0) {
            ++waits;
            usleep(2000);
        }
    }
    EXPECT_GT(waits, 0);
    EXPECT_NEAR(static_cast<double>(kept.size() / 2), 44100, 3 * 1152);
    // No stretch of silence inside the tone (its start and end left out).
    const size_t from = 2 * 4096, to = kept.size() > 2 * 4096 ? kept.size() - 2 * 4096 : 0;
    size_t run = 0, longest = 0;
    for (size_t at = from; at < to; at += 2) {
        run = std::abs(kept[at]) < 16 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 100u);
}

// The sound thread renders while another thread seeks: the instance lock keeps
// input and decoder consistent.
TEST_F(Mp3Test, SeeksFromAnotherThreadWhileRendering) {
    auto src = OpenFile(Write("busy.mp3", kit::MakeMp3(Spec(44100, 2, 3.0, 440, 128))));
    ASSERT_TRUE(src);
    std::atomic<bool> done{false};
    std::thread sound([&] {
        int16_t block[2 * 512];
        for (int i = 0; i < 300 && !done; ++i) src->Render(block, sizeof block);
        done = true;
    });
    int seeks = 0;
    while (!done) {
        seeks += src->Control(kSeek, (seeks * 137) % 2500, 0);
        std::this_thread::yield();
    }
    sound.join();
    EXPECT_GT(seeks, 0);
    int pos = src->Control(kGetPosition, 0, 0);
    EXPECT_GE(pos, 0);
    EXPECT_LT(pos, 3000 + 300 * 512 * 1000 / 44100);
}

TEST_F(Mp3Test, RendersSilenceWithoutAFile) {
    Mp3SoundFile src;
    ASSERT_TRUE(src.Init(44100, 16, 2));
    int16_t block[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(src.Render(block, sizeof block), static_cast<int>(sizeof block));
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(block, block + 8)));
    EXPECT_EQ(src.Control(kSeek, 1000, 0), 0);
    EXPECT_EQ(src.Control(kCanOverlap, 0, 0), 1);
    src.Close();
}

// Tags are read where they live (an ID3v2 tag opening the file, an ID3v1 tag
// ending it), never by a scan of the file: megabytes of headers that give no
// frame cost the tag reader a few kilobytes, at every pass.
TEST_F(Mp3Test, TagsAreReadWhereTheyLiveNotByAScan) {
    std::string headers;
    for (int i = 0; i < (8 << 20) / 4; ++i) headers += std::string("\xff\xfb\x00\x64", 4);
    struct Case {
        const char* name;
        std::string bytes;
        const char* title;
    } cases[] = {
        {"free.mp3", headers, "free"},
        {"tagged.mp3",
         kit::MakeId3v2({{"TIT2", "Opening"}}) + headers +
             kit::MakeId3v1("Closing", "", "", "", "", 1),
         "Opening"},
        {"v1.mp3", headers + kit::MakeId3v1("Closing", "", "", "", "", 1), "Closing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        Mp3SoundFile src;
        ASSERT_TRUE(src.Init(44100, 16, 2));
        src.Open(path.c_str());
        for (int pass = 0; pass < 2; ++pass) {
            const int64_t before = kit::BytesReadByThisProcess();
            SoundInfo info{};
            EXPECT_TRUE(src.GetInfo(&info));
            EXPECT_LT(kit::BytesReadByThisProcess() - before, 1 << 20) << "pass " << pass;
            EXPECT_STREQ(info.title, c.title);
        }
        src.Close();
    }
}

// A tag inside the stream (two files joined, a tag between them) is passed
// over by its size and never taken for bytes that give no sound; the bound
// stays for bytes that are neither frames nor tags.
TEST_F(Mp3Test, ATagInsideTheStreamIsPassedOver) {
    const std::string song = kit::MakeMp3(Spec(44100, 2, 1.0, 440, 128));
    // An APEv2 tag with its header, one item of `itemBytes` bytes.
    auto ape = [](size_t itemBytes) {
        auto le32 = [](uint32_t v) {
            std::string s;
            for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
            return s;
        };
        const std::string item = le32(static_cast<uint32_t>(itemBytes)) + le32(0) +
                                 std::string("Cover\0", 6) + std::string(itemBytes, '\0');
        auto part = [&](bool isHeader) {
            return "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(item.size() + 32)) +
                   le32(1) + le32(0x80000000u | (isHeader ? 0x20000000u : 0)) +
                   std::string(8, '\0');
        };
        return part(true) + item + part(false);
    };
    constexpr size_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        std::string bytes;
        size_t minFrames, maxFrames;
    } cases[] = {
        {"id3.mp3", song + kit::MakeId3v2({{"TIT2", "middle"}}, 0, 2 * kMiB) + song,
         2 * 44100 - 4 * 1152, 2 * 44100 + 4 * 1152},
        {"id3s.mp3",
         song + kit::MakeId3v2({}, 0, 700 << 10) + kit::MakeId3v2({}, 0, 700 << 10) + song,
         2 * 44100 - 4 * 1152, 2 * 44100 + 4 * 1152},
        {"ape.mp3", song + ape(2 * kMiB) + song, 2 * 44100 - 4 * 1152, 2 * 44100 + 4 * 1152},
        {"zeros.mp3", song + std::string(2 * kMiB, '\0') + song, 44100 - 4 * 1152,
         44100 + 4 * 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = OpenFile(Write(c.name, c.bytes));
        ASSERT_TRUE(src);
        auto r = RenderFrames(*src, 44100 * 30);
        EXPECT_TRUE(r.ended);
        EXPECT_GE(r.frames(), c.minFrames);
        EXPECT_LE(r.frames(), c.maxFrames);
        EXPECT_LE(src->MostHeldWithoutSound(), 80 << 10);
    }
}

// Frames of one stream at 320 kbit/s, then at 32: without a Xing/Info frame
// the first frame's rate gives a length far too short.
std::string StreamOfTwoRates(double firstSeconds, double restSeconds) {
    kit::Mp3Spec loud = Spec(44100, 2, firstSeconds, 440, 320);
    kit::Mp3Spec rest = Spec(44100, 2, restSeconds, 880, 32);
    rest.switchAt = restSeconds / 2;
    rest.switchFrequency = 1320;
    return kit::MakeMp3(loud) + kit::MakeMp3(rest);
}

// A stream of frames of many sizes without a table: its length is an
// estimate that improves as it plays, the song plays to its last frame, a
// seek lands within a second of where it was asked.
TEST_F(Mp3Test, AStreamWithoutATableOfFramesPlaysWholeAndSeeksInPlace) {
    const std::string path = Write("vbr.mp3", StreamOfTwoRates(2, 8));
    {
        auto src = OpenFile(path);
        ASSERT_TRUE(src);
        EXPECT_EQ(src->Control(kLengthIsEstimate, 0, 0), 1);
        auto r = RenderFrames(*src, 44100 * 30);
        EXPECT_TRUE(r.ended);
        EXPECT_NEAR(static_cast<double>(r.frames()) / 44100, 10.0, 0.2);
        SoundInfo info{};
        src->GetInfo(&info);
        EXPECT_NEAR(info.lengthMs, 10000, 200) << "known once played";
    }
    for (int target : {1000, 4500, 7500, 9000, 3000}) {
        SCOPED_TRACE(target);
        auto src = OpenFile(path);
        ASSERT_TRUE(src);
        RenderFrames(*src, 4410);
        EXPECT_EQ(src->Control(kSeek, target, 0), 1);
        EXPECT_NEAR(src->Control(kGetPosition, 0, 0), target, 100);
        auto r = RenderFrames(*src, 44100 * 30);
        // What is left to hear tells where it landed.
        EXPECT_NEAR(10.0 - static_cast<double>(r.frames()) / 44100, target / 1000.0, 1.0);
        const double tone = target < 2000 ? 440 : target < 6000 ? 880 : 1320;
        ASSERT_GT(r.frames(), 44100u * 3 / 4);
        EXPECT_NEAR(Peak(std::vector<int16_t>(r.pcm.begin() + 11025 * 2, r.pcm.begin() + 33075 * 2),
                         0, 44100),
                    tone, 30);
    }
    // Seeks one after another on one adapter, back and forth.
    auto src = OpenFile(path);
    ASSERT_TRUE(src);
    for (int target : {8500, 1000, 4500}) {
        EXPECT_EQ(src->Control(kSeek, target, 0), 1);
        auto r = RenderFrames(*src, 44100 * 3 / 4);
        const double tone = target < 2000 ? 440 : target < 6000 ? 880 : 1320;
        EXPECT_NEAR(Peak(std::vector<int16_t>(r.pcm.begin() + 11025 * 2, r.pcm.end()), 0, 44100),
                    tone, 30)
            << target;
    }
}

// Through the play list, as a user plays it: the estimate never ends the
// song; it is heard to its last frame, then the next one.
TEST_F(Mp3Test, AListPlaysAStreamWithoutATableToItsLastFrame) {
    SoundFormatEntry mp3 = BuiltinFormatEntries()[kFormatMp3];
    mp3.create = CreateMp3SoundFile;
    AddSoundFormat(mp3);
    kit::FakeHost host;
    SoundList list;
    list.Init(44100, 16, 2);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    list.Add(Write("vbr.mp3", StreamOfTwoRates(2, 8)), nullptr, 1);
    list.Add(Write("next.mp3", kit::MakeMp3(Spec(44100, 2, 2.0, 2000, 128))), nullptr, 1);
    list.PlayIndex(0);
    list.WaitIdle();
    OfflineListRender render(list);
    std::vector<int16_t> pcm(44100 * 11 * 2);
    ASSERT_EQ(render.Render(pcm.data(), 44100 * 11), 44100 * 11);
    list.Close();
    auto toneAt = [&pcm](double second) {
        const auto from = pcm.begin() + static_cast<long>(second * 44100) * 2;
        return Peak(std::vector<int16_t>(from, from + 8192 * 2), 0, 44100);
    };
    EXPECT_NEAR(toneAt(1.0), 440, 15);
    EXPECT_NEAR(toneAt(4.0), 880, 15);
    EXPECT_NEAR(toneAt(9.5), 1320, 15) << "the song plays to its last frame";
    EXPECT_NEAR(toneAt(10.5), 2000, 15);
}

}  // namespace
}  // namespace vorn
