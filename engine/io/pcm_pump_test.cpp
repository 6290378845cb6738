// SPDX-License-Identifier: MIT
#include "engine/io/pcm_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Frames numbered from `from`, both channels alike.
std::vector<int16_t> Numbered(int frames, int from) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        v[static_cast<size_t>(i) * 2] = v[static_cast<size_t>(i) * 2 + 1] =
            static_cast<int16_t>(from + i);
    return v;
}

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    for (int i = 0; i < ms && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
}

struct Taken {
    std::mutex lock;
    std::vector<int16_t> frames;  // the left channel
    std::vector<int> rates;       // one per piece
    void Add(const int16_t* pcm, int n, int rate) {
        std::lock_guard<std::mutex> g(lock);
        for (int i = 0; i < n; ++i) frames.push_back(pcm[i * 2]);
        rates.push_back(rate);
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }
};

// Regions of any size arrive whole, in order, in pieces that keep their rate.
TEST(PcmPump, RegionsArriveInOrderWithTheirRate) {
    Taken taken;
    PcmPump pump;
    ASSERT_TRUE(pump.Start(
        1 << 20, [&](const int16_t* p, int n, int r) { taken.Add(p, n, r); }, nullptr, 2));
    const struct {
        int frames, rate;
    } regions[] = {{1, 44100},
                   {PcmPump::kPieceFrames, 44100},
                   {PcmPump::kPieceFrames + 1, 48000},
                   {3000, 22050}};
    int total = 0;
    std::vector<int> rates;
    for (const auto& r : regions) {
        const auto pcm = Numbered(r.frames, total);
        ASSERT_TRUE(pump.Push(pcm.data(), r.frames * 4, r.rate));
        total += r.frames;
        for (int left = r.frames; left > 0; left -= PcmPump::kPieceFrames) rates.push_back(r.rate);
    }
    ASSERT_TRUE(WaitFor([&] { return taken.Count() == static_cast<size_t>(total); }));
    pump.Stop();
    for (int i = 0; i < total; ++i) ASSERT_EQ(taken.frames[static_cast<size_t>(i)], i);
    EXPECT_EQ(taken.rates, rates);
    EXPECT_EQ(pump.FramesLost(), 0);
}

// A taker that is held never holds the feed: a full ring refuses and counts
// what it lost, and the taker, back late, may drop the oldest and go on
// with the newest.
TEST(PcmPump, AHeldTakerNeverHoldsTheFeed) {
    Taken taken;
    std::atomic<bool> hold{true};
    std::atomic<int> entered{0};
    PcmPump pump;
    PcmPump* self = &pump;
    ASSERT_TRUE(pump.Start(
        64 * 1024,
        [&](const int16_t* p, int n, int r) {
            ++entered;
            while (hold.load()) std::this_thread::sleep_for(1ms);
            taken.Add(p, n, r);
        },
        [&] {
            if (!hold.load()) self->DropOldest(4 * 1000);
        },
        2));
    const int piece = 500;
    auto first = Numbered(piece, 0);
    ASSERT_TRUE(pump.Push(first.data(), piece * 4, 44100));
    ASSERT_TRUE(WaitFor([&] { return entered.load() == 1; }));
    // The ring holds 64 KB: 32 pieces of 500 frames fit, the rest is lost.
    int refused = 0;
    for (int k = 1; k <= 40; ++k) {
        auto pcm = Numbered(piece, k * piece);
        refused += !pump.Push(pcm.data(), piece * 4, 44100);
    }
    EXPECT_EQ(refused, 40 - 32);
    EXPECT_EQ(pump.FramesLost(), refused * piece);
    EXPECT_GT(pump.WaitingBytes(), 4 * 1000);
    hold.store(false);
    ASSERT_TRUE(WaitFor([&] { return pump.WaitingBytes() == 0; }));
    pump.Stop();
    // The held piece, then only the newest: what waited longest was dropped.
    ASSERT_GE(taken.Count(), static_cast<size_t>(piece));
    EXPECT_EQ(taken.frames.front(), 0);
    EXPECT_LE(taken.Count(), static_cast<size_t>(piece) * 4);
    EXPECT_EQ(taken.frames.back(), 33 * piece - 1);
}

}  // namespace
}  // namespace vorn
