// SPDX-License-Identifier: MIT
#include "formats/cd_audio_sound_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "display/display_test_fixture.h"
#include "display/panel_draw.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_list_offline.h"
#include "formats/adapter_test_util.h"
#include "formats/cd_disc.h"
#include "formats/cddb.h"
#include "platform/files.h"
#include "tests/kit/cue_builder.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using formats::test::OpenSource;
using formats::test::RenderFrames;

TEST(CdTrackPathTest, ShapesOfATrackPath) {
    struct {
        const char* path;
        bool ok;
        const char* source;
        int track;
    } cases[] = {
        {"/dev/sr0/Track05.cda", true, "/dev/sr0", 5},
        {"/music/disc.cue/TRACK12.CDA", true, "/music/disc.cue", 12},
        {"/music/disc.cue/track01.cda", true, "/music/disc.cue", 1},
        {"/dev/sr0/Track00.cda", false, "", 0},
        {"/dev/sr0/Track5.cda", false, "", 0},
        {"/dev/sr0/Trick05.cda", false, "", 0},
        {"/dev/sr0/Track0x.cda", false, "", 0},
        {"Track05.cda", false, "", 0},
        {"/Track05.cda", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string source;
        int track = 0;
        EXPECT_EQ(ParseCdTrackPath(c.path, &source, &track), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(source, c.source);
            EXPECT_EQ(track, c.track);
            EXPECT_EQ(CdTrackPath(source, track).size(), std::string(c.path).size());
        }
    }
}

TEST(CdDiscIdTest, PublishedFormula) {
    // Tracks at 2 s, 4 s and 7 s, lead-out at 10 s: digit sums 2 + 4 + 7 = 13,
    // playing time 10 - 2 = 8 s, three tracks.
    EXPECT_EQ(CddbDiscId({150, 300, 525}, 750), (13u << 24) | (8u << 8) | 3u);
    // Digit sums of two-digit seconds: 62 s -> 8.
    EXPECT_EQ(CddbDiscId({62 * 75}, 100 * 75), (8u << 24) | (38u << 8) | 1u);
}

class CdImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 1 s at 440 Hz, 3 s at 660 Hz, a 1 s data track of bytes that would
        // be loud as samples, 2 s at 880 Hz.
        cue = kit::WriteCueImage(home.path(), "disc",
                                 {{75, 440.0}, {225, 660.0}, {75, 0, true, 0x5A}, {150, 880.0}});
        ASSERT_FALSE(cue.empty());
    }
    static double PeakOfLeft(const std::vector<int16_t>& pcm, size_t fromFrame, size_t frames) {
        std::vector<int16_t> part(pcm.begin() + static_cast<long>(fromFrame * 2),
                                  pcm.begin() + static_cast<long>((fromFrame + frames) * 2));
        return kit::PeakFrequency(kit::Channel(part, 0), 44100);
    }
    kit::TempHome home;
    std::string cue;
};

TEST_F(CdImageTest, TableOfContentsOfAnImage) {
    CdDisc disc;
    std::string why;
    ASSERT_TRUE(disc.Open(cue, &why)) << why;
    EXPECT_EQ(disc.FirstTrack(), 1);
    EXPECT_EQ(disc.LastTrack(), 4);
    EXPECT_EQ(disc.StartLba(1), 150);
    EXPECT_EQ(disc.StartLba(2), 225);
    EXPECT_EQ(disc.StartLba(4), 525);
    EXPECT_EQ(disc.StartLba(5), 675);  // lead-out
    EXPECT_TRUE(disc.IsAudioTrack(2));
    EXPECT_FALSE(disc.IsAudioTrack(3));
    EXPECT_EQ(disc.TrackLengthMs(2), 3000);
    EXPECT_EQ(disc.DiscId(), CddbDiscId({150, 225, 450, 525}, 675));
    // A track of 150000 sectors is 2000000 ms long.
    EXPECT_EQ(int64_t{150000} * 588000 / 44100, 2000000);
}

