// SPDX-License-Identifier: MIT
// The time-stretch module: SoundTouch behind engine/time_stretch.h.
//
// Changes are cross-faded so that they never click: SoundTouch itself jumps
// when its pitch crosses 1 (it reorders its stages), and a stream that starts
// has nothing to give for the first tens of milliseconds. At a start the
// sound passes unchanged until the stretched sound is ready, then fades into
// it; at a change of pitch or tempo the output of the old setting fades into
// that of the new one.
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/time_stretch.h"
#include "platform/saturate.h"

namespace vorn {
namespace {

// 20 ms at 44.1 kHz.
constexpr int kFadeFrames = 882;

class SoundTouchStretch final : public TimeStretch {
public:
    SoundTouchStretch(int blockFrames, int outFrames)
        : m_blockFrames(blockFrames),
          m_in(static_cast<size_t>(blockFrames) * 2),
          m_out(static_cast<size_t>(outFrames) * 2),
          m_fade(static_cast<size_t>(kFadeFrames) * 2),
          // Dry frames wait here until the stretched sound is ready: a few
          // blocks at most.
          m_dry(static_cast<size_t>(4 * blockFrames + kFadeFrames) * 2) {
        m_touch.setChannels(2);
        m_touch.setTempo(1.0);
        m_touch.setPitch(1.0);
        m_touch.setRateChange(0);
        m_touch.setSetting(SETTING_USE_QUICKSEEK, 0);
        m_touch.setSetting(SETTING_USE_AA_FILTER, 0);
    }

