// SPDX-License-Identifier: MIT
#include "engine/recording.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/output_rate.h"
#include "engine/settings.h"
#include "engine/sound_output.h"
#include "platform/audio_capture.h"
#include "platform/files.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/signal.h"
#include "tests/kit/tcp_client.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Status lines and the failures reported to the shell, which shows them also
// without the full screen.
kit::FakeHost* s_host = nullptr;

std::vector<std::string> TakePrinted() { return s_host->TakeLines(); }
std::vector<std::string> TakeReported() { return s_host->TakeFailures(); }

std::vector<int16_t> Tone(int frames, double hz, int64_t from = 0, int rate = 44100) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(
            8000 * std::sin(2 * M_PI * hz * static_cast<double>(from + i) / rate + 0.3));
        v[static_cast<size_t>(i) * 2] = s;
        v[static_cast<size_t>(i) * 2 + 1] = static_cast<int16_t>(-s);
    }
    return v;
}

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

void Feed(const std::vector<int16_t>& pcm) {
    FeedRecorderAndCaster(pcm.data(), static_cast<int>(pcm.size() * 2));
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_host = &host;
        Settings().recordFormat = 0;
        TakePrinted();
        TakeReported();
    }
    void TearDown() override {
        StopRecording();
        SetStopRecordingAtStop(false);
        s_host = nullptr;
    }
    kit::TempHome home;
    kit::FakeHost host;
};

TEST_F(RecordingTest, TakesTheFirstFreeNumber) {
    for (const char* n : {"0000.wav", "0001.wav", "0002.wav", "0003.wav"}) {
        ASSERT_TRUE(kit::WriteBytes(home.file(n), "taken"));
    }
    ASSERT_TRUE(StartRecording());
    EXPECT_TRUE(IsRecording());
    EXPECT_EQ(RecordingPath(), home.file("0004.wav"));
    EXPECT_EQ(TakePrinted(), std::vector<std::string>{"Start Recording [wav]\n"});
    // The files that were there are untouched.
    EXPECT_EQ(*ReadWholeFile(home.file("0002.wav")), "taken");
}

// Two starts at once: one recording gives way to the other, and the one
// that ended never takes the running one's state with it.
TEST_F(RecordingTest, StartsRacingEachOtherLeaveOneRecordingRunning) {
    for (int round = 0; round < 20; ++round) {
        StopRecording();
        std::thread other([] { StartRecording(); });
        StartRecording();
        other.join();
        EXPECT_TRUE(IsRecording()) << round;
    }
}

TEST_F(RecordingTest, WaveHeaderIsRewrittenAtStopAndOnlyLeadingSilenceIsSkipped) {
    ASSERT_TRUE(StartRecording());
    std::vector<int16_t> first(200, 0);  // 100 silent frames
    auto tone = Tone(1000, 440);
    first.insert(first.end(), tone.begin(), tone.end());
    Feed(first);
    std::vector<int16_t> pause(1000, 0);  // a pause inside the recording stays
    Feed(pause);
    auto more = Tone(200, 440, 1000);
    Feed(more);
    std::string path = RecordingPath();
    ASSERT_TRUE(WaitRecordingWrittenForTest());
    // While recording, the header already counts what the file holds, so a
    // recording cut off by a kill is a whole file.
    auto running = ReadWholeFile(path);
    ASSERT_TRUE(running);
    ASSERT_EQ(running->size(), 44u + (1000 + 500 + 200) * 4);
    EXPECT_EQ(LittleEndian32(*running, 4), running->size() - 8);
    EXPECT_EQ(LittleEndian32(*running, 40), running->size() - 44);
    StopRecording();
    EXPECT_FALSE(IsRecording());

    const uint32_t data = (1000 + 500 + 200) * 4;
    const uint32_t rate = static_cast<uint32_t>(GetOutputRate());
    std::string expect;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) expect.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        expect.push_back(static_cast<char>(v));
        expect.push_back(static_cast<char>(v >> 8));
    };
    expect += "RIFF";
    put32(data + 36);
    expect += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    expect += "data";
    put32(data);
    auto file = ReadWholeFile(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 44u + data);
    EXPECT_EQ(file->substr(0, 44), expect);
    std::string body(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
    body += std::string(reinterpret_cast<const char*>(pause.data()), pause.size() * 2);
    body += std::string(reinterpret_cast<const char*>(more.data()), more.size() * 2);
    EXPECT_TRUE(file->substr(44) == body);
    auto printed = TakePrinted();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), "Stop Recording size:6KB\n");
}

TEST_F(RecordingTest, WaveStopsBeforeFourGigabytes) {
    ASSERT_TRUE(StartRecording());
    const uint64_t limit = 0xFFFFFFFFull - 36;
    SetRecordedBytesForTest(limit - 400);
    Feed(Tone(200, 440));  // 800 bytes, of which 400 still fit
    ASSERT_TRUE(WaitRecordingWrittenForTest());
    EXPECT_FALSE(IsRecording());
    auto file = ReadWholeFile(RecordingPath());
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 44u + 400u);
    auto get32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>((*file)[at + i]);
        return v;
    };
    EXPECT_EQ(get32(4), 0xFFFFFFFFu);
    EXPECT_EQ(get32(40), static_cast<uint32_t>(limit));
}

