// SPDX-License-Identifier: MIT
#include "platform/audio_output_clocked.h"

#include <cstring>

namespace vorn {

bool ClockedAudioOutput::Create(int rate) {
    std::lock_guard<std::mutex> g(m_clockLock);
    if (!AllocateBuffer(rate)) return false;
    m_playedFrames = 0;
    m_framesSinceStart = 0;
    return true;
}

void ClockedAudioOutput::Release() {
    std::lock_guard<std::mutex> g(m_clockLock);
    FreeBuffer();
}

bool ClockedAudioOutput::Play() {
    std::lock_guard<std::mutex> g(m_clockLock);
    if (m_size <= 0) return false;
    if (!m_playing.load()) {
        m_started = SteadyClock::now();
        m_framesSinceStart = 0;
    }
    m_playing.store(true, std::memory_order_release);
    return true;
}

void ClockedAudioOutput::Stop() {
    std::lock_guard<std::mutex> g(m_clockLock);
    if (m_clock == AudioClock::RealTime && m_playing.load()) CatchUpRealClock();
    m_playing.store(false, std::memory_order_release);
}

void ClockedAudioOutput::CatchUpRealClock() {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - m_started)
            .count();
    int64_t due = elapsed / 1000 * m_rate / 1000000;
    int64_t frames = due - m_framesSinceStart;
    if (frames <= 0) return;
    m_framesSinceStart = due;
    // A thread that slept for longer than the buffer lost that audio, as a
    // sound card would have; play at most one buffer's worth.
    int64_t maxFrames = m_size / kOutputFrameBytes;
    Consume(nullptr,
            static_cast<int32_t>((frames < maxFrames ? frames : maxFrames) * kOutputFrameBytes));
}

bool ClockedAudioOutput::GetCursors(int32_t* play, int32_t* write) {
    std::lock_guard<std::mutex> g(m_clockLock);
    if (m_size <= 0) return false;
    if (m_clock == AudioClock::RealTime && m_playing.load()) CatchUpRealClock();
    return AudioOutputDevice::GetCursors(play, write);
}

bool ClockedAudioOutput::AdvanceClock(int frames) {
    std::lock_guard<std::mutex> g(m_clockLock);
    if (m_clock != AudioClock::Manual || m_size <= 0) return false;
    if (!m_playing.load() || frames <= 0) return true;
    int64_t bytes = static_cast<int64_t>(frames) * kOutputFrameBytes;
    while (bytes > 0) {
        int32_t n = bytes > m_size ? m_size : static_cast<int32_t>(bytes);
        Consume(nullptr, n);
        bytes -= n;
    }
    return true;
}

void ClockedAudioOutput::OnPlayed(const uint8_t* data, int32_t bytes) {
    m_playedFrames += bytes / kOutputFrameBytes;
    if (!m_keep) return;
    size_t old = m_kept.size();
    m_kept.resize(old + static_cast<size_t>(bytes) / 2);
    memcpy(m_kept.data() + old, data, static_cast<size_t>(bytes) / 2 * 2);
}

std::vector<int16_t> ClockedAudioOutput::TakePlayed() {
    std::lock_guard<std::mutex> g(m_clockLock);
    std::vector<int16_t> out;
    out.swap(m_kept);
    return out;
}

}  // namespace vorn
