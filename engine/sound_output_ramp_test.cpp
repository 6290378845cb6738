// SPDX-License-Identifier: MIT
// The output through the null device, its clock driven by the test: every
// discontinuity ramps (seeks, pauses, speed and pitch, cuts, a station out
// of its buffering, an effect brought in), the stretcher hands back without a
// repeat, and changes and seeks are heard at once, where they were asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/output_rate.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "engine/sound_output_test_support.h"
#include "platform/audio_output_clocked.h"
#include "tests/kit/output_fixture.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"

namespace vorn::testing {
namespace {

using kit::SynthConfig;
using kit::SynthSamples;
using kit::WaitUntil;

// --- discontinuities ---------------------------------------------------------------

// Everything a user does to a playing tone ramps: seeks both ways, pause and
// resume, stop and play, speed up and back to 1, pitch up and back, a cut to
// another song. No sample
// of the device's output steps by more than twice the tone's own largest step
// (at the highest pitch it reaches).
TEST_F(SoundOutputTest, DiscontinuitiesRampInsteadOfClicking) {
    // Everything the device plays is looked at, also while an action runs.
    std::vector<int16_t> heard;
    auto play = [&](int frames) {
        const std::vector<int16_t> p = Run(frames);
        heard.insert(heard.end(), p.begin(), p.end());
    };
    auto seek = [&](int deltaMs) {
        PauseOutput();
        list.Control(kSeek, list.Control(kGetPosition, 0, 0) + deltaMs, 0);
        RestartOutputAfterSeek(1);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        double highestHz;
    } cases[] = {
        {"seek forward", [&] { seek(5230); }, 440},
        {"seek back", [&] { seek(-4760); }, 440},
        {"pause and resume",
         [&] {
             RequestPlayState(PlayState::kPaused);
             play(4410);
             RequestPlayState(PlayState::kPaused);
         },
         440},
        {"stop and play",
         [&] {
             RequestPlayState(PlayState::kStopped);
             play(8820);
             RequestPlayState(PlayState::kStopped);
         },
         440},
        {"speed up and back to 1",
         [&] {
             SetSpeed(4352);
             play(22050);
             SetSpeed(4096);
         },
         440},
        {"pitch up and back",
         [&] {
             SetPitch(4352);
             play(22050);
             SetPitch(4096);
         },
         440.0 * 4352 / 4096},
        // Play while paused: the song again from its start, not first what
        // the pause had kept of where it was.
        {"play while paused",
         [&] {
             RequestPlayState(PlayState::kPaused);
             play(4410);
             list.Control(kSeek, 0, 0);
             RequestPlayState(PlayState::kPlaying);
         },
         440},
        // The other song starts at its own phase, wherever the first one is.
        {"cut to another song",
         [&] {
             kit::SetSynth("/o/other.syn", Tone(440, 60000));
             Play("/o/other.syn");
         },
         440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen([&] { kit::SetSynth("/o/steady.syn", Tone(440, 60000)); });
        Play("/o/steady.syn");
        SoundOutputPass();
        // Passes of 50 ms, as on the desktop; 6 s in, so a seek back lands
        // inside the song.
        heard = Run(6 * 44100, 2205);
        list.WaitIdle();
        c.act();
        const std::vector<int16_t> after = Run(88200, 2205);
        heard.insert(heard.end(), after.begin(), after.end());
        const int limit = 2 * ToneStep(c.highestHz, 8000);
        EXPECT_LE(kit::MaxJump(heard, 0), limit);
        EXPECT_LE(kit::MaxJump(heard, 1), limit);
        EXPECT_FALSE(kit::IsSilent(std::vector<int16_t>(heard.end() - 4410 * 2, heard.end())));
    }
}

// A seek in a song at nearly full scale: the cross-fade weighs the old
// sound in 64 bits, so it fades out without a wrap (a click at the seek).
TEST_F(SoundOutputTest, ASeekInALoudSongCrossFadesWithoutAStep) {
    Reopen([&] { kit::SetSynth("/o/loud.syn", Tone(440, 60000, 32000)); });
    Play("/o/loud.syn");
    SoundOutputPass();
    std::vector<int16_t> heard = Run(6 * 44100, 2205);
    list.WaitIdle();
    PauseOutput();
    list.Control(kSeek, list.Control(kGetPosition, 0, 0) + 5230, 0);
    RestartOutputAfterSeek(1);
    const std::vector<int16_t> after = Run(44100, 2205);
    heard.insert(heard.end(), after.begin(), after.end());
    const int limit = 2 * ToneStep(440, 32000);
    EXPECT_LE(kit::MaxJump(heard, 0), limit);
    EXPECT_LE(kit::MaxJump(heard, 1), limit);
}

// A station renders silence while it fills its buffer, then its sound
// starts wherever the station happens to be: out of the output's silence it
// fades in instead of stepping to full level. A decoder's first frames are
// near-silence rather than silence: sound rising out of them fades in too.
class BufferingSource final : public XSoundFile {
public:
    static constexpr int kBufferingFrames = 44100;
    explicit BufferingSource(bool nearSilence) : m_nearSilence(nearSilence) {}
    bool Init(int, int, int) override { return true; }
    bool Open(const char*) override { return true; }
    int Render(void* buffer, int bytes) override {
        auto* out = static_cast<int16_t*>(buffer);
        m_waiting = 0;
        for (int i = 0; i < bytes / 4; ++i, ++m_frame) {
            const int64_t at = m_frame - kBufferingFrames;
            double v = at < 0 ? 0 : 8000 * std::cos(2 * M_PI * 440.0 * at / 44100);
            if (at < 0 && m_nearSilence) v = (m_frame % 3) - 1;
            if (at < 0) m_waiting += 4;
            out[i * 2] = out[i * 2 + 1] = static_cast<int16_t>(std::lround(v));
        }
        return bytes & ~3;
    }
    int Control(int code, int, int) override {
        if (code == kWaitingForData) return m_waiting;
        return code == kCanOverlap ? 1 : 0;
    }

private:
    const bool m_nearSilence;
    int64_t m_frame = 0;
    int m_waiting = 0;
};

bool MatchBuffering(const char* names) { return NameHasExtension(names, ".station"); }
XSoundFile* CreateBuffering() { return new BufferingSource(false); }
bool MatchDecoding(const char* names) { return NameHasExtension(names, ".decoded"); }
XSoundFile* CreateDecoding() { return new BufferingSource(true); }

TEST_F(SoundOutputTest, AStationStartingAfterItsBufferingFadesIn) {
    kit::EnsureSoundFormat({MatchBuffering, CreateBuffering, nullptr, nullptr});
    kit::EnsureSoundFormat({MatchDecoding, CreateDecoding, nullptr, nullptr});
    for (const char* path : {"/o/radio.station", "/o/radio.decoded"}) {
        SCOPED_TRACE(path);
        Reopen();
        Play(path);
        SoundOutputPass();
        const std::vector<int16_t> heard = Run(2 * 44100, 2205);
        ASSERT_FALSE(kit::IsSilent(std::vector<int16_t>(heard.end() - 4410 * 2, heard.end())));
        EXPECT_LE(kit::MaxJump(heard, 0), 2 * ToneStep(440, 8000));
        // Past its fade the station is heard as it comes (the first sound is
        // the first sample beyond the decoder's near-silence).
        size_t first = 0;
        while (first < heard.size() && std::abs(heard[first]) <= 1) ++first;
        const size_t settled = first + 2 * kRampFrames * 2;
        ASSERT_LT(settled + 2, heard.size());
        EXPECT_NEAR(heard[settled],
                    8000 * std::cos(2 * M_PI * 440.0 * (settled - first) / 2 / 44100), 2);
    }
}

// Beeps of 205 ms every 500 ms: their lengths show a stretcher that repeats
// or drops sound when it is entered or left.
class BeepSource final : public XSoundFile {
public:
    static constexpr int kPeriod = 22050;
    static constexpr int kOn = 9040;  // 205 ms
    bool Init(int, int, int) override { return true; }
    bool Open(const char*) override { return true; }
    int Render(void* buffer, int bytes) override {
        auto* out = static_cast<int16_t*>(buffer);
        for (int i = 0; i < bytes / 4; ++i, ++m_frame) {
            const int64_t at = m_frame % kPeriod;
            const double v = at < kOn ? 8000 * std::sin(2 * M_PI * 880.0 * at / 44100) : 0;
            out[i * 2] = out[i * 2 + 1] = static_cast<int16_t>(std::lround(v));
        }
        return bytes & ~3;
    }
    int Control(int code, int, int) override { return code == kCanOverlap ? 1 : 0; }

private:
    int64_t m_frame = 0;
};

bool MatchBeep(const char* names) { return NameHasExtension(names, ".beep"); }
XSoundFile* CreateBeep() { return new BeepSource; }

// The lengths (in frames) of the loud runs of a channel, measured in 2 ms
// windows; the first and last runs (cut by the ends) are left out.
std::vector<int> LoudRuns(const std::vector<int16_t>& pcm) {
    constexpr int kWindow = 88;
    const std::vector<double> rms = kit::RmsEnvelope(kit::Channel(pcm, 0), kWindow);
    std::vector<int> runs;
    int run = 0;
    bool seenQuiet = false;
    for (double r : rms) {
        if (r > 0.05) {
            ++run;
        } else {
            if (run > 0 && seenQuiet) runs.push_back(run * kWindow);
            run = 0;
            seenQuiet = true;
        }
    }
    return runs;
}

// Leaving speed and pitch 1 (the first time and again) and coming back
// neither drops nor repeats sound: every beep keeps its length (a pitch
// change) or shortens by the speed (a speed change), never more than a few
// milliseconds off.
TEST_F(SoundOutputTest, TheStretcherTakesOverAndHandsBackWithoutARepeat) {
    kit::EnsureSoundFormat({MatchBeep, CreateBeep, nullptr, nullptr});
    struct Case {
        const char* what;
        int speed, pitch;
    } cases[] = {{"pitch up", 4096, 4352}, {"speed up", 4352, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.Close();
        list.Clear();
        list.Add("/o/b.beep", nullptr, kAddEnqueueOnly);
        list.PlayIndex(0);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        SoundOutputPass();
        Run(44100, 2205);
        SetSpeed(c.speed);
        SetPitch(c.pitch);
        Run(33072, 2205);  // what was written before the change plays out
        const std::vector<int16_t> changed = Run(132300, 2205);
        const double expected = BeepSource::kOn * 4096.0 / c.speed;
        for (int run : LoudRuns(changed)) EXPECT_NEAR(run, expected, 441) << "a stretched beep";
        SetSpeed(4096);
        SetPitch(4096);
        const std::vector<int16_t> back = Run(132300, 2205);
        const std::vector<int> runs = LoudRuns(back);
        ASSERT_GE(runs.size(), 4u);
        for (int run : runs) EXPECT_NEAR(run, BeepSource::kOn, 441) << "a beep after leaving";
    }
}

// --- what is heard -----------------------------------------------------------------------

// Quick next and previous across songs at two rates (a press every 30 to
// 500 ms, in a random order, as a user's quick keys): whatever the device
// plays at one rate comes from songs of that rate. The 44.1 kHz songs are a
// positive level and the 48 kHz ones a negative one, so a block of a song
// played at the other rate shows by its sign.
TEST_F(SoundOutputTest, QuickStepsAcrossRatesNeverPlayASongAtTheOtherRate) {
    for (const SwitchMode mode : {SwitchMode::Cut, SwitchMode::CrossFade, SwitchMode::FadeOut}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << static_cast<int>(mode) << " seed " << seed);
            Reopen([&] { SetOutputRate(44100, 16, 2); });
            list.SetSwitchMode(static_cast<int>(mode));
            list.SetFadeTime(300);
            for (int i = 0; i < 6; ++i) {
                SynthConfig c = Tone(300 + 100 * i, 20000, i % 2 ? -6000 : 6000);
                c.level = true;
                c.rate = c.askRate = i % 2 ? 48000 : 44100;
                const std::string path = "/o/rate" + std::to_string(i) + ".syn";
                kit::SetSynth(path, c);
                list.Add(path, nullptr, kAddEnqueueOnly);
            }
            list.PlayIndex(0);
            ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
            SoundOutputPass();
            std::mt19937 rng(seed);
            int64_t wrong = 0;
            for (int press = 0; press < 60; ++press) {
                list.PlayNext(rng() % 2 ? 1 : -1);
                // Now and then the worker has done its part before the next pass.
                if (rng() % 3 == 0) list.WaitIdle();
                for (int ms = 30 + static_cast<int>(rng() % 471); ms > 0; ms -= 50) {
                    const int rate = GetAudioOutputDevice()->Rate();
                    const std::vector<int16_t> played = Step(rate * std::min(ms, 50) / 1000);
                    for (int16_t v : played) wrong += rate == 44100 ? v < 0 : v > 0;
                }
            }
            list.WaitIdle();
            EXPECT_EQ(wrong, 0) << "samples of a song played at the other rate";
        }
    }
}

// Quick presses across rates with tones (the worker done before each next
// pass): where the old song ends for a change of rate (inside a cross-fade,
// a fade-out or a cut) it falls to silence, and the song after the change
// starts out of silence, never by a step larger than twice a tone's own
// largest one.
TEST_F(SoundOutputTest, QuickStepsAcrossRatesNeverClick) {
    constexpr int kAmplitude = 6000;
    for (const SwitchMode mode : {SwitchMode::Cut, SwitchMode::CrossFade, SwitchMode::FadeOut}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << static_cast<int>(mode) << " seed " << seed);
            Reopen([&] { SetOutputRate(44100, 16, 2); });
            list.SetSwitchMode(static_cast<int>(mode));
            list.SetFadeTime(300);
            for (int i = 0; i < 6; ++i) {
                SynthConfig c = Tone(200 + 50 * i, 20000, kAmplitude);
                c.rate = c.askRate = i % 2 ? 48000 : 44100;
                const std::string path = "/o/rate" + std::to_string(i) + ".syn";
                kit::SetSynth(path, c);
                list.Add(path, nullptr, kAddEnqueueOnly);
            }
            list.PlayIndex(0);
            ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
            SoundOutputPass();
            std::mt19937 rng(seed);
            int worst = 0, changes = 0;
            std::vector<int16_t> run;  // what one device (one rate) played
            int runRate = GetAudioOutputDevice()->Rate();
            // The largest step (in percent of a tone's own) in the 100 ms of
            // sound that ends a device's run and in those that start the next.
            auto seam = [&](const std::vector<int16_t>& pcm, int rate, bool atEnd) {
                const int frames = static_cast<int>(pcm.size() / 2);
                int edge = atEnd ? frames - 1 : 0;
                while (edge >= 0 && edge < frames && std::abs(pcm[edge * 2]) <= 64 &&
                       std::abs(pcm[edge * 2 + 1]) <= 64)
                    edge += atEnd ? -1 : 1;
                const int from = std::clamp(atEnd ? edge - rate / 10 : edge - 2, 0, frames);
                const int to = std::clamp(atEnd ? edge + 2 : edge + rate / 10, 0, frames);
                const std::vector<int16_t> part(pcm.begin() + from * 2, pcm.begin() + to * 2);
                const int own = ToneStep(450, kAmplitude, rate);
                worst = std::max(
                    {worst, kit::MaxJump(part, 0) * 100 / own, kit::MaxJump(part, 1) * 100 / own});
            };
            bool first = true;
            auto measure = [&](bool changed) {
                if (!first) seam(run, runRate, false);
                if (changed) seam(run, runRate, true);
                first = false;
                run.clear();
            };
            for (int press = 0; press < 60; ++press) {
                list.PlayNext(rng() % 2 ? 1 : -1);
                list.WaitIdle();
                for (int ms = 30 + static_cast<int>(rng() % 471); ms > 0; ms -= 50) {
                    const int rate = GetAudioOutputDevice()->Rate();
                    const std::vector<int16_t> played = Step(rate * std::min(ms, 50) / 1000);
                    run.insert(run.end(), played.begin(), played.end());
                    if (GetAudioOutputDevice()->Rate() != runRate) {
                        measure(true);
                        runRate = GetAudioOutputDevice()->Rate();
                        ++changes;
                    }
                }
            }
            measure(false);
            list.WaitIdle();
            EXPECT_GT(changes, 3) << "the presses changed the rate";
            EXPECT_LE(worst, 200) << "largest step, in percent of a tone's own";
        }
    }
}

