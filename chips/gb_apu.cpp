// SPDX-License-Identifier: MIT
#include "chips/gb_apu.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::chips {
namespace {

constexpr uint16_t kNR10 = 0xFF10, kNR11 = 0xFF11, kNR12 = 0xFF12, kNR13 = 0xFF13, kNR14 = 0xFF14;
constexpr uint16_t kNR30 = 0xFF1A, kNR31 = 0xFF1B, kNR32 = 0xFF1C;
constexpr uint16_t kNR41 = 0xFF20, kNR42 = 0xFF21, kNR43 = 0xFF22, kNR44 = 0xFF23;
constexpr uint16_t kNR50 = 0xFF24, kNR51 = 0xFF25, kNR52 = 0xFF26, kWaveRam = 0xFF30;
constexpr int kSequencerClocks = 8192;  // 512 Hz
constexpr double kHighPassHz = 16.0;
// NRx1..NRx4 of each channel (the wave channel's NR30 is its DAC switch).
constexpr uint16_t kBase[GbApu::kChannels] = {kNR10, 0xFF15, kNR30, 0xFF1F};
// Bits that read back as 1, from $FF10.
constexpr uint8_t kReadMask[0x17] = {0x80, 0x3F, 0x00, 0xFF, 0xBF, 0xFF, 0x3F, 0x00,
                                     0xFF, 0xBF, 0x7F, 0xFF, 0x9F, 0xFF, 0xBF, 0xFF,
                                     0xFF, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x70};
constexpr uint8_t kDuty[4] = {0x01, 0x81, 0x87, 0x7E};  // step n is bit n

}  // namespace

GbApu::GbApu() {
    SetRate(44100);
    Reset();
}

void GbApu::Reset() {
    m_regs.fill(0);
    m_ch = {};
    m_lfsr = 0x7FFF;
    m_shadow = 0;
    m_sweepTimer = 0;
    m_sweepOn = false;
    m_sequencerStep = 0;
    m_at.fill(0);
    m_sequencerAt = kSequencerClocks;
    m_frameTime = 0;
    m_startPos = 0;
    m_delta.fill(0);
    m_used = 0;
    m_split = false;
    m_sumLeft = m_sumRight = 0;
}

void GbApu::SetRate(int rate) {
    rate = std::max(rate, 1);
    m_factor = uint64_t(std::llround(rate / kClock * 4294967296.0));
    // The high-pass leaks 1/2^n of the output per sample: n is the nearest
    // to the cut-off's 2 pi f / rate.
    m_leakShift = std::clamp(int(std::lround(std::log2(rate / (2.0 * M_PI * kHighPassHz)))), 6, 12);
}

int GbApu::Frequency(int c) const {
    return Reg(uint16_t(kBase[c] + 3)) | (Reg(uint16_t(kBase[c] + 4)) & 7) << 8;
}

bool GbApu::LengthEnabled(int c) const { return Reg(uint16_t(kBase[c] + 4)) & 0x40; }

int32_t GbApu::StepClocks(int c) const {
    if (c < 2) return (2048 - Frequency(c)) * 4;
    if (c == 2) return (2048 - Frequency(c)) * 2;
    const int nr43 = Reg(kNR43);
    const int divisor = (nr43 & 7) ? (nr43 & 7) * 16 : 8;
    return int32_t(divisor << (nr43 >> 4));
}

// In eighths of a volume step, centred on the DAC's midpoint: a channel that
// stops or fades out ends at the middle, without a click.
int GbApu::Output(int c) const {
    const Channel& ch = m_ch[size_t(c)];
    if (!ch.enabled || !ch.dac) return 0;
    switch (c) {
        case 0:
        case 1:
            return (kDuty[Reg(uint16_t(kBase[c] + 1)) >> 6] >> ch.position) & 1 ? 4 * ch.volume
                                                                                : -4 * ch.volume;
        case 2: {
            const int shift = (Reg(kNR32) >> 5) & 3;
            if (shift == 0) return 0;
            const uint8_t pair = Reg(uint16_t(kWaveRam + ch.position / 2));
            const int sample = (ch.position & 1) ? (pair & 15) : (pair >> 4);
            return (4 * (2 * sample - 15)) >> (shift - 1);
        }
        default:
            return (m_lfsr & 1) ? -4 * ch.volume : 4 * ch.volume;
    }
}

