// SPDX-License-Identifier: MIT
// Song changes spliced into what the output had rendered ahead, through the
// real list and output (the null device, its clock driven by the test): the
// old song goes on from the frame heard at Next and Previous, with
// cross-fade on and off; a stop after the song keeps the recording to the
// song's last frame; a song at another rate follows without a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/dsp/dsp_bus.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/output_rate.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "engine/sound_output_test_support.h"
#include "tests/kit/fake_host.h"
#include "tests/kit/signal.h"
#include "tests/kit/song_place.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/temp_home.h"
#include "tests/kit/wav.h"

namespace vorn::testing {
namespace {

using kit::SynthConfig;
using kit::SynthSamples;
using kit::WaitUntil;

constexpr int kRate = 44100;
constexpr int kCountMs = 10;
constexpr int kFramesPerCount = kRate * kCountMs / 1000;

// A song whose samples tell its time in 10 ms steps.
SynthConfig CountingSong(int ms) {
    SynthConfig c;
    c.countMs = kCountMs;
    c.lengthMs = ms;
    return c;
}

// A tone quiet enough never to be taken for a count of the song before it.
SynthConfig QuietTone(double f, int ms) { return Tone(f, ms, 3); }

class SpliceSwitchTest : public SoundOutputTest {
protected:
    void StartList(const std::vector<std::pair<std::string, SynthConfig>>& songs, int first) {
        for (const auto& [path, cfg] : songs) {
            kit::SetSynth(path, cfg);
            list.Add(path, nullptr, kAddEnqueueOnly);
        }
        list.PlayIndex(first);
        ASSERT_TRUE(WaitUntil([&] { return list.IsSwitchPending(); }));
        list.WaitIdle();
        SoundOutputPass();
    }
};

// Next and Previous while the output has most of a second rendered ahead:
// the old song goes on from the frame heard (its count never runs ahead of
// the time since the key), fading out over the cut's ramp or the
// cross-fade, and the cut is heard within 0.4 s.
TEST_F(SpliceSwitchTest, OldSongGoesOnFromTheFrameHeard) {
    struct Case {
        const char* name;
        SwitchMode mode;
        int fadeMs;
        int step;  // +1 next, -1 previous
    };
    const Case cases[] = {
        {"next, cut", SwitchMode::Cut, 0, 1},
        {"previous, cut", SwitchMode::Cut, 0, -1},
        {"next, cross-fade of 3 s", SwitchMode::CrossFade, 3000, 1},
        {"previous, cross-fade of 3 s", SwitchMode::CrossFade, 3000, -1},
        {"next, cross-fade of 8 s", SwitchMode::CrossFade, 8000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        list.SetSwitchMode(static_cast<int>(c.mode));
        if (c.fadeMs > 0) list.SetFadeTime(c.fadeMs);
        StartList({{"/w/before.syn", QuietTone(660, 60000)},
                   {"/w/count.syn", CountingSong(60000)},
                   {"/w/after.syn", QuietTone(880, 60000)}},
                  1);
        const std::vector<int16_t> before = Run(2 * kRate);
        const int heard = before[before.size() - 2];
        ASSERT_GT(heard, 150) << "the song plays";
        ASSERT_TRUE(list.PlayRelative(c.step));
        list.WaitIdle();
        const std::vector<int16_t> after = Run(kRate);
        // Frame k after the key holds at most the count of the frame heard
        // plus the time since (weighed by the fade), the quiet new song and
        // one count of rounding.
        int worst = 0, worstAt = -1;
        for (size_t k = 0; k < after.size() / 2; ++k) {
            const int allowed = heard + static_cast<int>(k) / kFramesPerCount + 1 + 3;
            if (after[2 * k] - allowed > worst) {
                worst = after[2 * k] - allowed;
                worstAt = static_cast<int>(k);
            }
        }
        EXPECT_EQ(worst, 0) << "the old song ran ahead at frame " << worstAt;
        if (c.mode == SwitchMode::Cut) {
            // 0.4 s after the key only the new song sounds.
            const int from = kRate * 4 / 10;
            EXPECT_LE(*std::max_element(after.begin() + from * 2, after.end()), 3);
            EXPECT_GT(*std::max_element(after.begin() + from * 2, after.end()), 0);
        }
    }
}

std::vector<int16_t> s_stream;

void Stream(const void* region, int bytes, int) {
    const auto* p = static_cast<const int16_t*>(region);
    s_stream.insert(s_stream.end(), p, p + bytes / 2);
}

// The device's clock runs on by this many frames while the next pass
// renders, as the real clock goes on: an effect in the final bus that leaves
// the sound as it is moves it.
std::atomic<int> s_clockRunsOn{0};
class ClockRunsOn final : public XDsp {
public:
    int Process(int16_t* dst, const int16_t* src, int dstFrames, int srcFrames) override {
        if (const int frames = s_clockRunsOn.exchange(0); frames > 0)
            kit::OutputRig::Device()->AdvanceClock(frames);
        return XDsp::Process(dst, src, dstFrames, srcFrames);
    }
};
XDsp* MakeClockRunsOn() { return new ClockRunsOn; }

// What one of the speakers, the recording and the stream got of a song that
// carries its place, switched away from 1.5 s after `key` (frames of it) at
// `pitch`: no step above twice the signal's own, no place skipped or heard
// again by more than 10 ms, and the change heard within 0.4 s.
void CheckSplice(const char* what, const std::vector<int16_t>& pcm, size_t key, bool cut,
                 double tempo, double pitch) {
    SCOPED_TRACE(what);
    ASSERT_GT(pcm.size() / 2, key + kRate / 2);
    const double own = kit::SongPlaceOwnStep(6.0, kRate, std::max(1.0, pitch));
    EXPECT_LE(kit::MaxJump(pcm, 0), 2 * own);
    std::vector<kit::PlaceReading> heard = kit::ReadPlaces(pcm, kRate, 5, 20, pitch);
    // A window the sound fills only in part (where it fades into silence)
    // gives no place.
    for (kit::PlaceReading& r : heard)
        if (r.Heard() && r.to - r.from < 0.019) r.place = -1;
    if (tempo == 1.0 && pitch == 1.0) {
        for (const kit::PlaceJump& j : kit::FindJumps(heard, 0.010))
            ADD_FAILURE() << "the place moves by " << j.by << " s at " << j.at << " s";
    } else {
        // The stretcher joins pieces of the song a little ahead or behind:
        // the place against the time at the tempo, evened out over 0.1 s,
        // moves by no more than 10 ms from one tenth of a second to the next.
        double last = -1e9;
        for (double a = 0.1; a + 0.1 < static_cast<double>(pcm.size() / 2) / kRate; a += 0.1) {
            std::vector<double> off;
            for (const kit::PlaceReading& r : heard)
                if (r.Heard() && r.steady && r.at >= a && r.at < a + 0.1)
                    off.push_back(r.place - tempo * r.at);
            if (off.size() < 5) continue;
            std::nth_element(off.begin(), off.begin() + static_cast<ptrdiff_t>(off.size() / 2),
                             off.end());
            const double now = off[off.size() / 2];
            if (last > -1e8) EXPECT_NEAR(now, last, 0.010) << "the place moves from " << a << " s";
            last = now;
        }
    }
    // 0.4 s after the key the old song is gone (a cut) or fading (a fade).
    const size_t at = key + kRate * 4 / 10;
    int peak = 0;
    for (size_t i = at * 2; i < (at + kRate / 50) * 2; ++i) peak = std::max(peak, std::abs(pcm[i]));
    EXPECT_LE(peak, cut ? 100 : kit::kPlaceAmplitude * 97 / 100) << "heard within 0.4 s";
}

// Next and Previous on a song that carries its place, cross-fade off and on,
// at the song's own speed and pitch and while stretched, in what the device,
// the recording and the stream got.
TEST_F(SpliceSwitchTest, ChangesKeepThePlaceInEveryPath) {
    struct Case {
        const char* name;
        SwitchMode mode;
        int fadeMs;
        int step;
        int speed = kUnitySpeed;
        int pitch = kUnitySpeed;
    };
    const Case cases[] = {
        {"next, cut", SwitchMode::Cut, 0, 1},
        {"previous, cut", SwitchMode::Cut, 0, -1},
        {"next, cross-fade of 3 s", SwitchMode::CrossFade, 3000, 1},
        {"previous, cross-fade of 3 s", SwitchMode::CrossFade, 3000, -1},
        {"next at speed 150%, cut", SwitchMode::Cut, 0, 1, 6144},
        {"next at speed 150%, cross-fade of 3 s", SwitchMode::CrossFade, 3000, 1, 6144},
        {"previous at pitch 80%, cut", SwitchMode::Cut, 0, -1, kUnitySpeed, 3277},
        {"next at pitch 80%, cross-fade of 3 s", SwitchMode::CrossFade, 3000, 1, kUnitySpeed, 3277},
    };
    kit::TempHome home;
    kit::FakeHost host;
    Settings().recordFormat = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        list.SetSwitchMode(static_cast<int>(c.mode));
        if (c.fadeMs > 0) list.SetFadeTime(c.fadeMs);
        SetSpeed(c.speed);
        SetPitch(c.pitch);
        s_stream.clear();
        InstallCasterFeed(Stream);
        ASSERT_TRUE(StartRecording());
        const std::string path = RecordingPath();
        StartList({{"/p/before.syn", QuietTone(660, 60000)},
                   {"/p/place.syn", kit::SongPlace(60000)},
                   {"/p/after.syn", QuietTone(880, 60000)}},
                  1);
        std::vector<int16_t> played = Run(kRate * 3 / 2);
        const size_t key = played.size() / 2;
        const size_t streamKey = s_stream.size() / 2;
        ASSERT_TRUE(list.PlayRelative(c.step));
        list.WaitIdle();
        for (int i = 0; i < 20; ++i) {
            const std::vector<int16_t> p = Run(4410);
            played.insert(played.end(), p.begin(), p.end());
            ASSERT_TRUE(WaitRecordingWrittenForTest());
        }
        StopRecording();
        InstallCasterFeed(nullptr);
        SetSpeed(kUnitySpeed);
        SetPitch(kUnitySpeed);
        const bool cut = c.mode == SwitchMode::Cut;
        const double tempo = c.speed / static_cast<double>(kUnitySpeed);
        const double pitch = c.pitch / static_cast<double>(kUnitySpeed);
        CheckSplice("the device", played, key, cut, tempo, pitch);
        // The stream and the recording get what the device plays once its
        // write cursor passed it: the key falls up to a buffer later there.
        CheckSplice("the stream", s_stream, streamKey, cut, tempo, pitch);
        const auto file = kit::ReadWav(path);
        ASSERT_TRUE(file);
        const size_t fileKey = file->samples.size() / 2 - (s_stream.size() / 2 - streamKey);
        CheckSplice("the recording", file->samples, fileKey, cut, tempo, pitch);
    }
}

// Stop after the song with a recording running: the speakers and the
// recording both get the song to its last frame.
TEST_F(SpliceSwitchTest, StopAfterSongKeepsTheRecordingToTheSongsEnd) {
    kit::TempHome home;
    kit::FakeHost host;
    Settings().recordFormat = 0;
    const SynthConfig a = Tone(441.3, 1500);
    list.SetRepeatMode(kStopAfterSong);
    ASSERT_TRUE(StartRecording());
    const std::string path = RecordingPath();
    StartList({{"/w/a.syn", a}, {"/w/b.syn", Tone(1320, 20000)}}, 0);
    std::vector<int16_t> played = Run(kRate);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<int16_t> p = Step(441);
        played.insert(played.end(), p.begin(), p.end());
        list.WaitIdle();
        return GetPlayState() == PlayState::kStopped;
    }));
    const std::vector<int16_t> rest = Run(kRate);
    played.insert(played.end(), rest.begin(), rest.end());
    ASSERT_TRUE(WaitRecordingWrittenForTest());
    EXPECT_FALSE(IsRecording()) << "the stop ends the recording";
    StopRecording();
    list.SetRepeatMode(kRepeatNone);

    const std::vector<int16_t> end = SynthSamples(a, 66150 - 2205, 2205);
    EXPECT_NE(std::search(played.begin(), played.end(), end.begin(), end.end()), played.end())
        << "the speakers get the song's last 50 ms";
    const auto file = kit::ReadWav(path);
    ASSERT_TRUE(file);
    const auto at = std::search(file->samples.begin(), file->samples.end(), end.begin(), end.end());
    ASSERT_NE(at, file->samples.end()) << "the recording holds the song's last 50 ms";
    EXPECT_LE(file->samples.end() - (at + static_cast<ptrdiff_t>(end.size())), 2 * 2205)
        << "and ends with it";
}

