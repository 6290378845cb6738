// SPDX-License-Identifier: MIT
#include "engine/dsp/dsp_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/dsp/builtin_effects.h"
#include "engine/dsp/dsp_registry.h"
#include "engine/dsp/test_buses.h"
#include "tests/kit/signal.h"
#include "tests/kit/synth_format.h"
#include "tests/kit/tones.h"

namespace vorn {
namespace {

using testing_dsp::ConfigureDspBuses;
using testing_dsp::GetDspBus;
using testing_dsp::IsDspBusActive;

std::atomic<int> s_live{0};

// Scales by values[0] / 0x8000 (unity at start); counts live objects.
class Gain final : public XDsp {
public:
    Gain() { ++s_live; }
    ~Gain() override { --s_live; }
    int SetParam(int mode, const int* v) override {
        if (mode == 0 && v) m_gain = v[0];
        return 0;
    }
    int GetParam(int mode, int* out) override {
        if (mode == 0 && out) out[0] = m_gain, out[1] = 0;
        return 0;
    }
    int Process(int16_t* dst, const int16_t* src, int dstFrames, int srcFrames) override {
        for (int i = 0; i < 2 * dstFrames; ++i)
            dst[i] = static_cast<int16_t>(src && i < 2 * srcFrames ? src[i] * m_gain / 0x8000 : 0);
        return dstFrames;
    }
    int m_gain = 0x8000;
};

// Leaves the block as it is (the base behaviour).
class Pass final : public XDsp {};

// Asks for twice the frames and keeps every second one.
class Decimate final : public XDsp {
public:
    int InputFrames(int n) override { return 2 * n; }
    int Process(int16_t* dst, const int16_t* src, int dstFrames, int srcFrames) override {
        for (int i = 0; i < dstFrames; ++i) {
            bool have = src && 2 * i < srcFrames;
            dst[2 * i] = have ? src[4 * i] : 0;
            dst[2 * i + 1] = have ? src[4 * i + 1] : 0;
        }
        return dstFrames;
    }
};

XDsp* MakeGain() { return new Gain; }
XDsp* MakeHalf() {
    auto* g = new Gain;
    g->m_gain = 0x4000;
    return g;
}
XDsp* MakeDouble() {
    auto* g = new Gain;
    g->m_gain = 0x10000;
    return g;
}
XDsp* MakePass() { return new Pass; }
XDsp* MakeDecimate() { return new Decimate; }

class DspBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDspRegistry();
        ConfigureDspBuses(44100);
    }
    void TearDown() override {
        ConfigureDspBuses(44100);
        EXPECT_EQ(s_live.load(), 0);
    }
    // One FINAL-style pass in place.
    static void Run(int bus, std::vector<int16_t>& block) {
        int bytes = static_cast<int>(block.size() * 2);
        GetDspBus(bus).SetFrameCounts(bytes / 4);
        GetDspBus(bus).Process(block.data(), bytes, block.data(), bytes);
    }
};

TEST_F(DspBusTest, ConfiguredBusesAreEmptyAndInactive) {
    for (int b = 0; b < kDspBusCount; ++b) {
        EXPECT_EQ(GetDspBus(b).InsertCount(), 4);
        EXPECT_EQ(GetDspBus(b).SendCount(), 4);
        EXPECT_FALSE(IsDspBusActive(b));
        int gains[2];
        GetDspSlotParam(DspSlotCode(b, kDspMixerSlot), 0, gains);
        EXPECT_EQ(gains[0], 4096 << 3);
        EXPECT_EQ(gains[1], 2048 << 3);
    }
}