[[gnu::always_inline]] inline void GbApu::AddScaled(uint64_t pos, int32_t l, int32_t r) {
    const size_t i = size_t(std::min<uint64_t>(pos >> 32, kMaxFrames + kSlack - 2));
    const int64_t late = int64_t((pos >> 16) & 0xFFFF);  // share of the next frame, 16 bits
    const int32_t lateL = int32_t((l * late) >> 16), lateR = int32_t((r * late) >> 16);
    int32_t* d = m_delta.data() + 2 * i;
#if defined(__SSE2__)
    // A frame's two sides in one step, each frame on its own: the next step
    // often adds to the same frames, and a store that only partly overlaps
    // a later load would hold that load up.
    __m128i* now = reinterpret_cast<__m128i*>(d);
    __m128i* next = reinterpret_cast<__m128i*>(d + 2);
    _mm_storel_epi64(
        now, _mm_add_epi32(_mm_loadl_epi64(now), _mm_setr_epi32(l - lateL, r - lateR, 0, 0)));
    _mm_storel_epi64(next,
                     _mm_add_epi32(_mm_loadl_epi64(next), _mm_setr_epi32(lateL, lateR, 0, 0)));
#else
    d[0] += l - lateL;
    d[1] += r - lateR;
    d[2] += lateL;
    d[3] += lateR;
#endif
}

[[gnu::always_inline]] inline void GbApu::AddDelta(int64_t time, int32_t left, int32_t right) {
    const uint64_t pos = m_startPos + uint64_t(time - m_frameTime) * m_factor;
    AddScaled(pos, left * kScale, right * kScale);
    m_used = std::max(m_used, int(std::min<uint64_t>(pos >> 32, kMaxFrames + kSlack - 2)) + 2);
    m_split |= left != right;
}

void GbApu::Update(int c) {
    Channel& ch = m_ch[size_t(c)];
    const int nr50 = Reg(kNR50), nr51 = Reg(kNR51);
    const int out = Output(c);
    const int32_t l = (nr51 & (0x10 << c)) ? out * ((nr50 >> 4 & 7) + 1) : 0;
    const int32_t r = (nr51 & (0x01 << c)) ? out * ((nr50 & 7) + 1) : 0;
    if (l == ch.left && r == ch.right) return;
    AddDelta(m_at[size_t(c)], l - ch.left, r - ch.right);
    ch.left = l;
    ch.right = r;
}

void GbApu::UpdateAll() {
    for (int c = 0; c < kChannels; ++c) Update(c);
}

