// SPDX-License-Identifier: MIT
// The time-stretch module: SoundTouch behind engine/time_stretch.h.
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/time_stretch.h"
#include "platform/saturate.h"

namespace vorn {
namespace {

class SoundTouchStretch final : public TimeStretch {
public:
    SoundTouchStretch(int blockFrames, int outFrames)
        : m_blockFrames(blockFrames),
          m_in(static_cast<size_t>(blockFrames) * 2),
          m_out(static_cast<size_t>(outFrames) * 2) {
        m_touch.setChannels(2);
        m_touch.setTempo(1.0);
        m_touch.setPitch(1.0);
        m_touch.setRateChange(0);
        m_touch.setSetting(SETTING_USE_QUICKSEEK, 0);
        m_touch.setSetting(SETTING_USE_AA_FILTER, 0);
    }

    int Process(int16_t* buffer, double pitch, double tempo, int frames, int maxFrames,
                int rate) override {
        if (rate != m_rate) {
            m_touch.clear();
            m_touch.setSampleRate(static_cast<unsigned>(rate));
            m_rate = rate;
        }
        if (pitch != m_lastPitch) {
            m_touch.setPitch(pitch);
            m_lastPitch = pitch;
        }
        if (tempo != m_lastTempo) {
            m_touch.setTempo(tempo < 0.1 ? 0.1 : tempo);
            m_lastTempo = tempo;
        }
        for (int done = 0; done < frames;) {
            int n = std::min(frames - done, m_blockFrames);
            for (int i = 0; i < n * 2; ++i)
                m_in[static_cast<size_t>(i)] = buffer[done * 2 + i] * (1.0f / 32768.0f);
            m_touch.putSamples(m_in.data(), static_cast<unsigned>(n));
            done += n;
        }
        maxFrames = std::min(maxFrames, static_cast<int>(m_out.size() / 2));
        int got = 0;
        while (got < maxFrames) {
            unsigned n = m_touch.receiveSamples(m_out.data() + got * 2,
                                                static_cast<unsigned>(maxFrames - got));
            if (n == 0) break;
            got += static_cast<int>(n);
        }
        for (int i = 0; i < got * 2; ++i)
            buffer[i] = Saturate16(std::lround(m_out[static_cast<size_t>(i)] * 32768.0f));
        return got;
    }
    int Queued() const override { return static_cast<int>(m_touch.numSamples()); }
    void Clear() override { m_touch.clear(); }

private:
    soundtouch::SoundTouch m_touch;
    int m_blockFrames;
    int m_rate = 0;
    double m_lastPitch = 1.0, m_lastTempo = 1.0;
    std::vector<float> m_in, m_out;
};

}  // namespace
}  // namespace vorn

extern "C" __attribute__((visibility("default"))) vorn::TimeStretch* VornCreateTimeStretch(
    int blockFrames, int outFrames) {
    return new (std::nothrow) vorn::SoundTouchStretch(blockFrames, outFrames);
}
static_assert(std::is_same_v<decltype(&VornCreateTimeStretch), vorn::CreateTimeStretchFn>);
