// SPDX-License-Identifier: MIT
#include "chips/qsound.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "chips/ym2610_adpcm.h"

namespace vorn::chips {

namespace {

// Register numbers in m_reg. Each of the kVoices + kAdpcmVoices voices has one pan register,
// starting here with the PCM voices.
constexpr int kPanBase = 0x80;
constexpr int kEchoFeedback = 0x93;
constexpr int kEchoSend = 0xBA;
constexpr int kAdpcmBase = 0xCA;
constexpr int kAdpcmKey = 0xD6;
constexpr int kEchoEnd = 0xD9;
constexpr int kWetDelay[2] = {0xDE, 0xE0};
constexpr int kDryDelay[2] = {0xDF, 0xE1};
constexpr int kDelayUpdate = 0xE2;
constexpr int kWetVolume[2] = {0xE4, 0xE6};
constexpr int kDryVolume[2] = {0xE5, 0xE7};
// 0x120 keeps 0x20 in its low six bits, which gives p = 16 and a gain of 23170 on each side.
constexpr uint16_t kPanCentre = 0x120;
// Volumes are multiplied and then shifted right by 14, so 0x4000 passes a signal unchanged.
constexpr uint16_t kUnity = 0x4000;

// Fields of a PCM voice's eight registers.
enum VoiceField {
    kBank = 0,
    kAddress = 1,
    kPitch = 2,
    kPhase = 3,
    kLoop = 4,
    kEnd = 5,
    kVolume = 6
};

// Clamps a wide intermediate to the signed 16-bit range, for example 40000 to 32767.
int32_t Saturate16(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
}

struct PanTable {
    int32_t gain[33];
    // Constant power: the squares of the two sides always add up to one.
    PanTable() {
        // gain[8] = 32768 * sqrt(0.25) = 16384. Only gain[32] is capped, to 32767, to fit in 16
        // bits.
        for (int p = 0; p <= 32; ++p)
            gain[p] = std::min<int32_t>(32767, std::lround(32768.0 * std::sqrt(p / 32.0)));
    }
};

const PanTable& Pans() {
    static const PanTable s_pans;
    return s_pans;
}

}  // namespace

void QSound::PanGains(uint16_t pan, int32_t& left, int32_t& right) {
    // Only the low six bits count. 0x10 and below is full left (32767, 0), 0x30 and above full
    // right, and the range between is spread over 0..32.
    const int p = std::clamp((pan & 0x3F) - 0x10, 0, 32);
    left = Pans().gain[32 - p];
    right = Pans().gain[p];
}

QSound::QSound(int outputRate) {
    Pans();
    // A non-positive rate falls back to 44100. Reset then derives every rate-dependent value.
    m_outputRate = outputRate > 0 ? outputRate : 44100;
    Reset();
}

void QSound::SetOutputRate(int rate) {
    // Steps, delays and echo length all scale with the output rate, so all three are recomputed.
    if (rate <= 0) return;
    m_outputRate = rate;
    UpdateSteps();
    UpdateDelays();
    UpdateEcho();
}

void QSound::Start(const uint8_t* rom, size_t size, int clock) {
    m_rom = size ? rom : nullptr;
    m_romSize = m_rom ? size : 0;
    // Addresses wrap at the next power of two above the size. A 3 MiB ROM gets a 4 MiB mask, and
    // reads past its end go to RomByte's zero path.
    m_romMask = m_romSize ? std::bit_ceil(static_cast<uint64_t>(m_romSize)) - 1 : 0;
    m_outOfRom = 0;
    // A non-positive clock keeps the previous chip rate.
    if (clock > 0) m_chipRate = clock / 166.0;
    Reset();
}

void QSound::Reset() {
    m_reg.fill(0);
    m_voice.fill(Voice{});
    m_adpcm.fill(Adpcm{});
    m_latch = 0;
    m_echo.fill(0);
    m_echoPos = 0;
    m_dry.fill(Line{});
    m_wet.fill(Line{});
    // Writes go through Write, so pan gains and echo length are computed from the register values.
    for (int i = 0; i < kVoices + kAdpcmVoices; ++i) Write(kPanBase + i, kPanCentre);
    Write(kEchoEnd, kEchoBase);
    Write(kDryVolume[0], kUnity);
    Write(kDryVolume[1], kUnity);
    UpdateSteps();
    UpdateDelays();
}

void QSound::WritePort(int offset, uint8_t value) {
    switch (offset) {
        case 0:
            // Offsets 0 and 1 fill the high and low bytes of the data latch. Offset 2 writes it to
            // the register named by the value, and the latch stays set for the next write.
            m_latch = static_cast<uint16_t>((m_latch & 0x00FF) | (value << 8));
            break;
        case 1:
            m_latch = static_cast<uint16_t>((m_latch & 0xFF00) | value);
            break;
        case 2:
            Write(value, m_latch);
            break;
        default:
            break;
    }
}

uint16_t QSound::Register(int reg) const { return reg >= 0 && reg < kRegisters ? m_reg[reg] : 0; }

void QSound::Write(int reg, uint16_t data) {
    if (reg < 0 || reg >= kRegisters) return;
    // Every write is kept raw, for Register, Snapshot and the per-sample reads.
    m_reg[reg] = data;
    if (reg < kPanBase) {
        Voice& v = m_voice[reg >> 3];
        switch (reg & 7) {
            case kAddress:  // the sound program starts a note by writing its address
                // Position is 16.16 fixed point; writing the address restarts at a whole sample.
                v.position = static_cast<int64_t>(data) << 16;
                v.start = data;
                v.ended = false;
                v.keyOn = true;
                break;
            case kPitch:
                // Pitch 0x1000 at equal chip and output rates gives 65536, one sample per output
                // frame.
                v.step = static_cast<uint32_t>(
                    std::lround(data * 16.0 * m_chipRate / static_cast<double>(m_outputRate)));
                break;
            case kPhase:
                v.position = (v.position & ~int64_t{0xFFFF}) | data;
                break;
            default:
                break;
        }
        return;
    }
    if (reg < kPanBase + kVoices + kAdpcmVoices) {
        const int i = reg - kPanBase;
        if (i < kVoices)
            PanGains(data, m_voice[i].panL, m_voice[i].panR);
        else
            PanGains(data, m_adpcm[i - kVoices].panL, m_adpcm[i - kVoices].panR);
        return;
    }
    if (reg >= kAdpcmKey && reg < kAdpcmKey + kAdpcmVoices) {
        // A zero write does nothing. Otherwise decoding starts at nibble 2 * start, and nibbleAt
        // sits one before it so the first nibble is decoded on the next sample.
        if (!data) return;
        Adpcm& a = m_adpcm[reg - kAdpcmKey];
        const int64_t first = static_cast<int64_t>(m_reg[kAdpcmBase + 4 * (reg - kAdpcmKey)]) * 2;
        a.position = first << 16;
        a.value = 0;
        a.delta = 127;
        a.nibbleAt = first - 1;
        a.playing = true;
        return;
    }
    if (reg == kEchoEnd) UpdateEcho();
    if (reg == kDelayUpdate && data) UpdateDelays();
}

int QSound::ScaleToOutput(int chipSamples) const {
    // Converts chip samples to output samples: 100 chip samples at a 24 kHz chip rate and 48 kHz
    // output give 200.
    return static_cast<int>(std::lround(chipSamples * m_outputRate / m_chipRate));
}

void QSound::UpdateSteps() {
    for (int v = 0; v < kVoices; ++v)
        m_voice[v].step = static_cast<uint32_t>(std::lround(
            m_reg[v * 8 + kPitch] * 16.0 * m_chipRate / static_cast<double>(m_outputRate)));
    // One nibble every two chip samples.
    const auto step = static_cast<uint32_t>(
        std::lround(32768.0 * m_chipRate / static_cast<double>(m_outputRate)));
    for (Adpcm& a : m_adpcm) a.step = step;
}

void QSound::UpdateDelays() {
    for (int s = 0; s < 2; ++s) {
        m_dry[s].delay =
            std::clamp(ScaleToOutput(std::clamp<int>(m_reg[kDryDelay[s]], 0, kMaxDelay)), 0, 255);
        m_wet[s].delay =
            std::clamp(ScaleToOutput(std::clamp<int>(m_reg[kWetDelay[s]], 0, kMaxDelay)), 0, 255);
    }
}

void QSound::UpdateEcho() {
    // The echo length counts from kEchoBase and is at least one sample. m_echoPos is rewound if it
    // falls past the new end.
    const int chipSamples = std::clamp(m_reg[kEchoEnd] - kEchoBase, 0, kMaxEcho);
    m_echoLength = std::clamp(ScaleToOutput(chipSamples), 1, static_cast<int>(m_echo.size()));
    if (m_echoPos >= m_echoLength) m_echoPos = 0;
}

int8_t QSound::RomByte(uint64_t address) {
    // With no ROM, both mask and size are 0, so every read counts as out of ROM and returns 0.
    const uint64_t a = address & m_romMask;
    if (a >= m_romSize) {
        ++m_outOfRom;
        return 0;
    }
    return static_cast<int8_t>(m_rom[a]);
}

int32_t QSound::PcmSample(int v) {
    Voice& s = m_voice[v];
    if (s.ended) return 0;
    const uint16_t* r = &m_reg[v * 8];
    // The bank comes from the previous voice's bank register, and voice 0 takes it from the last
    // voice.
    const uint16_t bank = m_reg[((v + kVoices - 1) & (kVoices - 1)) * 8 + kBank];
    const auto volume = static_cast<int16_t>(r[kVolume]);
    int32_t out = 0;
    if (volume) {
        const uint64_t address =
            (static_cast<uint64_t>(bank) << 16) + static_cast<uint64_t>(s.position >> 16);
        // A byte of 64 at volume 0x4000 gives 64 * 256 = 16384.
        out = (static_cast<int32_t>(RomByte(address)) * 256 * volume) >> 14;
    }
    // Position advances even at zero volume, so a muted voice keeps time.
    s.position += s.step;
    const int64_t end = static_cast<int64_t>(r[kEnd]) << 16;
    if (s.position >= end) {
        const int64_t loop = static_cast<int64_t>(r[kLoop]) << 16;
        if (loop == 0) {
            s.ended = true;  // no loop: the voice falls silent until it is started again
        } else {
            // The loop register is a length back from the end. With end 0x1000 and loop 0x100,
            // passing 0x1000 returns to 0x0F00 with the fraction kept.
            s.position -= loop;
            if (s.position >= end) s.position = end - loop;  // a step longer than the loop
            if (s.position < 0) s.position = 0;
        }
    }
    return out;
}

int32_t QSound::AdpcmSample(int i) {
    Adpcm& a = m_adpcm[i];
    if (!a.playing) return 0;
    // r[0] holds the start byte, r[1] the end byte, r[2] the bank and r[3] the volume.
    const uint16_t* r = &m_reg[kAdpcmBase + 4 * i];
    const uint64_t bank = static_cast<uint64_t>(r[2]) << 16;
    const int64_t nibble = a.position >> 16;
    // Decodes every nibble the position has passed, and stops the voice once it reaches the end
    // byte.
    while (a.nibbleAt < nibble) {
        const int64_t n = ++a.nibbleAt;
        if ((n >> 1) >= r[1]) {
            a.playing = false;
            return 0;
        }
        const auto byte = static_cast<uint8_t>(RomByte(bank + static_cast<uint64_t>(n >> 1)));
        const int code = (n & 1) ? byte & 15 : byte >> 4;  // high nibble first
        AdpcmBDecode(code, a.value, a.delta);
    }
    a.position += a.step;
    return (a.value * static_cast<int16_t>(r[3])) >> 14;
}

void QSound::Render(int32_t* stereo, int frames) {
    if (!stereo || frames <= 0) return;
    const auto feedback = static_cast<int16_t>(m_reg[kEchoFeedback]);
    int32_t wetVolume[2], dryVolume[2];
    for (int s = 0; s < 2; ++s) {
        wetVolume[s] = static_cast<int16_t>(m_reg[kWetVolume[s]]);
        dryVolume[s] = static_cast<int16_t>(m_reg[kDryVolume[s]]);
    }
    for (int f = 0; f < frames; ++f) {
        int64_t left = 0, right = 0, echoIn = 0;
        for (int v = 0; v < kVoices; ++v) {
            const int32_t m = PcmSample(v);
            if (!m) continue;
            left += (static_cast<int64_t>(m) * m_voice[v].panL) >> 15;
            right += (static_cast<int64_t>(m) * m_voice[v].panR) >> 15;
            // Only PCM voices feed the echo, each with its own send level.
            echoIn += (static_cast<int64_t>(m) * static_cast<int16_t>(m_reg[kEchoSend + v])) >> 15;
        }
        for (int i = 0; i < kAdpcmVoices; ++i) {
            const int32_t m = AdpcmSample(i);
            if (!m) continue;
            left += (static_cast<int64_t>(m) * m_adpcm[i].panL) >> 15;
            right += (static_cast<int64_t>(m) * m_adpcm[i].panR) >> 15;
        }
        // The echo line holds m_echoLength samples: what leaves it now went in
        // that long ago, with its own earlier output fed back.
        const int32_t echoOut = m_echo[m_echoPos];
        m_echo[m_echoPos] = Saturate16(echoIn + ((static_cast<int64_t>(echoOut) * feedback) >> 15));
        if (++m_echoPos >= m_echoLength) m_echoPos = 0;

        const int32_t dry[2] = {Saturate16(left), Saturate16(right)};
        // Both sides get the same mono echo output added before their wet delay.
        const int32_t wet[2] = {Saturate16(left + echoOut), Saturate16(right + echoOut)};
        for (int s = 0; s < 2; ++s) {
            const int64_t d = m_dry[s].Push(dry[s]), w = m_wet[s].Push(wet[s]);
            // Each side mixes its delayed dry and wet signals by their volumes, with 0x4000 as
            // unity.
            stereo[2 * f + s] = Saturate16((d * dryVolume[s] + w * wetVolume[s]) >> 14);
        }
    }
}

void QSound::Snapshot(std::array<VoiceView, kVoices>& out) {
    for (int v = 0; v < kVoices; ++v) {
        const uint16_t* r = &m_reg[v * 8];
        Voice& s = m_voice[v];
        VoiceView& o = out[v];
        o.pitch = r[kPitch];
        o.volume = s.ended ? 0 : r[kVolume];
        o.pan = m_reg[kPanBase + v];
        o.bank = m_reg[((v + kVoices - 1) & (kVoices - 1)) * 8 + kBank];
        o.start = s.start;
        o.end = r[kEnd];
        o.loop = r[kEnd] >= r[kLoop] ? r[kEnd] - r[kLoop] : 0;
        o.position = static_cast<uint32_t>(s.position >> 16);
        o.keyOn = s.keyOn;
        // Clearing keyOn reports each note start to one Snapshot only.
        s.keyOn = false;
    }
}

}  // namespace vorn::chips