void GbApu::AdvanceChannel(int c, int64_t from, int64_t to) {
    Channel& ch = m_ch[size_t(c)];
    if (!ch.enabled || !ch.dac) return;  // silent, and its phase does not matter
    // Shifts 14 and 15 stop the noise clock: the output holds.
    if (c == 3 && (Reg(kNR43) >> 4) >= 14) return;
    int64_t left = to - from;
    if (ch.timer > left) {
        ch.timer -= int32_t(left);
        return;
    }
    // The registers hold still until `to`: everything a step needs is fixed.
    // The steps fall at `timer`, then every `period`, at fixed distances in
    // the buffer; they are counted at once.
    const int nr50 = Reg(kNR50), nr51 = Reg(kNR51);
    const int32_t mulL = (nr51 & (0x10 << c)) ? (nr50 >> 4 & 7) + 1 : 0;
    const int32_t mulR = (nr51 & (0x01 << c)) ? (nr50 & 7) + 1 : 0;
    const int32_t period = StepClocks(c);
    const int64_t steps = 1 + (left - ch.timer) / period;
    const uint64_t stride = uint64_t(period) * m_factor;
    uint64_t pos = m_startPos + uint64_t(from + ch.timer - m_frameTime) * m_factor;
    const uint64_t last = pos + uint64_t(steps - 1) * stride;
    ch.timer = period - int32_t((left - ch.timer) % period);
    int32_t l = ch.left, r = ch.right;
    bool moved = false;  // the output changed somewhere
    if (c < 2) {
        // A pulse changes only where its duty pattern does.
        const unsigned duty = kDuty[Reg(uint16_t(kBase[c] + 1)) >> 6];
        const int amplitude = 4 * ch.volume;
        unsigned position = ch.position;
        for (int64_t i = 0; i < steps; ++i, pos += stride) {
            const unsigned next = (position + 1) & 7;
            if (((duty >> next) ^ (duty >> position)) & 1) {
                const int out = (duty >> next) & 1 ? amplitude : -amplitude;
                AddScaled(pos, (out * mulL - l) * kScale, (out * mulR - r) * kScale);
                l = out * mulL;
                r = out * mulR;
                moved |= amplitude != 0;
            }
            position = next;
        }
        ch.position = uint8_t(position);
    } else if (c == 2) {
        // The output shift (0 mutes) and the samples, centred.
        const int shift = (Reg(kNR32) >> 5) & 3;
        const uint8_t* wave = &m_regs[kWaveRam - kFirstRegister];
        unsigned position = ch.position;
        if (shift == 0) {
            position = unsigned(position + uint64_t(steps)) & 31;
        } else {
            moved = true;
            for (int64_t i = 0; i < steps; ++i, pos += stride) {
                position = (position + 1) & 31;
                const int sample = (wave[position / 2] >> ((~position & 1) * 4)) & 15;
                const int out = (4 * (2 * sample - 15)) >> (shift - 1);
                AddScaled(pos, (out * mulL - l) * kScale, (out * mulR - r) * kScale);
                l = out * mulL;
                r = out * mulR;
            }
        }
        ch.position = uint8_t(position);
    } else {
        const int amplitude = 4 * ch.volume;
        m_lfsr = uint16_t(RunNoise(m_lfsr, Reg(kNR43) & 0x08, steps, pos, stride,
                                   2 * amplitude * mulL * kScale, 2 * amplitude * mulR * kScale));
        const int out = (m_lfsr & 1) ? -amplitude : amplitude;
        l = out * mulL;
        r = out * mulR;
        moved = amplitude != 0;
    }
    if (moved) {
        m_used = std::max(m_used, int(std::min<uint64_t>(last >> 32, kMaxFrames + kSlack - 2)) + 2);
        m_split |= mulL != mulR;
    }
    ch.left = l;
    ch.right = r;
}

unsigned GbApu::RunNoise(unsigned lfsr, bool shortMode, int64_t steps, uint64_t pos,
                         uint64_t stride, int32_t swingL, int32_t swingR) {
    // The next k steps' feedback bits are the register's bits j ^ (j + 1),
    // all known now (k up to 14, or 6 when bit 6 takes the feedback too); a
    // feedback bit of 1 is also where the output changes, to bit j + 1.
    const int most = shortMode ? 6 : 14;
    const bool silent = (swingL | swingR) == 0;
    while (steps > 0) {
        const int k = int(std::min<int64_t>(steps, most));
        const unsigned feedback = (lfsr ^ (lfsr >> 1)) & ((1u << k) - 1);
        if (!silent) {
            for (unsigned m = feedback; m; m &= m - 1) {
                const int j = std::countr_zero(m);
                // Bit 0 set is the low level.
                const int32_t low = -int32_t((lfsr >> (j + 1)) & 1);
                AddScaled(pos + uint64_t(j) * stride, (swingL ^ low) - low, (swingR ^ low) - low);
            }
        }
        const unsigned shifted = (lfsr >> k) | feedback << (15 - k);
        lfsr =
            shortMode ? (shifted & 0x7F80) | ((lfsr & 0x7F) >> k) | feedback << (7 - k) : shifted;
        pos += uint64_t(k) * stride;
        steps -= k;
    }
    return lfsr;
}

void GbApu::Advance(int64_t to, unsigned channels) {
    // The frame sequencer's steps up to `to`: a step that changes how a
    // channel sounds first runs that channel up to it. Otherwise a channel
    // runs only when something needs it there: a write to its registers or
    // the end of a render.
    while (m_sequencerAt <= to) {
        const unsigned touched = SequencerTouches();
        for (int c = 0; c < kChannels; ++c)
            if (touched & (1u << c)) RunChannel(c, m_sequencerAt);
        m_sequencerAt += kSequencerClocks;
        ClockSequencer();
        for (int c = 0; c < kChannels; ++c)
            if (touched & (1u << c)) Update(c);
    }
    for (int c = 0; c < kChannels; ++c)
        if (channels & (1u << c)) RunChannel(c, to);
}

