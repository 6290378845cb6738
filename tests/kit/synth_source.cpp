// SPDX-License-Identifier: MIT
#include "tests/kit/synth_source.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/load_sound_file.h"
#include "platform/text.h"

namespace vorn::kit {

namespace {
void WaitWhile(const std::atomic<bool>* hold, std::atomic<int>* held) {
    if (!hold || !hold->load()) return;
    if (held) held->fetch_add(1);
    while (hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

SynthSource::SynthSource(SynthConfig cfg) : m_cfg(std::move(cfg)) {}

SynthSource::~SynthSource() {
    if (m_cfg.destroyed) m_cfg.destroyed->fetch_add(1);
}

bool SynthSource::Init(int, int, int) { return !m_cfg.failInit; }

bool SynthSource::GetFormat(int& rate, int&, int&) {
    if (m_cfg.askRate <= 0) return false;
    rate = m_cfg.askRate;
    return true;
}

void SynthSource::Close() { ++closeCalls; }

bool SynthSource::Open(const char* fullPath) {
    openedPath = fullPath;
    if (m_cfg.openCalls) m_cfg.openCalls->fetch_add(1);
    while (m_cfg.holdOpen && m_cfg.holdOpen->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (m_cfg.takenByPlaying) {
        NoteOpenTakenByPlayingSource();
        return false;
    }
    return !m_cfg.failOpen;
}

int SynthSource::Render(void* buffer, int bytes) {
    WaitWhile(m_cfg.holdRender, m_cfg.held);
    auto* out = static_cast<int16_t*>(buffer);
    int frames = bytes / 4;
    int64_t total =
        m_cfg.lengthMs > 0 ? static_cast<int64_t>(m_cfg.lengthMs) * m_cfg.rate / 1000 : INT64_MAX;
    int done = 0;
    int64_t frame = m_frame.load();
    for (; done < frames && frame < total; ++done, ++frame) {
        const double t = static_cast<double>(frame) / m_cfg.rate;
        double v = std::sin(2 * M_PI * (m_cfg.frequency + m_cfg.slope / 2 * t) * t);
        int16_t s = static_cast<int16_t>(std::lround(v * m_cfg.amplitude));
        if (m_cfg.level) s = m_cfg.amplitude;
        if (m_cfg.countMs > 0) s = static_cast<int16_t>(frame * 1000 / m_cfg.rate / m_cfg.countMs);
        out[2 * done] = s;
        out[2 * done + 1] = s;
    }
    m_frame.store(m_cfg.clockCountsAsked ? m_frame.load() + frames : frame);
    return done * 4;
}

bool SynthSource::GetInfo(SoundInfo* info) {
    WaitWhile(m_cfg.holdInfo, m_cfg.held);
    CopyToField(info->format, sizeof info->format, "synth");
    CopyToField(info->title, sizeof info->title, m_cfg.title);
    info->lengthMs = m_cfg.lengthMs;
    return true;
}

int SynthSource::Control(int code, int a, int) {
    lastControl = code;
    switch (code) {
        case kGetPosition:
        case kGetElapsed:
            return static_cast<int>(m_frame.load() * 1000 / m_cfg.rate);
        case kSeek:
            if (m_cfg.seekCalls) m_cfg.seekCalls->fetch_add(1);
            WaitWhile(m_cfg.holdSeek, nullptr);
            if (!m_cfg.seekable) return 0;
            m_frame = static_cast<int64_t>(a) * m_cfg.rate / 1000;
            return 1;
        case kSetDisplayMode:
            displayMode = a;
            return 0;
        case kCanOverlap:
            return m_cfg.canOverlap ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace vorn::kit