// Next to a song at another rate with cross-fade off: the device is rebuilt
// once the old song's last sound has played, not after the silence written
// behind it (also where the device played on while the pass rendered), so
// the new song follows within 0.4 s of the key, without a gap in the
// speakers, the recording or the stream, and without a click.
TEST_F(SpliceSwitchTest, SongAtAnotherRateFollowsTheKeyWithoutAGap) {
    kit::TempHome home;
    kit::FakeHost host;
    Settings().recordFormat = 0;
    // The other rate, and the frames the clock runs on in the pass after the
    // key.
    for (const auto& [otherRate, runsOn] : {std::pair{48000, 0}, {22050, 0}, {48000, kRate / 50}}) {
        SCOPED_TRACE(otherRate);
        SCOPED_TRACE(runsOn);
        Reopen([] { SetOutputRate(kRate, 16, 2); });
        list.SetSwitchMode(static_cast<int>(SwitchMode::Cut));
        SynthConfig b = kit::SongPlace(20000, otherRate);
        b.askRate = otherRate;
        s_stream.clear();
        InstallCasterFeed(Stream);
        ASSERT_TRUE(StartRecording());
        const std::string path = RecordingPath();
        ASSERT_TRUE(SetDspSlotEffect(DspSlotCode(kDspBusFinal, 0), 40, MakeClockRunsOn));
        StartList({{"/w/place.syn", kit::SongPlace(60000)}, {"/w/other.syn", b}}, 0);
        std::vector<int16_t> played = Run(kRate);
        ASSERT_TRUE(list.PlayRelative(1));
        list.WaitIdle();
        s_clockRunsOn = runsOn;
        const size_t key = played.size();
        for (int i = 0; i < 40; ++i) {
            const std::vector<int16_t> p = Step(1102);
            played.insert(played.end(), p.begin(), p.end());
            list.WaitIdle();
            ASSERT_TRUE(WaitRecordingWrittenForTest());
        }
        StopRecording();
        InstallCasterFeed(nullptr);
        EXPECT_EQ(GetOutputRate(), otherRate);
        // Frames of either rate: 0.1 s is at most 4800 of them.
        EXPECT_LE(LongestSilenceAfterStart(played), 4800) << "the speakers";
        EXPECT_LE(LongestSilenceAfterStart(s_stream), 4800) << "the stream";
        const auto file = kit::ReadWav(path);
        ASSERT_TRUE(file);
        EXPECT_LE(LongestSilenceAfterStart(file->samples), 4410) << "the recording";
        // A device that plays on while the pass after a rewrite renders
        // plays what it held there before the rewrite: the gap is what this
        // case is about.
        if (runsOn == 0) EXPECT_LE(kit::MaxJump(played, 0), 2 * kit::SongPlaceOwnStep(2.0, 22050));
        // The new song's first sound after the silence between the songs:
        // 0.4 s at the new rate, or less.
        size_t onset = 0;
        for (size_t k = key / 2, quiet = 0; k < played.size() / 2 && onset == 0; ++k) {
            const int v = std::abs(played[2 * k]);
            if (v < 100)
                ++quiet;
            else if (v > 4000 && quiet >= 100)
                onset = k;
            else if (v > 4000)
                quiet = 0;
        }
        ASSERT_GT(onset, 0u) << "the new song sounds";
        const ptrdiff_t back = static_cast<ptrdiff_t>(onset * 2 - key);
        EXPECT_LE(back / 2, 4 * otherRate / 10) << "heard within 0.4 s";
    }
}