void GbApu::RunChannel(int c, int64_t to) {
    int64_t& at = m_at[size_t(c)];
    if (at >= to) return;
    AdvanceChannel(c, at, to);
    at = to;
}

unsigned GbApu::SequencerTouches() const {
    if (!(Reg(kNR52) & 0x80)) return 0;
    const int step = m_sequencerStep;
    unsigned touched = 0;
    // A length counter that runs out, a sweep that recalculates, an
    // envelope that moves the volume.
    if ((step & 1) == 0)
        for (int c = 0; c < kChannels; ++c)
            if (LengthEnabled(c) && m_ch[size_t(c)].length == 1) touched |= 1u << c;
    if ((step == 2 || step == 6) && m_sweepTimer <= 1) touched |= 1;
    if (step == 7)
        for (int c : {0, 1, 3})
            if ((Reg(uint16_t(kBase[c] + 2)) & 7) && m_ch[size_t(c)].envelopeTimer <= 1)
                touched |= 1u << c;
    return touched;
}

int GbApu::SweepTarget() {
    const int nr10 = Reg(kNR10);
    const int delta = m_shadow >> (nr10 & 7);
    const int target = (nr10 & 0x08) ? m_shadow - delta : m_shadow + delta;
    if (target > 2047) m_ch[0].enabled = false;
    return target;
}

void GbApu::ClockEnvelope(int c) {
    Channel& ch = m_ch[size_t(c)];
    const uint8_t nrx2 = Reg(uint16_t(kBase[c] + 2));
    const int period = nrx2 & 7;
    if (period == 0) return;
    if (ch.envelopeTimer > 0 && --ch.envelopeTimer > 0) return;
    ch.envelopeTimer = uint8_t(period);
    if ((nrx2 & 0x08) && ch.volume < 15) ++ch.volume;
    if (!(nrx2 & 0x08) && ch.volume > 0) --ch.volume;
}

void GbApu::ClockSequencer() {
    const int step = m_sequencerStep;
    m_sequencerStep = (step + 1) & 7;
    if (!(Reg(kNR52) & 0x80)) return;
    if ((step & 1) == 0) {
        for (int c = 0; c < kChannels; ++c) {
            Channel& ch = m_ch[size_t(c)];
            if (LengthEnabled(c) && ch.length > 0 && --ch.length == 0) ch.enabled = false;
        }
    }
    if (step == 2 || step == 6) {
        const int nr10 = Reg(kNR10), period = (nr10 >> 4) & 7;
        if (--m_sweepTimer <= 0) {
            m_sweepTimer = period ? period : 8;
            if (m_sweepOn && period) {
                const int target = SweepTarget();
                if (target <= 2047 && (nr10 & 7)) {
                    m_shadow = uint16_t(target);
                    Reg(kNR13) = uint8_t(target);
                    Reg(kNR14) = uint8_t((Reg(kNR14) & ~7) | (target >> 8));
                    SweepTarget();  // a second overflow check with the new value
                }
            }
        }
    }
    if (step == 7) {
        ClockEnvelope(0);
        ClockEnvelope(1);
        ClockEnvelope(3);
    }
}

void GbApu::Trigger(int c) {
    Channel& ch = m_ch[size_t(c)];
    ch.enabled = ch.dac;
    if (ch.length == 0) ch.length = c == 2 ? 256 : 64;
    ch.timer = StepClocks(c);
    if (c == 2) {
        ch.position = 0;
        return;
    }
    const uint8_t nrx2 = Reg(uint16_t(kBase[c] + 2));
    ch.volume = nrx2 >> 4;
    ch.envelopeTimer = uint8_t(nrx2 & 7);
    if (c == 3) m_lfsr = 0x7FFF;
    if (c == 0) {
        const int nr10 = Reg(kNR10), period = (nr10 >> 4) & 7;
        m_shadow = uint16_t(Frequency(0));
        m_sweepTimer = period ? period : 8;
        m_sweepOn = period || (nr10 & 7);
        if (nr10 & 7) SweepTarget();
    }
}

void GbApu::Write(int64_t time, uint16_t address, uint8_t value) {
    if (address < kFirstRegister || address > kLastRegister) return;
    // A channel's own registers change only its output; the wave RAM only
    // the wave channel's; the master registers every channel's.
    int c = 0;
    while (c + 1 < kChannels && address >= kBase[c + 1]) ++c;
    if (address >= kWaveRam) c = 2;
    const bool master = address >= kNR50 && address < kWaveRam;
    Advance(time, master ? kAllChannels : 1u << c);
    WriteRegister(address, value);
    if (master)
        UpdateAll();
    else
        Update(c);
}