TEST_F(RecordingTest, SilentRecordingIsDeleted) {
    ASSERT_TRUE(StartRecording());
    std::string path = RecordingPath();
    Feed(std::vector<int16_t>(8820, 0));
    StopRecording();
    EXPECT_FALSE(FileExists(path));
    auto printed = TakePrinted();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[1], "Stop Recording,but size is too small so didnot save.\n");
}

TEST_F(RecordingTest, StopOfPlaybackEndsTheRecordingAtTheNextRegion) {
    ASSERT_TRUE(StartRecording());
    Feed(Tone(441, 440));
    EXPECT_TRUE(IsRecording());
    SetStopRecordingAtStop(true);
    Feed(Tone(441, 440, 441));
    EXPECT_FALSE(IsRecording());
    ASSERT_TRUE(WaitRecordingWrittenForTest());
    auto wav = kit::ReadWav(RecordingPath());
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->frames(), 882u);
}

TEST_F(RecordingTest, EnteringTheStoppedPlayStateEndsTheRecording) {
    ASSERT_EQ(GetPlayState(), PlayState::kPlaying);
    ASSERT_TRUE(StartRecording());
    Feed(Tone(441, 440));
    RequestPlayState(PlayState::kStopped);
    Feed(Tone(441, 440, 441));
    EXPECT_FALSE(IsRecording());
    // A recording started while still stopped runs until something ends it.
    ASSERT_TRUE(StartRecording());
    Feed(Tone(441, 440));
    EXPECT_TRUE(IsRecording());
    RequestPlayState(PlayState::kStopped);  // back to playing
    EXPECT_EQ(GetPlayState(), PlayState::kPlaying);
    Feed(Tone(441, 440));
    EXPECT_TRUE(IsRecording());
}

TEST_F(RecordingTest, Mp3RecordingDecodesToTheTone) {
    Settings().recordFormat = 1;
    Settings().recordRate = 44100;
    Settings().recordBitrate = 128;
    ASSERT_TRUE(StartRecording());
    EXPECT_EQ(RecordingPath(), home.file("0000.mp3"));
    std::vector<int16_t> lead(400, 0);
    Feed(lead);
    for (int i = 0; i < 20; ++i) Feed(Tone(2205, 660, static_cast<int64_t>(i) * 2205));
    StopRecording();
    auto r =
        kit::RunProgram("mpg123 -q -w " + home.file("out.wav") + " " + home.file("0000.mp3"), 30);
    ASSERT_EQ(r.status, 0) << r.output;
    auto wav = kit::ReadWav(home.file("out.wav"));
    ASSERT_TRUE(wav);
    ASSERT_GT(wav->frames(), 8192u);
    std::vector<int16_t> part(wav->samples.begin(), wav->samples.begin() + 8192 * 2);
    EXPECT_NEAR(kit::PeakFrequency(kit::Channel(part, 0), wav->rate, 100, 5000), 660, 5);
    // One second, nothing lost at the end (the encoder was flushed), plus
    // the encoder's delay and padding of a few frames.
    EXPECT_GE(wav->frames(), 44100u);
    EXPECT_LE(wav->frames(), 44100u + 4 * 1152u);
}

// A disk that refuses the recording, at its start or part-way, is said on the
// console; what was written before stays. A file-size limit stands in for a
// full disk: writes past it fail.
TEST_F(RecordingTest, ADiskThatRefusesTheFileIsSaid) {
    struct Case {
        rlim_t limit;
        bool starts;
        std::string said;
    };
    const std::string why = std::strerror(EFBIG);
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    for (const Case& c : {Case{20, false, "Recording could not start: "},
                          Case{44 + 6000, true, "Recording stopped: cannot write "}}) {
        TakePrinted();
        rlimit limited = old;
        limited.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool started = StartRecording();
        const std::string path = RecordingPath();
        if (started) {
            // One write each: the writer is given them apart.
            Feed(Tone(1000, 440));  // 4000 bytes fit
            ASSERT_TRUE(WaitRecordingWrittenForTest());
            Feed(Tone(1000, 440, 1000));  // these do not
            ASSERT_TRUE(WaitRecordingWrittenForTest());
        }
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(started, c.starts);
        EXPECT_FALSE(IsRecording());
        bool said = false;
        for (const std::string& line : TakePrinted())
            said |= line.rfind(c.said, 0) == 0 && line.find(why) != std::string::npos;
        EXPECT_TRUE(said) << c.said;
        // The same line reaches the shell, which shows it without the full
        // screen too; the start of the recording, when there was one, is no failure.
        const std::vector<std::string> reported = TakeReported();
        ASSERT_EQ(reported.size(), 1u) << c.said;
        EXPECT_EQ(reported[0].rfind(c.said, 0), 0u) << reported[0];
        EXPECT_NE(reported[0].find(why), std::string::npos) << reported[0];
        if (!started) continue;
        auto wav = kit::ReadWav(path);
        ASSERT_TRUE(wav) << "the part written is kept";
        EXPECT_EQ(wav->frames(), 1000u);
        // What a refused write left part-way is not behind the data the
        // header declares: the file holds exactly what it says.
        const std::string bytes = ReadWholeFile(path).value_or("");
        ASSERT_GE(bytes.size(), 44u);
        EXPECT_EQ(LittleEndian32(bytes, 40), bytes.size() - 44);
        EXPECT_EQ(LittleEndian32(bytes, 4), bytes.size() - 8);
    }
    signal(SIGXFSZ, oldSignal);
}