// A change the user asks for is heard within 0.4 s of the command, measured
// on the device's clock: what was rendered ahead for the old song, speed or
// pitch is dropped. The first song counts its time; the frames from the
// command to the first one that is not its time as it would go on unchanged
// are the delay.
TEST_F(SoundOutputTest, ChangesAreHeardAtOnce) {
    struct Case {
        const char* what;
        SwitchMode mode;
        std::function<void()> act;
    } cases[] = {
        {"next with a cut", SwitchMode::Cut, [&] { list.PlayNext(1); }},
        {"next with a cross-fade", SwitchMode::CrossFade, [&] { list.PlayNext(1); }},
        {"previous with a fade-out", SwitchMode::FadeOut, [&] { list.PlayNext(-1); }},
        {"speed", SwitchMode::Cut, [] { SetSpeed(6144); }},
        {"pitch", SwitchMode::Cut, [] { SetPitch(5120); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen([&] {
            SetSpeed(4096);
            SetPitch(4096);
        });
        list.SetSwitchMode(static_cast<int>(c.mode));
        list.SetFadeTime(1000);
        SynthConfig other = Tone(440, 60000, -3000);
        other.level = true;
        kit::SetSynth("/o/other.syn", other);
        list.Add("/o/other.syn", nullptr, kAddEnqueueOnly);
        PlayCountingSong();
        list.Add("/o/other.syn", nullptr, kAddEnqueueOnly);
        std::vector<int16_t> heard = Run(3 * 44100, 2205);
        list.WaitIdle();
        const int at = heard.back();  // the song's time, in 10 ms
        c.act();
        list.WaitIdle();
        std::vector<int16_t> after;
        for (int i = 0; i < 40; ++i) {
            const std::vector<int16_t> p = Step(2205);
            after.insert(after.end(), p.begin(), p.end());
            list.WaitIdle();
        }
        int frame = 0;
        // The unchanged song: its time goes on from `at` by 10 ms every 441
        // frames (a step of slack for where in its 10 ms the command fell).
        while (frame < static_cast<int>(after.size() / 2)) {
            const int v = after[frame * 2];
            if (v < at + frame / 441 || v > at + frame / 441 + 1) break;
            ++frame;
        }
        EXPECT_LE(frame, 17640) << "frames from the command to the change";
    }
}

// A minute that counts its time in 10 ms steps, as the counting song does,
// with its own lock around Render and Control, as the real sources have: a
// pass may render it on one thread while the user seeks it on another.
class LockedCountSource final : public XSoundFile {
public:
    bool Init(int, int, int) override { return true; }
    bool Open(const char*) override { return true; }
    // While set, Render waits before it renders (without the lock): a pass
    // of the sound thread held inside the list's render.
    static std::atomic<bool> s_hold;
    static std::atomic<bool> s_waiting;
    int Render(void* buffer, int bytes) override {
        while (s_hold.load()) {
            s_waiting = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        s_waiting = false;
        std::lock_guard<std::mutex> g(m_lock);
        auto* out = static_cast<int16_t*>(buffer);
        const int frames = static_cast<int>(std::min<int64_t>(bytes / 4, kFrames - m_frame));
        for (int i = 0; i < frames; ++i, ++m_frame)
            out[i * 2] = out[i * 2 + 1] = static_cast<int16_t>(m_frame / 441);
        return frames * 4;
    }
    int Control(int code, int a, int) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (code == kGetPosition) return static_cast<int>(m_frame * 10 / 441);
        if (code == kSeek) m_frame = std::clamp<int64_t>(int64_t{a} * 441 / 10, 0, kFrames);
        return code == kCanOverlap || code == kSeek ? 1 : 0;
    }

private:
    static constexpr int64_t kFrames = 60 * 44100;
    std::mutex m_lock;
    int64_t m_frame = 0;
};

std::atomic<bool> LockedCountSource::s_hold{false};
std::atomic<bool> LockedCountSource::s_waiting{false};

bool MatchLockedCount(const char* names) { return NameHasExtension(names, ".lcount"); }
XSoundFile* CreateLockedCount() { return new LockedCountSource; }

// Seeks in a row at random moments (seeded): between passes, with the pause
// carried out in a pass of its own, two right after each other with no pass
// between, a second one right after a first met by a pass that began before
// it and ended after it, and with the stretcher holding sound: each lands
// within 0.3 s of where the user asked, counted from what was heard.
TEST_F(SoundOutputTest, SeeksInARowAtRandomMomentsLandWhereAsked) {
    kit::EnsureSoundFormat({MatchLockedCount, CreateLockedCount, nullptr, nullptr});
    for (const int speed : {4096, 5120}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "speed " << speed << " seed " << seed);
            Reopen([&] { SetSpeed(speed); });
            Play("/o/a.lcount");
            SoundOutputPass();
            std::vector<int16_t> heard =
                Run(static_cast<int>(int64_t{20} * 44100 * 4096 / speed), 2205);
            std::mt19937 rng(seed);
            for (int seek = 0; seek < 12; ++seek) {
                // 0: between passes, 1: the pause carried out first, 2: a pass
                // that began before the first of two seeks ends after it,
                // 3: two seeks with no pass between.
                const int way = static_cast<int>(rng() % 4);
                int64_t wanted = heard.back();  // the song's time, in 10 ms
                for (int n = way >= 2 ? 2 : 1; n > 0; --n) {
                    const int delta = wanted < 2000   ? 5000
                                      : wanted > 4000 ? -5000
                                      : rng() % 2     ? 5000
                                                      : -5000;
                    std::thread pass;
                    if (way == 2 && n == 2) {
                        // The sound thread's pass, held inside the list's render.
                        const int frames = 441 + static_cast<int>(rng() % 1764);
                        Device()->AdvanceClock(frames);
                        const std::vector<int16_t> p = Device()->TakePlayed();
                        heard.insert(heard.end(), p.begin(), p.end());
                        wanted = heard.back();
                        LockedCountSource::s_hold = true;
                        pass = std::thread([] { SoundOutputPass(); });
                        // (Through the stretcher a pass may have enough
                        // queued to render nothing of the list.)
                        WaitUntil([] { return LockedCountSource::s_waiting.load(); }, 300);
                    }
                    // The shell's seek.
                    PauseOutput();
                    if (way == 1) SoundOutputPass();
                    list.Control(kSeek, list.Control(kGetPosition, 0, 0) + delta, 0);
                    RestartOutputAfterSeek(1);
                    LockedCountSource::s_hold = false;
                    if (pass.joinable()) pass.join();
                    wanted += delta / 10;
                }
                SoundOutputPass();
                // 0.2 to 0.5 s in uneven steps: what is heard then is where
                // the seek took it, and as much later as was played.
                int frames = 8820 + static_cast<int>(rng() % 13230);
                heard.clear();
                while (frames > 0) {
                    const int n = std::min(frames, 441 + static_cast<int>(rng() % 3969));
                    const std::vector<int16_t> p = Step(n);
                    heard.insert(heard.end(), p.begin(), p.end());
                    frames -= n;
                }
                const int64_t played = static_cast<int64_t>(heard.size() / 2) * speed / 4096;
                EXPECT_NEAR(heard.back(), wanted + played / 441, 30)
                    << "seek " << seek << " (way " << way << ")";
                const std::vector<int16_t> more =
                    Run(22050 + static_cast<int>(rng() % 88200), 2205);
                heard.insert(heard.end(), more.begin(), more.end());
            }
        }
    }
}