TEST_F(CdImageTest, TracksPlayAtTheirPitchAndTheIndexFollowsTheTime) {
    // A track plays alone and ends with itself.
    {
        auto track = OpenSource<CdAudioSoundFile>(cue + "/Track01.cda");
        ASSERT_TRUE(track);
        SoundInfo info{};
        track->GetInfo(&info);
        EXPECT_EQ(info.lengthMs, 1000);
        auto r = RenderFrames(*track, 44100 * 2);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.frames(), 75u * 588);
        EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 40000), 440.0, 3.0);
        EXPECT_EQ(track->TrackIndex(), 0);
    }
    // The image plays the whole disc: its position and length are the disc's.
    auto src = OpenSource<CdAudioSoundFile>(cue);
    ASSERT_TRUE(src);
    int rate = 0, bits = 0, channels = 0;
    ASSERT_TRUE(src->GetFormat(rate, bits, channels));
    EXPECT_EQ(rate, 44100);
    SoundInfo info{};
    src->GetInfo(&info);
    EXPECT_STREQ(info.format, "cd-dgtlaudio");
    EXPECT_STREQ(info.title, "01 - ");
    EXPECT_EQ(info.lengthMs, 7000);

    auto r = RenderFrames(*src, 44100 * 2);
    ASSERT_EQ(r.frames(), 44100u * 2);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 40000), 440.0, 3.0);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 44100 + 2000, 40000), 660.0, 3.0);  // read on without a break
    EXPECT_EQ(src->TrackIndex(), 1);
    src->GetInfo(&info);
    EXPECT_STREQ(info.title, "02 - ");
    EXPECT_EQ(info.lengthMs, 7000);
    EXPECT_NEAR(src->Control(kGetPosition, 0, 0), 2000, 30);
    EXPECT_NEAR(src->Control(kGetElapsed, 0, 0), 2000, 30);

    // The disc ends with its last track: nothing past the lead-out plays and
    // the index stays on that track.
    EXPECT_FALSE(OpenSource<CdAudioSoundFile>(cue + "/Track04.cda"));  // the playing one jumps
    EXPECT_EQ(src->TrackIndex(), 3);
    EXPECT_NEAR(src->Control(kGetPosition, 0, 0), 5000, 30);
    r = RenderFrames(*src, 44100 * 2 + 22050);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.frames(), 150u * 588);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 44100, 40000), 880.0, 3.0);
    EXPECT_EQ(src->TrackIndex(), 3);
    src->GetInfo(&info);
    EXPECT_STREQ(info.title, "04 - ");
    std::vector<int16_t> block(1024 * 2);
    EXPECT_EQ(src->Render(block.data(), 4096), 0);
}

// A seek past the end of a track ends it, past the disc's end the disc; the
// image itself opens at its first audio track, even behind a data track,
// and sub-songs count the audio tracks.
TEST_F(CdImageTest, SeeksPastATrackAndTheWholeImage) {
    {
        auto src = OpenSource<CdAudioSoundFile>(cue + "/Track02.cda");
        ASSERT_TRUE(src);
        RenderFrames(*src, 4410);
        src->Control(kSeek, 33000, 0);  // a 3 s track
        EXPECT_TRUE(RenderFrames(*src, 4410).ended);
        src->Control(kSeek, 2000, 0);
        auto r = RenderFrames(*src, 44100 + 22050);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.frames(), 75u * 588);
        EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 40000), 660.0, 3.0);
        src->Control(kSelectSong, 1, 0);  // a jump plays again
        EXPECT_FALSE(RenderFrames(*src, 4410).ended);
    }
    {
        // The whole disc: a seek counts from its start, over the tracks.
        auto src = OpenSource<CdAudioSoundFile>(cue);
        ASSERT_TRUE(src);
        src->Control(kSeek, 5500, 0);
        EXPECT_EQ(src->TrackIndex(), 3);
        auto r = RenderFrames(*src, 44100 * 2);
        EXPECT_TRUE(r.ended);
        EXPECT_NEAR(static_cast<double>(r.frames()), 150 * 588 - 44100 / 2, 588);
        EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 20000), 880.0, 3.0);
        src->Control(kSeek, 7000, 0);
        EXPECT_TRUE(RenderFrames(*src, 4410).ended);
    }
    const std::string mixed =
        kit::WriteCueImage(home.path(), "mixed", {{75, 0, true, 0x5A}, {150, 440.0}, {75, 660.0}});
    ASSERT_FALSE(mixed.empty());
    const std::string data = kit::WriteCueImage(home.path(), "data", {{75, 0, true, 0x5A}});
    ASSERT_FALSE(data.empty());
    EXPECT_FALSE(OpenSource<CdAudioSoundFile>(data));  // no audio track at all
    auto src = OpenSource<CdAudioSoundFile>(mixed);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->TrackIndex(), 1);
    SoundInfo info{};
    src->GetInfo(&info);
    EXPECT_STREQ(info.title, "02 - ");
    EXPECT_EQ(src->Control(kGetSongCount, 0, 0), 2);
    auto r = RenderFrames(*src, 44100);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 40000), 440.0, 3.0);
    src->Control(kSelectSong, 2, 0);
    r = RenderFrames(*src, 44100 * 2);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.frames(), 75u * 588);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 40000), 660.0, 3.0);
}

