// SPDX-License-Identifier: MIT
// The Control answers most sources share, kept in one place: position and
// elapsed time from a play clock the render path advances, the panel's redraw
// request and whether the play list may prepare the source ahead and
// cross-fade into it. A source derives from `SoundFileBase`, advances the
// clock where it renders and answers what is its own through the hooks.
//
// Threads: the clock and the redraw flag are atomics; Render advances the
// clock on the sound thread while Control reads it on any thread. The hooks
// run on the thread that called Control.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/sound_file.h"

namespace vorn {

class SoundFileBase : public XSoundFile {
public:
    // Position and elapsed time (codes kGetPosition, kGetElapsed), kSeek through
    // OnSeek, kRedraw, kCanOverlap; every other code through OnControl.
    int Control(int code, int a, int b) final;

protected:
    enum class Overlap { kAllowed, kNever };
    explicit SoundFileBase(Overlap overlap = Overlap::kAllowed);

    // kSeek to `ms`: the Control answer (1 done or under way, 0 not done).
    // Sources that cannot seek keep this one.
    virtual int OnSeek(int ms);
    // Codes the base does not answer; 0 unless a source knows the code.
    virtual int OnControl(int code, int a, int b);
    // Milliseconds for kGetPosition and kGetElapsed: the clock's frames at
    // its rate, rounded half up. A source with a clock of its own overrides.
    virtual int PositionMs() const;
    virtual int ElapsedMs() const;

    // The play clock, in output frames at `rate`. Both counters restart.
    void ResetClock(int rate);
    void SetClockRate(int rate) { m_clockRate.store(rate, std::memory_order_relaxed); }
    int ClockRate() const { return m_clockRate.load(std::memory_order_relaxed); }
    // `frames` more were played (sound thread).
    void AdvanceClock(int64_t frames);
    // The position after a seek to `ms`, in frames at `rate`; the elapsed
    // time keeps counting.
    void SetPositionMs(int ms, int64_t rate);
    // The position alone at `frames` (a new track of the same play).
    void SetPositionFrames(int64_t frames) {
        m_positionFrames.store(frames, std::memory_order_relaxed);
    }
    // Position and elapsed time both at `frames`: a seek that restarts the
    // elapsed time too, or a fresh start without a repaint request.
    void SetClockFrames(int64_t frames);
    int64_t ElapsedFrames() const { return m_elapsedFrames.load(std::memory_order_relaxed); }
    int64_t PositionFrames() const { return m_positionFrames.load(std::memory_order_relaxed); }

    // The panel asks for a whole repaint (set by kRedraw and ResetClock).
    void RequestRedraw() { m_redraw.store(true, std::memory_order_relaxed); }
    bool TakeRedraw() { return m_redraw.exchange(false); }
    // The information strip's repaint: once sound has played and a repaint
    // was asked for (the flag stays set until then).
    bool TakeRedrawOncePlayed() { return ElapsedFrames() != 0 && TakeRedraw(); }

private:
    const Overlap m_overlap;
    std::atomic<int> m_clockRate{44100};
    std::atomic<int64_t> m_elapsedFrames{0};   // never reset by a seek
    std::atomic<int64_t> m_positionFrames{0};  // set by a seek
    std::atomic<bool> m_redraw{true};
};

// Milliseconds of `frames` output frames at `rate`, rounded half up; 0 for a
// rate of 0, clamped to int.
int FramesToMs(int64_t frames, int rate);

}  // namespace vorn
