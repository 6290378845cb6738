// SPDX-License-Identifier: MIT
// S-DSP output half: configuration, master and echo volumes, the echo with
// its 8-tap FIR and feedback, the optional output filter and the stores.
//
// The generate call makes two passes: all voices into a scratch bus, then one
// pass for volume, echo, filter and store. Products are widened to 64 bits up
// to the final saturation, so loud mixes clip instead of overflowing.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gamemusic/spc/sdsp.h"
#include "platform/cpu_clones.h"

namespace vorn {

using sdsp::HandlerSet;
using sdsp::NextNoise;

namespace {

int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// The register value a side's factor comes from, after the swap and invert options.
int32_t SDsp::SideRegister(uint8_t leftReg, uint8_t rightReg, int side) const {
    bool swap = m_state.options & kDspOptionSwapLR;
    int32_t v = static_cast<int8_t>(m_state.regs[(side == 0) != swap ? leftReg : rightReg]);
    if (side == 1 && (m_state.options & kDspOptionInvertR)) v = -v;
    return v;
}

int64_t SDsp::VolumeFactor(int32_t reg) const {
    if (m_state.handlers == HandlerSet::Mono)
        return (static_cast<int64_t>(std::abs(reg)) * 46341 * m_state.masterGain) >> 32;
    return (static_cast<int64_t>(reg) * m_state.masterGain) >> 16;
}

void SDsp::RecomputeMasterGain() {
    int64_t gain = -static_cast<int64_t>(m_state.amplification) * m_state.volume;
    m_state.masterGain = Clamp32(gain);
}

uint8_t* SDsp::FillSilence(void* buffer, int count) {
    int frameBytes = m_state.bytes == 4 ? 8 : m_state.bytes * m_state.channels;
    size_t n = static_cast<size_t>(count) * frameBytes;
    memset(buffer, m_state.bytes == 1 ? 0x80 : 0, n);
    return static_cast<uint8_t*>(buffer) + n;
}

// The second pass over the bus. State lives in locals for the loop (stores
// through the byte pointer would otherwise force reloads of the state).
VORN_AVX2_CLONES void SDsp::Mix(uint8_t* out, int count) {
    const int64_t mainL = m_state.mainFactor[0], mainR = m_state.mainFactor[1];
    const int64_t echoL = m_state.echoFactor[0], echoR = m_state.echoFactor[1];
    const int64_t fbSame = m_state.fbSame, fbCross = m_state.fbCross;
    const bool echoOn = !m_state.echoOff, firActive = m_state.firActive;
    const bool filter = m_state.options & kDspOptionFilter;
    const int bytes = m_state.bytes, channels = m_state.channels;
    const uint32_t echoLength = m_state.echoLength;
    int32_t fir[8];
    uint32_t taps[8];
    for (int t = 0; t < 8; ++t) {
        fir[t] = m_state.fir[t];
        taps[t] = m_state.firTaps[t];
    }
    uint32_t echoPos = m_state.echoPos, firPos = m_state.firPos;
    int32_t peakL = m_state.peak[0], peakR = m_state.peak[1];
    uint32_t filterTaps[4];
    for (int k = 0; k < 4; ++k) filterTaps[k] = m_state.filterTaps[k];
    uint32_t filterPos = m_state.filterPos, noisePhase = m_state.filterNoisePhase;
    const uint32_t noiseClock = m_state.filterNoiseClock;
    int32_t noise = m_state.filterNoise;
    int32_t(*const echo)[2] = m_state.echo;
    int32_t(*const history)[2] = m_state.firHistory;
    int32_t(*const ring)[2] = m_state.filterRing;
    const int32_t(*const busRows)[4] = m_state.bus;
    for (int i = 0; i < count; ++i) {
        const int32_t* bus = busRows[i];
        int64_t l = static_cast<int64_t>(bus[0] >> 4) * mainL;
        int64_t r = static_cast<int64_t>(bus[1] >> 4) * mainR;
        if (echoOn) {
            uint32_t pos = echoPos;
            int64_t el = echo[pos][0], er = echo[pos][1];
            if (firActive) {
                firPos = (firPos - 1) & 31;
                history[firPos][0] = history[firPos + 32][0] = static_cast<int32_t>(el);
                history[firPos][1] = history[firPos + 32][1] = static_cast<int32_t>(er);
                int64_t sl = 0, sr = 0;
                for (int t = 0; t < 8; ++t) {
                    const int32_t* h = history[firPos + taps[t]];
                    sl += static_cast<int64_t>(h[0]) * fir[t];
                    sr += static_cast<int64_t>(h[1]) * fir[t];
                }
                el = Clamp32(sl >> 7);
                er = Clamp32(sr >> 7);
            }
            echoPos = pos ? pos - 1 : echoLength - 1;
            l += el * echoL;
            r += er * echoR;
            echo[pos][0] = Clamp32((((el * fbSame + er * fbCross) >> 7) + bus[2]) >> 4);
            echo[pos][1] = Clamp32((((er * fbSame + el * fbCross) >> 7) + bus[3]) >> 4);
        }
        l >>= 14;
        r >>= 14;
        if (filter) {
            filterPos = (filterPos + 1) & 7;
            ring[filterPos][0] = Clamp32(l);
            ring[filterPos][1] = Clamp32(r);
            int64_t fl = l, fr = r;
            for (int k = 0; k < 4; ++k) {
                const int32_t* f = ring[(filterPos - filterTaps[k]) & 7];
                fl += f[0];
                fr += f[1];
            }
            uint32_t before = noisePhase;
            noisePhase += noiseClock;
            if (noisePhase < before) noise = NextNoise(noise);
            l = (fl >> 2) + (noise >> 11);
            r = (fr >> 2) + (noise >> 11);
        }
        if (channels == 1 && bytes != 4) {
            int64_t m = l + r;
            int32_t p = Clamp32(std::abs(m));
            peakL = std::max(peakL, p);
            peakR = std::max(peakR, p);
            if (bytes == 1) {
                *out++ = static_cast<uint8_t>(std::clamp<int64_t>((m >> 8) + 0x80, 0, 255));
            } else {
                int16_t s = static_cast<int16_t>(std::clamp<int64_t>(m, -32768, 32767));
                memcpy(out, &s, 2);
                out += 2;
            }
            continue;
        }
        peakL = std::max(peakL, Clamp32(std::abs(l)));
        peakR = std::max(peakR, Clamp32(std::abs(r)));
        if (bytes == 2) {
            int16_t s[2] = {static_cast<int16_t>(std::clamp<int64_t>(l, -32768, 32767)),
                            static_cast<int16_t>(std::clamp<int64_t>(r, -32768, 32767))};
            memcpy(out, s, 4);
            out += 4;
        } else if (bytes == 1) {
            *out++ = static_cast<uint8_t>(std::clamp<int64_t>((l >> 8) + 0x80, 0, 255));
            *out++ = static_cast<uint8_t>(std::clamp<int64_t>((r >> 8) + 0x80, 0, 255));
        } else {
            int32_t w[2] = {Clamp32(std::clamp<int64_t>(l, -32768, 32767) * 65536),
                            Clamp32(std::clamp<int64_t>(r, -32768, 32767) * 65536)};
            memcpy(out, w, 8);
            out += 8;
        }
    }
    m_state.echoPos = echoPos;
    m_state.firPos = firPos;
    m_state.filterPos = filterPos;
    m_state.filterNoisePhase = noisePhase;
    m_state.filterNoise = noise;
    m_state.peak[0] = peakL;
    m_state.peak[1] = peakR;
}

void SDsp::ApplyMasterVolumes() {
    for (int side = 0; side < 2; ++side) {
        m_state.mainFactor[side] = VolumeFactor(SideRegister(kDspMvolL, kDspMvolR, side));
        m_state.echoFactor[side] = VolumeFactor(SideRegister(kDspEvolL, kDspEvolR, side));
    }
}

void SDsp::ApplyEchoFeedback() {
    int64_t efb = static_cast<int8_t>(m_state.regs[kDspEfb]);
    m_state.fbSame = (efb * m_state.crossFeed) >> 12;
    m_state.fbCross =
        m_state.handlers == HandlerSet::Mono ? 0 : (efb * (0x10000 - m_state.crossFeed)) >> 12;
}

void SDsp::ApplyEchoLength() {
    if (!m_state.rate) return;
    uint32_t len = static_cast<uint32_t>(16ull * (m_state.regs[kDspEdl] & 15) *
                                         static_cast<uint32_t>(m_state.rate) / 1000);
    m_state.echoLength = std::clamp<uint32_t>(len, 1, kDspEchoFrames);
}

void SDsp::UpdateEchoFlags() {
    bool any = false, taps = false;
    for (int t = 0; t < 8; ++t) {
        any = any || m_state.fir[t] != 0;
        if (t > 0) taps = taps || m_state.fir[t] != 0;
    }
    m_state.firActive = taps || (m_state.fir[0] != 0 && m_state.fir[0] != 127);
    m_state.echoOff = (m_state.regs[kDspFlg] & 0x20) || !any;
}

void SDsp::ApplyFir(int tap, uint8_t value) {
    m_state.fir[tap & 7] = static_cast<int8_t>(value);
    UpdateEchoFlags();
}

void SDsp::ClearEchoAndFilters() {
    m_echoMemory.Clear();
    memset(m_state.firHistory, 0, sizeof m_state.firHistory);
    memset(m_state.filterRing, 0, sizeof m_state.filterRing);
    m_state.peak[0] = m_state.peak[1] = 0;
}

SDsp::SDsp() {
    m_state.echo = static_cast<int32_t(*)[2]>(m_echoMemory.Data());
    BuildTables();
}

void SDsp::Startup(uint8_t* ram) {
    m_state.ram = ram;
    m_state.pitchBase = 32000;
    m_state.rate = 0;
    m_state.configured = false;
    m_state.mix = -1;
    m_state.separation = 0;
    m_state.crossFeed = 0x10000;
    m_state.interpolation = 3;
    m_state.weights = m_state.gauss;
    Configure(1, 2, 16, 44100, 3, kDspOptionFilter);
}

void SDsp::Configure(int mix, int channels, int bits, int rate, int interpolation, int options) {
    bool sideOptionsChanged = false;
    if (options != -1) {
        int old = m_state.options;
        m_state.options = options & 15;
        m_state.altBrr = options & kDspOptionAltBrr;
        sideOptionsChanged =
            ((old ^ m_state.options) & (kDspOptionInvertR | kDspOptionSwapLR)) != 0;
    }
    if (interpolation != -1) {
        interpolation = std::clamp(interpolation, 0, 3);
        if (interpolation != m_state.interpolation || !m_state.weights)
            m_state.weights = interpolation == 2 ? m_state.cubic : m_state.gauss;
        m_state.interpolation = interpolation;
    }
    if (rate != -1) {
        if (rate < 8000 || rate > 96000) rate = 44100;
        if (rate != m_state.rate) {
            m_state.rate = rate;
            RecomputeRates();
            uint32_t urate = static_cast<uint32_t>(rate);
            m_state.firStep = static_cast<uint32_t>((static_cast<uint64_t>(urate) << 16) / 32000);
            for (int t = 0; t < 8; ++t)
                m_state.firTaps[t] =
                    std::min<uint32_t>((t * static_cast<uint64_t>(m_state.firStep)) >> 16, 31);
            uint32_t filterStep =
                static_cast<uint32_t>((static_cast<uint64_t>(urate) << 16) / 96000);
            for (int k = 0; k < 4; ++k)
                m_state.filterTaps[k] =
                    std::min<uint32_t>(((k + 1) * static_cast<uint64_t>(filterStep)) >> 16, 7);
            m_state.filterNoiseClock =
                urate > 32000 ? static_cast<uint32_t>((32000ull << 32) / urate - 1) : 0xFFFFFFFFu;
            m_state.firPos = 0;
            m_state.filterPos = 0;
            ApplyEchoLength();
        }
    }
    int newBytes = m_state.bytes, newChannels = m_state.channels;
    if (bits != -1) newBytes = bits == 8 ? 1 : bits == 32 ? 4 : 2;
    if (channels != -1) newChannels = channels == 1 ? 1 : 2;
    bool formatChanged =
        newBytes != m_state.bytes || newChannels != m_state.channels || !m_state.configured;
    int newMix = m_state.mix;
    if (mix != -1) newMix = (mix < 0 || mix > 4) ? 1 : mix;
    if (newMix == 0) {
        m_state.mix = 0;
        return;
    }
    bool ranStore = false;
    if (newMix != m_state.mix || formatChanged) {
        m_state.mix = newMix;
        m_state.bytes = newBytes;
        m_state.channels = newChannels;
        m_state.configured = true;
        ClearEchoAndFilters();
        ranStore = true;
    }
    if (ranStore || sideOptionsChanged) {
        m_state.handlers = m_state.bytes == 4      ? HandlerSet::Wide
                           : m_state.channels == 1 ? HandlerSet::Mono
                                                   : HandlerSet::Stereo;
        for (int v = 0; v < 8; ++v) {
            ApplyVoiceVolume(v);
            ApplyFir(v, m_state.regs[v * 0x10 + kDspFir]);
        }
        ApplyMasterVolumes();
        ApplyEchoFeedback();
    }
}

void* SDsp::Generate(void* buffer, int count) {
    if (count <= 0) return buffer;
    count = std::min(count, kDspMaxSamplesPerCall);
    if (!buffer || m_state.mix == 0) {
        AdvanceVoices(count);
        UpdateVoiceRegisters();
        return buffer;
    }
    RunVoices(count);
    UpdateVoiceRegisters();
    if (m_state.regs[kDspFlg] & 0x40) return FillSilence(buffer, count);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    Mix(out, count);
    int frameBytes = m_state.bytes == 4 ? 8 : m_state.bytes * m_state.channels;
    return out + static_cast<size_t>(count) * frameBytes;
}

void SDsp::SetAmplification(int32_t amplification) {
    m_state.amplification = amplification;
    RecomputeMasterGain();
    ApplyMasterVolumes();
}

void SDsp::SetVolume(int32_t volume) {
    m_state.volume = std::max(volume, 0);
    RecomputeMasterGain();
    ApplyMasterVolumes();
}

}  // namespace vorn
