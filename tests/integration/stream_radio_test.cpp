// SPDX-License-Identifier: MIT
// The radio stream adapter against real stations on 127.0.0.1: Debian's
// icecast2 fed by ffmpeg as its source client, and our own caster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "broadcast/stream_caster.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "formats/stream_sound_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "shell/registry/register_formats.h"
#include "tests/integration/icecast_server.h"
#include "tests/integration/tone_feeder.h"
#include "tests/kit/child_process.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/mp3_builder.h"
#include "tests/kit/signal.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Renders `source` at about real time in 100 ms blocks until `done` says so
// or `seconds` passed; the audio from the first non-silent block on.
std::vector<int16_t> RenderLive(XSoundFile& source, double seconds,
                                const std::function<bool()>& done) {
    std::vector<int16_t> out;
    std::vector<int16_t> block(2 * 4410);
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        int got = source.Render(block.data(), static_cast<int>(block.size() * 2));
        if (got <= 0) break;
        std::vector<int16_t> part(block.begin(), block.begin() + got / 2);
        if (!out.empty() || !kit::IsSilent(part, 200))
            out.insert(out.end(), part.begin(), part.end());
        if (done && done()) break;
        next += 100ms;
        std::this_thread::sleep_until(next);
    }
    return out;
}

double PeakOf(const std::vector<int16_t>& pcm) {
    size_t frames = pcm.size() / 2;
    size_t from = frames > 16384 ? frames - 16384 : 0;
    std::vector<int16_t> tail(pcm.begin() + static_cast<long>(2 * from), pcm.end());
    return kit::PeakFrequency(kit::Channel(tail, 0), 44100, 50, 4000);
}