// A seek moves what is heard by the length asked, and the clock shows what
// is heard: the list's sources run ahead of the sound by what the output
// holds.
TEST_F(SoundOutputTest, SeeksCountFromWhatIsHeard) {
    PlayCountingSong();
    std::vector<int16_t> heard = Run(3 * 44100, 2205);
    for (const int delta : {5000, -4000}) {
        SCOPED_TRACE(delta);
        const int heardMs = heard.back() * 10;
        const int clock = list.Control(kGetPosition, 0, 0);
        EXPECT_NEAR(clock, heardMs, 30) << "the clock shows what is heard";
        // The shell's seek.
        PauseOutput();
        list.Control(kSeek, clock + delta, 0);
        RestartOutputAfterSeek(1);
        SoundOutputPass();  // the sound thread, woken by the ask
        heard = Run(44100, 2205);
        EXPECT_NEAR(heard.back() * 10 - 1000, heardMs + delta, 30)
            << "1 s after the seek the song is 1 s past where it took it";
    }
}

// Play while paused plays the song again from its start: what the pause kept
// of where the song was is not heard first.
TEST_F(SoundOutputTest, PlayWhilePausedStartsTheSongAgainAtOnce) {
    PlayCountingSong();
    Run(3 * 44100, 2205);
    RequestPlayState(PlayState::kPaused);
    Run(8820, 2205);
    // The shell's play.
    list.Control(kSeek, 0, 0);
    RequestPlayState(PlayState::kPlaying);
    const std::vector<int16_t> heard = Run(22050, 2205);
    EXPECT_LE(*std::max_element(heard.begin(), heard.end()), 50)
        << "within 0.5 s of play, nothing from 3 s into the song";
    EXPECT_GE(heard.back(), 40) << "the song plays from its start";
}