// Next to a song at another rate with cross-fade on, and back: the old song
// cannot sound at the new rate, so it fades out whole at its own, its place
// going on from the frame heard, and the new song follows at its rate from
// its beginning; no step above twice the signal's own, in the speakers, the
// recording and the stream.
TEST_F(SpliceSwitchTest, CrossFadeToAnotherRateFadesTheOldSongOutWhole) {
    kit::TempHome home;
    kit::FakeHost host;
    Settings().recordFormat = 0;
    for (const int otherRate : {48000, 22050}) {
        SCOPED_TRACE(otherRate);
        Reopen([] { SetOutputRate(kRate, 16, 2); });
        list.SetSwitchMode(static_cast<int>(SwitchMode::CrossFade));
        list.SetFadeTime(3000);
        SynthConfig a = kit::SongPlace(60000);
        a.askRate = kRate;
        SynthConfig b = kit::SongPlace(20000, otherRate);
        b.askRate = otherRate;
        s_stream.clear();
        InstallCasterFeed(Stream);
        ASSERT_TRUE(StartRecording());
        const std::string path = RecordingPath();
        StartList({{"/x/place.syn", a}, {"/x/other.syn", b}}, 0);
        // What the device played at each rate, in the order played.
        std::vector<std::pair<int, std::vector<int16_t>>> parts{{kRate, Run(kRate * 3 / 2)}};
        for (const int step : {1, -1}) {
            ASSERT_TRUE(list.PlayRelative(step));
            list.WaitIdle();
            for (int i = 0; i < 240; ++i) {
                const int rate = GetOutputRate();
                const std::vector<int16_t> p = Step(rate / 40);
                if (parts.back().first != rate) parts.push_back({rate, {}});
                parts.back().second.insert(parts.back().second.end(), p.begin(), p.end());
                list.WaitIdle();
                ASSERT_TRUE(WaitRecordingWrittenForTest());
            }
        }
        StopRecording();
        InstallCasterFeed(nullptr);
        ASSERT_EQ(GetOutputRate(), kRate);
        ASSERT_EQ(parts.size(), 3u) << "a change of rate each way";
        for (size_t k = 0; k < parts.size(); ++k) {
            SCOPED_TRACE(k);
            const auto& [rate, pcm] = parts[k];
            EXPECT_LE(kit::MaxJump(pcm, 0), 2 * kit::SongPlaceOwnStep(6.0, rate));
            const std::vector<kit::PlaceReading> heard =
                kit::ReadPlaces(pcm, rate, 5, 20, 1.0, 400);
            // Each song at its rate from its beginning (but the first).
            int first = -1;
            double lastHeard = 0;
            for (size_t i = 0; i < heard.size(); ++i) {
                if (!heard[i].Heard()) continue;
                if (first < 0) first = static_cast<int>(i);
                lastHeard = heard[i].at;
                if (k > 0)
                    EXPECT_LT(heard[i].place, heard[i].at + 0.05)
                        << "at " << heard[i].at << " s a song is heard " << heard[i].place
                        << " s in";
            }
            ASSERT_GE(first, 0) << "a song sounds";
            if (k > 0) EXPECT_LT(heard[static_cast<size_t>(first)].place, 0.1);
            // The song switched away from fades out over the whole fade, its
            // place going on from the frame heard.
            for (const kit::PlaceJump& j : kit::FindJumps(heard, 0.010))
                ADD_FAILURE() << "the place moves by " << j.by << " s at " << j.at << " s";
            if (k + 1 < parts.size()) EXPECT_GT(lastHeard, 1.5 + 2.5) << "faded out whole";
        }
        // The recording and the stream got the same: no step, no jump.
        const auto file = kit::ReadWav(path);
        ASSERT_TRUE(file);
        EXPECT_LE(kit::MaxJump(s_stream, 0), 2 * kit::SongPlaceOwnStep(6.0, 22050)) << "stream";
        EXPECT_LE(kit::MaxJump(file->samples, 0), 2 * kit::SongPlaceOwnStep(6.0, 22050))
            << "recording";
    }
}

}  // namespace
}  // namespace vorn::testing