// The data track's bytes are never played: reading on from the track before
// it, its time passes as silence and the next audio track follows.
TEST_F(CdImageTest, ADataTrackPlaysAsSilence) {
    CdDisc disc;
    ASSERT_TRUE(disc.Open(cue, nullptr));
    std::vector<uint8_t> sectors(3 * kCdSectorBytes, 0xFF);
    ASSERT_TRUE(disc.ReadAudio(disc.StartLba(3) - 1, 3, sectors.data()));
    EXPECT_EQ(sectors[2], 224);  // the last sector of track 2, numbered on the right
    EXPECT_TRUE(std::all_of(sectors.begin() + kCdSectorBytes, sectors.end(),
                            [](uint8_t b) { return b == 0; }));
    disc.Close();

    auto src = OpenSource<CdAudioSoundFile>(cue);
    ASSERT_TRUE(src);
    auto r = RenderFrames(*src, 44100 * 8);
    ASSERT_EQ(r.frames(), 44100u * 7);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 44100 * 3, 44100), 660.0, 3.0);
    EXPECT_TRUE(kit::IsSilent(
        std::vector<int16_t>(r.pcm.begin() + 44100 * 4 * 2, r.pcm.begin() + 44100 * 5 * 2)));
    EXPECT_NEAR(PeakOfLeft(r.pcm, 44100 * 5, 44100), 880.0, 3.0);
}

TEST_F(CdImageTest, SeekLandsOnTheSector) {
    auto src = OpenSource<CdAudioSoundFile>(cue + "/Track02.cda");
    ASSERT_TRUE(src);
    src->Control(kSeek, 1000, 0);  // 75 sectors
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 1000);
    auto r = RenderFrames(*src, 588 * 2);
    EXPECT_EQ(r.pcm[1], 75);  // right channel: sector within the track
    EXPECT_EQ(r.pcm[588 * 2 + 1], 76);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 1176), 660.0, 40.0);
}

TEST_F(CdImageTest, OneAdapterPerSourceJumpsToTheNewTrack) {
    auto first = OpenSource<CdAudioSoundFile>(cue + "/Track01.cda");
    ASSERT_TRUE(first);
    CdAudioSoundFile second;
    second.Init(44100, 16, 2);
    EXPECT_FALSE(second.Open((cue + "/Track04.cda").c_str()));
    second.Close();
    EXPECT_EQ(first->TrackIndex(), 3);
    auto r = RenderFrames(*first, 44100);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 40000), 880.0, 3.0);
    // A sub-song asked for by number counts the audio tracks from 1, as
    // listed: the data track is no sub-song.
    EXPECT_EQ(first->Control(kGetSongCount, 0, 0), 3);
    first->Control(kSelectSong, 2, 0);
    EXPECT_EQ(first->TrackIndex(), 1);
    r = RenderFrames(*first, 44100);
    EXPECT_NEAR(PeakOfLeft(r.pcm, 0, 40000), 660.0, 3.0);
    first->Control(kSelectSong, 3, 0);
    EXPECT_EQ(first->TrackIndex(), 3);
    first->Control(kSelectSong, 4, 0);
    EXPECT_EQ(first->TrackIndex(), 3);
    // A jump to the data track is refused like an Open of it.
    CdAudioSoundFile third;
    third.Init(44100, 16, 2);
    EXPECT_FALSE(third.Open((cue + "/Track03.cda").c_str()));
    third.Close();
    EXPECT_EQ(first->TrackIndex(), 3);
    first->Close();
    // Once closed, the source is free for another adapter.
    EXPECT_TRUE(OpenSource<CdAudioSoundFile>(cue + "/Track02.cda"));
}

