// SPDX-License-Identifier: MIT
#include "engine/sound_file_base.h"

#include <climits>

namespace vorn {

int FramesToMs(int64_t frames, int rate) {
    if (rate <= 0 || frames <= 0) return 0;
    int64_t ms = (frames * 1000 + rate / 2) / rate;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

SoundFileBase::SoundFileBase(Overlap overlap) : m_overlap(overlap) {}

int SoundFileBase::Control(int code, int a, int b) {
    switch (code) {
        case kGetPosition:
            return PositionMs();
        case kGetElapsed:
            return ElapsedMs();
        case kSeek:
            return OnSeek(a);
        case kRedraw:
            RequestRedraw();
            return 0;
        case kCanOverlap:
            return m_overlap == Overlap::kAllowed ? 1 : 0;
        default:
            return OnControl(code, a, b);
    }
}

int SoundFileBase::OnSeek(int) { return 0; }

int SoundFileBase::OnControl(int, int, int) { return 0; }

int SoundFileBase::PositionMs() const { return FramesToMs(PositionFrames(), ClockRate()); }

int SoundFileBase::ElapsedMs() const { return FramesToMs(ElapsedFrames(), ClockRate()); }

void SoundFileBase::ResetClock(int rate) {
    SetClockRate(rate);
    m_elapsedFrames.store(0, std::memory_order_relaxed);
    m_positionFrames.store(0, std::memory_order_relaxed);
    RequestRedraw();
}

void SoundFileBase::AdvanceClock(int64_t frames) {
    m_elapsedFrames.fetch_add(frames, std::memory_order_relaxed);
    m_positionFrames.fetch_add(frames, std::memory_order_relaxed);
}

void SoundFileBase::SetClockFrames(int64_t frames) {
    m_elapsedFrames.store(frames, std::memory_order_relaxed);
    m_positionFrames.store(frames, std::memory_order_relaxed);
}

void SoundFileBase::SetPositionMs(int ms, int64_t rate) {
    m_positionFrames.store(int64_t{ms} * rate / 1000, std::memory_order_relaxed);
}

}  // namespace vorn