TEST_F(DspBusTest, SlotCodes) {
    EXPECT_FALSE(SetDspSlotEffect(DspSlotCode(4, 0), 2, MakeGain));
    EXPECT_FALSE(SetDspSlotEffect(15, 2, MakeGain));
    EXPECT_FALSE(SetDspSlotEffect(-1, 2, MakeGain));
    // Beyond the slots, the mixer included: accepted, nothing changes.
    EXPECT_TRUE(SetDspSlotEffect(DspSlotCode(kDspBusFinal, 8), 2, MakeGain));
    EXPECT_TRUE(SetDspSlotEffect(DspSlotCode(kDspBusFinal, kDspMixerSlot), 2, MakeGain));
    EXPECT_FALSE(IsDspBusActive(kDspBusFinal));
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(kDspBusFinal, kDspMixerSlot)), -1);
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(kDspBusFinal, 8)), 0);
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(5, 0)), 0);

    SelectDspBus(-1);
    EXPECT_EQ(GetSelectedDspCode(), 3);
    SelectDspBus(4);
    EXPECT_EQ(GetSelectedDspCode(), 0);
    SelectDspBus(2);
    AssignDspEffect(-1, 2);  // "Echo" to MAIN-B slot 0
    EXPECT_TRUE(IsDspBusActive(kDspBusMainB));
    AssignDspEffect(-1, 99);  // no such entry
    EXPECT_TRUE(GetDspBus(kDspBusMainB).SlotInUse(0));

    // With no buses installed every code acts as on a bad bus.
    InstallDspBuses(nullptr);
    EXPECT_FALSE(SetDspSlotEffect(DspSlotCode(kDspBusFinal, 0), 2, MakeGain));
    EXPECT_EQ(GetDspSlotEffect(DspSlotCode(kDspBusFinal, 0)), 0);
}

TEST_F(DspBusTest, PendingAssignmentsSwapInAtTheNextPass) {
    const int code = DspSlotCode(kDspBusFinal, 1);
    EXPECT_TRUE(SetDspSlotEffect(code, 40, MakeHalf));
    EXPECT_TRUE(IsDspBusActive(kDspBusFinal));
    EXPECT_EQ(GetDspSlotEffect(code), 0);  // not before the sound thread swaps it in
    EXPECT_EQ(s_live.load(), 1);           // made where it was assigned

    // Long enough for an effect's fade-in: its last frame is the effect's.
    auto block = kit::StereoConstant(512, 1000, -1000);
    Run(kDspBusFinal, block);
    EXPECT_EQ(GetDspSlotEffect(code), 40);
    EXPECT_EQ(block[1022], 500);
    EXPECT_EQ(block[1023], -500);
    int p[2];
    GetDspSlotParam(code, 0, p);
    EXPECT_EQ(p[0], 0x4000);
    const int unity[2] = {0x8000, 0};
    SetDspSlotParam(code, 0, unity);

    // Replacing deletes the old effect; index 0 empties the slot.
    SetDspSlotEffect(code, 41, MakeDouble);
    Run(kDspBusFinal, block);
    EXPECT_EQ(GetDspSlotEffect(code), 41);
    EXPECT_EQ(s_live.load(), 1);
    EXPECT_EQ(block[1022], 1000);
    SetDspSlotEffect(code, 0, nullptr);
    Run(kDspBusFinal, block);
    EXPECT_EQ(GetDspSlotEffect(code), 0);
    EXPECT_EQ(s_live.load(), 0);
    EXPECT_EQ(block[1022], 1000);
    EXPECT_TRUE(IsDspBusActive(kDspBusFinal));  // active until configured again

    // A factory that gives nothing leaves the slot empty with index 0.
    SetDspSlotEffect(code, 7, BuiltinDspEffects()[0].factory);
    Run(kDspBusFinal, block);
    EXPECT_EQ(GetDspSlotEffect(code), 0);

    // Configuring deletes every effect, even one never swapped in.
    SetDspSlotEffect(code, 40, MakeGain);
    Run(kDspBusFinal, block);
    SetDspSlotEffect(DspSlotCode(kDspBusFinal, 2), 40, MakeGain);
    EXPECT_EQ(s_live.load(), 2);
    ConfigureDspBuses(48000);
    EXPECT_EQ(s_live.load(), 0);
    EXPECT_FALSE(IsDspBusActive(kDspBusFinal));
    EXPECT_EQ(GetDspBus(kDspBusFinal).Rate(), 48000);
}

TEST_F(DspBusTest, MixerGainsScaleAndClamp) {
    const int code = DspSlotCode(kDspBusLineIn, kDspMixerSlot);
    const int unity[2] = {0x8000, 0x8000};
    SetDspSlotParam(code, 0, unity);
    int fir = 0, iir = 0;
    GetDspBus(kDspBusLineIn).GetGains(&fir, &iir);
    EXPECT_EQ(fir, 4096);
    EXPECT_EQ(iir, 4096);
    int out[2];
    GetDspSlotParam(code, 0, out);
    EXPECT_EQ(out[0], 0x8000);
    EXPECT_EQ(out[1], 0x8000);

    const int wild[2] = {0x7FFFFFFF, -5};
    SetDspSlotParam(code, 0, wild);
    GetDspBus(kDspBusLineIn).GetGains(&fir, &iir);
    EXPECT_EQ(fir, 8192);
    EXPECT_EQ(iir, 0);
}

