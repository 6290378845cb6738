// SPDX-License-Identifier: MIT
#include "formats/aac_frames.h"

#include <algorithm>
#include <cmath>

namespace vorn::formats {

namespace {

// Sampling rates by their 4-bit index. Indexes 12 to 14 have no entry, and 15 escapes to an
// explicit rate.
constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};

// Reads most significant bit first. A read past the end yields zero bits but still moves the
// position on, so one Overrun check after a run of reads catches truncated input.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t bit = 0;
            // Position 10 reads byte 1, bit 5 counted from the low end, which is the third bit
            // from the top.
            if (m_pos < m_bits) bit = (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
            ++m_pos;
            v = (v << 1) | bit;
        }
        return v;
    }
    // Rounds up to the next multiple of 8: position 13 becomes 16, and 16 stays 16.
    void Align() { m_pos = (m_pos + 7) & ~size_t{7}; }
    size_t Left() const { return m_pos < m_bits ? m_bits - m_pos : 0; }
    bool Overrun() const { return m_pos > m_bits; }
    size_t Position() const { return m_pos; }

private:
    const uint8_t* m_data;
    size_t m_bits, m_pos = 0;
};

// Writes most significant bit first, appending a zero byte whenever the position reaches a byte
// boundary.
class BitWriter {
public:
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if ((m_pos & 7) == 0) m_bytes.push_back(0);
            if ((v >> i) & 1) m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_pos & 7));
            ++m_pos;
        }
    }
    void Align() {
        while (m_pos & 7) Put(0, 1);
    }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

// Index 15 reads a 24-bit rate from the stream. Indexes 12 to 14 give 0, which callers refuse.
int RateOf(uint32_t index, BitReader& in) {
    if (index == 15) return static_cast<int>(in.Get(24));
    return index < 12 ? kRates[index] : 0;
}

// Type 31 escapes to 32 plus the next 6 bits.
int ObjectType(BitReader& in) {
    int type = static_cast<int>(in.Get(5));
    return type == 31 ? 32 + static_cast<int>(in.Get(6)) : type;
}

bool Decodable(int type) {
    switch (type) {
        case 1:   // Main
        case 2:   // LC
        case 4:   // LTP
        case 17:  // ER LC
        case 19:  // ER LTP
        case 23:  // ER LD
            return true;
        default:
            return false;
    }
}

// Copies a program config element from `in` to `out`, counting its channels.
bool CopyProgramConfig(BitReader& in, BitWriter& out, int* objectType, uint32_t* rateIndex,
                       int* channels) {
    // Each field is read and written with the same width, so `out` receives the element bit for
    // bit.
    auto copy = [&](int n) {
        uint32_t v = in.Get(n);
        out.Put(v, n);
        return v;
    };
    copy(4);  // element instance tag
    *objectType = static_cast<int>(copy(2)) + 1;
    *rateIndex = copy(4);
    const uint32_t front = copy(4), side = copy(4), back = copy(4), lfe = copy(2);
    const uint32_t assoc = copy(3), cc = copy(4);
    if (copy(1)) copy(4);  // mono mix-down
    if (copy(1)) copy(4);  // stereo mix-down
    if (copy(1)) copy(3);  // matrix mix-down
    // LFE channels count one each. Each front, side or back element counts two when its flag bit
    // is set and one otherwise; one of each kind plus one LFE gives 4.
    int count = static_cast<int>(lfe);
    for (uint32_t i = 0; i < front + side + back; ++i) {
        count += copy(1) ? 2 : 1;
        copy(4);
    }
    for (uint32_t i = 0; i < lfe + assoc; ++i) copy(4);
    for (uint32_t i = 0; i < cc; ++i) copy(5);
    // The comment field starts on a byte boundary. Each side pads to its own boundary.
    in.Align();
    out.Align();
    const uint32_t comment = copy(8);
    for (uint32_t i = 0; i < comment; ++i) copy(8);
    *channels = count;
    // Refuses truncated input and an element with no channels.
    return !in.Overrun() && count > 0;
}

}  // namespace

bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AacStreamInfo* info) {
    // The shortest header (5 + 4 + 4 bits) needs two bytes.
    if (!data || size < 2) return false;
    BitReader in(data, size);
    AacStreamInfo s;
    s.objectType = ObjectType(in);
    const uint32_t rateIndex = in.Get(4);
    s.coreRate = RateOf(rateIndex, in);
    s.channelConfig = static_cast<int>(in.Get(4));
    // Types 5 and 29 put the extension rate, then the core's type, ahead of the rest.
    if (s.objectType == 5 || s.objectType == 29) {
        // SBR (and PS) said outright: the extension rate, then the core's type.
        s.sbr = 1;
        s.extensionRate = RateOf(in.Get(4), in);
        s.objectType = ObjectType(in);
    }
    if (!Decodable(s.objectType) || s.coreRate <= 0 || s.channelConfig > 7 || in.Overrun())
        return false;
    // Only when SBR is unsaid, the channel configuration is given (no program config element to
    // step over), and the type uses the layout read here.
    if (s.sbr < 0 && s.channelConfig != 0 && s.objectType <= 4) {
        // The GA specific config, then a backward-compatible SBR signal.
        in.Get(1);                  // frame length flag
        if (in.Get(1)) in.Get(14);  // core coder delay
        in.Get(1);                  // extension flag
        // Sixteen bits must remain: the 11-bit marker plus a 5-bit type of 5.
        if (in.Left() >= 16 && in.Get(11) == 0x2b7 && ObjectType(in) == 5) {
            // A flag of 0 says SBR is absent, so the stream plays at its core rate; 22050 Hz stays
            // 22050 Hz.
            s.sbr = static_cast<int>(in.Get(1));
            if (s.sbr == 1) {
                const uint32_t ext = in.Get(4);
                // The same rate index as the core: SBR runs down-sampled.
                s.extensionRate = ext == rateIndex ? s.coreRate : RateOf(ext, in);
            }
            // A truncated signal counts as unsaid, so the doubling rule of AacOutputRate still
            // applies.
            if (in.Overrun()) s.sbr = -1, s.extensionRate = 0;
        }
    }
    // SBR said present with a reserved or zero extension rate is refused.
    if (s.sbr == 1 && s.extensionRate <= 0) return false;
    *info = s;
    return true;
}

