// SPDX-License-Identifier: MIT
// Stereo 16-bit sound handed from a thread that must never wait (the sound
// thread) to a thread of the pump's own. The feed copies into a ring sized
// at the start, in pieces that carry their rate; it takes no lock and
// allocates nothing. The pump's thread ticks every few milliseconds, then
// hands on the pieces the ring holds.
//
// A ring without room for a piece keeps none of it (the feed never waits);
// the pump's thread, when it comes back late, drops the oldest pieces so the
// sound it hands on is recent again (DropOldest).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "engine/io/ring_buffer.h"
#include "platform/sync.h"

namespace vorn {

class PcmPump {
public:
    // The most frames one piece holds.
    static constexpr int kPieceFrames = 1024;

    // On the pump's thread: one piece as it was fed.
    using Take = std::function<void(const int16_t* pcm, int frames, int rate)>;
    // On the pump's thread before each look at the ring.
    using Tick = std::function<void()>;

    PcmPump() = default;
    ~PcmPump() { Stop(); }
    PcmPump(const PcmPump&) = delete;
    PcmPump& operator=(const PcmPump&) = delete;

    // A ring of `ringBytes` and the thread, which looks every `pollMs`.
    // False when either cannot be had (nothing runs then).
    bool Start(int32_t ringBytes, Take take, Tick tick, int pollMs = 20);
    // Ends the thread (joined); what the ring holds is dropped. Not from the
    // pump's thread. The feed must have stopped before.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

    // Feed side (one thread at a time): copies `bytes` of frames at `rate`.
    // False when the ring had no room for all of it.
    bool Push(const void* pcm, int32_t bytes, int rate);
    // Frames the feed could not keep, since the start.
    int64_t FramesLost() const { return m_lost.load(std::memory_order_relaxed); }

    // Pump's thread: drops the oldest pieces until at most `keepBytes` of
    // sound wait; answers the frames dropped.
    int DropOldest(int32_t keepBytes);
    // Sound bytes waiting in the ring (pieces' headers not counted).
    int32_t WaitingBytes() const;

private:
    struct PieceHead {
        int32_t rate;
        int32_t bytes;
    };
    void Run();
    // Takes one piece into m_piece; false when the ring holds none.
    bool ReadPiece(PieceHead* head);

    RingBuffer m_ring;
    std::unique_ptr<uint8_t[]> m_feedScratch;  // the feed's: head + one piece
    std::unique_ptr<int16_t[]> m_piece;        // the pump thread's
    std::atomic<int32_t> m_pieces{0};          // pieces in the ring
    std::atomic<int64_t> m_lost{0};
    Take m_take;
    Tick m_tick;
    int m_pollMs = 20;
    std::atomic<bool> m_stop{false};
    Event m_wake{false, false};
    std::thread m_thread;
};

}  // namespace vorn
