// SPDX-License-Identifier: MIT
// The time-stretch module: SoundTouch behind engine/time_stretch.h.
//
// Changes are cross-faded so that they never click: SoundTouch itself jumps
// when its pitch crosses 1 (it reorders its stages), and a stream that starts
// takes over from the unchanged sound. A start feeds SoundTouch from the
// first input on (its output begins where its input begins) and fades from
// that input into the stretched sound; at a change of pitch or tempo the
// output of the old setting fades into that of the new one. A restart inside
// the stream (pitch crossing 1) feeds the new stages the input the old ones
// had not yet used, so nothing is skipped or repeated; so does leaving.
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
// The recent input kept for a restart: more than SoundTouch ever holds back.
constexpr int kHistoryFrames = 16384;
// Stretched frames held back from Process, so that leaving always has some
// to fade out.
constexpr int kReserveFrames = kFadeFrames;

class SoundTouchStretch final : public TimeStretch {
public:
    SoundTouchStretch(int blockFrames, int outFrames)
        : m_blockFrames(blockFrames),
          m_in(static_cast<size_t>(blockFrames) * 2),
          m_out(static_cast<size_t>(outFrames) * 2),
          m_fade(static_cast<size_t>(kFadeFrames) * 2),
          m_history(static_cast<size_t>(kHistoryFrames) * 2),
          m_replay(static_cast<size_t>(kHistoryFrames) * 2) {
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
        if (m_restart.exchange(false) || rate != m_rate) {
            Start(pitch, tempo, rate, buffer, frames);
        } else if (pitch != m_pitch || tempo != m_tempo) {
            // What the old setting gives for the input so far fades out
            // (itself faded from an earlier change still under way).
            Put(buffer, frames, true);
            frames = 0;
            const int n = Receive(m_out.data(), kFadeFrames);
            FadeIn(0, n);
            std::copy(m_out.begin(), m_out.begin() + n * 2, m_fade.begin());
            m_fadeFrames = n;
            m_fadePos = 0;
            // SoundTouch reorders its stages when the pitch crosses 1, and
            // what it holds then comes out broken: start afresh from the
            // input it had not used yet.
            const bool crossing = (pitch > 1.0) != (m_pitch > 1.0);
            const int unused = crossing ? UnusedInput() : 0;
            Apply(pitch, tempo);
            if (crossing) {
                m_touch.clear();
                ReplayHistory(unused);
            }
        }
        Put(buffer, frames, true);
        const int got = Receive(m_out.data(), std::min(maxFrames, Ready()));
        FadeIn(0, got);
        ToPcm(buffer, got);
        return got;
    }
    int Queued() const override {
        if (m_restart.load()) return 0;
        return Ready();
    }
    int HeldInput() const override {
        if (m_restart.load()) return 0;
        return UnusedInput() +
               static_cast<int>(std::lround(static_cast<double>(m_touch.numSamples()) * m_tempo));
    }
    // Safe from another thread while the sound thread is between calls: the
    // next Process starts afresh.
    void Clear() override { m_restart = true; }

    int Leave(int16_t* wet, int maxWet, int* wetFrames, int16_t* dry, int maxDry) override {
        *wetFrames = 0;
        if (m_restart.load()) return 0;
        const int n = Receive(m_out.data(), std::min(maxWet, static_cast<int>(m_out.size() / 2)));
        FadeIn(0, n);
        ToPcm(wet, n);
        *wetFrames = n;
        const int unused = std::min(UnusedInput(), maxDry);
        CopyHistoryTail(unused, m_replay.data());
        for (int i = 0; i < unused * 2; ++i)
            dry[i] = Saturate16(std::lround(m_replay[static_cast<size_t>(i)] * 32768.0f));
        m_restart = true;
        return unused;
    }

private:
    void Start(double pitch, double tempo, int rate, const int16_t* input, int frames) {
        m_touch.clear();
        if (rate != m_rate) m_touch.setSampleRate(static_cast<unsigned>(rate));
        m_rate = rate;
        Apply(pitch, tempo);
        m_historyFrames = 0;
        // The unchanged sound fades into the stretched one: both begin at
        // this input.
        const int n = std::min(frames, kFadeFrames);
        for (int i = 0; i < n * 2; ++i)
            m_fade[static_cast<size_t>(i)] = input[i] * (1.0f / 32768.0f);
        m_fadeFrames = n;
        m_fadePos = 0;
    }
    int Ready() const {
        return std::max(0, static_cast<int>(m_touch.numSamples()) - kReserveFrames);
    }
    void Apply(double pitch, double tempo) {
        m_touch.setPitch(pitch);
        m_touch.setTempo(tempo);
        m_pitch = pitch;
        m_tempo = tempo;
    }
    // Input frames SoundTouch holds and has not turned into output yet. With
    // the pitch above 1 its stretcher works on transposed frames.
    int UnusedInput() const {
        double n = m_touch.numUnprocessedSamples();
        if (m_pitch > 1.0) n *= m_pitch;
        return std::clamp(static_cast<int>(std::lround(n)), 0, m_historyFrames);
    }
    void Put(const int16_t* buffer, int frames, bool remember) {
        for (int done = 0; done < frames;) {
            int n = std::min(frames - done, m_blockFrames);
            for (int i = 0; i < n * 2; ++i)
                m_in[static_cast<size_t>(i)] = buffer[done * 2 + i] * (1.0f / 32768.0f);
            m_touch.putSamples(m_in.data(), static_cast<unsigned>(n));
            if (remember) Remember(m_in.data(), n);
            done += n;
        }
    }
    void Remember(const float* frames, int n) {
        for (int i = 0; i < n; ++i) {
            m_history[static_cast<size_t>(m_historyPos * 2)] = frames[i * 2];
            m_history[static_cast<size_t>(m_historyPos * 2 + 1)] = frames[i * 2 + 1];
            m_historyPos = (m_historyPos + 1) % kHistoryFrames;
        }
        m_historyFrames = std::min(m_historyFrames + n, kHistoryFrames);
    }
    // The last `n` frames of input, oldest first.
    void CopyHistoryTail(int n, float* out) const {
        int from = (m_historyPos - n + kHistoryFrames) % kHistoryFrames;
        for (int i = 0; i < n; ++i) {
            out[i * 2] = m_history[static_cast<size_t>(from * 2)];
            out[i * 2 + 1] = m_history[static_cast<size_t>(from * 2 + 1)];
            from = (from + 1) % kHistoryFrames;
        }
    }
    void ReplayHistory(int n) {
        if (n <= 0) return;
        CopyHistoryTail(n, m_replay.data());
        m_touch.putSamples(m_replay.data(), static_cast<unsigned>(n));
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
    std::vector<float> m_in, m_out, m_fade, m_history, m_replay;
    int m_historyPos = 0, m_historyFrames = 0;
    int m_fadeFrames = 0, m_fadePos = 0;
};

}  // namespace
}  // namespace vorn

extern "C" __attribute__((visibility("default"))) vorn::TimeStretch* VornCreateTimeStretch(
    int blockFrames, int outFrames) {
    return new (std::nothrow) vorn::SoundTouchStretch(blockFrames, outFrames);
}
static_assert(std::is_same_v<decltype(&VornCreateTimeStretch), vorn::CreateTimeStretchFn>);