TEST_F(DspBusTest, WithoutSendsTheRingIsUntouched) {
    SetDspSlotEffect(DspSlotCode(kDspBusFinal, 0), 40, MakeGain);
    auto block = kit::StereoSine(8000, 440, 44100, 9000);
    auto before = block;
    int bytes = static_cast<int>(block.size() * 2);
    GetDspBus(kDspBusFinal).SetFrameCounts(bytes / 4);
    EXPECT_EQ(GetDspBus(kDspBusFinal).Process(block.data(), bytes, block.data(), bytes), 0);
    EXPECT_EQ(block, before);
    for (int16_t s : GetDspBus(kDspBusFinal).RingSnapshot()) ASSERT_EQ(s, 0);
}

TEST_F(DspBusTest, SendRingReturnsTheBusDelayedBy4410Frames) {
    // A send that leaves the ring as it is: the bus hears itself 4410 frames
    // later at the ring gain (0.5), the bus signal at 1.0 (once the send
    // stage has faded in). Odd block sizes make the chunks split at the
    // ring's end.
    SetDspSlotEffect(DspSlotCode(kDspBusFinal, 4), 40, MakePass);
    const int total = 3 * 4410 + 1500;
    auto signal = kit::StereoImpulse(total, 1000, 16384, -16384);
    std::vector<int16_t> out;
    for (int at = 0; at < total;) {
        int n = std::min(997, total - at);
        std::vector<int16_t> block(signal.begin() + 2 * at, signal.begin() + 2 * (at + n));
        int bytes = n * 4;
        GetDspBus(kDspBusFinal).SetFrameCounts(n);
        EXPECT_EQ(GetDspBus(kDspBusFinal).Process(block.data(), bytes, block.data(), bytes), n);
        out.insert(out.end(), block.begin(), block.end());
        at += n;
    }
    EXPECT_EQ(out[2 * 1000], 16384);
    EXPECT_EQ(out[2 * (1000 + 4410)], 8192);
    EXPECT_EQ(out[2 * (1000 + 4410) + 1], -8192);
    EXPECT_EQ(out[2 * (1000 + 8820)], 4096);
    EXPECT_EQ(out[2 * (1000 + 13230)], 2048);
    EXPECT_EQ(out[2 * (1001 + 4410)], 0);

    // Other gains: bus signal at 0.5, ring at 1.0, with saturation.
    ConfigureDspBuses(44100);
    SetDspSlotEffect(DspSlotCode(kDspBusFinal, 7), 40, MakePass);
    const int gains[2] = {0x4000, 0x8000};
    SetDspSlotParam(DspSlotCode(kDspBusFinal, kDspMixerSlot), 0, gains);
    auto loud = kit::StereoConstant(4410, 30000, -30000);
    const size_t last = 2 * 4409;  // past the fade-in
    Run(kDspBusFinal, loud);
    EXPECT_EQ(loud[last], 15000);
    Run(kDspBusFinal, loud);  // 15000 x 0.5 + 15000 x 1.0
    EXPECT_EQ(loud[last], 22500);
    auto again = kit::StereoConstant(4410, 30000, -30000);
    Run(kDspBusFinal, again);  // 30000 x 0.5 + 22500
    EXPECT_EQ(again[last], 32767);
    EXPECT_EQ(again[last + 1], -32768);
}

