// SPDX-License-Identifier: MIT
#include "formats/ogg_sound_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "formats/adapter_test_util.h"
#include "tests/kit/fifo.h"
#include "tests/kit/ogg_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/zip_builder.h"

namespace vorn {
namespace {

using formats::test::Peak;
using formats::test::RenderFrames;

kit::OggSpec Spec(int rate, int channels, double seconds, double frequency = 440,
                  double right = 0) {
    kit::OggSpec s;
    s.rate = rate;
    s.channels = channels;
    s.seconds = seconds;
    s.frequency = frequency;
    s.rightFrequency = right;
    return s;
}

struct OggCase {
    const char* name;
    kit::OggSpec spec;
};

class OggTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string p = home.file(name);
        EXPECT_TRUE(kit::WriteBytes(p, bytes));
        return p;
    }
    std::unique_ptr<OggSoundFile> OpenFile(const std::string& path) {
        return formats::test::OpenSource<OggSoundFile>(path);
    }
    kit::TempHome home;
};

TEST_F(OggTest, PlaysMonoAndStereoAtTheirOwnRateAndPitch) {
    const OggCase cases[] = {
        {"mono48k", Spec(48000, 1, 0.6, 1000)},
        {"stereo44k", Spec(44100, 2, 0.6, 440, 1500)},
        {"stereo22k", Spec(22050, 2, 0.6, 700)},
    };
    for (const OggCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = OpenFile(Write(std::string(c.name) + ".ogg", kit::MakeOgg(c.spec)));
        ASSERT_TRUE(src);
        int rate = 44100, bits = 16, channels = 2;
        ASSERT_TRUE(src->GetFormat(rate, bits, channels));
        EXPECT_EQ(rate, c.spec.rate);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(channels, 2);

        auto r = RenderFrames(*src, c.spec.rate / 2);
        ASSERT_FALSE(r.ended);
        double right = c.spec.rightFrequency > 0 ? c.spec.rightFrequency : c.spec.frequency;
        EXPECT_NEAR(Peak(r.pcm, 0, rate), c.spec.frequency, 5);
        EXPECT_NEAR(Peak(r.pcm, 1, rate), right, 5);
        if (c.spec.channels == 1) {
            EXPECT_TRUE(kit::ChannelsEqual(r.pcm));
        }
        EXPECT_EQ(src->Control(kGetPosition, 0, 0), 500);
        EXPECT_EQ(src->Control(kGetElapsed, 0, 0), 500);
        src->Close();
    }
}

TEST_F(OggTest, PlaysToTheEndAndThenRendersNothing) {
    kit::OggSpec spec = Spec(44100, 1, 0.5);
    auto src = OpenFile(Write("end.ogg", kit::MakeOgg(spec)));
    ASSERT_TRUE(src);
    // Odd block sizes make the ring hand out partial blocks.
    auto r = RenderFrames(*src, 44100 * 2, 777);
    EXPECT_TRUE(r.ended);
    EXPECT_NEAR(static_cast<double>(r.frames()), 22050, 1);
    int16_t block[64];
    EXPECT_EQ(src->Render(block, sizeof block), 0);
}

TEST_F(OggTest, SeekIsRefusedAndPlayGoesOn) {
    auto src = OpenFile(Write("seek.ogg", kit::MakeOgg(Spec(44100, 2, 1.0))));
    ASSERT_TRUE(src);
    RenderFrames(*src, 4410);
    EXPECT_EQ(src->Control(kSeek, 0, 0), 0);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 100);
    RenderFrames(*src, 4410);
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 200);
    EXPECT_EQ(src->Control(kCanOverlap, 0, 0), 1);
}