TEST_F(RecordingTest, RegionsGoToTheCasterHook) {
    static int s_bytes, s_rate;
    s_bytes = s_rate = 0;
    InstallCasterFeed([](const void*, int bytes, int rate) {
        s_bytes += bytes;
        s_rate = rate;
    });
    Feed(Tone(100, 440));
    FeedRecorderAndCaster(nullptr, 400);
    InstallCasterFeed(nullptr);
    Feed(Tone(100, 440));
    EXPECT_EQ(s_bytes, 400);
    EXPECT_EQ(s_rate, GetOutputRate());
}

FakeCaptureDevice* s_fake = nullptr;
bool s_fakeFails = false;

std::unique_ptr<AudioCaptureDevice> MakeFake() {
    auto d = std::make_unique<FakeCaptureDevice>();
    d->failOpen = s_fakeFails;
    s_fake = d.get();
    return d;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCaptureDeviceFactory(&MakeFake);
        Settings().captureBufferMs = 100;
    }
    void TearDown() override {
        StopCapture();
        SetCaptureDeviceFactory(nullptr);
        s_fakeFails = false;
    }
};

TEST_F(CaptureTest, CapturedHalvesArriveInOrder) {
    ASSERT_TRUE(StartCapture());
    EXPECT_TRUE(IsCapturing());
    ASSERT_NE(s_fake, nullptr);
    EXPECT_EQ(s_fake->rate.load(), GetOutputRate());  // capture follows the output rate
    const int half = GetOutputRate() / 10 / 2;        // frames in half of a 100 ms buffer
    std::vector<int16_t> got(static_cast<size_t>(half) * 2);
    for (int k = 0; k < 3; ++k) {
        auto tone = Tone(half, 440, static_cast<int64_t>(k) * half);
        s_fake->Push(tone.data(), half);
        bool read = false;
        for (int t = 0; t < 1000 && !read; ++t) {
            read = ReadCaptureInput(got.data(), half) == half;
            if (!read) std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(read) << k;
        EXPECT_EQ(got, tone) << k;
    }
    // Nothing more than was captured is handed out.
    EXPECT_EQ(ReadCaptureInput(got.data(), half), 0);
    StopCapture();
    EXPECT_FALSE(IsCapturing());
    EXPECT_EQ(ReadCaptureInput(got.data(), 10), 0);
}

TEST_F(CaptureTest, FollowsAChangeOfTheOutputRate) {
    const int before = GetOutputRate();
    ASSERT_TRUE(StartCapture());
    ASSERT_EQ(s_fake->rate.load(), before);
    const int after = before == 48000 ? 44100 : 48000;
    SetOutputRate(after, 16, 2);
    ASSERT_EQ(GetOutputRate(), after);
    std::vector<int16_t> got(static_cast<size_t>(after) / 10 * 2);
    // Audio captured at the old rate is not mixed at the new one.
    EXPECT_EQ(ReadCaptureInput(got.data(), 10), 0);
    bool reopened = false;
    for (int t = 0; t < 1000 && !reopened; ++t) {
        reopened = s_fake->rate == after;
        if (!reopened) std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(reopened);
    const int half = after / 10 / 2;
    auto tone = Tone(half, 440, 0, after);
    s_fake->Push(tone.data(), half);
    bool read = false;
    std::vector<int16_t> out(static_cast<size_t>(half) * 2);
    for (int t = 0; t < 1000 && !read; ++t) {
        read = ReadCaptureInput(out.data(), half) == half;
        if (!read) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(read);
    EXPECT_EQ(out, tone);
    StopCapture();
    SetOutputRate(before, 16, 2);
}

// The sound thread tries the capture's lock at every pass: a stop (and a
// start) racing those reads is never lost.
TEST_F(CaptureTest, StopsRacingTheSoundThreadAreNeverLost) {
    std::atomic<bool> done{false};
    std::thread sound([&] {
        std::vector<int16_t> buffer(256 * 2);
        while (!done.load()) ReadCaptureInput(buffer.data(), 256);
    });
    int startsLost = 0, stopsLost = 0;
    for (int i = 0; i < 200; ++i) {
        startsLost += !StartCapture();
        StopCapture();
        stopsLost += IsCapturing();
    }
    done.store(true);
    sound.join();
    EXPECT_EQ(startsLost, 0);
    EXPECT_EQ(stopsLost, 0);
}

TEST_F(CaptureTest, AFailedStartIsReported) {
    s_fakeFails = true;
    EXPECT_FALSE(StartCapture());
    EXPECT_FALSE(IsCapturing());
}

}  // namespace
}  // namespace vorn
