// SPDX-License-Identifier: MIT
#include "chips/ym2413.h"

namespace vorn::chips {

namespace {

// Core slot offset of each YM2413 channel's modulator; the carrier is 3 above.
constexpr int kSlotOffset[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};

// Maps a byte biased by 128 onto OPL total level 0..63. Below 128 gives 0, 128..191 drops the
// bias, and 192 or more gives 63. For example, a tone byte of 0 becomes 128 after ^0x80, so a TL
// field of 20 gives 148 and then 20.
int ClampTl(int x) { return x < 128 ? 0 : x < 192 ? x - 128 : 63; }

}  // namespace

// When Create returns null, the instance stays invalid: Reset and Data do nothing, and Render
// writes silence.
Ym2413::Ym2413(int rate, int clock) : m_tones(BuiltinIllToneSet()) {
    m_core = Ym3812Core::Create(Ym3812Core::kWaveSelect, clock, rate);
    if (m_core)
        m_core->SetToneParameters(m_tones.waveMask(), m_tones.percussiveReleaseRate,
                                  m_tones.sustainReleaseRate);
    Reset();
}

Ym2413::~Ym2413() = default;

bool Ym2413::LoadToneSet(const uint8_t* data, size_t size) {
    if (!LoadIllToneSet(data, size, m_tones)) return false;
    if (m_core)
        m_core->SetToneParameters(m_tones.waveMask(), m_tones.percussiveReleaseRate,
                                  m_tones.sustainReleaseRate);
    return true;
}

void Ym2413::Reset() {
    if (!m_core) return;
    m_core->Reset();
    m_rec = {};
    // Every core register is zeroed before the OPLL state is rebuilt.
    for (int r = 0; r < 0x100; ++r) m_core->Write(r, 0);
    m_latch = 0;
    m_rhythm = 0;
    m_core->Write(0xBD, 0);
    // Register 0x01 gets bit 5, the OPL waveform-select enable.
    m_core->Write(0x01, 0x20);
    // m_rhythm is already 0 here. Replaying OPLL registers 0x00 to 0x3F as zero clears user patch
    // 0, then loads patch 0, volume and frequency into every channel through SetVolume and
    // SetFrequency.
    for (int r = 0; r < 0x40; ++r) WriteRegister(r, 0);
}

void Ym2413::Data(int value) {
    if (m_core) WriteRegister(m_latch, value & 0xFF);
}

void Ym2413::SetPatch(int ch, int p) {
    // The patch index is not checked. Melodic channels pass 0..15 from the instrument nibble, and
    // rhythm mode passes 16..18.
    const uint8_t* b = m_tones.patch[p].data();
    const int off = kSlotOffset[ch];
    m_core->Write(0x20 + off, b[0]);
    m_core->Write(0x23 + off, b[1]);
    m_core->Write(0x60 + off, b[4]);
    m_core->Write(0x63 + off, b[5]);
    m_core->Write(0x80 + off, b[6]);
    m_core->Write(0x83 + off, b[7]);
    // Bits 3 and 4 of b[3] choose the modulator and carrier waveforms. The low three bits are
    // feedback, shifted into OPL's bits 1-3 of 0xC0.
    m_core->Write(0xE0 + off, (b[3] >> 3) & 1);
    m_core->Write(0xE3 + off, (b[3] >> 4) & 1);
    m_core->Write(0xC0 + ch, (b[3] & 7) << 1);
    ChannelRecord& r = m_rec[ch];
    // TL is not written here. The bases are kept so SetVolume can add the volume and clamp on
    // every 0x30 write. ^0x80 turns a signed byte into the 128-biased form that ClampTl expects.
    r.modBase = static_cast<uint8_t>((b[8] ^ 0x80) + (b[2] & 0x3F));  // wraps in 8 bits
    r.carBase = static_cast<uint8_t>(b[9] ^ 0x80);
    r.modKsl = b[2] & 0xC0;
    r.carKsl = b[3] & 0xC0;
}

void Ym2413::SetVolume(int ch) {
    ChannelRecord& r = m_rec[ch];
    // Each of the 16 OPLL volume steps is 4 OPL TL units. For example, volume 5 with carBase 128
    // gives ClampTl(148) = 20.
    const int v = (r.reg30 & 15) * 4;
    const bool rhythm = (m_rhythm & 0x20) != 0;
    int modTl;
    // In rhythm mode, channel 6 keeps its patch's modulator level. Channels 7 and 8 use the upper
    // nibble as a second volume for the modulator slot. Melodic channels take it as the instrument
    // and reload that patch, which is how a newly loaded tone set reaches a channel.
    if (rhythm && ch == 6) {
        modTl = ClampTl(r.modBase);
    } else if (rhythm && ch >= 7) {
        modTl = ClampTl(r.modBase + (r.reg30 >> 4) * 4);
    } else {
        SetPatch(ch, r.reg30 >> 4);
        modTl = ClampTl(r.modBase);
    }
    const int carTl = ClampTl(r.carBase + v);
    const int off = kSlotOffset[ch];
    m_core->Write(0x40 + off, r.modKsl | modTl);
    m_core->Write(0x43 + off, r.carKsl | carTl);
}

void Ym2413::SetFrequency(int ch) {
    const ChannelRecord& r = m_rec[ch];
    // reg20 sits above the eight F-number bits. Shifting by 7 moves F-number bits 7-8 into OPL
    // bits 0-1, the block into bits 2-4, key-on (reg20 bit 4) into bit 5 and reg20 bit 5 into bit
    // 6. Bit 0 of 0xA0 stays 0, so the OPL F-number is twice the OPLL one.
    const int a = r.reg20 * 256 + r.fnumLow;
    m_core->Write(0xA0 + ch, (a & 0x7F) << 1);
    // Clearing bit 5 keeps channels 6 to 8 from keying their slots while rhythm mode is on.
    const int mask = ((m_rhythm & 0x20) && ch >= 6) ? 0x5F : 0x7F;  // drums key through 0x0E
    m_core->Write(0xB0 + ch, (a >> 7) & mask);
}

void Ym2413::WriteRegister(int reg, int value) {
    if (reg < 0x08) {
        // The user patch bytes change without any core write. A channel on patch 0 picks them up
        // at its next 0x30 write.
        m_tones.patch[0][reg] = static_cast<uint8_t>(value);
        return;
    }
    if (reg == 0x0E) {
        // Only the rising edge of bit 5 loads drum patches 16 to 18. m_rhythm is set first so
        // SetVolume and SetFrequency already see rhythm mode. Leaving rhythm mode restores no
        // melodic patch until the next 0x30 write.
        if ((value & 0x20) && !(m_rhythm & 0x20)) {
            m_rhythm = value;
            for (int ch = 6; ch <= 8; ++ch) {
                SetPatch(ch, 16 + (ch - 6));
                SetVolume(ch);
                SetFrequency(ch);
            }
        } else {
            m_rhythm = value;
        }
        m_core->Write(0xBD, m_rhythm & 0x3F);
        return;
    }
    // The low nibble is the channel. Channels 9 to 15 in each row, and rows other than 0x10, 0x20
    // and 0x30, are ignored.
    const int ch = reg & 15;
    if (ch > 8) return;
    switch (reg & 0xF0) {
        case 0x10:
            m_rec[ch].fnumLow = static_cast<uint8_t>(value);
            SetFrequency(ch);
            break;
        case 0x20:
            m_rec[ch].reg20 = static_cast<uint8_t>(value);
            SetFrequency(ch);
            break;
        case 0x30:
            m_rec[ch].reg30 = static_cast<uint8_t>(value);
            SetVolume(ch);
            break;
        default:
            break;
    }
}

void Ym2413::Render(int32_t* stereo, int frames) {
    if (!stereo || frames <= 0) return;
    if (!m_core) {
        for (int i = 0; i < 2 * frames; ++i) stereo[i] = 0;
        return;
    }
    // Mono into the upper half, then spread forward: no unread sample is overwritten.
    m_core->Update(stereo + frames, frames);
    for (int i = 0; i < frames; ++i) {
        const int32_t s = stereo[frames + i];
        stereo[2 * i] = s;
        stereo[2 * i + 1] = s;
    }
}

}  // namespace vorn::chips
