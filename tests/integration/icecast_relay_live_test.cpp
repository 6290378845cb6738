// SPDX-License-Identifier: MIT
// Our caster relaying to Debian's icecast2 on 127.0.0.1: the server takes
// the source login, and a listener of the server hears our stream with our
// station's name and title.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "broadcast/stream_caster.h"
#include "formats/stream_sound_file.h"
#include "platform/files.h"
#include "tests/integration/icecast_server.h"
#include "tests/integration/tone_feeder.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Renders about real time in 100 ms blocks until `done` or `seconds`; the
// audio from the first block that is not silent on.
std::vector<int16_t> RenderLive(XSoundFile& source, double seconds,
                                const std::function<bool()>& done) {
    std::vector<int16_t> out, block(2 * 4410);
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

// icecast2 on 127.0.0.1, and a caster with its encoder set up (LAME,
// 44.1 kHz, 128 kbit/s).
class IcecastRelay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kit::HaveProgram("icecast2"))
            GTEST_SKIP() << "icecast2 is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(ice.Start(home.path())) << "icecast2 did not start";
        ASSERT_GT(caster.SetupEncoder(0, 44100, 16, 2, 44100, 16, 2, 128, 2), 0);
    }

    kit::TempHome home;
    kit::IcecastServer ice;
    StreamCaster caster;
};

TEST_F(IcecastRelay, AListenerOfIcecastHearsOurStreamAndTitle) {
    caster.SetStationInfo(false, "Vorn Relay Station", "http://relay.invalid/", "test");
    caster.SetNotices("Relayed by vorn", "");
    caster.SetCastId("vorn", false, "127.0.0.1");
    caster.SetBindAddress("127.0.0.1");
    caster.OpenLog(home.file("mp3cast.log"));
    ASSERT_TRUE(caster.Start(0, 2));

    // A 660.0 Hz tone at real time, the title every 300 ms as the mini window hands it.
    kit::ToneFeeder feeder(caster, 660.0, "Before the relay");
    ASSERT_TRUE(kit::WaitUntil([&] { return caster.KeptHeader().size() == 4; }));

    // A wrong password is refused by the server; the right one is taken.
    EXPECT_FALSE(caster.RelayLogin("127.0.0.1", ice.Port(), "live", "not-the-password"));
    ASSERT_TRUE(caster.RelayLogin("127.0.0.1", ice.Port(), "live", ice.SourcePassword()));

    StreamSoundFile listener;
    ASSERT_TRUE(listener.Init(44100, 16, 2));
    bool opened = false;
    for (auto until = Clock::now() + 15s; !opened && Clock::now() < until;) {
        opened = listener.Open(ice.Url().c_str());
        if (!opened) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(opened) << "icecast2 serves nothing of our stream";
    EXPECT_EQ(listener.Station().headers.name, "Vorn Relay Station");
    EXPECT_EQ(listener.Station().headers.genre, "test");
    feeder.SetTitle("Relayed Song & More");
    std::vector<int16_t> pcm =
        RenderLive(listener, 12, [&] { return listener.Station().title == "Relayed Song & More"; });
    EXPECT_EQ(listener.Station().title, "Relayed Song & More");
    std::vector<int16_t> more = RenderLive(listener, 2, nullptr);
    pcm.insert(pcm.end(), more.begin(), more.end());
    ASSERT_GT(pcm.size(), 2u * 44100);
    const std::vector<int16_t> tail(pcm.end() - 2 * 16384, pcm.end());
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(tail, 0), 44100, 50, 4000), 660, 6);
    listener.Close();

    feeder.Stop();
    caster.Shutdown();
    ice.Stop();
    auto log = ReadWholeFile(home.file("mp3cast.log"));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("Icecast refused the source: HTTP/1.0 401"), std::string::npos) << *log;
    EXPECT_EQ(log->find(ice.SourcePassword()), std::string::npos);
    EXPECT_EQ(log->find("not-the-password"), std::string::npos);
}

// A player that hands over no sound (paused, stopped) keeps its relay: the
// stream goes on in silence at its rate, so the server keeps the source past
// its time-out (10 s) and its listeners stay.
TEST_F(IcecastRelay, ASilentPlayerKeepsItsSourceAndListeners) {
    caster.SetCastId("vorn", false, "127.0.0.1");
    caster.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(caster.Start(0, 2));
    ASSERT_TRUE(caster.StartStream());
    ASSERT_TRUE(caster.RelayLogin("127.0.0.1", ice.Port(), "live", ice.SourcePassword()));
    kit::TcpClient listener;
    ASSERT_TRUE(listener.Connect(ice.Port()));
    ASSERT_TRUE(listener.SendText("GET /live HTTP/1.0\r\n\r\n"));
    // No sound is fed at all; the listener reads for 15 s.
    size_t bytes = 0;
    bool closed = false;
    const auto start = Clock::now();
    while (!closed && Clock::now() - start < 15s) {
        const std::string got = listener.Read(65536, 200);
        bytes += got.size();
        closed = got.empty() && listener.WaitClosed(0);
    }
    EXPECT_FALSE(closed) << "the server dropped the source";
    EXPECT_GT(bytes, 128u * 1000 / 8 * 10);
    caster.Shutdown();
    ice.Stop();
}

}  // namespace
}  // namespace vorn