// Next from a disc track: the source that plays the disc moves to the next
// track itself, and the play list follows it with nothing reported failed.
TEST_F(CdImageTest, NextTrackOfThePlayingDiscMovesTheList) {
    SoundFormatEntry cd = BuiltinFormatEntries()[kFormatCdTrack];
    cd.create = CreateCdAudioSoundFile;
    AddSoundFormat(cd);
    kit::FakeHost host;
    SoundList list;
    list.Init(44100, 16, 2);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    for (int t : {1, 2, 4}) list.Add(cue + "/Track0" + std::to_string(t) + ".cda", nullptr, 1);
    list.PlayIndex(0);
    list.WaitIdle();
    std::vector<int16_t> block(4410 * 2);
    list.Render(block.data(), 4410 * 4);
    ASSERT_EQ(list.GetCurrentIndex(), 0);
    for (int index : {1, 2}) {
        ASSERT_TRUE(list.PlayRelative(1));
        list.WaitIdle();
        EXPECT_EQ(list.GetCurrentIndex(), index);
        EXPECT_TRUE(host.CannotPlayPaths().empty()) << host.CannotPlayPaths().front();
        EXPECT_NE(list.GetEntryInfo(index)->size, -1);
        const std::string title = index == 1 ? "02 - " : "04 - ";
        EXPECT_STREQ(list.GetCurrentInfo().title, title.c_str());
        // What the adapter read ahead (a fraction of a second) plays first.
        for (int i = 0; i < 5; ++i) list.Render(block.data(), 4410 * 4);
        EXPECT_NEAR(PeakOfLeft(block, 0, 4410), index == 1 ? 660.0 : 880.0, 15.0);
    }
    list.Close();
}

// A disc played through the list to its end: every track heard once, in
// order, whether the list holds its tracks or the image; nothing lost or
// added at a track change.
TEST_F(CdImageTest, AListPlaysEveryTrackOnce) {
    SoundFormatEntry cd = BuiltinFormatEntries()[kFormatCdTrack];
    cd.create = CreateCdAudioSoundFile;
    AddSoundFormat(cd);
    const std::vector<kit::CueTrack> tracks = {{150, 440.0}, {113, 880.0}, {75, 1320.0}};
    const std::string disc = kit::WriteCueImage(home.path(), "three", tracks);
    ASSERT_FALSE(disc.empty());
    const std::vector<std::string> asTracks = {disc + "/Track01.cda", disc + "/Track02.cda",
                                               disc + "/Track03.cda"};
    for (const auto& entries : {asTracks, std::vector<std::string>{disc}}) {
        SCOPED_TRACE(entries.front());
        kit::FakeHost host;
        SoundList list;
        list.Init(44100, 16, 2);
        list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
        for (const std::string& e : entries) list.Add(e, nullptr, 1);
        list.PlayIndex(0);
        list.WaitIdle();
        OfflineListRender render(list);
        std::vector<int16_t> pcm(44100 * 12 * 2);
        const int frames = render.Render(pcm.data(), 44100 * 12);
        // The disc's length, not its first track's.
        if (entries.size() == 1) EXPECT_EQ(list.GetEntryInfo(0)->lengthMs, 338 * 1000 / 75);
        list.Close();
        EXPECT_TRUE(host.CannotPlayPaths().empty()) << host.CannotPlayPaths().front();
        // The right channel numbers each sector within its track: the
        // numbers heard, as runs "first-last", silence left out.
        std::vector<std::string> runs;
        int first = -1, last = -1, silent = 0;
        for (int at = 0; at < frames; ++at) {
            const int16_t left = pcm[static_cast<size_t>(at) * 2], n = pcm[at * 2 + 1];
            if (left == 0 && n == 0) {
                ++silent;
                continue;
            }
            if (first >= 0 && (n == last || n == last + 1)) {
                last = n;
                continue;
            }
            if (first >= 0) runs.push_back(std::to_string(first) + "-" + std::to_string(last));
            first = last = n;
        }
        if (first >= 0) runs.push_back(std::to_string(first) + "-" + std::to_string(last));
        ASSERT_GE(runs.size(), 3u);
        // A list of the tracks goes round again; the disc alone ends.
        if (entries.size() == 1) EXPECT_EQ(runs.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(runs.begin(), runs.begin() + 3),
                  (std::vector<std::string>{"0-149", "0-112", "0-74"}));
        if (entries.size() == 1) {
            // The whole disc without a break, then the block's silent rest.
            int sounding = frames;
            while (sounding > 0 && pcm[static_cast<size_t>(sounding) * 2 - 1] == 0) --sounding;
            EXPECT_EQ(sounding, 338 * 588);
            EXPECT_LT(silent, 4096 + 3);
        }
        for (size_t t = 0; entries.size() == 1 && t < 3; ++t) {
            const int from = (t == 0 ? 0 : t == 1 ? 150 : 263) * 588 + 2000;
            EXPECT_NEAR(PeakOfLeft(pcm, static_cast<size_t>(from), 20000), tracks[t].frequency,
                        5.0);
        }
    }
}

