// SPDX-License-Identifier: MIT
// vorn-render run as a user runs it: renders that fail say why and leave the
// file they were to write as it was, and --song picks sub-songs counted from 1.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/aac_builder.h"
#include "tests/kit/chip_builders.h"
#include "tests/kit/cue_builder.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/mp3_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn {
namespace {

// Path of the vorn-render program under test, taken from the VORN_RENDER_PROGRAM macro; every
// command below quotes it before passing it to the shell.
const std::string kRender = VORN_RENDER_PROGRAM;

// Wraps a path in single quotes so the shell keeps spaces intact; this assumes the path itself
// holds no single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in the folder other than "." and "..", sorted so that comparing against an expected list
// does not depend on readdir order; a folder that cannot be opened yields an empty list.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One ADTS frame of a real tone, then bytes no decoder takes for audio.
std::string AdtsFrameThenNoise(const kit::TempHome& home) {
    const std::string adts = home.file("tone.aac");
    if (!kit::MakeAacFile(adts, {kit::AacTrack{}}, "adts")) return {};
    const std::string bytes = ReadFile(adts);
    if (bytes.size() < 7) return {};
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data());
    // The ADTS frame length is 13 bits: the low 2 bits of byte 3, all of byte 4, and the top 3
    // bits of byte 5. For example, h[3]&3=1, h[4]=0x20 and h[5]=0x40 give 2048+256+2=2306.
    const size_t frame = size_t(h[3] & 3) << 11 | size_t(h[4]) << 3 | h[5] >> 5;
    // A length under the 7-byte header, or past the end of the file, cannot be a whole frame; the
    // empty result makes the caller fail the fixture.
    if (frame < 7 || frame > bytes.size()) return {};
    std::string out = bytes.substr(0, frame);
    // The fixed seed makes the 20000 noise bytes the same on every run.
    std::mt19937 noise(45);
    for (int i = 0; i < 20000; ++i) out += static_cast<char>(noise() & 0xFF);
    return out;
}

// Each render fails with its reason; the output file, written straight or
// through a symbolic link, keeps its old bytes and nothing else appears
// beside it.
TEST(VornRender, AFailedRenderLeavesTheOldOutput) {
    kit::TempHome home;
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    // A station that sends a second of silence, then nothing while the
    // connection stays open: no sound ever came.
    kit::Mp3Spec quiet;
    // A frequency of 0 makes the MP3 carry silence rather than a tone.
    quiet.frequency = 0;
    // HoldOpen keeps the connection open after the silence, so the render must notice that no
    // sound arrives rather than seeing the stream end.
    server.Serve("/silent", kit::HttpScript()
                                .Send("ICY 200 OK\r\nicy-name:Silent\r\n\r\n" + kit::MakeMp3(quiet))
                                .HoldOpen());
    const std::string noise = AdtsFrameThenNoise(home);
    ASSERT_FALSE(noise.empty()) << "ffmpeg could not make the ADTS fixture";
    ASSERT_TRUE(kit::WriteBytes(home.file("frame.aac"), noise));
    std::string folder = home.path();
    folder.pop_back();
    // The disc's only track is a data track.
    const std::string cue = kit::WriteCueImage(folder, "data", {kit::CueTrack{.data = true}});
    ASSERT_FALSE(cue.empty());
    ASSERT_TRUE(
        kit::WriteBytes(home.file("five.gbs"), kit::MakeSquareGbs({1750, 1781, 1798, 1812, 1825})));
    // The play list names a file that is never created.
    ASSERT_TRUE(kit::WriteBytes(home.file("gone.m3u"), home.file("missing.mp3") + "\n"));
    // 3000 bytes of 'x' with an .mp3 name hold no MPEG frame.
    ASSERT_TRUE(kit::WriteBytes(home.file("text.mp3"), std::string(3000, 'x')));

    struct Case {
        std::string name;
        std::string args;
        std::string says;
        bool alone = false;  // the reason is all that is printed
    };
    const Case cases[] = {
        {"nothing played", Quote(home.file("frame.aac")), "nothing could play"},
        {"stalled station", server.Url("/silent") + " --seconds 3", "no data arrived"},
        {"data track", Quote(cue + "/Track01.cda"), "is a data track\n", true},
        {"sub-song past the count", Quote(home.file("five.gbs")) + " --song 6",
         "no sub-song 6: the file holds 5\n", true},
        {"list that plays nothing", Quote(home.file("gone.m3u")), "nothing in the play list plays"},
        {"refused MP3", Quote(home.file("text.mp3")),
         "no format could open it: mp3: not MPEG audio (no MPEG audio frame near the start)", true},
    };
    // The trailing slash lets file names be appended directly.
    const std::string out = home.file("out/");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::string old = "old contents that must stay";
    for (const Case& c : cases) {
        for (const bool viaLink : {false, true}) {
            SCOPED_TRACE(c.name + (viaLink ? " (through a link)" : ""));
            // Each pass restores the old bytes, so every case starts from the same content.
            ASSERT_TRUE(kit::WriteBytes(out + "keep.wav", old));
            // Removes the link left by the previous pass, so the direct pass expects keep.wav
            // alone. The error from unlinking an absent file is ignored.
            unlink((out + "link.wav").c_str());
            if (viaLink) {
                // A relative link target, resolved inside the out folder.
                ASSERT_EQ(symlink("keep.wav", (out + "link.wav").c_str()), 0);
            }
            const std::string target = out + (viaLink ? "link.wav" : "keep.wav");
            // 2>&1 merges the program's error stream into the captured output, so the checks below
            // see the reason.
            const kit::ProgramResult r = kit::RunProgram(
                Quote(kRender) + " --seconds 1 " + c.args + " --out " + Quote(target) + " 2>&1",
                120);
            // A failed render exits with 1; a rejected argument exits with 2, as the song 0 check
            // below shows.
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
            // The message must be the case's own reason, not a failure to find the input, the link
            // or the output.
            EXPECT_EQ(r.output.find("no such file"), std::string::npos) << r.output;
            if (c.alone) {
                // Exactly one newline means the reason is the only line printed.
                EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
            }
            EXPECT_EQ(ReadFile(out + "keep.wav"), old);
            const std::vector<std::string> want =
                viaLink ? std::vector<std::string>{"keep.wav", "link.wav"}
                        : std::vector<std::string>{"keep.wav"};
            // The output folder must hold no leftover temporary file, and a link must still be
            // there as a link.
            EXPECT_EQ(FolderNames(out), want);
        }
    }
}

