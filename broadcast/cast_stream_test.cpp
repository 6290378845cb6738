// SPDX-License-Identifier: MIT
// The stream through the real play list and output on the null device:
// the sound thread only copies into the stream's ring, whatever the
// listeners do, and a paused or stopped player's stream goes on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "broadcast/casting_control.h"
#include "broadcast/gogo_encoder.h"
#include "broadcast/stream_caster.h"
#include "engine/output_state.h"
#include "engine/settings.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void CopyField(char* dst, size_t n, const char* src) {
    memset(dst, 0, n);
    strncpy(dst, src, n - 1);
}

// Where the encoder was called from.
std::atomic<std::thread::id> s_passThread;
std::atomic<int> s_encodes{0}, s_encodesOnPassThread{0};
void CountEncode() {
    ++s_encodes;
    if (std::this_thread::get_id() == s_passThread.load()) ++s_encodesOnPassThread;
}

// A send that blocks (holding its connection's lock) until released.
std::atomic<bool> s_holdSends{false};
ssize_t HeldSend(int fd, const msghdr* msg, int flags) {
    for (int i = 0; i < 20000 && s_holdSends.load(); ++i) std::this_thread::sleep_for(1ms);
    return sendmsg(fd, msg, flags);
}

// Counts what a listener receives, on a thread of its own.
class CountingListener {
public:
    bool Start(int port, int receiveBuffer = 0) {
        if (!m_client.Connect(port, receiveBuffer) ||
            !m_client.SendText("GET /vorn HTTP/1.0\r\n\r\n"))
            return false;
        if (receiveBuffer > 0) return true;  // never reads
        m_thread = std::thread([this] {
            while (!m_stop.load()) m_bytes += m_client.Read(65536, 20).size();
        });
        return true;
    }
    ~CountingListener() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    int64_t Bytes() const { return m_bytes.load(); }

private:
    kit::TcpClient m_client;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_bytes{0};
    std::thread m_thread;
};

class CastStreamTest : public kit::OutputTest {
protected:
    void SetUp() override {
        kit::OutputTest::SetUp();
        SetCastBindAddress("127.0.0.1");
        SetGogoLibraryName("libvorn-no-such-encoder.so");
        SettingsRecord& s = Settings();
        s.serverPort = 0;
        s.maxListeners = 3;
        s.castEncoder = 1;  // LAME stands in
        s.castRate = 44100;
        s.castBitrate = 128;
        s.castFlags = kCastEnable;
        CopyField(s.castId, sizeof s.castId, "vorn");
        CopyField(s.ownAddress, sizeof s.ownAddress, "127.0.0.1");
        s_passThread.store(std::this_thread::get_id());
        s_encodes = 0;
        s_encodesOnPassThread = 0;
        StreamCaster::SetEncodeHookForTest(&CountEncode);
        kit::SetSynth("/cast/tone.syn", kit::Tone(440, 120000));
        ASSERT_EQ(list.Add("/cast/tone.syn", nullptr, 0), 0);
        ASSERT_TRUE(kit::WaitUntil([&] { return list.IsSwitchPending(); }));
    }
    void TearDown() override {
        s_holdSends.store(false);
        StopCasting();
        TcpCastServer::SetSendForTest(nullptr);
        StreamCaster::SetEncodeHookForTest(nullptr);
        SetGogoLibraryName("libgogo.so");
        kit::OutputTest::TearDown();
    }
    // One pass of 50 ms of sound; true when it took no longer than that.
    bool PassOnTime() {
        const auto from = Clock::now();
        Step(2205);
        const bool onTime = Clock::now() - from <= 50ms;
        list.WaitIdle();
        return onTime;
    }
    // Passes paced as the sound thread's, for `ms` of real time.
    void PlayFor(int ms) {
        const auto start = Clock::now();
        for (int k = 1; Clock::now() - start < std::chrono::milliseconds(ms); ++k) {
            PassOnTime();
            std::this_thread::sleep_until(start + k * 50ms);
        }
    }

    kit::TempHome home;
    kit::FakeHost host;
};

// Whatever a listener does, the sound thread makes every pass on time and
// never encodes: a listener that never reads, one whose send blocks while
// holding its connection.
TEST_F(CastStreamTest, TheSoundThreadNeverWaitsOnTheStream) {
    const struct {
        const char* what;
        bool neverReads, sendBlocks;
    } cases[] = {
        {"a listener that never reads", true, false},
        {"a send that blocks", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_encodes = 0;
        s_encodesOnPassThread = 0;
        s_holdSends.store(c.sendBlocks);
        TcpCastServer::SetSendForTest(c.sendBlocks ? &HeldSend : nullptr);
        ASSERT_TRUE(StartCasting());
        auto caster = CurrentCaster();
        CountingListener listener;
        ASSERT_TRUE(listener.Start(caster->Port(), c.neverReads ? 4096 : 0));
        ASSERT_TRUE(kit::WaitUntil([&] { return caster->CountListeners() == 1; }));
        int late = 0;
        for (int pass = 0; pass < 60; ++pass) late += !PassOnTime();
        EXPECT_EQ(late, 0);
        // The stream was made meanwhile, on a thread of its own.
        EXPECT_TRUE(kit::WaitUntil([] { return s_encodes.load() > 0; }));
        EXPECT_EQ(s_encodesOnPassThread.load(), 0);
        s_holdSends.store(false);
        ASSERT_TRUE(StopCasting());
    }
}

// A paused or stopped player's listeners get the stream at its rate, in
// silence, and the sound after the resume comes at that rate too, not in a
// burst.
TEST_F(CastStreamTest, ASilentPlayerKeepsTheStreamAtItsRate) {
    const int64_t perSecond = Settings().castBitrate * 1000 / 8;
    for (PlayState state : {PlayState::kPaused, PlayState::kStopped}) {
        SCOPED_TRACE(static_cast<int>(state));
        ASSERT_TRUE(StartCasting());
        CountingListener listener;
        ASSERT_TRUE(listener.Start(CurrentCaster()->Port()));
        PlayFor(1000);
        RequestPlayState(state);
        PlayFor(1000);  // the fade out, and the stream noticing
        int64_t before = listener.Bytes();
        PlayFor(3000);
        const int64_t silent = listener.Bytes() - before;
        EXPECT_GT(silent, perSecond * 3 * 6 / 10);
        EXPECT_LT(silent, perSecond * 3 * 14 / 10);
        RequestPlayState(PlayState::kPlaying);
        before = listener.Bytes();
        PlayFor(2000);
        const int64_t resumed = listener.Bytes() - before;
        EXPECT_GT(resumed, perSecond * 2 * 6 / 10);
        EXPECT_LT(resumed, perSecond * 2 * 14 / 10);
        ASSERT_TRUE(StopCasting());
    }
}

}  // namespace
}  // namespace vorn