TEST_F(OggTest, ReadsCommentTagsButLeavesTheSoundTitleEmpty) {
    std::string longTitle(300, 'x');
    kit::OggSpec spec = Spec(44100, 2, 0.2);
    spec.comments = {{"TITLE", longTitle},
                     {"ARTIST", "Ärtist"},
                     {"ALBUM", "Album"},
                     {"DATE", "2004-08-28"},
                     {"GENRE", "Chip"}};
    auto src = OpenFile(Write("tags.ogg", kit::MakeOgg(spec)));
    ASSERT_TRUE(src);
    SoundInfo info{};
    ASSERT_TRUE(src->GetInfo(&info));
    EXPECT_STREQ(info.format, "ogg-vorbis");
    EXPECT_STREQ(info.title, "");
    EXPECT_EQ(info.lengthMs, -1);
    const OggTags& t = src->Tags();
    EXPECT_EQ(t.title, std::string(255, 'x'));
    EXPECT_EQ(t.artist, "Ärtist");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.year, "2004-");
    EXPECT_EQ(t.genre, "Chip");
    EXPECT_NE(t.vendor.find("Xiph"), std::string::npos);
}

TEST_F(OggTest, RefusesWhatItCannotPlay) {
    std::string good = kit::MakeOgg(Spec(44100, 2, 0.3));
    ASSERT_FALSE(good.empty());
    std::string five = kit::MakeOgg(Spec(44100, 5, 0.2));
    ASSERT_FALSE(five.empty());
    std::string garbage(5000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
    struct Bad {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"five.ogg", five},
        {"garbage.ogg", garbage},
        {"empty.ogg", ""},
        {"headers-only.ogg", good.substr(0, 200)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(OpenFile(Write(b.name, b.bytes)));
    }
    EXPECT_FALSE(OpenFile(home.file("missing.ogg")));
    // Plain local files only: an archive member is not opened.
    std::string zip = home.file("a.zip");
    ASSERT_TRUE(kit::WriteZip(zip, {{"good.ogg", good, false}}));
    EXPECT_FALSE(OpenFile(zip + ">good.ogg"));
}

TEST_F(OggTest, TruncatedFilePlaysAsFarAsItIsValid) {
    // The first pages hold the headers and codebooks; cut well after them.
    std::string good = kit::MakeOgg(Spec(44100, 2, 4.0));
    auto src = OpenFile(Write("cut.ogg", good.substr(0, good.size() * 3 / 4)));
    ASSERT_TRUE(src);
    auto r = RenderFrames(*src, 44100 * 4);
    EXPECT_TRUE(r.ended);
    EXPECT_GT(r.frames(), 4410u);
    EXPECT_LT(r.frames(), 4 * 44100u);
}

// Bytes this process has read through read() so far.
uint64_t BytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST_F(OggTest, ALongZeroTailIsNeverReadThrough) {
    // A short song followed by 512 MB of zeros (a sparse file, no disk used).
    const std::string song = kit::MakeOgg(Spec(44100, 2, 0.5));
    ASSERT_FALSE(song.empty());
    const std::string path = Write("tail.ogg", song);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(song.size()) + (off_t{512} << 20)), 0);

    const uint64_t before = BytesReadByProcess();
    ASSERT_GT(before, 0u);
    auto src = OpenFile(path);
    ASSERT_TRUE(src);
    auto r = RenderFrames(*src, 44100 * 2);
    EXPECT_TRUE(r.ended);
    EXPECT_NEAR(static_cast<double>(r.frames()), 22050, 2048);
    // The song and a bounded look past its end, not the tail.
    EXPECT_LT(BytesReadByProcess() - before, uint64_t{16} << 20);
}

TEST_F(OggTest, APipeNamedLikeASongIsRefusedWithoutWaiting) {
    const std::string path = home.file("pipe.ogg");
    ASSERT_TRUE(kit::MakeFifo(path));
    std::unique_ptr<OggSoundFile> src;
    EXPECT_TRUE(kit::ReturnsWithoutAWriter(path, [&] { src = OpenFile(path); }));
    EXPECT_FALSE(src);
}

TEST_F(OggTest, RendersSilenceBeforeOpen) {
    OggSoundFile src;
    ASSERT_TRUE(src.Init(44100, 16, 2));
    int16_t block[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(src.Render(block, sizeof block), static_cast<int>(sizeof block));
    EXPECT_TRUE(kit::IsSilent(std::vector<int16_t>(block, block + 8)));
    src.Close();
    src.Close();
}

}  // namespace
}  // namespace vorn