TEST(StreamRadio, PlaysAnIcecastStationAndFollowsItsTitle) {
    if (!kit::HaveProgram("icecast2") || !kit::HaveProgram("ffmpeg"))
        GTEST_SKIP() << "icecast2 or ffmpeg is not installed (scripts/install-deps installs them)";
    kit::TempHome home;
    kit::IcecastServer ice;
    ASSERT_TRUE(ice.Start(home.path())) << "icecast2 did not start";
    kit::Mp3Spec spec;
    spec.seconds = 30;
    spec.frequency = 660;
    ASSERT_TRUE(kit::WriteBytes(home.file("tone.mp3"), kit::MakeMp3(spec)));
    ASSERT_TRUE(ice.Feed(home.file("tone.mp3"), home.file("ffmpeg.out")));

    // The mount exists once the source has logged in.
    StreamSoundFile src;
    ASSERT_TRUE(src.Init(44100, 16, 2));
    bool opened = false;
    for (auto until = Clock::now() + 15s; !opened && Clock::now() < until;) {
        opened = src.Open(ice.Url().c_str());
        if (!opened) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(opened) << "no stream from icecast2";
    EXPECT_EQ(src.Station().headers.metaInterval, 4096);

    std::vector<int16_t> pcm = RenderLive(src, 3, nullptr);
    ASSERT_TRUE(ice.SetTitle("Vorn+Test+Title"));
    std::vector<int16_t> more =
        RenderLive(src, 8, [&] { return src.Station().title == "Vorn Test Title"; });
    EXPECT_EQ(src.Station().title, "Vorn Test Title");
    pcm.insert(pcm.end(), more.begin(), more.end());
    ASSERT_GT(pcm.size(), 2u * 44100);
    EXPECT_GT(kit::Rms(kit::Channel(pcm, 0)), 0.05);
    EXPECT_NEAR(PeakOf(pcm), 660, 6);
    src.Close();
    ice.Stop();
}

// Our caster feeds a tone at real time; the play list plays its URL through
// the format registry, and its title follows the caster's.
TEST(StreamRadio, PlaysWhatOurCasterServesTitleIncluded) {
    kit::TempHome home;
    StreamCaster caster;
    ASSERT_GT(caster.SetupEncoder(0, 44100, 16, 2, 44100, 16, 2, 128, 2), 0);
    caster.SetStationInfo(false, "Vorn Caster", "http://radio.invalid/", "test");
    caster.SetCastId("vorn", false, "127.0.0.1");
    caster.SetSendMetadata(true);
    caster.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(caster.Start(0, 4));

    // A 550.0 Hz tone at real time, the title every 300 ms as the mini window hands it.
    kit::ToneFeeder feeder(caster, 550.0, "Caster Song");

    RegisterSoundFormats();
    const std::string url = "http://127.0.0.1:" + std::to_string(caster.Port()) + "/vorn";
    EXPECT_EQ(ProbeSoundFormat(MakeMatchNames("vorn", url).c_str()), kFormatHttpStream);
    EXPECT_EQ(ProbeSoundFormat(MakeMatchNames("a.mp3", "http://h/a.mp3").c_str()), kFormatMp3);

    SoundList& list = CurrentSoundList();
    list.Init(44100, 16, 2);
    ASSERT_EQ(list.Add(url), 0);
    auto title = [&]() -> std::string { return FieldText(list.GetCurrentInfo().title, 256); };
    std::vector<int16_t> pcm = RenderLive(list, 10, [&] { return title() == "Caster Song"; });
    EXPECT_STREQ(list.GetCurrentInfo().format, "SHOUTcast");
    EXPECT_EQ(title(), "Caster Song");

    feeder.SetTitle("Second Caster Song");
    std::vector<int16_t> more =
        RenderLive(list, 6, [&] { return title() == "Second Caster Song"; });
    EXPECT_EQ(title(), "Second Caster Song");
    more = RenderLive(list, 1.5, nullptr);
    pcm.insert(pcm.end(), more.begin(), more.end());
    ASSERT_GT(pcm.size(), 2u * 44100 / 2);
    EXPECT_NEAR(PeakOf(pcm), 550, 6);
    // The status glyph shows the station's listeners: us.
    EXPECT_EQ(list.Control(kStatusGlyph, 0, 0), static_cast<int>(0xD0C04000u | '1'));

    list.Clear();
    list.Close();
    feeder.Stop();
    caster.Shutdown();
}

// A station that stops sending keeps the list going: the sound thread gets
// silence, and the next song replaces it and drops the connection.
TEST(StreamRadio, AStalledStationNeverBlocksTheNextSong) {
    RegisterSoundFormats();
    kit::TempHome home;
    kit::Mp3Spec tone;
    tone.seconds = 3;
    tone.frequency = 880;
    ASSERT_TRUE(kit::WriteBytes(home.file("next.mp3"), kit::MakeMp3(tone)));
    tone.frequency = 440;
    kit::HttpTestServer server;
    server.Serve("/stall", kit::HttpScript()
                               .Send("ICY 200 OK\r\nicy-name:Stalled\r\n\r\n" + kit::MakeMp3(tone))
                               .HoldOpen());

    SoundList list;
    list.Init(44100, 16, 2);
    list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
    ASSERT_EQ(list.Add(server.Url("/stall"), nullptr, kAddEnqueueOnly), 0);
    ASSERT_EQ(list.Add(home.file("next.mp3"), nullptr, kAddEnqueueOnly), 1);
    list.PlayIndex(0);
    list.WaitIdle();
    // Past the station's audio, into the stall: whole blocks keep coming.
    std::vector<int16_t> block(2 * 4410);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(list.Render(block.data(), static_cast<int>(block.size() * 2)),
                  static_cast<int>(block.size() * 2));
    list.WaitIdle();
    EXPECT_STREQ(list.GetCurrentInfo().format, "SHOUTcast");
    EXPECT_TRUE(kit::IsSilent(block));

    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    std::vector<int16_t> pcm;
    for (int i = 0; i < 10; ++i) {
        list.Render(block.data(), static_cast<int>(block.size() * 2));
        pcm.insert(pcm.end(), block.begin(), block.end());
    }
    list.WaitIdle();
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_NEAR(PeakOf(pcm), 880, 6);
    EXPECT_TRUE(server.WaitForClientCloses(1, 3000)) << "the stalled connection stayed open";
    list.Close();
}

// A station reached through a cross-fade shows its stream title once it is
// current: the title the station sends while it already sounds under the
// fading song belongs to the station, not to the song fading out.
TEST(StreamRadio, AStationReachedThroughACrossFadeShowsItsStreamTitle) {
    RegisterSoundFormats();
    kit::TempHome home;
    kit::Mp3Spec tone;
    tone.seconds = 20;
    tone.frequency = 880;
    ASSERT_TRUE(kit::WriteBytes(home.file("song.mp3"), kit::MakeMp3(tone)));
    tone.seconds = 6;
    tone.frequency = 440;
    // The station's audio with a metadata block after every 4096 bytes.
    const std::string audio = kit::MakeMp3(tone);
    std::string block = "StreamTitle='On Air';";
    block.resize((block.size() + 15) / 16 * 16, '\0');
    std::string body;
    for (size_t at = 0; at < audio.size(); at += 4096) {
        body += audio.substr(at, 4096);
        body += static_cast<char>(block.size() / 16);
        body += block;
    }
    kit::HttpTestServer server;
    server.Serve("/live",
                 kit::HttpScript()
                     .Send("ICY 200 OK\r\nicy-name:The Station\r\nicy-metaint:4096\r\n\r\n" + body)
                     .HoldOpen());

    SoundList& list = CurrentSoundList();
    list.Init(44100, 16, 2);
    list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
    list.SetFadeTime(1000);
    ASSERT_EQ(list.Add(home.file("song.mp3"), nullptr, kAddEnqueueOnly), 0);
    ASSERT_EQ(list.Add(server.Url("/live"), nullptr, kAddEnqueueOnly), 1);
    list.PlayIndex(0);
    list.WaitIdle();
    std::vector<int16_t> pcm(2 * 4410);
    for (int i = 0; i < 5; ++i) list.Render(pcm.data(), static_cast<int>(pcm.size() * 2));
    list.WaitIdle();
    const std::string songTitle = FieldText(list.GetCurrentInfo().title, 256);
    ASSERT_TRUE(list.PlayRelative(1));
    list.WaitIdle();
    // Into the fade: the song fading out keeps its own title.
    list.Render(pcm.data(), static_cast<int>(pcm.size() * 2));
    list.WaitIdle();
    ASSERT_EQ(list.GetTransitionState(), Transition::CrossFade);
    EXPECT_EQ(FieldText(list.GetCurrentInfo().title, 256), songTitle);
    for (int i = 0; i < 15; ++i) list.Render(pcm.data(), static_cast<int>(pcm.size() * 2));
    list.WaitIdle();
    ASSERT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_STREQ(list.GetCurrentInfo().format, "SHOUTcast");
    EXPECT_EQ(FieldText(list.GetCurrentInfo().title, 256), "On Air");
    list.Clear();
    list.Close();
}

// vorn-render records a station at the station's pace: the WAV holds its tone
// to the end, not the silence a stream answers while its buffer fills, which
// a render far ahead of real time would make of it. A station that stops
// sending fails the render: it says how much sound came before the wait
// (not the wait as silence), and the file it was to write stays as it was.
TEST(StreamRadio, TheRenderToolRecordsAStationAsItSends) {
    kit::TempHome home;
    StreamCaster caster;
    ASSERT_GT(caster.SetupEncoder(0, 44100, 16, 2, 44100, 16, 2, 128, 2), 0);
    caster.SetStationInfo(false, "Vorn Caster", "http://radio.invalid/", "test");
    caster.SetCastId("vorn", false, "127.0.0.1");
    caster.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(caster.Start(0, 4));
    kit::ToneFeeder feeder(caster, 550.0);
    const std::string render = VORN_RENDER_PROGRAM;
    const std::string url = "http://127.0.0.1:" + std::to_string(caster.Port()) + "/vorn";
    kit::ProgramResult r = kit::RunProgram(
        "'" + render + "' " + url + " --seconds 3 --out '" + home.file("live.wav") + "' 2>&1", 60);
    feeder.Stop();
    caster.Shutdown();
    EXPECT_EQ(r.status, 0) << r.output;
    std::optional<kit::Pcm16> live = kit::ReadWav(home.file("live.wav"));
    ASSERT_TRUE(live) << r.output;
    EXPECT_EQ(live->frames(), 3u * 44100);
    std::vector<int16_t> lastSecond(live->samples.end() - 2 * 44100, live->samples.end());
    EXPECT_FALSE(kit::IsSilent(lastSecond, 200)) << "the end of the recording is silence";
    EXPECT_NEAR(PeakOf(lastSecond), 550, 6);

    // One second of audio, then nothing while the connection stays open.
    kit::Mp3Spec tone;
    tone.seconds = 1;
    tone.frequency = 440;
    kit::HttpTestServer server;
    server.Serve("/stall", kit::HttpScript()
                               .Send("ICY 200 OK\r\nicy-name:Stalled\r\n\r\n" + kit::MakeMp3(tone))
                               .HoldOpen());
    ASSERT_TRUE(kit::WriteBytes(home.file("stall.wav"), "an older recording"));
    r = kit::RunProgram("'" + render + "' " + server.Url("/stall") + " --seconds 20 --out '" +
                            home.file("stall.wav") + "' 2>&1",
                        60);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("no data arrived"), std::string::npos) << r.output;
    const size_t after = r.output.find("(after ");
    ASSERT_NE(after, std::string::npos) << r.output;
    const double sound = std::atof(r.output.c_str() + after + 7);
    EXPECT_GT(sound, 0.8) << r.output;
    EXPECT_LT(sound, 1.5) << "the wait was counted as sound: " << r.output;
    EXPECT_EQ(ReadWholeFile(home.file("stall.wav")),
              std::optional<std::string>("an older recording"));
}

}  // namespace
}  // namespace vorn