bool ParseAdtsHeader(const uint8_t* p, size_t size, AacStreamInfo* info, int* frameLength) {
    // Only the 12-bit sync and the rate index are checked.
    if (size < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
    const uint32_t rateIndex = (p[2] >> 2) & 0xF;
    if (rateIndex >= 12) return false;
    AacStreamInfo s;
    // For bytes FF F1 5C 40 2E 7F FC: profile 1 gives type 2, rate index 7 gives 22050 Hz,
    // channels are (0 << 2) | 1 = 1, and the length is 0 + 0x2E * 8 + 3 = 371.
    s.objectType = (p[2] >> 6) + 1;
    s.coreRate = kRates[rateIndex];
    s.channelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
    *frameLength = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    *info = s;
    return true;
}

bool ParseAdifHeader(const uint8_t* p, size_t size, AacStreamInfo* info, std::vector<uint8_t>* asc,
                     size_t* headerBytes) {
    if (size < 8 || p[0] != 'A' || p[1] != 'D' || p[2] != 'I' || p[3] != 'F') return false;
    BitReader in(p + 4, size - 4);
    // A set flag means 72 bits follow, and they are skipped.
    if (in.Get(1)) in.Get(72);  // copyright id
    in.Get(2);                  // original/copy, home
    // A constant-rate stream puts a 20-bit buffer fullness before each program config element.
    const bool constantRate = in.Get(1) == 0;
    in.Get(23);  // bit rate
    const uint32_t elements = in.Get(4) + 1;
    BitWriter first;
    int objectType = 0;
    uint32_t rateIndex = 0;
    for (uint32_t i = 0; i < elements; ++i) {
        if (constantRate) in.Get(20);  // buffer fullness
        BitWriter body;
        int type = 0, count = 0;
        uint32_t index = 0;
        if (!CopyProgramConfig(in, body, &type, &index, &count)) return false;
        // Only the first element is kept. The rest are parsed only to step past them.
        if (i == 0) first = std::move(body), objectType = type, rateIndex = index;
    }
    in.Align();
    if (in.Overrun() || rateIndex >= 12 || !Decodable(objectType)) return false;
    // An AudioSpecificConfig with channel configuration 0 carries the element.
    BitWriter out;
    // 5 + 4 + 4 + 3 bits make exactly 16, so the element's bytes appended below land whole.
    out.Put(static_cast<uint32_t>(objectType), 5);
    out.Put(rateIndex, 4);
    out.Put(0, 4);
    out.Put(0, 3);  // 1024-sample frames, no core coder, no extension
    std::vector<uint8_t> pce = first.Take();
    for (uint8_t b : pce) out.Put(b, 8);
    info->objectType = objectType;
    info->coreRate = kRates[rateIndex];
    info->channelConfig = 0;
    // An ADIF stream never says whether it has SBR, so a core rate of 24 kHz or less is doubled.
    info->sbr = -1;
    info->extensionRate = 0;
    *asc = out.Take();
    *headerBytes = 4 + in.Position() / 8;
    return true;
}

// 22050 Hz with SBR unsaid plays at 44100 Hz; said absent, it plays at 22050 Hz; 48000 Hz unsaid
// stays 48000 Hz.
int AacOutputRate(const AacStreamInfo& info) {
    if (info.sbr == 1) return info.extensionRate;
    if (info.sbr < 0 && info.coreRate <= 24000) return 2 * info.coreRate;
    return info.coreRate;
}

// Dividing by the sum makes the coefficients add to 1, so a constant input keeps its level.
Upsampler2x::Upsampler2x() {
    // Taps at half-sample offsets (k - kTaps + 0.5), Blackman-windowed.
    constexpr double kPi = 3.14159265358979323846;
    for (int k = 0; k < 2 * kTaps; ++k) {
        double x = k - kTaps + 0.5;
        double w = 0.42 + 0.5 * std::cos(kPi * x / (kTaps + 0.5)) +
                   0.08 * std::cos(2 * kPi * x / (kTaps + 0.5));
        m_coef[k] = static_cast<float>(std::sin(kPi * x) / (kPi * x) * w);
    }
    double sum = 0;
    for (float c : m_coef) sum += c;
    for (float& c : m_coef) c = static_cast<float>(c / sum);
}

// The last 31 samples are kept in m_history, so consecutive calls join without a seam.
void Upsampler2x::Run(const float* in, int n, float* out) {
    constexpr int kHistory = 2 * kTaps - 1;
    m_work.resize(static_cast<size_t>(n + kHistory));
    std::copy(m_history, m_history + kHistory, m_work.begin());
    std::copy(in, in + n, m_work.begin() + kHistory);
    const float* w = m_work.data();
    for (int i = 0; i < n; ++i) {
        // Input sample i sits at w[i + kHistory]; the pair is centred kTaps - 1 back.
        const float* x = w + i;
        float acc = 0;
        for (int k = 0; k < 2 * kTaps; ++k) acc += m_coef[k] * x[k];
        // Output 2i is input i - 16, and output 2i + 1 lies midway between inputs i - 16 and i -
        // 15: 32 output samples late, which is kDelay.
        out[2 * i] = x[kTaps - 1];
        out[2 * i + 1] = acc;
    }
    std::copy(m_work.end() - kHistory, m_work.end(), m_history);
}

void MixToStereo(const float* const* planes, const AacSpeaker* roles, int channels, int n,
                 float* left, float* right) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    auto add = [n](float* to, const float* from, float weight) {
        for (int i = 0; i < n; ++i) to[i] += weight * from[i];
    };
    // Left, centre and surround can sum at most 1 + 0.707 + 0.707; kScale is 1 / (1 + 3 × 0.707),
    // about 1 / 3.12.
    if (channels == 5 || channels == 6) {
        constexpr float kHalfPower = 0.70710678f;
        // Scaled for the loudest sum of three, plus a margin.
        constexpr float kScale = 1.0f / (1.0f + 2 * kHalfPower + kHalfPower);
        for (int c = 0; c < channels; ++c) {
            switch (roles[c]) {
                case AacSpeaker::Left:
                    add(left, planes[c], kScale);
                    break;
                case AacSpeaker::Right:
                    add(right, planes[c], kScale);
                    break;
                case AacSpeaker::Centre:
                    add(left, planes[c], kScale * kHalfPower);
                    add(right, planes[c], kScale * kHalfPower);
                    break;
                case AacSpeaker::SurroundLeft:
                    add(left, planes[c], kScale * kHalfPower);
                    break;
                case AacSpeaker::SurroundRight:
                    add(right, planes[c], kScale * kHalfPower);
                    break;
                // LFE and unknown channels are dropped.
                case AacSpeaker::Other:
                    break;
            }
        }
        return;
    }
    // Left and right speakers weigh 2 and centres 1, and each side is divided by its own total;
    // with L, R and C, left gets 2/3 L + 1/3 C. A side with no speakers adds nothing, so it never
    // divides by zero.
    float wl = 0, wr = 0;
    for (int c = 0; c < channels; ++c) {
        AacSpeaker r = roles[c];
        if (r == AacSpeaker::Left || r == AacSpeaker::SurroundLeft) wl += 2;
        if (r == AacSpeaker::Right || r == AacSpeaker::SurroundRight) wr += 2;
        if (r == AacSpeaker::Centre) wl += 1, wr += 1;
    }
    for (int c = 0; c < channels; ++c) {
        AacSpeaker r = roles[c];
        if (r == AacSpeaker::Left || r == AacSpeaker::SurroundLeft) add(left, planes[c], 2 / wl);
        if (r == AacSpeaker::Right || r == AacSpeaker::SurroundRight) add(right, planes[c], 2 / wr);
        if (r == AacSpeaker::Centre) {
            add(left, planes[c], 1 / wl);
            add(right, planes[c], 1 / wr);
        }
    }
}

}  // namespace vorn::formats