// Sub-songs count from 1 as the selector lists them; without --song the song
// the file names as its first plays; 0 is no sub-song.
TEST(VornRender, SongCountsFromOne) {
    kit::TempHome home;
    const std::vector<int> regs = {1750, 1781, 1798, 1812, 1825};
    kit::GbsOptions options;
    // The file names song 3 as its first, so running without --song plays regs[2].
    options.firstSong = 3;
    ASSERT_TRUE(kit::WriteBytes(home.file("five.gbs"), kit::MakeSquareGbs(regs, options)));
    struct Case {
        std::string song;  // empty: no --song
        size_t plays;      // index into regs
    };
    // Song N plays regs[N-1]; for example, "5" gives index 4, the register 1825.
    for (const Case& c : {Case{"", 2}, Case{"1", 0}, Case{"2", 1}, Case{"5", 4}}) {
        SCOPED_TRACE(c.song);
        const std::string wav = home.file("song.wav");
        const kit::ProgramResult r =
            kit::RunProgram(Quote(kRender) + " " + Quote(home.file("five.gbs")) +
                                (c.song.empty() ? "" : " --song " + c.song) +
                                " --seconds 0.5 --out " + Quote(wav) + " 2>&1",
                            60);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::optional<kit::Pcm16> pcm = kit::ReadWav(wav);
        ASSERT_TRUE(pcm);
        const double want = kit::GbSquareHz(regs[c.plays]);
        // The peak is searched between 50 and 5000 Hz on channel 0 at 44100 Hz, and must land
        // within 1% of the expected tone.
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(pcm->samples, 0), 44100, 50, 5000), want,
                    want * 0.01);
    }
    // No --out is given; song 0 is rejected as a usage error (status 2) with a message saying
    // songs count from 1.
    const kit::ProgramResult zero =
        kit::RunProgram(Quote(kRender) + " " + Quote(home.file("five.gbs")) + " --song 0 2>&1", 60);
    EXPECT_EQ(zero.status, 2) << zero.output;
    EXPECT_NE(zero.output.find("from 1"), std::string::npos) << zero.output;
    // The help text must describe --song as counted from 1.
    const kit::ProgramResult help = kit::RunProgram(Quote(kRender) + " --help", 60);
    EXPECT_NE(help.output.find("--song N      the sub-song N (from 1"), std::string::npos)
        << help.output;
}

// A disc's sub-songs are its audio tracks, counted as the selector lists
// them: the data track between them is no song.
TEST(VornRender, SongOfADiscCountsItsAudioTracks) {
    kit::TempHome home;
    std::string folder = home.path();
    folder.pop_back();
    // The second entry, with its true flag, is the data track; the audio tracks are the first,
    // third and fourth entries, which become songs 1, 2 and 3.
    const std::string cue = kit::WriteCueImage(
        folder, "mixed", {{75, 440.0}, {75, 0, true, 0x5A}, {150, 880.0}, {150, 660.0}});
    ASSERT_FALSE(cue.empty());
    // Songs are chosen from the disc while opening its first track.
    const std::string track = Quote(cue + "/Track01.cda");
    // Song 2 skips the data track and lands on the third entry at 880 Hz; song 3 lands on the
    // fourth entry at 660 Hz.
    for (const auto& [song, hz] : {std::pair{"2", 880.0}, std::pair{"3", 660.0}}) {
        SCOPED_TRACE(song);
        const std::string wav = home.file("song.wav");
        const kit::ProgramResult r =
            kit::RunProgram(Quote(kRender) + " " + track + " --song " + song +
                                " --seconds 0.5 --out " + Quote(wav) + " 2>&1",
                            60);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::optional<kit::Pcm16> pcm = kit::ReadWav(wav);
        ASSERT_TRUE(pcm);
        EXPECT_NEAR(kit::PeakFrequency(kit::Channel(pcm->samples, 0), 44100, 50, 5000), hz, 5.0);
    }
    const kit::ProgramResult past =
        kit::RunProgram(Quote(kRender) + " " + track + " --song 4 2>&1", 60);
    EXPECT_EQ(past.status, 1) << past.output;
    EXPECT_NE(past.output.find("no sub-song 4: the file holds 3"), std::string::npos)
        << past.output;
}

}  // namespace
}  // namespace vorn