TEST_F(CdImageTest, RefusedOrSilent) {
    // A track the disc lacks, a data track, a missing image, a sheet without its BIN.
    for (const std::string& path :
         {cue + "/Track09.cda", cue + "/Track03.cda", home.path() + "none.cue/Track01.cda",
          std::string("/dev/null/Track01.cda")})
        EXPECT_FALSE(OpenSource<CdAudioSoundFile>(path)) << path;
    const std::string lost = kit::WriteCueImage(home.path(), "lost", {{75, 440.0}}, false);
    EXPECT_FALSE(OpenSource<CdAudioSoundFile>(lost + "/Track01.cda"));

    // A BIN cut short: the last track ends where the image does, no crash.
    const std::string shortCue =
        kit::WriteCueImage(home.path(), "short", {{75, 440.0}, {150, 660.0}}, true, 100);
    auto src = OpenSource<CdAudioSoundFile>(shortCue + "/Track02.cda");
    if (src) {
        auto r = RenderFrames(*src, 44100);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.frames(), 25u * 588);
    }
}

TEST_F(CdImageTest, ListsTheAudioTracks) {
    std::vector<CdTrackRow> rows;
    ASSERT_TRUE(ListCdSource(cue, &rows));
    ASSERT_EQ(rows.size(), 3u);  // the data track is left out
    EXPECT_EQ(rows[0].path, cue + "/Track01.cda");
    EXPECT_EQ(rows[2].path, cue + "/Track04.cda");
    EXPECT_EQ(rows[1].title, "02");
    EXPECT_EQ(rows[1].lengthMs, 3000);
    EXPECT_FALSE(ListCdSource(home.path(), &rows));  // a folder is no disc
}

// The xmcd entry of the test disc, naming `id` as its disc id.
std::string DiscEntry(const std::string& id) {
    return std::string("# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t225\n#\t450\n#\t525\n#\n") +
           "# Disc length: 9 seconds\n#\n# Revision: 1\n" + "DISCID=" + id +
           "\nDTITLE=The Band / The Album\nDYEAR=2001\nDGENRE=Test\n"
           "TTITLE0=First\nTTITLE1=Second\nTTITLE2=Data\nTTITLE3=Fourth\n";
}

// Serves one query answer and the read of `category` `id` with the entry.
void ServeCddb(kit::HttpTestServer& server, kit::HttpScript query, const std::string& category,
               const std::string& id, const std::string& entry) {
    server.Serve("*", std::move(query));
    server.Serve(
        "/~cddb/cddb.cgi?cmd=cddb+read+" + category + "+" + id +
            "&hello=user+localhost+vorn+0.1&proto=5",
        kit::HttpScript::Ok("210 " + category + " " + id + " entry follows\n" + entry + ".\n"));
}