// An effect brought into a slot takes over from the dry sound over a few
// milliseconds: the sound steps no more at its insertion than the effect's
// own sound does.
TEST_F(SoundOutputTest, AnEffectBroughtInFadesIn) {
    for (const int effect : {1, 7}) {  // RLC, Dist
        SCOPED_TRACE(effect);
        Reopen([&] { ResetDspRegistry(); });
        kit::SetSynth("/o/a.syn", Tone(440, 60000));
        Play("/o/a.syn");
        SoundOutputPass();
        std::vector<int16_t> heard = Run(22050, 2205);
        const int dry = std::max(kit::MaxJump(heard, 0), kit::MaxJump(heard, 1));
        AssignDspEffect(DspSlotCode(kDspBusFinal, 0), effect);
        // The effect is heard once the device has played what it held.
        const std::vector<int16_t> wet = Run(88200, 2205);
        const std::vector<int16_t> settled(wet.end() - 44100, wet.end());
        const int own = std::max(kit::MaxJump(settled, 0), kit::MaxJump(settled, 1));
        heard.insert(heard.end(), wet.begin(), wet.end() - 44100);
        const int limit = std::max(dry, own) * 3 / 2;
        EXPECT_LE(kit::MaxJump(heard, 0), limit);
        EXPECT_LE(kit::MaxJump(heard, 1), limit);
    }
}

}  // namespace
}  // namespace vorn::testing
