// SPDX-License-Identifier: MIT
// Every control spliced into what is heard, through the real list and the
// output on the null device (its clock driven by the test): a signal that
// carries its place in the song plays, a control is used, and what the
// device, the recording and the caster got is read for its steps, for the
// place in the song heard (nothing skipped or heard twice) and for when the
// change is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/recording.h"
#include "engine/settings.h"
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

// --- the reader ---------------------------------------------------------------------------

// The reader finds a skip, a repeat and a silence that took song time, at
// their places and sizes, and nothing in the clean signal or across a pause.
TEST(SongPlaceTest, ReadsThePlaceAndFindsEveryJump) {
    const kit::SynthConfig song = kit::SongPlace(10000);
    const std::vector<int16_t> clean = kit::SynthSamples(song, 0, 44100 * 6);
    auto part = [&](double from, double seconds) {
        return kit::SynthSamples(song, static_cast<int64_t>(from * 44100),
                                 static_cast<int>(seconds * 44100));
    };
    auto join = [](std::vector<std::vector<int16_t>> parts) {
        std::vector<int16_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* what;
        std::vector<int16_t> pcm;
        double jumpAt;  // < 0: none
        double by;
    } cases[] = {
        {"clean", clean, -1, 0},
        {"skip of 30 ms", join({part(0, 1.0), part(1.03, 1.0)}), 1.0, 0.03},
        {"repeat of 20 ms", join({part(0, 1.5), part(1.48, 1.0)}), 1.5, -0.02},
        {"skip of 1 s", join({part(0, 2.0), part(3.0, 1.0)}), 2.0, 1.0},
        {"silence of 0.5 s, the song going on under it",
         join({part(0, 1.0), std::vector<int16_t>(44100, 0), part(1.5, 1.0)}), 1.5, 0.5},
        {"silence of 0.5 s, the song held (a pause)",
         join({part(0, 1.0), std::vector<int16_t>(44100, 0), part(1.0, 1.0)}), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<kit::PlaceReading> heard = kit::ReadPlaces(c.pcm);
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(heard.front().place, heard.front().at, 0.002);
        const std::vector<kit::PlaceJump> jumps = kit::FindJumps(heard, 0.01);
        if (c.jumpAt < 0) {
            EXPECT_TRUE(jumps.empty()) << jumps.front().at << " s: " << jumps.front().by;
            continue;
        }
        ASSERT_EQ(jumps.size(), 1u);
        EXPECT_NEAR(jumps[0].at, c.jumpAt, 0.03);
        EXPECT_NEAR(jumps[0].by, c.by, 0.005);
    }
    EXPECT_NEAR(kit::MaxJump(clean, 0) / kit::SongPlaceOwnStep(6.0), 1.0, 0.01);
}

// --- the controls ---------------------------------------------------------------------------

constexpr int kRate = 44100;
// A pass every 10 ms of the device's clock, as the sound thread's.
constexpr int kPassFrames = kRate / 100;
// The control is used at kAct and, where it has a way back, undone at kUndo.
constexpr double kAct = 1.0, kUndo = 2.5, kEnd = 4.0;
// A change is heard this soon; the place heard moves by no more than this.
constexpr double kHeardWithin = 0.4;
// 10 ms, and 2 ms for the reading's own precision at a splice.
constexpr double kPlaceTolerance = 0.012;
// Sound this quiet is not read (the end of a fade).
constexpr int kQuiet = 400;
// The stretcher joins pieces of the song some tens of milliseconds long,
// each a little ahead or behind: while it works the place is judged by this.
constexpr double kStretchedTolerance = 0.025;
// Changes of speed closer than this are heard together.
constexpr double kRestretchGap = 0.1;

// The samples of `pcm` from `a` to `b` seconds.
std::vector<int16_t> Cut(const std::vector<int16_t>& pcm, double a, double b) {
    const size_t from = std::min(pcm.size(), static_cast<size_t>(a * kRate) * 2);
    const size_t to = std::min(pcm.size(), static_cast<size_t>(b * kRate) * 2);
    return {pcm.begin() + static_cast<ptrdiff_t>(from), pcm.begin() + static_cast<ptrdiff_t>(to)};
}

// RMS in 16-bit units.
double Level(const std::vector<int16_t>& pcm, double a, double b) {
    return 32768 * kit::Rms(kit::Channel(Cut(pcm, a, b), 0));
}

// Where the song is against the time over [a, b] at tempo 1: the mean of
// place minus time, which evens out the stretcher's own steps.
double Offset(const std::vector<kit::PlaceReading>& heard, double a, double b) {
    double sum = 0, n = 0;
    for (const kit::PlaceReading& r : heard) {
        if (!r.Heard() || r.at < a || r.at > b) continue;
        sum += r.place - r.at;
        ++n;
    }
    return n > 0 ? sum / n : 1e9;
}

// The song's seconds per second over [a, b]: the slope of the places read.
double Pace(const std::vector<kit::PlaceReading>& heard, double a, double b) {
    double st = 0, sp = 0, stt = 0, stp = 0, n = 0;
    for (const kit::PlaceReading& r : heard) {
        if (!r.Heard() || r.at < a || r.at > b) continue;
        st += r.at;
        sp += r.place;
        stt += r.at * r.at;
        stp += r.at * r.place;
        ++n;
    }
    const double d = n * stt - st * st;
    return n > 2 && d > 0 ? (n * stp - st * sp) / d : 0;
}

// One path's sound (the speakers', the recording's or the stream's) and
// whether it is the speakers'.
struct Path {
    const char* name;
    const std::vector<int16_t>& pcm;
    bool speakers;
};

struct Control {
    const char* what;
    // Called before every pass with the device's time in seconds.
    std::function<void(double)> at;
    // The pitch heard between kAct and kUndo (the reader divides it out).
    double pitch;
    // What the change sounds like on a path, where it must be heard by
    // kAct + kHeardWithin (and kUndo + kHeardWithin).
    std::function<void(const Path&, const std::vector<kit::PlaceReading>&)> heard;
    // The speakers fall silent between kAct and kUndo while the song goes on
    // (a mute): their place jumps once by as long.
    bool speakersSkipTheSilence = false;
    double tolerance = kPlaceTolerance;
    // The speed the control sets at a time (none: 1). The stretcher moves
    // in steps of its own, so the place is judged against where the speed
    // leads, evened out over 0.1 s, instead of jump by jump.
    std::function<double(double)> speed;
};

// The place the speed leads to, heard `lag` late, every millisecond to kEnd.
std::vector<double> Led(const std::function<double(double)>& speed, double lag) {
    std::vector<double> place(static_cast<size_t>(kEnd * 1000) + 2, 0.0);
    for (size_t i = 1; i < place.size(); ++i) {
        const double t = static_cast<double>(i - 1) / 1000 - lag;
        place[i] = place[i - 1] + (t < 0 ? 1.0 : speed(t)) / 1000;
    }
    return place;
}

// Every 0.1 s the place heard lies between where the speed leads when it is
// heard at once and when heard as late as changes are taken together.
void ExpectPlaceLedBySpeed(const char* name, const std::vector<kit::PlaceReading>& heard,
                           const std::function<double(double)>& speed, double tolerance) {
    const std::vector<double> early = Led(speed, 0.01), late = Led(speed, 0.01 + kRestretchGap);
    auto at = [](const std::vector<double>& v, double t) {
        return v[std::min(v.size() - 1, static_cast<size_t>(std::max(0.0, t) * 1000))];
    };
    for (double a = 0.1; a + 0.1 < kEnd; a += 0.1) {
        std::vector<double> toEarly, toLate;
        for (const kit::PlaceReading& r : heard) {
            if (!r.Heard() || !r.steady || r.at < a || r.at >= a + 0.1) continue;
            toEarly.push_back(r.place - at(early, r.at));
            toLate.push_back(r.place - at(late, r.at));
        }
        if (toEarly.size() < 5) continue;
        auto median = [](std::vector<double>& v) {
            std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        const double e = median(toEarly), l = median(toLate);
        const bool between = (e <= 0) != (l <= 0);
        EXPECT_TRUE(between || std::min(std::abs(e), std::abs(l)) <= tolerance)
            << name << ": from " << a << " s the song is " << e << " s off where the speed leads";
    }
}

class SpliceTest : public ThreePathsTest {
protected:
    // Plays the place signal from its start to kEnd with `c` at work,
    // recording and casting; the speakers' sound into `device`, the
    // recording's into `recorded`.
    void PlayThrough(const Control& c, std::vector<int16_t>* device,
                     std::vector<int16_t>* recorded) {
        kit::SetSynth("/splice/place.syn", kit::SongPlace(30000));
        ASSERT_TRUE(StartRecording());
        const std::string path = RecordingPath();
        Play("/splice/place.syn");
        SoundOutputPass();
        for (int step = 0; step < static_cast<int>(kEnd * 100); ++step) {
            c.at(step / 100.0);
            const std::vector<int16_t> p = Step(kPassFrames);
            device->insert(device->end(), p.begin(), p.end());
        }
        StopRecording();
        ASSERT_TRUE(WaitRecordingWrittenForTest());
        const auto file = kit::ReadWav(path);
        ASSERT_TRUE(file);
        *recorded = file->samples;
    }
};

// The place heard on a path, read at the pitch heard in each part: the
// readings while a change of pitch comes in are left out.
// Readings this close to a change of pitch are left out (the change ramps).
constexpr double kSettle = 0.06;

std::vector<kit::PlaceReading> ReadPath(const std::vector<int16_t>& pcm, double pitch) {
    std::vector<kit::PlaceReading> heard = kit::ReadPlaces(pcm, kRate, 5, 20, 1.0, kQuiet);
    if (pitch == 1.0) return heard;
    const std::vector<kit::PlaceReading> changed =
        kit::ReadPlaces(pcm, kRate, 5, 20, pitch, kQuiet);
    std::vector<kit::PlaceReading> out;
    for (size_t i = 0; i < heard.size(); ++i) {
        const double t = heard[i].at;
        if ((t > kAct - 0.01 && t < kAct + kSettle) || (t > kUndo - 0.01 && t < kUndo + kSettle))
            continue;
        out.push_back(t > kAct && t < kUndo ? changed[i] : heard[i]);
    }
    return out;
}

// Every control a user meets, on a song that carries its place: what the
// speakers, the recording and the stream get steps by no more than twice the
// signal's own largest step, the place heard goes on from the frame heard
// (nothing skipped or heard twice by more than 10 ms), and the change is
// heard within 0.4 s.
TEST_F(SpliceTest, EveryControlIsSplicedIntoWhatIsHeard) {
    auto once = [](std::function<void()> act, std::function<void()> undo = {}) {
        return [act, undo](double t) {
            if (std::abs(t - kAct) < 0.005) act();
            if (undo && std::abs(t - kUndo) < 0.005) undo();
        };
    };
    // The level from kAct + 0.4 s to kUndo against the level before.
    auto levelIs = [](double ratio) {
        return [ratio](const Path& p, const std::vector<kit::PlaceReading>&) {
            const double before = Level(p.pcm, kAct - 0.3, kAct);
            EXPECT_NEAR(Level(p.pcm, kAct + kHeardWithin, kUndo) / before, ratio, 0.05) << p.name;
            EXPECT_NEAR(Level(p.pcm, kUndo + kHeardWithin, kEnd - 0.1) / before, 1.0, 0.05)
                << p.name;
        };
    };
    auto paceIs = [](double pace) {
        return [pace](const Path& p, const std::vector<kit::PlaceReading>& heard) {
            EXPECT_NEAR(Pace(heard, kAct + kHeardWithin, kUndo), pace, 0.05) << p.name;
            EXPECT_NEAR(Pace(heard, kUndo + kHeardWithin, kEnd - 0.1), 1.0, 0.05) << p.name;
        };
    };
    // The pitch heard is the one read at (ReadPath): the place goes on.
    auto placeGoesOn = [](const Path& p, const std::vector<kit::PlaceReading>& heard) {
        EXPECT_NEAR(Pace(heard, kAct + kHeardWithin, kUndo), 1.0, 0.05) << p.name;
    };
    auto between = [](double speed) {
        return [speed](double t) { return t >= kAct && t < kUndo ? speed : 1.0; };
    };
    // PageUp and PageDown in turn, a press every 0.15 s.
    const std::function<void(double)> presses = [](double t) {
        const int press = static_cast<int>(std::lround((t - kAct) * 100));
        if (t < kAct - 0.001 || t > kUndo || press % 15 != 0) return;
        SetSpeed(press / 15 % 2 == 0 && t < kUndo - 0.005 ? 4352 : kUnitySpeed);
    };
    const std::function<double(double)> pressed = [](double t) {
        if (t < kAct || t >= kUndo) return 1.0;
        return static_cast<int>(std::lround((t - kAct) * 100)) / 15 % 2 == 0 ? 4352.0 / 4096 : 1.0;
    };
    auto nothingMore = [](const Path&, const std::vector<kit::PlaceReading>&) {};
    // Esc: the shell's fade before it exits, a step every 10 ms.
    int fadeSpeed = kUnitySpeed, fadeVolume = 256;
    const Control controls[] = {
        {"mute and unmute", once([] { SetMute(1); }, [] { SetMute(0); }), 1.0,
         [](const Path& p, const std::vector<kit::PlaceReading>&) {
             const double before = Level(p.pcm, kAct - 0.3, kAct);
             const double muted = Level(p.pcm, kAct + kHeardWithin, kUndo);
             if (p.speakers)
                 EXPECT_LT(muted, before / 100) << p.name;
             else
                 EXPECT_NEAR(muted / before, 1.0, 0.05) << p.name << " is not muted";
             EXPECT_NEAR(Level(p.pcm, kUndo + kHeardWithin, kEnd - 0.1) / before, 1.0, 0.05)
                 << p.name;
         },
         true},
        {"volume down and up", once([] { SetVolume(64); }, [] { SetVolume(256); }), 1.0,
         levelIs(0.25)},
        {"speed up and back", once([] { SetSpeed(6144); }, [] { SetSpeed(kUnitySpeed); }), 1.0,
         paceIs(1.5), false, kStretchedTolerance, between(1.5)},
        {"speed down and back", once([] { SetSpeed(2731); }, [] { SetSpeed(kUnitySpeed); }), 1.0,
         paceIs(2731.0 / 4096), false, kStretchedTolerance, between(2731.0 / 4096)},
        {"pitch up and back", once([] { SetPitch(5120); }, [] { SetPitch(kUnitySpeed); }), 1.25,
         placeGoesOn, false, kStretchedTolerance},
        {"pitch down and back", once([] { SetPitch(3277); }, [] { SetPitch(kUnitySpeed); }),
         3277.0 / 4096, placeGoesOn, false, kStretchedTolerance},
        {"pause and play",
         once([] { RequestPlayState(PlayState::kPaused); },
              [] { RequestPlayState(PlayState::kPaused); }),
         1.0,
         [](const Path& p, const std::vector<kit::PlaceReading>& heard) {
             // The device stops while paused: what it played lacks the
             // pause but for the time the pause and the play took to be
             // heard.
             const double paused = kUndo - kAct;
             const double played = static_cast<double>(p.pcm.size() / 2) / kRate;
             EXPECT_LT(played, kEnd - paused + kHeardWithin) << p.name;
             EXPECT_GT(Level(p.pcm, played - 0.5, played), 8000) << p.name;
             double last = 0;
             for (const kit::PlaceReading& r : heard)
                 if (r.Heard()) last = r.place;
             EXPECT_NEAR(last, played, 0.05) << p.name << ": the song held while paused";
         }},
        {"PageUp and PageDown pressed in turn", presses, 1.0, nothingMore, false,
         kStretchedTolerance, pressed},
        {"Esc's fade",
         [&](double t) {
             if (t < kAct || t > kUndo) return;
             fadeSpeed = static_cast<int>(fadeSpeed * 0.99);
             fadeVolume = static_cast<int>(fadeVolume * 0.984);
             TrySetSpeed(fadeSpeed);
             SetVolume(fadeVolume);
         },
         1.0,
         [](const Path& p, const std::vector<kit::PlaceReading>& heard) {
             // The song slows: from kAct on it has moved on by no more than
             // the time elapsed.
             double last = 0;
             for (const kit::PlaceReading& r : heard)
                 if (r.Heard() && r.at < kUndo) last = r.place;
             EXPECT_LT(last, kUndo) << p.name;
             EXPECT_GT(last, kAct + 0.3) << p.name;
         },
         false, kStretchedTolerance,
         [](double t) {
             if (t < kAct) return 1.0;
             const int steps = static_cast<int>((std::min(t, kUndo) - kAct) * 100) + 1;
             return std::pow(0.99, steps);
         }},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::vector<int16_t> device, recorded;
        PlayThrough(c, &device, &recorded);
        const Path paths[] = {{"the speakers", device, true},
                              {"the recording", recorded, false},
                              {"the stream", Cast(), false}};
        if (getenv("SPLICE_DUMP")) {
            kit::Pcm16 w;
            w.samples = device;
            kit::WriteWav(std::string("/tmp/splice_") + c.what + ".wav", w);
        }
        const double own = kit::SongPlaceOwnStep(kEnd * 1.5, kRate, std::max(1.0, c.pitch));
        for (const Path& p : paths) {
            ASSERT_GT(p.pcm.size(), static_cast<size_t>(kRate * 2)) << p.name;
            EXPECT_LE(kit::MaxJump(p.pcm, 0), 2 * own) << p.name;
            const std::vector<kit::PlaceReading> heard = ReadPath(p.pcm, c.pitch);
            c.heard(p, heard);
            if (c.speed) {
                ExpectPlaceLedBySpeed(p.name, heard, c.speed, c.tolerance);
                continue;
            }
            std::vector<kit::PlaceJump> jumps = kit::FindJumps(heard, c.tolerance, 100);
            if (p.speakers && c.speakersSkipTheSilence && !jumps.empty()) {
                EXPECT_NEAR(jumps[0].by, kUndo - kAct, 0.03) << p.name;
                jumps.erase(jumps.begin());
            }
            if (c.pitch != 1.0) {
                // Across a change of pitch the readings are left out: the
                // place on either side, evened out over 0.3 s, tells.
                for (double at : {kAct, kUndo}) {
                    const double before = Offset(heard, at - 0.3, at - 0.01);
                    const double after = Offset(heard, at + kSettle, at + 0.3 + kSettle);
                    EXPECT_NEAR(after, before, kPlaceTolerance) << p.name << " at " << at << " s";
                    jumps.erase(std::remove_if(jumps.begin(), jumps.end(),
                                               [&](const kit::PlaceJump& j) {
                                                   return j.at > at - 0.1 &&
                                                          j.at < at + kSettle + 0.1;
                                               }),
                                jumps.end());
                }
            }
            for (const kit::PlaceJump& j : jumps)
                ADD_FAILURE() << p.name << ": at " << j.at << " s the song "
                              << (j.by > 0 ? "skipped " : "repeated ") << std::abs(j.by) << " s";
        }
    }
}

}  // namespace
}  // namespace vorn::testing