std::string DiscIdText(const std::string& cue) {
    CdDisc disc;
    if (!disc.Open(cue, nullptr)) return {};
    char id[16];
    snprintf(id, sizeof id, "%08x", disc.DiscId());
    return id;
}

TEST_F(CdImageTest, TitlesFromACddbServer) {
    CdDisc disc;
    ASSERT_TRUE(disc.Open(cue, nullptr));
    char id[16];
    snprintf(id, sizeof id, "%08x", disc.DiscId());
    const std::string entry =
        std::string("# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t225\n#\t450\n#\t525\n#\n") +
        "# Disc length: 9 seconds\n#\n# Revision: 1\n" + "DISCID=" + id +
        "\nDTITLE=The Band / The Album\nDYEAR=2001\nDGENRE=Test\n"
        "TTITLE0=First\nTTITLE1=Second\nTTITLE2=Data\nTTITLE3=Fourth\n";
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    // Two matches: the last one is read.
    server.Serve("*", kit::HttpScript::Ok("211 close matches\nmisc 00000001 Other / Disc\nrock " +
                                          std::string(id) + " The Band / The Album\n.\n"));
    server.Serve(
        "/~cddb/cddb.cgi?cmd=cddb+read+rock+" + std::string(id) +
            "&hello=user+localhost+vorn+0.1&proto=5",
        kit::HttpScript::Ok("210 rock " + std::string(id) + " entry follows\n" + entry + ".\n"));
    ASSERT_TRUE(kit::WriteBytes(home.file("cddb.txt"),
                                "server=127.0.0.1:" + std::to_string(server.port()) + "\n"));

    auto src = OpenSource<CdAudioSoundFile>(cue + "/Track02.cda");
    ASSERT_TRUE(src);
    SoundInfo info{};
    EXPECT_TRUE(kit::WaitUntil([&] {
        src->GetInfo(&info);
        return std::string(info.title) == "02 - Second";
    }));
    const std::vector<std::string> requests = server.Requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_NE(requests[0].find("cmd=cddb+query+" + std::string(id) + "+4+150+225+450+525+9&"),
              std::string::npos);
    src->Close();

    // The entry was cached: the selector's listing shows the titles without a server.
    std::vector<CdTrackRow> rows;
    EXPECT_TRUE(kit::WaitUntil([&] { return FileExists(home.path() + "dat/cddb/" + id); }));
    ASSERT_TRUE(ListCdSource(cue, &rows));
    EXPECT_EQ(rows[2].title, "04 - Fourth");
}

// An inexact match (211) names the matched disc's id in its entry: the
// entry's titles are used all the same, but it is not cached under our id.
TEST_F(CdImageTest, AnInexactMatchGivesItsTitles) {
    const std::string id = DiscIdText(cue);
    ASSERT_FALSE(id.empty());
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    ServeCddb(server,
              kit::HttpScript::Ok("211 close matches\nrock 0badd15c The Band / The Album\n.\n"),
              "rock", "0badd15c", DiscEntry("0badd15c"));
    ASSERT_TRUE(kit::WriteBytes(home.file("cddb.txt"),
                                "server=127.0.0.1:" + std::to_string(server.port()) + "\n"));
    auto src = OpenSource<CdAudioSoundFile>(cue + "/Track04.cda");
    ASSERT_TRUE(src);
    SoundInfo info{};
    EXPECT_TRUE(kit::WaitUntil([&] {
        src->GetInfo(&info);
        return std::string(info.title) == "04 - Fourth";
    }));
    src->Close();
    EXPECT_FALSE(FileExists(home.path() + "dat/cddb/" + id));

    // A cached entry of another disc is still refused.
    ASSERT_TRUE(MakeFolders(home.path() + "dat/cddb"));
    ASSERT_TRUE(kit::WriteBytes(home.path() + "dat/cddb/" + id, DiscEntry("0badd15c")));
    std::vector<CdTrackRow> rows;
    ASSERT_TRUE(ListCdSource(cue, &rows));
    EXPECT_EQ(rows[2].title, "04");
}