TEST_F(DspBusTest, SendEffectsWorkOnTheRing) {
    // A halving send: the returned signal is 0.5 (ring gain) x 0.5.
    SetDspSlotEffect(DspSlotCode(kDspBusFinal, 5), 40, MakeHalf);
    std::vector<int16_t> out;
    for (int k = 0; k < 2; ++k) {
        auto block = kit::StereoImpulse(4410, 1000, k == 0 ? 16000 : 0, 0);
        Run(kDspBusFinal, block);
        out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(out[2 * 1000], 16000);
    EXPECT_EQ(out[2 * (1000 + 4410)], 4000);
}

TEST_F(DspBusTest, MainBusAroundTheSource) {
    DspBus& bus = GetDspBus(kDspBusMainA);
    int asked = -1;
    auto source = [&](int16_t* b, int n) {
        asked = n;
        auto ramp = kit::StereoRamp(n, 1);
        std::copy(ramp.begin(), ramp.end(), b);
    };
    std::vector<int16_t> out(2 * 1000);

    // Active, no insert effect: the source reaches the output unchanged.
    SetDspSlotEffect(DspSlotCode(kDspBusMainA, 0), 0, nullptr);
    ASSERT_TRUE(bus.IsActive());
    bus.ProcessSource(out.data(), 1000, source);
    EXPECT_EQ(asked, 1000);
    EXPECT_EQ(out, kit::StereoRamp(1000, 1));

    // An insert that needs twice the frames gets them; the first insert (a
    // doubling one) writes the output from what the second produced.
    SetDspSlotEffect(DspSlotCode(kDspBusMainA, 2), 50, MakeDecimate);
    SetDspSlotEffect(DspSlotCode(kDspBusMainA, 0), 51, MakeDouble);
    bus.ProcessSource(out.data(), 1000, source);  // swaps the effects in
    bus.ProcessSource(out.data(), 1000, source);
    EXPECT_EQ(asked, 2000);
    EXPECT_EQ(bus.FrameCount(0), 1000);
    EXPECT_EQ(bus.FrameCount(2), 2000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out[2 * i], static_cast<int16_t>(2 * (1 + 2 * i))) << i;

    // An insert that wants no source still fills the block.
    ConfigureDspBuses(44100);
    SetDspSlotEffect(DspSlotCode(kDspBusMainA, 0), 6, CreateRetrigEffect);
    bus.ProcessSource(out.data(), 1000, source);
    const int still[2] = {0, 0x1000};
    SetDspSlotParam(DspSlotCode(kDspBusMainA, 0), 0, still);
    bus.ProcessSource(out.data(), 1000, source);
    asked = -1;
    std::fill(out.begin(), out.end(), 0x5555);
    bus.ProcessSource(out.data(), 1000, source);
    EXPECT_EQ(asked, -1);
    for (int16_t s : out) ASSERT_NE(s, 0x5555);
}

// The largest step of both channels of `x` from frame `from` to frame `to`.
int MaxStep(const std::vector<int16_t>& x, int from, int to) {
    std::vector<int16_t> part(x.begin() + 2 * from, x.begin() + 2 * to);
    return std::max(kit::MaxJump(part, 0), kit::MaxJump(part, 1));
}

// The loudest RMS over one period of the 110 Hz tone (401 frames, both
// channels) from frame `from` to frame `to`.
double MaxLevel(const std::vector<int16_t>& x, int from, int to) {
    constexpr int kWindow = 401;
    auto power = [&](int f) {
        const int64_t l = x[size_t(2 * f)], r = x[size_t(2 * f + 1)];
        return l * l + r * r;
    };
    int64_t sum = 0;
    double best = 0;
    for (int f = std::max(from, 0); f < to; ++f) {
        sum += power(f);
        if (f - kWindow >= from) sum -= power(f - kWindow);
        if (f - from + 1 >= kWindow) best = std::max(best, std::sqrt(double(sum) / (2 * kWindow)));
    }
    return best;
}

// A low sine through a bus slot in blocks of 512 frames; changes[i] (a
// registry index, -1 none) is assigned before the block that holds frame
// at[i].
std::vector<int16_t> ThroughASlot(int busId, int slot, int frames, const std::vector<int>& at,
                                  const std::vector<int>& changes) {
    const auto sine = kit::StereoSine(frames + 512, 110, 44100, 12000);
    const XDspInformation* builtins = BuiltinDspEffects();
    ConfigureDspBuses(44100);
    DspBus& bus = GetDspBus(busId);
    const int code = DspSlotCode(busId, slot);
    std::vector<int16_t> out;
    size_t read = 0;  // the next sample the list gives MAIN-A
    for (int from = 0; from < frames; from += 512) {
        for (size_t i = 0; i < at.size(); ++i)
            if (at[i] >= from && at[i] < from + 512)
                SetDspSlotEffect(code, changes[i],
                                 changes[i] ? builtins[changes[i]].factory : nullptr);
        std::vector<int16_t> block(sine.begin() + 2 * from, sine.begin() + 2 * (from + 512));
        if (busId == kDspBusMainA) {
            bus.ProcessSource(block.data(), 512, [&](int16_t* b, int n) {
                for (int i = 0; i < 2 * n; ++i, ++read)
                    b[i] = read < sine.size() ? sine[read] : int16_t{0};
            });
        } else {
            bus.SetFrameCounts(512);
            bus.Process(block.data(), 2048, block.data(), 2048);
        }
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// A slot changes while a low sine plays through it: an effect comes in at
// 0.2 s, is replaced at 0.7 s and taken out at 1.2 s (each 0.3 s measured). Every change steps no
// more than the sounds on its two sides do (the dry tone's steps; each
// effect's own, measured where it came in as the tone started from silence):
// no cut from dry to wet or back, and no step where an effect's memory (an
// echo's line, the send ring) first gives back what it took in. Nor is any
// period of the tone louder than the louder side (a distortion fed a faded
// input is as loud as ever while the dry sound still plays beside it).
TEST_F(DspBusTest, InOutAndReplacedAllCrossFade) {
    struct Case {
        const char* what;
        int bus;
        int slot;
        int first;   // registry index brought in
        int second;  // the one that replaces it
    };
    const Case cases[] = {
        {"Echo in FINAL, then Dist", kDspBusFinal, 0, 2, 7},
        {"RLC in FINAL, then Echo", kDspBusFinal, 1, 1, 2},
        {"Flanger in FINAL, then Delay", kDspBusFinal, 0, 3, 5},
        {"Delay in FINAL, then Echo", kDspBusFinal, 0, 5, 2},
        {"Dist in FINAL, then Flanger", kDspBusFinal, 0, 7, 3},
        {"Echo around the list, then RLC", kDspBusMainA, 0, 2, 1},
        {"Dist around the list, then RLC", kDspBusMainA, 0, 7, 1},
        {"Delay around the list, then Echo", kDspBusMainA, 2, 5, 2},
        {"Echo as a send, then Delay", kDspBusFinal, 4, 2, 5},
        {"Flanger as a send, then Echo", kDspBusFinal, 6, 3, 2},
    };
    const int rate = 44100;
    const int total = rate * 17 / 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An effect's own steps: in from the first frame, where the tone is 0.
        auto own = [&](int index) {
            const auto settled = ThroughASlot(c.bus, c.slot, rate, {0}, {index});
            return MaxStep(settled, rate * 3 / 10, rate);
        };
        const int first = own(c.first);
        const int second = own(c.second);
        // Its own level: from the end of its fade-in on (an echo's level
        // moves as its returns build up).
        auto ownLevel = [&](int index) {
            return MaxLevel(ThroughASlot(c.bus, c.slot, rate, {0}, {index}), 512, rate);
        };
        const double firstLevel = ownLevel(c.first), secondLevel = ownLevel(c.second);
        // Changes at block starts; each measured from the frame before it.
        const int in = 17 * 512, replaced = 60 * 512, taken = 103 * 512, span = 13230;
        const auto out =
            ThroughASlot(c.bus, c.slot, total, {in, replaced, taken}, {c.first, c.second, 0});
        const int dry = std::max(MaxStep(out, 0, in - 1), MaxStep(out, taken + span, total));
        EXPECT_LE(MaxStep(out, in - 1, in + span), std::max(dry, first) * 3 / 2) << "in";
        EXPECT_LE(MaxStep(out, replaced - 1, replaced + span), std::max(first, second) * 3 / 2)
            << "replaced";
        EXPECT_LE(MaxStep(out, taken - 1, taken + span), std::max(second, dry) * 3 / 2) << "out";
        // Within half a decibel. A send's ring holds what the effect before
        // it gave back, so there the sides are not alone: inserts only.
        if (c.slot >= GetDspBus(c.bus).InsertCount()) continue;
        const double dryLevel =
            std::max(MaxLevel(out, 0, in - 1), MaxLevel(out, taken + span, total));
        constexpr double kLouder = 1.06;
        EXPECT_LE(MaxLevel(out, in - 401, in + span), std::max(dryLevel, firstLevel) * kLouder)
            << "in";
        EXPECT_LE(MaxLevel(out, replaced - 401, replaced + span),
                  std::max(firstLevel, secondLevel) * kLouder)
            << "replaced";
        EXPECT_LE(MaxLevel(out, taken - 401, taken + span),
                  std::max(secondLevel, dryLevel) * kLouder)
            << "out";
    }
}

// The display reads (and sets) the slot's parameters every frame; the sound
// thread never waits for it and never passes a block by the effect.
TEST_F(DspBusTest, TheDisplayReadingParametersNeverPassesABlockDry) {
    const int final0 = DspSlotCode(kDspBusFinal, 0);
    const int mainA0 = DspSlotCode(kDspBusMainA, 0);
    SetDspSlotEffect(final0, 40, MakeHalf);
    SetDspSlotEffect(mainA0, 40, MakeHalf);
    auto source = [](int16_t* b, int n) { std::fill(b, b + 2 * n, int16_t{1000}); };
    std::vector<int16_t> block(2 * 64);
    // Brought in and faded in first.
    for (int i = 0; i < 20; ++i) {
        Run(kDspBusFinal, block);
        GetDspBus(kDspBusMainA).ProcessSource(block.data(), 64, source);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread display([&] {
        const int half[2] = {0x4000, 0};
        int out[2];
        while (!stop.load()) {
            GetDspSlotParam(final0, 0, out);
            GetDspSlotParam(mainA0, 0, out);
            SetDspSlotParam(final0, 0, half);
            ++reads;
        }
    });
    while (reads.load() < 10) std::this_thread::yield();
    int dry = 0;
    for (int pass = 0; pass < 20000; ++pass) {
        std::fill(block.begin(), block.end(), int16_t{1000});
        Run(kDspBusFinal, block);
        if (block[0] != 500 || block[127] != 500) ++dry;
        GetDspBus(kDspBusMainA).ProcessSource(block.data(), 64, source);
        if (block[0] != 500 || block[127] != 500) ++dry;
    }
    stop = true;
    display.join();
    EXPECT_EQ(dry, 0);
}

// Waits in Open until released; notes the thread it opened on.
std::mutex s_openLock;
std::condition_variable s_openChanged;
bool s_opening = false, s_openReleased = false;
std::atomic<std::thread::id> s_openedOn{};
class SlowOpen final : public XDsp {
public:
    bool Open() override {
        s_openedOn = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(s_openLock);
        s_opening = true;
        s_openChanged.notify_all();
        s_openChanged.wait_for(lock, std::chrono::seconds(60), [] { return s_openReleased; });
        return true;
    }
};
XDsp* MakeSlowOpen() { return new SlowOpen; }
// Waits (bounded) until a SlowOpen waits in Open; false when none came.
bool SlowOpenWaits() {
    std::unique_lock<std::mutex> lock(s_openLock);
    return s_openChanged.wait_for(lock, std::chrono::seconds(10), [] { return s_opening; });
}
void ReleaseSlowOpen(bool released = true) {
    std::lock_guard<std::mutex> lock(s_openLock);
    s_openReleased = released;
    s_opening = false;
    s_openChanged.notify_all();
}

// An effect is made and opened by the thread that assigns it: while its Open
// takes its time the sound thread's passes go on, and it comes in once made.
TEST_F(DspBusTest, AnEffectOpensWhereItIsAssignedWhileThePassesGoOn) {
    const int code = DspSlotCode(kDspBusFinal, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread sound([&] {
        std::vector<int16_t> block(2 * 256);
        while (!stop.load()) {
            Run(kDspBusFinal, block);
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::thread::id soundId = sound.get_id();
    std::thread asker([&] { SetDspSlotEffect(code, 40, MakeSlowOpen); });
    const std::thread::id askerId = asker.get_id();
    EXPECT_TRUE(SlowOpenWaits());
    const int before = passes.load();
    const bool wentOn = kit::WaitUntil([&] { return passes.load() > before + 20; });
    ReleaseSlowOpen();
    asker.join();
    EXPECT_TRUE(wentOn) << "a pass waited for the effect's Open";
    EXPECT_EQ(s_openedOn.load(), askerId);
    EXPECT_NE(s_openedOn.load(), soundId);
    EXPECT_TRUE(kit::WaitUntil([&] { return GetDspSlotEffect(code) == 40; }));
    stop = true;
    sound.join();
}

// Opens at once at 44.1 kHz and waits in Open at any other rate until
// released; notes the rate it last processed at.
std::atomic<int> s_processedAt{0};
class SlowAtOtherRates final : public XDsp {
public:
    ~SlowAtOtherRates() override { --s_live; }
    SlowAtOtherRates() { ++s_live; }
    bool SetFormat(int rate, int, int) override {
        m_rate = rate;
        return true;
    }
    bool Open() override { return m_rate == 44100 || SlowOpen().Open(); }
    int Process(int16_t*, const int16_t*, int dstFrames, int) override {
        s_processedAt = m_rate;
        return dstFrames;
    }

private:
    int m_rate = 0;
};
XDsp* MakeSlowAtOtherRates() { return new SlowAtOtherRates; }

// A change of rate on the sound thread opens no effect there: the effects are
// made anew at the new rate on another thread, the passes going on at their
// pace meanwhile, and come in once made.
TEST_F(DspBusTest, AChangeOfRateMakesTheEffectsAnewOffTheSoundThread) {
    const int code = DspSlotCode(kDspBusFinal, 0);
    ASSERT_TRUE(SetDspSlotEffect(code, 40, MakeSlowAtOtherRates));
    ReleaseSlowOpen(false);
    s_processedAt = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread sound([&] {
        std::vector<int16_t> block(2 * 256);
        while (!stop.load()) {
            // The output changes the rate between passes.
            if (passes.load() == 10) GetDspBus(kDspBusFinal).ChangeRate(48000);
            Run(kDspBusFinal, block);
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::thread::id soundId = sound.get_id();
    EXPECT_TRUE(SlowOpenWaits());
    const int before = passes.load();
    const bool wentOn = kit::WaitUntil([&] { return passes.load() > before + 20; });
    EXPECT_EQ(s_processedAt.load(), 44100) << "the effect plays on at the old rate";
    ReleaseSlowOpen();
    EXPECT_TRUE(wentOn) << "a pass waited for the effect's Open";
    EXPECT_NE(s_openedOn.load(), soundId);
    EXPECT_TRUE(kit::WaitUntil([] { return s_processedAt.load() == 48000; }))
        << "the effect made anew comes in";
    EXPECT_EQ(GetDspSlotEffect(code), 40);
    stop = true;
    sound.join();
    ReleaseSlowOpen(false);
}

std::atomic<std::thread::id> s_deletedOn{};

class Marked final : public XDsp {
public:
    ~Marked() override { s_deletedOn = std::this_thread::get_id(); }
};
XDsp* MakeMarked() { return new Marked; }

// An effect taken out runs to the end of its fade-out on the sound thread,
// which never deletes it: the next other thread that calls the bus does.
TEST_F(DspBusTest, AnEffectTakenOutIsDeletedOffTheSoundThread) {
    const int code = DspSlotCode(kDspBusFinal, 0);
    std::vector<int16_t> block(2 * 1024);
    for (const bool replaced : {false, true}) {
        SetDspSlotEffect(code, 40, MakeMarked);
        Run(kDspBusFinal, block);
        s_deletedOn = std::thread::id{};
        SetDspSlotEffect(code, replaced ? 41 : 0, replaced ? MakePass : nullptr);
        std::thread::id sound;
        std::thread([&] {
            sound = std::this_thread::get_id();
            Run(kDspBusFinal, block);
        }).join();
        EXPECT_EQ(GetDspSlotEffect(code), replaced ? 41 : 0);  // reaps
        EXPECT_NE(s_deletedOn.load(), std::thread::id{});
        EXPECT_NE(s_deletedOn.load(), sound);
        SetDspSlotEffect(code, 0, nullptr);
        Run(kDspBusFinal, block);
        GetDspSlotEffect(code);
    }
}

// Effects that record the thread they are deleted on; the second one throws
// when opened at another rate than 44.1 kHz.
thread_local bool t_soundThread = false;
std::atomic<int> s_deleted{0};
std::atomic<int> s_deletedOnSound{0};
class Watched : public XDsp {
public:
    ~Watched() override {
        ++s_deleted;
        if (t_soundThread) ++s_deletedOnSound;
    }
};
class Only44100 final : public Watched {
public:
    bool SetFormat(int rate, int, int) override {
        m_rate = rate;
        return true;
    }
    bool Open() override {
        if (m_rate != 44100) throw std::runtime_error("44.1 kHz only");
        return true;
    }

private:
    int m_rate = 0;
};
XDsp* MakeWatched() { return new Watched; }
XDsp* MakeOnly44100() { return new Only44100; }

// The sound thread changes the rate itself while another thread holds the
// bus's lock: it neither waits for that lock nor deletes the effect fading
// out; an effect that cannot be made at the new rate leaves its slot, and
// what leaves is deleted off the sound thread.
TEST_F(DspBusTest, ChangeRateOnTheSoundThreadTakesNoLockAndDeletesNothing) {
    DspBus& bus = GetDspBus(kDspBusFinal);
    const int fading = DspSlotCode(kDspBusFinal, 0), failing = DspSlotCode(kDspBusFinal, 1);
    SetDspSlotEffect(fading, 40, MakeWatched);
    SetDspSlotEffect(failing, 41, MakeOnly44100);
    static const int s_tag = 0;  // stands for a plug-in library
    bus.SetPending(2, 42, MakePass, &s_tag);
    std::vector<int16_t> block(2 * 1024);
    Run(kDspBusFinal, block);
    // A replacement starts fading in, the old effect still fading out.
    SetDspSlotEffect(fading, 43, MakePass);
    std::vector<int16_t> shortBlock(2 * 64);
    Run(kDspBusFinal, shortBlock);
    s_deleted = 0;
    s_deletedOnSound = 0;

    std::mutex m;
    std::condition_variable cv;
    bool holding = false, release = false, changed = false;
    std::thread holder([&] {
        bool first = true;
        bus.ForEachLibrary([&](const void*) {
            if (!first) return;
            first = false;
            std::unique_lock<std::mutex> lock(m);
            holding = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
    }
    std::thread sound([&] {
        t_soundThread = true;
        bus.ChangeRate(48000);
        std::lock_guard<std::mutex> lock(m);
        changed = true;
        cv.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(m);
        finished = cv.wait_for(lock, std::chrono::seconds(10), [&] { return changed; });
        release = true;
        cv.notify_all();
    }
    holder.join();
    sound.join();
    EXPECT_TRUE(finished) << "ChangeRate waited for the bus lock";
    EXPECT_EQ(s_deletedOnSound.load(), 0);
    EXPECT_EQ(bus.Rate(), 48000);

    // The passes take the effects made anew in; the one fading out when the
    // rate changed, the one that cannot open at the new rate and the one it
    // leaves behind are deleted, none on the sound thread.
    std::atomic<bool> stop{false};
    std::thread passes([&] {
        t_soundThread = true;
        while (!stop.load()) {
            Run(kDspBusFinal, shortBlock);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(kit::WaitUntil([&] {
        return GetDspSlotEffect(failing) == 0 && s_deleted.load() == 3;  // reaps
    })) << s_deleted.load();
    stop = true;
    passes.join();
    EXPECT_EQ(GetDspSlotEffect(fading), 43);
    EXPECT_EQ(s_deletedOnSound.load(), 0);
}

TEST_F(DspBusTest, ParametersNeverReachADeletedEffect) {
    // The sound thread swaps effects in and out while another thread keeps
    // setting and reading their parameters; the sanitizer catches any use of
    // a deleted effect.
    const int code = DspSlotCode(kDspBusFinal, 0);
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        int v[2] = {0, 0x8000};
        int out[2];
        for (int i = 0; !stop.load(); ++i) {
            v[0] = i & 0xFFFF;
            SetDspSlotParam(code, 0, v);
            GetDspSlotParam(code, 0, out);
            if (i % 16 == 0)
                SetDspSlotEffect(code, i % 32 == 0 ? 2 : 0,
                                 i % 32 == 0 ? CreateEchoEffect : nullptr);
        }
    });
    auto block = kit::StereoSine(256, 440, 44100, 5000);
    for (int pass = 0; pass < 400; ++pass) Run(kDspBusFinal, block);
    stop = true;
    editor.join();
}

}  // namespace
}  // namespace vorn