void GbApu::WriteRegister(uint16_t address, uint8_t value) {
    if (address >= kWaveRam) {
        Reg(address) = value;
        return;
    }
    const bool power = Reg(kNR52) & 0x80;
    if (address == kNR52) {
        if (power && !(value & 0x80)) {
            // Power off clears every register and silences every channel.
            for (uint16_t a = kFirstRegister; a < kNR52; ++a) Reg(a) = 0;
            for (Channel& ch : m_ch) {
                const int32_t left = ch.left, right = ch.right;  // the buffer's view, for Update
                ch = Channel{};
                ch.left = left;
                ch.right = right;
            }
        } else if (!power && (value & 0x80)) {
            m_sequencerStep = 0;
        }
        Reg(kNR52) = value & 0x80;
        return;
    }
    if (!power) return;
    Reg(address) = value;
    if (address >= kNR50 || address == 0xFF15 || address == 0xFF1F) return;
    // Which channel and which of its registers (0 = NRx0 .. 4 = NRx4).
    int c = 0;
    while (c + 1 < kChannels && address >= kBase[c + 1]) ++c;
    const int reg = address - kBase[c];
    Channel& ch = m_ch[size_t(c)];
    switch (reg) {
        case 0:
            if (c == 2) {
                ch.dac = value & 0x80;
                if (!ch.dac) ch.enabled = false;
            }
            break;
        case 1:
            ch.length = c == 2 ? 256 - value : 64 - (value & 63);
            break;
        case 2:
            if (c != 2) {
                ch.dac = (value & 0xF8) != 0;
                if (!ch.dac) ch.enabled = false;
            }
            break;
        case 4:
            if (value & 0x80) Trigger(c);
            break;
        default:
            break;
    }
}

uint8_t GbApu::Read(int64_t time, uint16_t address) {
    if (address < kFirstRegister || address > kLastRegister) return 0xFF;
    Advance(time, 0);
    if (address >= kWaveRam) return Reg(address);
    if (address > kNR52) return 0xFF;
    uint8_t value = Reg(address) | kReadMask[address - kFirstRegister];
    if (address == kNR52)
        for (int c = 0; c < kChannels; ++c)
            if (m_ch[size_t(c)].enabled) value |= uint8_t(1 << c);
    return value;
}

int64_t GbApu::FrameEnd(int frames) const {
    const uint64_t want = uint64_t(std::clamp(frames, 1, kMaxFrames)) << 32;
    if (m_startPos >= want || m_factor == 0) return m_frameTime;
    return m_frameTime + int64_t((want - m_startPos + m_factor - 1) / m_factor);
}

void GbApu::Render(int16_t* stereo, int frames) {
    while (frames > 0) {
        const int n = std::min(frames, kMaxFrames);
        RenderChunk(stereo, n);
        stereo += 2 * n;
        frames -= n;
    }
}

namespace {

// Sums the differences of `n` frames into the leaky sums, leaving each
// frame's sums in place of its differences; the leak is a constant shift so
// that the sum's chain of dependent steps stays two instructions long.
template <int kLeak>
void SumFrames(int32_t* d, int n, int32_t& sumLeft, int32_t& sumRight) {
    int32_t l = sumLeft, r = sumRight;
    for (int i = 0; i < n; ++i) {
        d[2 * i] = l;
        d[2 * i + 1] = r;
        // Leaked from this frame's output, plus the next frame's difference.
        l = (l + d[2 * i + 2]) - (l >> kLeak);
        r = (r + d[2 * i + 3]) - (r >> kLeak);
    }
    sumLeft = l;
    sumRight = r;
}

// The same when both sides are equal: one sum for both.
template <int kLeak>
void SumFramesMono(int32_t* d, int n, int32_t& sum) {
    int32_t s = sum;
    for (int i = 0; i < n; ++i) {
        d[2 * i] = d[2 * i + 1] = s;
        s = (s + d[2 * i + 2]) - (s >> kLeak);
    }
    sum = s;
}

// The sums as 16-bit output, rounded and saturated; clears them.
template <int kFraction>
void Output(int32_t* d, int16_t* out, int count) {
    constexpr int32_t kHalf = 1 << (kFraction - 1);
    int i = 0;
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi32(kHalf), zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        __m128i* p = reinterpret_cast<__m128i*>(d + i);
        const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_loadu_si128(p), half), kFraction);
        const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_loadu_si128(p + 1), half), kFraction);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
        _mm_storeu_si128(p, zero);
        _mm_storeu_si128(p + 1, zero);
    }