// Titles that arrive while the disc plays repaint the full-screen panel at
// once, not at the next track.
class CdPanelTest : public testing::DisplayTest {};

TEST_F(CdPanelTest, TitlesRepaintThePanelWhenTheyArrive) {
    const std::string cue = kit::WriteCueImage(
        home.path(), "disc", {{75, 440.0}, {225, 660.0}, {75, 0, true}, {150, 880.0}});
    ASSERT_FALSE(cue.empty());
    const std::string id = DiscIdText(cue);
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    // The answer waits, so the panel has been painted once before titles come.
    const std::string match = "200 rock " + id + " The Band / The Album\n";
    ServeCddb(server,
              kit::HttpScript().Stall(2000).Send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                 std::to_string(match.size()) + "\r\n\r\n" + match),
              "rock", id, DiscEntry(id));
    ASSERT_TRUE(kit::WriteBytes(home.file("cddb.txt"),
                                "server=127.0.0.1:" + std::to_string(server.port()) + "\n"));
    auto src = OpenSource<CdAudioSoundFile>(cue + "/Track02.cda");
    ASSERT_TRUE(src);
    Surface& info = *GetInfoTexture().Get();
    RenderDisplayFrame(*src);
    DrawFrame(*src);  // the first repaint, asked for by the start
    SoundInfo now{};
    src->GetInfo(&now);
    ASSERT_STREQ(now.title, "02 - ");
    info.Fill(0xFFFFFFFFu);
    DrawFrame(*src);
    EXPECT_EQ(Back().At(10, 40), 0xFFFFFFFFu);  // nothing asked: not repainted

    ASSERT_TRUE(kit::WaitUntil([&] {
        src->GetInfo(&now);
        return std::string(now.title) == "02 - Second";
    }));
    DrawFrame(*src);
    EXPECT_EQ(Back().At(10, 40), 0xFF000000u);  // repainted (black: no fonts here)
    src->Close();
}

TEST(CddbProtocolTest, AnswersOfTheServer) {
    std::string category, id, title;
    EXPECT_TRUE(LastCddbMatch("200 rock 12345678 A / B\r\n", &category, &id, &title));
    EXPECT_EQ(category, "rock");
    EXPECT_EQ(title, "A / B");
    EXPECT_TRUE(LastCddbMatch("210 found\r\njazz 1 X / Y\r\nblues 2 Z / W\r\n.\r\n", &category, &id,
                              &title));
    EXPECT_EQ(category, "blues");
    EXPECT_EQ(id, "2");
    for (const char* bad : {"202 No match\n", "", "garbage", "211 x\n.\n", "200 \n"})
        EXPECT_FALSE(LastCddbMatch(bad, &category, &id, &title)) << bad;
    std::string entry;
    EXPECT_TRUE(CddbReadBody("210 rock 1 follows\nDTITLE=a\n.\n", &entry));
    EXPECT_EQ(entry, "DTITLE=a\n");
    EXPECT_FALSE(CddbReadBody("210 rock 1 follows\nDTITLE=a\n", &entry));  // no end mark
    EXPECT_FALSE(CddbReadBody("401 not found\n", &entry));
}

TEST_F(CdImageTest, AWrongOrStalledServerLeavesTheDiscUntitled) {
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    server.Serve(
        "*", kit::HttpScript::Ok("200 rock 0badd15c A / B\n"));  // the read gets no script: closed
    ASSERT_TRUE(kit::WriteBytes(home.file("cddb.txt"),
                                "server=127.0.0.1:" + std::to_string(server.port()) + "\n"));
    auto src = OpenSource<CdAudioSoundFile>(cue + "/Track01.cda");
    ASSERT_TRUE(src);
    auto r = RenderFrames(*src, 4410);  // plays meanwhile
    EXPECT_EQ(r.frames(), 4410u);
    EXPECT_TRUE(kit::WaitUntil([&] { return server.RequestCount() >= 2; }));
    SoundInfo info{};
    src->GetInfo(&info);
    EXPECT_STREQ(info.title, "01 - ");
}

}  // namespace
}  // namespace vorn