    int Process(int16_t* buffer, double pitch, double tempo, int frames, int maxFrames,
                int rate) override {
        tempo = std::max(tempo, 0.1);
        maxFrames = std::min(maxFrames, static_cast<int>(m_out.size() / 2));
        if (m_restart.exchange(false) || rate != m_rate) Start(pitch, tempo, rate);
        if (pitch != m_pitch || tempo != m_tempo) {
            if (!m_starting) {
                // What the old setting gives for the input so far fades out
                // (itself faded from an earlier change still under way).
                Put(buffer, frames);
                frames = 0;
                const int n = Receive(m_out.data(), kFadeFrames);
                FadeIn(0, n);
                std::copy(m_out.begin(), m_out.begin() + n * 2, m_fade.begin());
                m_fadeFrames = n;
                m_fadePos = 0;
                // SoundTouch reorders its stages when the pitch crosses 1,
                // and what it holds then comes out broken: start afresh.
                if ((pitch > 1.0) != (m_pitch > 1.0)) {
                    m_touch.clear();
                    m_starting = true;
                    m_dryFrames = 0;
                }
            }
            Apply(pitch, tempo);
        }
        if (m_starting) KeepDry(buffer, frames);
        Put(buffer, frames);
        int got = 0;
        if (m_starting) {
            // The input passes as it came, all but its last frames, which
            // fade into the stretched sound once that is ready.
            got = TakeDry(maxFrames, m_dryFrames - kFadeFrames);
            FadeIn(0, got);
            if (static_cast<int>(m_touch.numSamples()) < kFadeFrames || m_dryFrames > kFadeFrames) {
                ToPcm(buffer, got);
                return got;
            }
            const int tail = m_dryFrames;
            std::copy(m_dry.begin(), m_dry.begin() + tail * 2, m_out.begin() + got * 2);
            FadeIn(got, tail);
            std::copy(m_out.begin() + got * 2, m_out.begin() + (got + tail) * 2, m_fade.begin());
            m_fadeFrames = tail;
            m_fadePos = 0;
            m_dryFrames = 0;
            m_starting = false;
        }
        const int wet = Receive(m_out.data() + got * 2, maxFrames - got);
        FadeIn(got, wet);
        got += wet;
        ToPcm(buffer, got);
        return got;
    }
    int Queued() const override {
        if (m_restart.load()) return 0;
        return static_cast<int>(m_touch.numSamples()) +
               (m_starting ? std::max(0, m_dryFrames - kFadeFrames) : 0);
    }
    // Safe from another thread while the sound thread is between calls: the
    // next Process starts afresh.
    void Clear() override { m_restart = true; }

private:
    void Start(double pitch, double tempo, int rate) {
        m_touch.clear();
        if (rate != m_rate) m_touch.setSampleRate(static_cast<unsigned>(rate));
        m_rate = rate;
        Apply(pitch, tempo);
        m_starting = true;
        m_dryFrames = 0;
        m_fadeFrames = 0;
        m_fadePos = 0;
    }
    void Apply(double pitch, double tempo) {
        m_touch.setPitch(pitch);
        m_touch.setTempo(tempo);
        m_pitch = pitch;
        m_tempo = tempo;
    }
    void Put(const int16_t* buffer, int frames) {
        for (int done = 0; done < frames;) {
            int n = std::min(frames - done, m_blockFrames);
            for (int i = 0; i < n * 2; ++i)
                m_in[static_cast<size_t>(i)] = buffer[done * 2 + i] * (1.0f / 32768.0f);
            m_touch.putSamples(m_in.data(), static_cast<unsigned>(n));
            done += n;
        }
    }
    int Receive(float* out, int maxFrames) {
        int got = 0;
        while (got < maxFrames) {
            unsigned n =
                m_touch.receiveSamples(out + got * 2, static_cast<unsigned>(maxFrames - got));
            if (n == 0) break;
            got += static_cast<int>(n);
        }
        return got;
    }
    // Copies the input to the dry queue; what does not fit is dropped from
    // its front (the stretched sound never takes that long).
    void KeepDry(const int16_t* buffer, int frames) {
        const int room = static_cast<int>(m_dry.size() / 2);
        if (m_dryFrames + frames > room) {
            const int drop = std::min(m_dryFrames, m_dryFrames + frames - room);
            std::copy(m_dry.begin() + drop * 2, m_dry.begin() + m_dryFrames * 2, m_dry.begin());
            m_dryFrames -= drop;
        }
        frames = std::min(frames, room - m_dryFrames);
        for (int i = 0; i < frames * 2; ++i)
            m_dry[static_cast<size_t>(m_dryFrames * 2 + i)] = buffer[i] * (1.0f / 32768.0f);
        m_dryFrames += frames;
    }
    // Moves up to min(maxFrames, count) dry frames from the queue's front to m_out.
    int TakeDry(int maxFrames, int count) {
        const int n = std::max(0, std::min(maxFrames, count));
        std::copy(m_dry.begin(), m_dry.begin() + n * 2, m_out.begin());
        std::copy(m_dry.begin() + n * 2, m_dry.begin() + m_dryFrames * 2, m_dry.begin());
        m_dryFrames -= n;
        return n;
    }
    // Mixes what fades out into the `count` new frames from m_out[first].
    void FadeIn(int first, int count) {
        for (int i = first; i < first + count && m_fadePos < m_fadeFrames; ++i, ++m_fadePos) {
            const float w =
                static_cast<float>(m_fadePos + 1) / static_cast<float>(m_fadeFrames + 1);
            for (int c = 0; c < 2; ++c) {
                float& v = m_out[static_cast<size_t>(i * 2 + c)];
                v = v * w + m_fade[static_cast<size_t>(m_fadePos * 2 + c)] * (1.0f - w);
            }
        }
    }
    void ToPcm(int16_t* buffer, int frames) {
        for (int i = 0; i < frames * 2; ++i)
            buffer[i] = Saturate16(std::lround(m_out[static_cast<size_t>(i)] * 32768.0f));
    }

    soundtouch::SoundTouch m_touch;
    int m_blockFrames;
    int m_rate = 0;
    double m_pitch = 1.0, m_tempo = 1.0;
    std::atomic<bool> m_restart{true};
    bool m_starting = true;
    std::vector<float> m_in, m_out, m_fade, m_dry;
    int m_dryFrames = 0;
    int m_fadeFrames = 0, m_fadePos = 0;
};

}  // namespace
}  // namespace vorn

extern "C" __attribute__((visibility("default"))) vorn::TimeStretch* VornCreateTimeStretch(
    int blockFrames, int outFrames) {
    return new (std::nothrow) vorn::SoundTouchStretch(blockFrames, outFrames);
}
static_assert(std::is_same_v<decltype(&VornCreateTimeStretch), vorn::CreateTimeStretchFn>);
