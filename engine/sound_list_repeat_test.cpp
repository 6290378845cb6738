// SPDX-License-Identifier: MIT
// A song read over HTTP in repeat-one, through the real list and the output
// on the null device: its start is sought by the list's worker, which opens
// the URL anew (a server that answers in 2 s), never by the pass that
// renders the sound.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/io/vfile.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/audio_output_clocked.h"
#include "platform/text.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tones.h"

namespace vorn {
namespace {

constexpr int kSongFrames = 13230;  // 0.3 s

// The threads every seek of a source below ran on.
std::mutex s_seekLock;
std::vector<std::thread::id> s_seekThreads;

// 16-bit stereo PCM read from a URL; a seek opens it anew through the file
// layer, as the stream readers do. Render never waits for the seek: while
// one runs it gives silence.
class PcmOverHttp final : public XSoundFile {
public:
    bool Init(int, int, int) override { return true; }
    bool Open(const char* path) override {
        m_file = VFile::OpenUrl(path);
        if (m_file) VFile::WaitBuffered(m_file, kSongFrames * 4);
        return m_file != nullptr;
    }
    void Close() override {
        std::lock_guard<std::mutex> g(m_lock);
        VFile::Close(m_file);
        m_file = nullptr;
    }
    int Render(void* buffer, int bytes) override {
        std::unique_lock<std::mutex> g(m_lock, std::try_to_lock);
        if (!g.owns_lock()) {
            std::memset(buffer, 0, static_cast<size_t>(bytes));
            return bytes;
        }
        const int got = m_file ? VFile::ReadAvailable(m_file, buffer, bytes) : 0;
        return got > 0 ? got & ~3 : 0;
    }
    bool GetInfo(SoundInfo* info) override {
        CopyToField(info->format, sizeof info->format, "pcm");
        return true;
    }
    int Control(int code, int a, int) override {
        if (code != kSeek) return code == kCanOverlap ? 1 : 0;
        {
            std::lock_guard<std::mutex> g(s_seekLock);
            s_seekThreads.push_back(std::this_thread::get_id());
        }
        std::lock_guard<std::mutex> g(m_lock);
        const int done = VFile::SeekAbsolute(&m_file, int64_t{a} * 44100 / 1000 * 4);
        if (done) VFile::WaitBuffered(m_file, kSongFrames * 4);
        return done;
    }

private:
    std::mutex m_lock;
    VFile* m_file = nullptr;
};

bool MatchPcm(const char* names) { return NameHasExtension(names, ".pcm"); }
XSoundFile* CreatePcm() { return new PcmOverHttp; }

class RepeatOverHttpTest : public kit::OutputTest {};

TEST_F(RepeatOverHttpTest, StreamInRepeatOneIsOpenedAnewByTheWorker) {
    kit::EnsureSoundFormat({MatchPcm, CreatePcm, nullptr, nullptr});
    const std::vector<int16_t> tone = kit::StereoSine(kSongFrames, 441.0, 44100, 8000);
    std::string body(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
    kit::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    server.Serve(
        "*", kit::HttpScript().Stall(2000).Send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body));
    {
        std::lock_guard<std::mutex> g(s_seekLock);
        s_seekThreads.clear();
    }
    list.SetRepeatMode(kRepeatSong);
    ASSERT_EQ(list.Add(server.Url("/song.pcm"), nullptr, 0), 0);
    ASSERT_TRUE(kit::WaitUntil([&] { return list.IsSwitchPending(); }));

    // The passes run here, the worker's reopen meanwhile; each pass waits
    // for the worker after it, so the song comes round whole.
    std::vector<int16_t> played;
    for (int frames = 0; frames < 3 * kSongFrames + 44100; frames += 2205) {
        Device()->AdvanceClock(2205);
        const std::vector<int16_t> p = Device()->TakePlayed();
        played.insert(played.end(), p.begin(), p.end());
        SoundOutputPass();
        list.WaitIdle();
    }
    std::vector<std::thread::id> threads;
    {
        std::lock_guard<std::mutex> g(s_seekLock);
        threads = s_seekThreads;
    }
    ASSERT_GE(threads.size(), 2u) << "the song came round more than once";
    for (std::thread::id t : threads)
        EXPECT_NE(t, std::this_thread::get_id()) << "a pass opened the stream anew";
    EXPECT_GE(server.RequestCount(), 3u);
    // The song again after each reopen: sound, then the silence of the
    // reopen, then sound.
    int onsets = 0;
    bool sounding = false;
    for (size_t i = 0; i + 2 * 441 <= played.size(); i += 2 * 441) {
        const bool now =
            !kit::IsSilent(std::vector<int16_t>(played.begin() + i, played.begin() + i + 2 * 441));
        onsets += now && !sounding;
        sounding = now;
    }
    EXPECT_GE(onsets, 3);
    list.SetRepeatMode(kRepeatNone);
}

}  // namespace
}  // namespace vorn
