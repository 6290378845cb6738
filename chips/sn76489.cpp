// SPDX-License-Identifier: MIT
#include "chips/sn76489.h"

#include <algorithm>
#include <cmath>

namespace vorn::chips {

namespace {

// Attenuation steps of 2 dB in log units (8192 = one octave); 15 is silence.
constexpr int32_t kVolume[16] = {0,     2730,  5460,  8192,  10922, 13652, 16384, 19114,
                                 21844, 24576, 27306, 30036, 32768, 35498, 38228, 131072};
constexpr int32_t kSilence = 131072;

// Builds 4096 entries of 2^(30 - i/4096), one octave of the curve that LogToLinear then shifts
// down by whole octaves; for example, entry 2048 is about 2^29.5.
struct LogTableData {
    int32_t v[4096];
    LogTableData() {
        for (int i = 0; i < 4096; ++i)
            v[i] = static_cast<int32_t>(1073741824.0 / std::pow(2.0, i / 4096.0));
    }
};

const LogTableData& Table() {
    static const LogTableData s_table;
    return s_table;
}

}  // namespace

const int32_t* Sn76489::LogTable() { return Table().v; }

// Bit 0 of a log value is the sign, and bits 1-12 pick the table entry; each 8192 adds one right
// shift. For example, a = 8193 with shift 9 gives -(2^30 >> 10) = -1048576.
int32_t Sn76489::LogToLinear(int32_t a, int shift) {
    const int s = shift + (a >> 13);
    // From 30 shifts on, even entry 0 yields at most 1, and this also keeps the shift below the
    // width of int32_t.
    if (s >= 30) return 0;
    const int32_t v = Table().v[(a >> 1) & 0xFFF] >> s;
    return (a & 1) ? -v : v;
}

Sn76489::Sn76489(int rate, int clock) {
    Table();
    // Counter units per output sample are clock/16 ticks, scaled by 4096 to match period << 12;
    // 3579545 Hz at 44100 Hz gives 20779. A rate of 0 or less gives step 0.
    const int64_t step =
        rate > 0 ? static_cast<int64_t>(clock) * 4096 / (static_cast<int64_t>(rate) * 16) : 0;
    for (Voice& v : m_voice) {
        v = Voice{};
        v.step = static_cast<int32_t>(std::clamp<int64_t>(step, 0, INT32_MAX));
    }
    Reset();
}

// With m_latch cleared, each byte below is a command: noise mode 0 with taps 0x8000, then
// attenuation 15 on voices 0-2 and the noise.
void Sn76489::Reset() {
    for (Voice& v : m_voice) v.volumeLog = kSilence;
    m_latch = 0;
    Write(0xE0);
    Write(0x9F);
    Write(0xBF);
    Write(0xDF);
    Write(0xFF);
    // Bits 0-3 route channels 0-3 left and bits 4-7 route them right.
    m_mask = 0xFF;
}

void Sn76489::Write(int value) {
    value &= 0xFF;
    if (m_latch) {
        // The byte after a frequency latch is its data byte, whatever bit 7.
        const int ch = (m_latch >> 5) & 3;
        // For example, latch 0x85 then data 0x12 gives voice 0 the period (0x12 << 4) | 5 = 0x125.
        m_voice[ch].period = ((value & 0x3F) << 4) | (m_latch & 0x0F);
        // Value 1 flags a new period and value 2 a new attenuation; Sample converts them on its
        // next call.
        m_voice[ch].changed |= 1;
        // In noise mode 3 the noise period tracks twice voice 2's period.
        if (ch == 2 && m_noiseMode == 3) {
            m_voice[3].period = m_voice[2].period * 2;
            m_voice[3].changed |= 1;
        }
        m_latch = 0;
        return;
    }
    switch (value & 0xF0) {
        case 0x80:
        case 0xA0:
        case 0xC0:
            m_latch = value;
            break;
        case 0x90:
        case 0xB0:
        case 0xD0: {
            Voice& v = m_voice[(value >> 5) & 3];
            v.attenuation = value & 15;
            v.changed |= 2;
            break;
        }
        case 0xE0: {
            Voice& n = m_voice[3];
            m_noiseMode = value & 3;
            // Modes 0-2 fix the noise period at 32, 64 or 128.
            m_taps = (value & 4) ? 0x12000 : 0x8000;
            n.period = m_noiseMode == 3 ? m_voice[2].period * 2 : 1 << (m_noiseMode + 5);
            n.state = 0xF35;
            n.changed |= 1;
            break;
        }
        case 0xF0:
            m_voice[3].attenuation = value & 15;
            m_voice[3].changed |= 2;
            break;
        default:
            break;
    }
}

inline int32_t Sn76489::Sample(int ch) {
    Voice& v = m_voice[ch];
    if (v.changed) {
        if (v.changed & 1) v.period12 = v.period << 12;
        if (v.changed & 2) v.volumeLog = kVolume[v.attenuation];
        v.changed = 0;
    }
    int32_t x = kSilence;
    // A period below 16 stays silent.
    if (v.period12 >= 0x10000) {
        v.counter -= v.step;
        // Each underflow is a half period: a tone flips bit 0, and the noise shifts right, feeding
        // the taps back when bit 0 was set.
        while (v.counter < 0) {
            v.counter += v.period12;
            if (ch < 3) {
                ++v.state;
            } else {
                if (v.state & 1) v.state ^= m_taps;
                v.state >>= 1;
            }
        }
        // Every kVolume entry is even, so state bit 0 lands on the sign bit alone.
        x = m_logOffset + static_cast<int32_t>(v.state & 1) + v.volumeLog;
    }
    return LogToLinear(x, 9);
}

void Sn76489::Render(int32_t* stereo, int frames) {
    if (!stereo) return;
    for (int i = 0; i < frames; ++i) {
        int32_t left = 0, right = 0;
        for (int ch = 0; ch < 4; ++ch) {
            const int32_t value = Sample(ch) >> 8;
            if (m_mask & (1 << ch)) left += value;
            if (m_mask & (16 << ch)) right += value;
        }
        // Four full channels reach +32768: saturate instead of wrapping.
        stereo[2 * i] = std::clamp(left, -32768, 32767);
        stereo[2 * i + 1] = std::clamp(right, -32768, 32767);
    }
}

}  // namespace vorn::chips