#endif
    for (; i < count; ++i) {
        out[i] = int16_t(std::clamp((d[i] + kHalf) >> kFraction, -32768, 32767));
        d[i] = 0;
    }
}

template <int kLeak, int kFraction>
void Sum(bool mono, int32_t* d, int16_t* stereo, int n, int32_t& sumLeft, int32_t& sumRight) {
    if (mono) {
        SumFramesMono<kLeak>(d, n, sumLeft);
        sumRight = sumLeft;
    } else {
        SumFrames<kLeak>(d, n, sumLeft, sumRight);
    }
    Output<kFraction>(d, stereo, 2 * n);
}

}  // namespace

void GbApu::RenderChunk(int16_t* stereo, int n) {
    const int64_t end = FrameEnd(n);
    Advance(end, kAllChannels);
    m_startPos += uint64_t(end - m_frameTime) * m_factor - (uint64_t(n) << 32);
    m_frameTime = end;
    int32_t* d = m_delta.data();
    // The sums hold the output of the frame before, leaked; the first frame
    // adds its own difference, the loop each next one (the buffer reaches past n).
    int32_t sumL = m_sumLeft + d[0];
    int32_t sumR = m_sumRight + d[1];
    // Every difference alike on both sides (all channels in the middle): one sum.
    const bool mono = !m_split && sumL == sumR;
    switch (m_leakShift) {
        case 6:
            Sum<6, kFraction>(mono, d, stereo, n, sumL, sumR);
            break;
        case 7:
            Sum<7, kFraction>(mono, d, stereo, n, sumL, sumR);
            break;
        case 8:
            Sum<8, kFraction>(mono, d, stereo, n, sumL, sumR);
            break;
        case 9:
            Sum<9, kFraction>(mono, d, stereo, n, sumL, sumR);
            break;
        case 10:
            Sum<10, kFraction>(mono, d, stereo, n, sumL, sumR);
            break;
        case 11:
            Sum<11, kFraction>(mono, d, stereo, n, sumL, sumR);
            break;
        default:
            Sum<12, kFraction>(mono, d, stereo, n, sumL, sumR);
            break;
    }
    // The loop added frame n's difference; keep the sums at frame n - 1.
    m_sumLeft = sumL - d[2 * n];
    m_sumRight = sumR - d[2 * n + 1];
    // Differences past the rendered frames (from writes a few clocks late)
    // move to the front.
    const int rest = m_used - n;
    if (rest > 0) {
        std::memmove(d, d + 2 * n, size_t(rest) * 2 * sizeof(int32_t));
        std::fill(d + 2 * std::max(rest, n), d + 2 * m_used, 0);
    }
    m_used = std::max(rest, 0);
    if (m_used == 0) m_split = false;
}

double GbApu::Level(int c) const {
    if (c < 0 || c >= kChannels) return 0;
    const Channel& ch = m_ch[size_t(c)];
    if (!ch.enabled || !ch.dac) return 0;
    double level = 0;
    if (c == 2) {
        const int shift = (Reg(kNR32) >> 5) & 3;
        level = shift ? 1.0 / (1 << (shift - 1)) : 0;
    } else {
        level = ch.volume / 15.0;
    }
    const int nr50 = Reg(kNR50), nr51 = Reg(kNR51);
    const int left = (nr51 & (0x10 << c)) ? (nr50 >> 4 & 7) + 1 : 0;
    const int right = (nr51 & (0x01 << c)) ? (nr50 & 7) + 1 : 0;
    return level * (left + right) / 16.0;
}

int64_t GbApu::Period(int c) const {
    if (Level(c) <= 0) return 0;
    if (c < 2) return int64_t(StepClocks(c)) * 8;
    if (c == 2) return int64_t(StepClocks(c)) * 32;
    return (Reg(kNR43) & 0x08) ? int64_t(StepClocks(c)) * 127 : 0;
}

}  // namespace vorn::chips
