// SPDX-License-Identifier: MIT
// S-DSP register file and voices: key on/off, BRR decoding, envelopes,
// pitch modulation, noise and interpolation.
//
// Register addresses, BRR block format and filters, envelope rate periods and
// the 512-entry gaussian table come from the published S-DSP documentation
// (Anomie's S-DSP document, nocash's fullsnes "DSP BRR" and "DSP Envelope"
// chapters, the SNESdev wiki "S-DSP registers").
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gamemusic/spc/sdsp.h"
#include "platform/cpu_clones.h"

namespace vorn {

using sdsp::HandlerSet;
using sdsp::NextNoise;

namespace {

// The S-DSP's gaussian interpolation table (rising half).
constexpr uint16_t kGauss[512] = {
    0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x000, 0x000, 0x000, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001,
    0x001, 0x002, 0x002, 0x002, 0x002, 0x002, 0x002, 0x002, 0x003, 0x003, 0x003, 0x003, 0x003,
    0x004, 0x004, 0x004, 0x004, 0x004, 0x005, 0x005, 0x005, 0x005, 0x006, 0x006, 0x006, 0x006,
    0x007, 0x007, 0x007, 0x008, 0x008, 0x008, 0x009, 0x009, 0x009, 0x00A, 0x00A, 0x00A, 0x00B,
    0x00B, 0x00B, 0x00C, 0x00C, 0x00D, 0x00D, 0x00E, 0x00E, 0x00F, 0x00F, 0x00F, 0x010, 0x010,
    0x011, 0x011, 0x012, 0x013, 0x013, 0x014, 0x014, 0x015, 0x015, 0x016, 0x017, 0x017, 0x018,
    0x018, 0x019, 0x01A, 0x01B, 0x01B, 0x01C, 0x01D, 0x01D, 0x01E, 0x01F, 0x020, 0x020, 0x021,
    0x022, 0x023, 0x024, 0x024, 0x025, 0x026, 0x027, 0x028, 0x029, 0x02A, 0x02B, 0x02C, 0x02D,
    0x02E, 0x02F, 0x030, 0x031, 0x032, 0x033, 0x034, 0x035, 0x036, 0x037, 0x038, 0x03A, 0x03B,
    0x03C, 0x03D, 0x03E, 0x040, 0x041, 0x042, 0x043, 0x045, 0x046, 0x047, 0x049, 0x04A, 0x04C,
    0x04D, 0x04E, 0x050, 0x051, 0x053, 0x054, 0x056, 0x057, 0x059, 0x05A, 0x05C, 0x05E, 0x05F,
    0x061, 0x063, 0x064, 0x066, 0x068, 0x06A, 0x06B, 0x06D, 0x06F, 0x071, 0x073, 0x075, 0x076,
    0x078, 0x07A, 0x07C, 0x07E, 0x080, 0x082, 0x084, 0x086, 0x089, 0x08B, 0x08D, 0x08F, 0x091,
    0x093, 0x096, 0x098, 0x09A, 0x09C, 0x09F, 0x0A1, 0x0A3, 0x0A6, 0x0A8, 0x0AB, 0x0AD, 0x0AF,
    0x0B2, 0x0B4, 0x0B7, 0x0BA, 0x0BC, 0x0BF, 0x0C1, 0x0C4, 0x0C7, 0x0C9, 0x0CC, 0x0CF, 0x0D2,
    0x0D4, 0x0D7, 0x0DA, 0x0DD, 0x0E0, 0x0E3, 0x0E6, 0x0E9, 0x0EC, 0x0EF, 0x0F2, 0x0F5, 0x0F8,
    0x0FB, 0x0FE, 0x101, 0x104, 0x107, 0x10B, 0x10E, 0x111, 0x114, 0x118, 0x11B, 0x11E, 0x122,
    0x125, 0x129, 0x12C, 0x130, 0x133, 0x137, 0x13A, 0x13E, 0x141, 0x145, 0x148, 0x14C, 0x150,
    0x153, 0x157, 0x15B, 0x15F, 0x162, 0x166, 0x16A, 0x16E, 0x172, 0x176, 0x17A, 0x17D, 0x181,
    0x185, 0x189, 0x18D, 0x191, 0x195, 0x19A, 0x19E, 0x1A2, 0x1A6, 0x1AA, 0x1AE, 0x1B2, 0x1B7,
    0x1BB, 0x1BF, 0x1C3, 0x1C8, 0x1CC, 0x1D0, 0x1D5, 0x1D9, 0x1DD, 0x1E2, 0x1E6, 0x1EB, 0x1EF,
    0x1F3, 0x1F8, 0x1FC, 0x201, 0x205, 0x20A, 0x20F, 0x213, 0x218, 0x21C, 0x221, 0x226, 0x22A,
    0x22F, 0x233, 0x238, 0x23D, 0x241, 0x246, 0x24B, 0x250, 0x254, 0x259, 0x25E, 0x263, 0x267,
    0x26C, 0x271, 0x276, 0x27B, 0x280, 0x284, 0x289, 0x28E, 0x293, 0x298, 0x29D, 0x2A2, 0x2A6,
    0x2AB, 0x2B0, 0x2B5, 0x2BA, 0x2BF, 0x2C4, 0x2C9, 0x2CE, 0x2D3, 0x2D8, 0x2DC, 0x2E1, 0x2E6,
    0x2EB, 0x2F0, 0x2F5, 0x2FA, 0x2FF, 0x304, 0x309, 0x30E, 0x313, 0x318, 0x31D, 0x322, 0x326,
    0x32B, 0x330, 0x335, 0x33A, 0x33F, 0x344, 0x349, 0x34E, 0x353, 0x357, 0x35C, 0x361, 0x366,
    0x36B, 0x370, 0x374, 0x379, 0x37E, 0x383, 0x388, 0x38C, 0x391, 0x396, 0x39B, 0x39F, 0x3A4,
    0x3A9, 0x3AD, 0x3B2, 0x3B7, 0x3BB, 0x3C0, 0x3C5, 0x3C9, 0x3CE, 0x3D2, 0x3D7, 0x3DC, 0x3E0,
    0x3E5, 0x3E9, 0x3ED, 0x3F2, 0x3F6, 0x3FB, 0x3FF, 0x403, 0x408, 0x40C, 0x410, 0x415, 0x419,
    0x41D, 0x421, 0x425, 0x42A, 0x42E, 0x432, 0x436, 0x43A, 0x43E, 0x442, 0x446, 0x44A, 0x44E,
    0x452, 0x455, 0x459, 0x45D, 0x461, 0x465, 0x468, 0x46C, 0x470, 0x473, 0x477, 0x47A, 0x47E,
    0x481, 0x485, 0x488, 0x48C, 0x48F, 0x492, 0x496, 0x499, 0x49C, 0x49F, 0x4A2, 0x4A6, 0x4A9,
    0x4AC, 0x4AF, 0x4B2, 0x4B5, 0x4B7, 0x4BA, 0x4BD, 0x4C0, 0x4C3, 0x4C5, 0x4C8, 0x4CB, 0x4CD,
    0x4D0, 0x4D2, 0x4D5, 0x4D7, 0x4D9, 0x4DC, 0x4DE, 0x4E0, 0x4E3, 0x4E5, 0x4E7, 0x4E9, 0x4EB,
    0x4ED, 0x4EF, 0x4F1, 0x4F3, 0x4F5, 0x4F6, 0x4F8, 0x4FA, 0x4FB, 0x4FD, 0x4FF, 0x500, 0x502,
    0x503, 0x504, 0x506, 0x507, 0x508, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510, 0x511,
    0x511, 0x512, 0x513, 0x514, 0x514, 0x515, 0x516, 0x516, 0x517, 0x517, 0x517, 0x518, 0x518,
    0x518, 0x518, 0x518, 0x519, 0x519,
};

// Envelope and noise rate periods in 32 kHz samples (index 0: never).
constexpr uint32_t kRatePeriods[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                       192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                       16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

uint8_t VoiceBit(int v) { return static_cast<uint8_t>(1u << v); }

}  // namespace

// Reads a little-endian 16-bit word from RAM. The high-byte address wraps through the uint16_t
// cast, so a word at 0xFFFF takes its high byte from address 0.
uint16_t SDsp::RamWord(uint16_t addr) const {
    return static_cast<uint16_t>(m_state.ram[addr] |
                                 (m_state.ram[static_cast<uint16_t>(addr + 1)] << 8));
}

// Decodes the 16 samples of the block at `addr` with the voice's filter history.
// One loop per filter, so the filter choice is made once per block.
void SDsp::DecodeBlock(uint16_t addr, int16_t* out, int32_t& p1Io, int32_t& p2Io, bool alt) const {
    // Header layout as used here: the top nibble is the shift (0..15) and bits 2-3 pick the filter
    // (0..3). Bits 0 and 1 are the end and loop flags, which NextBlock reads from the stored
    // header.
    uint8_t header = m_state.ram[addr];
    int shift = header >> 4;
    int filter = (header >> 2) & 3;
    uint8_t data[8];
    bool allZero = true;
    for (int i = 0; i < 8; ++i) {
        data[i] = m_state.ram[static_cast<uint16_t>(addr + 1 + i)];
        allZero = allZero && data[i] == 0;
    }
    // Gives the same result the filter-0 loop would: nibble 0 maps to 0 in every shift's table,
    // and the last two zeros would become the history anyway.
    if (!alt && filter == 0 && allZero) {
        memset(out, 0, 16 * sizeof(int16_t));
        p1Io = p2Io = 0;
        return;
    }
    // The high nibble of each data byte is the earlier sample.
    int nibbles[16];
    for (int i = 0; i < 8; ++i) {
        nibbles[2 * i] = data[i] >> 4;
        nibbles[2 * i + 1] = data[i] & 15;
    }
    // The history is worked on in locals and written back to the caller's references at the end.
    int32_t p1 = p1Io, p2 = p2Io;
    // Each result wraps to 16 bits (no clamp) and becomes the next history.
    auto emit = [&](int i, int32_t s) {
        // The cast wraps instead of clamping. For example, 40000 becomes -25536.
        int16_t w = static_cast<int16_t>(s);
        p2 = p1;
        p1 = w;
        out[i] = w;
    };
    if (!alt) {
        // This row is built by BuildTables. For shifts up to 12 it holds the signed nibble shifted
        // left, with bit 0 cleared; for shift 4, nibble 0xF gives -16.
        const int16_t* table = m_state.nibbles[shift];
        switch (filter) {
            case 0:
                for (int i = 0; i < 16; ++i) emit(i, table[nibbles[i]]);
                break;
            case 1:
                // Adds about 15/16 of the previous sample. With p1 = 320: (-320) >> 5 = -10,
                // doubled is -20, so 300 plus the table value.
                for (int i = 0; i < 16; ++i) emit(i, table[nibbles[i]] + p1 + 2 * ((-p1) >> 5));
                break;
            case 2:
                for (int i = 0; i < 16; ++i)
                    emit(i, table[nibbles[i]] + 2 * p1 + 2 * ((-3 * p1) >> 6) - p2 + 2 * (p2 >> 5));
                break;
            default:
                for (int i = 0; i < 16; ++i)
                    emit(i, table[nibbles[i]] + (((p1 * 115 - p2 * 52) >> 6) & ~1));
                break;
        }
    } else {
        // In the alternate decoder, shifts above 12 drop by 3 (13 becomes 10, 15 becomes 12).
        // Nibbles are scaled inline here rather than read from the table, and bit 0 is never
        // cleared.
        const int scale = shift > 12 ? shift - 3 : shift;
        for (int i = 0; i < 16; ++i) {
            // The xor-and-subtract sign-extends the nibble: 0xF becomes -1 and 0x7 stays 7.
            int32_t value = ((nibbles[i] ^ 8) - 8) * (1 << scale);
            switch (filter) {
                case 1:
                    // With value 16 and p1 = 64: (1024 + 3840) >> 6 = 76.
                    emit(i, (64 * value + 60 * p1) >> 6);
                    break;
                case 2:
                    emit(i, (64 * value + 122 * p1 - 60 * p2) >> 6);
                    break;
                case 3:
                    emit(i, (64 * value + 115 * p1 - 52 * p2) >> 6);
                    break;
                default:
                    emit(i, value);
                    break;
            }
        }
    }
    p1Io = p1;
    p2Io = p2;
}

// Sustain keeps falling exponentially (level minus level >> 8) until it reaches 0x666;
// EnvelopeStep then moves the voice to release. The rate comes from the low 5 bits of ADSR2. The
// increment is unused by this mode.
void SDsp::EnterSustain(SDspVoice& vc, int v) {
    vc.rateIndex = Reg(v, kDspAdsr2) & 31;
    vc.rateStep = m_state.rateSteps[vc.rateIndex];
    vc.rateAcc = 0;
    vc.increment = 0;
    vc.limit = 0x666;
    vc.envMode = kEnvSustain;
}

// The sustain level is taken from ADSR2 bits 5-7. A value of 7 skips decay and goes straight to
// sustain. Otherwise the decay stops at (sl + 1) * 0x7FF; for example, sl = 3 gives 0x1FFC. The
// decay rate index 16 + 2 * DR (DR is ADSR1 bits 4-6) runs from 16 to 30.
void SDsp::EnterDecay(SDspVoice& vc, int v) {
    int sl = Reg(v, kDspAdsr2) >> 5;
    if (sl == 7) {
        EnterSustain(vc, v);
        return;
    }
    vc.limit = (sl + 1) * 0x7FF;
    vc.rateIndex = 16 + 2 * ((Reg(v, kDspAdsr1) >> 4) & 7);
    vc.rateStep = m_state.rateSteps[vc.rateIndex];
    vc.envMode = kEnvDecay;
}

// The attack rate is ADSR1's low nibble, mapped to index 2 * ar + 1 (0 becomes 1, 14 becomes 29),
// with the level climbing by 0x100. For ar = 15 the level jumps to 0x3FFF at once, ENVX reads
// 0x7F, and the voice goes straight into decay (or sustain when sl is 7).
void SDsp::SetupAttack(SDspVoice& vc, int v) {
    int ar = Reg(v, kDspAdsr1) & 15;
    if (ar < 15) {
        vc.rateIndex = 2 * ar + 1;
        vc.rateStep = m_state.rateSteps[vc.rateIndex];
        vc.increment = 0x100;
        vc.limit = 0x3FFF;
        vc.envMode = kEnvAttack;
    } else {
        vc.level = 0x3FFF;
        Reg(v, kDspEnvx) = 0x7F;
        EnterDecay(vc, v);
    }
}

// With GAIN bit 7 clear, the low 7 bits set the level directly (0x40 gives 0x2000) and the mode
// stays fixed, so it never steps. With bit 7 set, the low 5 bits are the rate and bits 5-6 pick
// the curve. Rate 0 leaves the voice fixed at its current level. Exponential decay sets no
// increment because EnvelopeStep works its own step out from the level.
void SDsp::SetupGain(SDspVoice& vc, int v) {
    uint8_t gain = Reg(v, kDspGain);
    vc.envMode = kEnvFixed;
    if (!(gain & 0x80)) {
        vc.level = (gain & 0x7F) * 0x80u;
        return;
    }
    vc.rateIndex = gain & 31;
    vc.rateStep = m_state.rateSteps[vc.rateIndex];
    if (vc.rateIndex == 0) return;
    switch ((gain >> 5) & 3) {
        case 0:
            vc.increment = 0x100;
            vc.limit = 0;
            vc.envMode = kEnvLinearDec;
            break;
        case 1:
            vc.limit = 0;
            vc.envMode = kEnvExpDec;
            break;
        case 2:
            vc.increment = 0x100;
            vc.limit = 0x3FFF;
            vc.envMode = kEnvLinearInc;
            break;
        default:
            vc.increment = 0x100;
            vc.limit = 0x2FFF;
            vc.envMode = kEnvBent;
            break;
    }
}

// ADSR1 bit 7 chooses ADSR (starting from level 0) over GAIN (which keeps the current level unless
// GAIN sets it directly). Clearing the accumulator makes the first step wait a full rate period.
void SDsp::SetupEnvelope(SDspVoice& vc, int v) {
    vc.rateAcc = 0;
    Reg(v, kDspEnvx) = 0;
    if (Reg(v, kDspAdsr1) & 0x80) {
        vc.level = 0;
        SetupAttack(vc, v);
    } else {
        SetupGain(vc, v);
    }
}

// Builds the 14-bit pitch from PITCHH's low 6 bits and PITCHL. Scaling it by pitchFactor gives a
// 16.16 fixed-point count of source samples per output sample. Resetting step drops any modulated
// value until RunVoice recomputes it.
void SDsp::ComputePitch(SDspVoice& vc, int v) {
    uint32_t p = ((Reg(v, kDspPitchH) & 0x3F) << 8) | Reg(v, kDspPitchL);
    vc.baseStep = static_cast<uint32_t>((static_cast<uint64_t>(p) * m_state.pitchFactor) >> 16);
    vc.step = vc.baseStep;
}

// Clears the voice's KOF and active bits, and its KON bit when asked. Zeroing level and lastOutput
// makes the voice silent and makes OUTX read 0. Only the mute flag survives in flags, so the
// released flag is dropped as well.
void SDsp::EndVoice(SDspVoice& vc, int v, bool clearKon) {
    uint8_t bit = VoiceBit(v);
    if (clearKon) m_state.regs[kDspKon] &= ~bit;
    m_state.regs[kDspKof] &= ~bit;
    m_state.activeMask &= ~bit;
    vc.level = 0;
    vc.lastOutput = 0;
    vc.flags = static_cast<uint8_t>((vc.flags & kVoiceMuted) | kVoiceInactive);
}

// KOF is cleared for every keyed voice first. Pitch and volume are computed here because
// WriteRegister ignores voice registers 0..7 while a voice is inactive. For each voice the first
// block is decoded into samples[4..19], and samples[0..3] are zeroed to serve as interpolation
// history. Every flag except mute is cleared. RAM byte 0xF3 then receives the new KON value.
void SDsp::KeyOn(uint8_t value) {
    m_state.regs[kDspKof] &= ~value;
    for (int v = 0; v < 8; ++v) {
        if (!(value & VoiceBit(v))) continue;
        SDspVoice& vc = m_state.voices[v];
        ComputePitch(vc, v);
        ApplyVoiceVolume(v);
        // The directory entry is DIR * 256 + SRCN * 4. It holds the start word followed by the
        // loop word; with DIR 0x02 and SRCN 3 they are at 0x20C and 0x20E.
        uint16_t dir = static_cast<uint16_t>(m_state.regs[kDspDir] * 256 + Reg(v, kDspSrcn) * 4);
        vc.blockAddr = RamWord(dir);
        vc.loopAddr = RamWord(static_cast<uint16_t>(dir + 2));
        vc.flags &= kVoiceMuted;
        vc.header = m_state.ram[vc.blockAddr];
        DecodeBlock(vc.blockAddr, vc.samples + 4, vc.p1, vc.p2, m_state.altBrr);
        memset(vc.samples, 0, 4 * sizeof(int16_t));
        // Four-point interpolation reads s[-3..0], so it starts two samples further in than the
        // linear and nearest modes.
        vc.sampleIndex = m_state.interpolation >= 2 ? 6 : 4;
        SetupEnvelope(vc, v);
        vc.fraction = 0;
        m_state.activeMask |= VoiceBit(v);
        m_state.regs[kDspKon] |= VoiceBit(v);
    }
    m_state.ram[0xF3] = m_state.regs[kDspKon];
}

// KOF is replaced by the requested bits that belong to active voices, and only those voices are
// released. Release steps on every sample (rate 31) by 0x40, so a full 0x3FFF level takes 256
// steps to reach zero. The released flag makes WriteRegister ignore later ADSR and GAIN writes.
void SDsp::KeyOff(uint8_t value) {
    m_state.regs[kDspKon] &= ~value;
    m_state.regs[kDspKof] = value & m_state.activeMask;
    for (int v = 0; v < 8; ++v) {
        if (!(m_state.regs[kDspKof] & VoiceBit(v))) continue;
        SDspVoice& vc = m_state.voices[v];
        vc.rateIndex = 31;
        vc.rateStep = m_state.rateSteps[31];
        vc.rateAcc = 0;
        vc.increment = 0x40;
        vc.limit = 0;
        vc.envMode = kEnvRelease;
        vc.flags |= kVoiceReleased;
    }
}

// Silences the chip's bookkeeping: ENDX, KON, KOF and the active mask are cleared, and every voice
// is marked inactive with its mute flag kept. Voice levels are left as they are.
void SDsp::ResetAll() {
    m_state.regs[kDspEndx] = m_state.regs[kDspKon] = m_state.regs[kDspKof] = 0;
    m_state.activeMask = 0;
    for (SDspVoice& vc : m_state.voices)
        vc.flags = static_cast<uint8_t>((vc.flags & kVoiceMuted) | kVoiceInactive);
}

// One envelope step of the voice's mode; false when the voice ended.
bool SDsp::EnvelopeStep(SDspVoice& vc, int v) {
    // The level is held as a signed value so that decrements below zero can be detected.
    int32_t level = static_cast<int32_t>(vc.level);
    switch (vc.envMode) {
        case kEnvAttack:
            level += vc.increment;
            if (level >= static_cast<int32_t>(vc.limit)) {
                vc.level = vc.limit;
                EnterDecay(vc, v);
                return true;
            }
            break;
        case kEnvDecay:
            // Each step takes 1/256 of the level off. For example, 0x3FFF loses 0x3F and becomes
            // 0x3FC0.
            level -= level >> 8;
            if (level <= static_cast<int32_t>(vc.limit)) {
                vc.level = level;
                EnterSustain(vc, v);
                return true;
            }
            break;
        case kEnvSustain:
            level -= level >> 8;
            // Reaching the sustain floor starts the same release KeyOff sets up, but without the
            // released flag.
            if (level <= static_cast<int32_t>(vc.limit)) {
                vc.level = level;
                vc.envMode = kEnvRelease;
                vc.rateIndex = 31;
                vc.rateStep = m_state.rateSteps[31];
                vc.increment = 0x40;
                vc.limit = 0;
                return true;
            }
            break;
        case kEnvRelease:
            level -= vc.increment;
            // The voice ends without clearing its KON bit and without setting ENDX.
            if (level <= 0) {
                EndVoice(vc, v, false);
                vc.flags &= ~kVoiceReleased;
                return false;
            }
            break;
        case kEnvLinearDec:
            level -= 0x100;
            if (level <= 0) {
                level = 0;
                vc.envMode = kEnvFixed;
            }
            break;
        case kEnvExpDec:
            // The chip takes ((L - 1) >> 8) + 1 off its 11-bit level L, so the
            // level always reaches 0; ours counts eighths of that level.
            level -= ((((level + 7) >> 3) - 1) >> 8) * 8 + 8;
            if (level <= 0) {
                level = 0;
                vc.envMode = kEnvFixed;
            }
            break;
        case kEnvLinearInc:
            level += vc.increment;
            if (level >= static_cast<int32_t>(vc.limit)) {
                level = vc.limit;
                vc.envMode = kEnvFixed;
            }
            break;
        // The level climbs by 0x100 up to 0x2FFF, then continues as a linear increase by 0x40 up
        // to 0x3FFF.
        case kEnvBent:
            level += vc.increment;
            if (level >= static_cast<int32_t>(vc.limit)) {
                level = vc.limit;
                vc.envMode = kEnvLinearInc;
                vc.increment = 0x40;
                vc.limit = 0x3FFF;
            }
            break;
        default:
            break;
    }
    vc.level = static_cast<uint32_t>(level);
    return true;
}

// Moves the voice to its next BRR block; false when the sample ended.
bool SDsp::NextBlock(SDspVoice& vc, int v) {
    // The last four samples of the finished block become the history samples[0..3] before the next
    // block fills [4..19]. The end flag of the block just played sets ENDX. Without the loop flag
    // the voice ends and its KON bit is cleared; with it, decoding jumps to the loop address. Only
    // fields that RunVoice does not cache in locals are touched here, apart from EndVoice's reset.
    memcpy(vc.samples, vc.samples + 16, 4 * sizeof(int16_t));
    uint8_t finished = vc.header;
    vc.blockAddr = static_cast<uint16_t>(vc.blockAddr + 9);
    if (finished & 1) {
        m_state.regs[kDspEndx] |= VoiceBit(v);
        if (!(finished & 2)) {
            EndVoice(vc, v, true);
            return false;
        }
        vc.blockAddr = vc.loopAddr;
    }
    vc.header = m_state.ram[vc.blockAddr];
    DecodeBlock(vc.blockAddr, vc.samples + 4, vc.p1, vc.p2, m_state.altBrr);
    return true;
}

namespace {

// Adds one voice's output to the bus with its volumes and takes its peaks: a
// plain loop over arrays that the compiler vectorises (with AVX2 where the
// processor has it). A voice that ended early left zeros behind, which add
// nothing and raise no peak.
VORN_AVX2_CLONES void AddVoiceToBus(int32_t (*bus)[4], const int32_t* outs, int count, int32_t volL,
                                    int32_t volR, bool echo, int32_t& peakLOut, int32_t& peakROut) {
    // The peaks are running maxima of |product >> 7| that carry across calls until ReadMeters
    // resets them.
    int32_t peakL = peakLOut, peakR = peakROut;
    // With echo on, columns 2 and 3 receive the same products as the dry columns 0 and 1.
    if (echo) {
        for (int i = 0; i < count; ++i) {
            int32_t l = outs[i] * volL, r = outs[i] * volR;
            bus[i][0] += l;
            bus[i][1] += r;
            bus[i][2] += l;
            bus[i][3] += r;
            peakL = std::max(peakL, std::abs(l >> 7));
            peakR = std::max(peakR, std::abs(r >> 7));
        }
    } else {
        for (int i = 0; i < count; ++i) {
            int32_t l = outs[i] * volL, r = outs[i] * volR;
            bus[i][0] += l;
            bus[i][1] += r;
            peakL = std::max(peakL, std::abs(l >> 7));
            peakR = std::max(peakR, std::abs(r >> 7));
        }
    }
    peakLOut = peakL;
    peakROut = peakR;
}

}  // namespace

// Runs one voice over `count` output samples into `outs`. `mod` holds the
// previous voice's output per sample (pitch modulation). kInterp: 0 nearest,
// 1 linear, 2 the four-point table (gaussian or cubic). The voice works on a
// local copy so its state stays in registers; the caller stores it back.
template <bool kMod, bool kNoise, int kInterp>
void SDsp::RunVoice(SDspVoice& vc, int v, int count, const int32_t* mod, int32_t* outs,
                    const int32_t* noise) {
    // Points at whichever four-point weight table the state currently selects. Each row holds four
    // weights for one of 256 fraction steps.
    const int16_t(*const weights)[4] = m_state.weights;
    const uint32_t baseStep = vc.baseStep;
    // The hot fields live in locals; the rare block and envelope steps get
    // them synced in and out.
    uint32_t step = vc.step, fraction = vc.fraction, index = vc.sampleIndex;
    uint32_t rateAcc = vc.rateAcc, rateStep = vc.rateStep, level = vc.level;
    uint8_t envMode = vc.envMode;
    bool ended = false;
    int i = 0;
    for (; i < count; ++i) {
        if constexpr (kMod) {
            // Adding 0x8000 makes a modulator output of 0 leave the pitch unchanged. For example,
            // 0x4000 gives 1.5 times baseStep, and -0x8000 or less clamps to a step of 0.
            int32_t m = std::max<int32_t>(mod[i] + 0x8000, 0);
            uint64_t s = (static_cast<uint64_t>(baseStep) * static_cast<uint32_t>(m)) >> 15;
            // At most 16 source samples per output sample, so one block fetch keeps up.
            step = static_cast<uint32_t>(std::min<uint64_t>(s, 0xFFFFF));
        }
        // The integer part is bits 16-23 of step, plus the carry out of the fraction. With
        // fraction 0xC000 and step 0x18000: f = 0x14000, index grows by 2, and the fraction
        // becomes 0x4000.
        uint32_t f = fraction + (step & 0xFFFF);
        index += ((step >> 16) & 0xFF) + (f >> 16);
        fraction = f & 0xFFFF;
        // Index 20 is past samples[19]. Subtracting 16 maps it onto the newly decoded block, whose
        // history is in [0..3], and the second check clamps it to the last sample.
        if (index >= 20) {
            index -= 16;
            if (!NextBlock(vc, v)) {
                ended = true;
                break;
            }
            if (index >= 20) index = 19;
        }
        // The envelope steps whenever the 32-bit accumulator wraps. At an output rate of 32000 and
        // a period of 8, rateStep is 2^29, which wraps every 8 samples. Rate index 0 has step 0
        // and never wraps.
        if (envMode != kEnvFixed) {
            uint32_t before = rateAcc;
            rateAcc += rateStep;
            if (rateAcc < before) {
                // EnvelopeStep and the Enter/Setup helpers work on vc, so the locals are synced in
                // first. They are reloaded afterwards because a mode change also changes the rate.
                vc.level = level;
                vc.rateAcc = rateAcc;
                bool alive = EnvelopeStep(vc, v);
                level = vc.level;
                envMode = vc.envMode;
                rateStep = vc.rateStep;
                rateAcc = vc.rateAcc;
                if (!alive) {
                    ended = true;
                    break;
                }
            }
        }
        int32_t sample;
        if constexpr (kNoise) {
            sample = noise[i];
        } else {
            const int16_t* s = vc.samples + index;
            if constexpr (kInterp == 2) {
                // The top 8 bits of the fraction pick the weight row. The 16-bit sum wraps through
                // int16_t before being doubled.
                const int16_t* w = weights[fraction >> 8];
                int32_t sum = ((s[-3] * w[0]) >> 16) + ((s[-2] * w[1]) >> 16) +
                              ((s[-1] * w[2]) >> 16) + ((s[0] * w[3]) >> 16);
                sample = static_cast<int16_t>(sum) * 2;
            } else if constexpr (kInterp == 1) {
                // Halving the difference keeps the product in range. With s[-1] = 100, s[0] = 200
                // and fraction 0x8000, the result is 100 + 50 = 150.
                sample = s[-1] + ((((s[0] - s[-1]) >> 1) * static_cast<int32_t>(fraction)) >> 15);
            } else {
                sample = s[0];
            }
        }
        // |sample| <= 2^16 and level < 2^14: the product fits 32 bits.
        outs[i] = (sample * static_cast<int32_t>(level)) >> 14;
    }
    // Position fields are stored even for an ended voice.
    vc.step = step;
    vc.fraction = static_cast<uint16_t>(fraction);
    vc.sampleIndex = index;
    // When the voice ended, EndVoice or EnvelopeStep has already written the final level and
    // accumulator into vc, and the stale locals must not overwrite them.
    if (!ended) {
        vc.rateAcc = rateAcc;
        vc.level = level;
    }
    // An ended voice is silent for the rest of the call.
    for (; i < count; ++i) outs[i] = 0;
    // lastOutput keeps the final sample, which is 0 if the voice ended during the call. This is
    // what OUTX reports and what an inactive voice repeats in RunVoices.
    vc.lastOutput = count > 0 ? outs[count - 1] : vc.lastOutput;
}

// A multiply-add modulo 2^16, read back as a signed 16-bit value, so the result always lies in the
// int16_t range.
int32_t sdsp::NextNoise(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value * 0x6CD9 + 0x1C5F));
}

// Builds one 16-entry row per shift. For example, shift 2 with nibble 0xE gives -8, and shift 0
// with nibble 1 gives 0 because bit 0 is cleared. Shifts 13-15 give -4096 for negative nibbles and
// 0 otherwise.
void SDsp::BuildTables() {
    for (int s = 0; s < 16; ++s) {
        for (int n = 0; n < 16; ++n) {
            int32_t v = (n ^ 8) - 8;
            if (s <= 12)
                m_state.nibbles[s][n] = static_cast<int16_t>((v * (1 << s)) & ~1);
            else
                m_state.nibbles[s][n] = v < 0 ? -4096 : 0;
        }
    }
    // kGauss is expanded to 1024 entries scaled by 16, so the doubled sum in RunVoice lands on the
    // sample scale.
    int32_t curve[1024];
    for (int i = 0; i < 512; ++i) curve[i] = kGauss[i] * 16;
    // The falling half mirrors the rising one.
    for (int i = 0; i < 512; ++i) curve[512 + i] = curve[511 - i];
    // Row i holds the weights for the fraction i / 256. The first weight, taken from the curve's
    // last quarter, applies to the oldest sample s[-3].
    for (int i = 0; i < 256; ++i) {
        m_state.gauss[i][0] = static_cast<int16_t>(curve[768 + i]);
        m_state.gauss[i][1] = static_cast<int16_t>(curve[512 + i]);
        m_state.gauss[i][2] = static_cast<int16_t>(curve[256 + i]);
        m_state.gauss[i][3] = static_cast<int16_t>(curve[i]);
        // These are Catmull-Rom weights scaled by 32767. At t = 0 the row is {0, 32767, 0, 0}, so
        // RunVoice's doubled sum comes out at about s[-2].
        double t = i / 256.0, t2 = t * t, t3 = t2 * t;
        const double w[4] = {-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1,
                             -1.5 * t3 + 2 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2};
        for (int k = 0; k < 4; ++k)
            m_state.cubic[i][k] = static_cast<int16_t>(std::lround(32767 * w[k]));
    }
}

// pitchFactor is (pitchBase << 20) / rate, which ComputePitch multiplies by the 14-bit pitch. Each
// rate step is 32000 * 2^32 / (rate * period), capped at 32 bits. At rate 32000 and period 1 the
// cap gives 0xFFFFFFFF, so the accumulator wraps on every sample after the first. Every voice's
// pitch step and envelope step, and the noise clock, are refreshed so a rate change applies at
// once.
void SDsp::RecomputeRates() {
    uint32_t rate = static_cast<uint32_t>(m_state.rate);
    m_state.pitchFactor =
        static_cast<uint32_t>((static_cast<uint64_t>(m_state.pitchBase) << 20) / rate);
    m_state.rateSteps[0] = 0;
    for (int i = 1; i < 32; ++i) {
        uint64_t step = (32000ull << 32) / (static_cast<uint64_t>(rate) * kRatePeriods[i]);
        m_state.rateSteps[i] = static_cast<uint32_t>(std::min<uint64_t>(step, 0xFFFFFFFFull));
    }
    m_state.noiseClock = m_state.rateSteps[m_state.regs[kDspFlg] & 31];
    for (int v = 0; v < 8; ++v) {
        SDspVoice& vc = m_state.voices[v];
        uint32_t p = ((Reg(v, kDspPitchH) & 0x3F) << 8) | Reg(v, kDspPitchL);
        vc.baseStep = static_cast<uint32_t>((static_cast<uint64_t>(p) * m_state.pitchFactor) >> 16);
        vc.step = vc.baseStep;
        vc.rateStep = m_state.rateSteps[vc.rateIndex & 31];
    }
}

// VOL bytes are signed. The mono handler uses their magnitudes.
void SDsp::ApplyVoiceVolume(int v) {
    SDspVoice& vc = m_state.voices[v];
    int32_t left = static_cast<int8_t>(Reg(v, kDspVolL));
    int32_t right = static_cast<int8_t>(Reg(v, kDspVolR));
    if (m_state.options & kDspOptionSwapLR) std::swap(left, right);
    if (m_state.handlers == HandlerSet::Mono) {
        left = std::abs(left);
        right = std::abs(right);
    }
    // Separation treats the pair as a power m and a pan p = r²/m² - 0.5 in [-0.5, 0.5], then keeps
    // m while moving p. Positive values push p toward its nearer side and negative values pull it
    // toward the centre. With l = r = 64 and separation 1: p = 0 moves to 0.5, so right becomes 90
    // and left 0. The original signs are restored afterwards. The guard also skips the division
    // when both volumes are 0.
    if (m_state.separation != 0 && (left || right)) {
        double l = left / 128.0, r = right / 128.0, m = std::sqrt(l * l + r * r);
        double p = (std::abs(r) / m) * (std::abs(r) / m) - 0.5;
        if (m_state.separation >= 0)
            p += m_state.separation * ((p >= 0 ? 0.5 : -0.5) - p);
        else
            p += m_state.separation * p;
        double nr = std::sqrt(std::max(p + 0.5, 0.0)) * m * 128,
               nl = std::sqrt(std::max(0.5 - p, 0.0)) * m * 128;
        right = static_cast<int32_t>(right < 0 ? -nr : nr);
        left = static_cast<int32_t>(left < 0 ? -nl : nl);
    }
    vc.volL = left;
    vc.volR = right;
}

// Noise advances once per output sample for all voices, on the same wrap rule as the envelopes.
// prev and cur swap after each voice, so voice v's output is voice v+1's modulation input. An
// inactive voice passes on its constant lastOutput. Voice 0 is never modulated, and noise voices
// skip interpolation. Muted voices still run but are not mixed in.
void SDsp::RunVoices(int count) {
    int32_t* const noiseOut = m_state.noiseOut;
    for (int i = 0; i < count; ++i) {
        uint32_t before = m_state.noisePhase;
        m_state.noisePhase += m_state.noiseClock;
        if (m_state.noisePhase < before) m_state.noise = NextNoise(m_state.noise);
        noiseOut[i] = m_state.noise;
    }
    memset(m_state.bus, 0, sizeof(m_state.bus[0]) * count);
    // Registers cannot change during a call: read them once.
    const uint8_t pmon = m_state.regs[kDspPmon], non = m_state.regs[kDspNon],
                  eon = m_state.regs[kDspEon];
    const int interp = std::min(m_state.interpolation, 2);
    int32_t* prev = m_state.voiceOutA;
    int32_t* cur = m_state.voiceOutB;
    for (int v = 0; v < 8; ++v) {
        uint8_t bit = VoiceBit(v);
        if (m_state.activeMask & bit) {
            // The voice is run on a copy and stored back afterwards, so the templated loop works
            // on a local.
            SDspVoice vc = m_state.voices[v];
            bool mod = v > 0 && (pmon & bit), noise = non & bit;
            if (noise) {
                mod ? RunVoice<true, true, 0>(vc, v, count, prev, cur, noiseOut)
                    : RunVoice<false, true, 0>(vc, v, count, prev, cur, noiseOut);
            } else if (mod) {
                interp == 2   ? RunVoice<true, false, 2>(vc, v, count, prev, cur, noiseOut)
                : interp == 1 ? RunVoice<true, false, 1>(vc, v, count, prev, cur, noiseOut)
                              : RunVoice<true, false, 0>(vc, v, count, prev, cur, noiseOut);
            } else {
                interp == 2   ? RunVoice<false, false, 2>(vc, v, count, prev, cur, noiseOut)
                : interp == 1 ? RunVoice<false, false, 1>(vc, v, count, prev, cur, noiseOut)
                              : RunVoice<false, false, 0>(vc, v, count, prev, cur, noiseOut);
            }
            if (!(vc.flags & kVoiceMuted))
                AddVoiceToBus(m_state.bus, cur, count, vc.volL, vc.volR, (eon & bit) != 0, vc.peakL,
                              vc.peakR);
            m_state.voices[v] = vc;
        } else {
            std::fill(cur, cur + count, m_state.voices[v].lastOutput);
        }
        std::swap(prev, cur);
    }
}

// Runs the voices in chunks of at most kDspMaxSamplesPerCall, which is the size RunVoices'
// per-call buffers are used at. A count of 0 runs nothing.
void SDsp::AdvanceVoices(int count) {
    // Without output the voices still move on; the bus is scratch.
    int done = 0;
    while (done < count) {
        int n = std::min(count - done, kDspMaxSamplesPerCall);
        RunVoices(n);
        done += n;
    }
}

// ENVX is level >> 7 (0x3FFF gives 0x7F) when bit 3 of the envelope mode is set, and 0 otherwise.
// OUTX is the high byte of the last output.
void SDsp::UpdateVoiceRegisters() {
    for (int v = 0; v < 8; ++v) {
        const SDspVoice& vc = m_state.voices[v];
        Reg(v, kDspEnvx) = (vc.envMode & 8) ? static_cast<uint8_t>(vc.level >> 7) : 0;
        Reg(v, kDspOutx) = static_cast<uint8_t>(vc.lastOutput >> 8);
    }
}

// Registers are zeroed and FLG is set to 0xE0. Voices are default-constructed with only their mute
// flag kept. The noise clock uses rate index 0, which RecomputeRates sets to 0, so noise holds
// still.
void SDsp::PowerOn() {
    memset(m_state.regs, 0, sizeof m_state.regs);
    m_state.regs[kDspFlg] = 0xE0;
    for (SDspVoice& vc : m_state.voices) {
        uint8_t muted = vc.flags & kVoiceMuted;
        vc = SDspVoice{};
        vc.flags = muted | kVoiceInactive;
        vc.sampleIndex = 4;
    }
    m_state.activeMask = 0;
    m_state.noise = 0;
    m_state.noisePhase = 0;
    m_state.noiseClock = m_state.rateSteps[0];
    for (int t = 0; t < 8; ++t) m_state.fir[t] = 0;
    m_state.echoOff = true;
    m_state.firActive = false;
    ClearEchoAndFilters();
    m_state.echoLength = 1;
    m_state.echoPos = 0;
    m_state.peak[0] = m_state.peak[1] = 0;
    SetVolume(0x10000);
}

// Any write to ENDX clears it, whatever the value. KON is processed even when unchanged so a voice
// can be keyed again, but a KON of 0 is ignored. Other unchanged writes are skipped. Low-nibble
// registers 0..7 are stored but not acted on for inactive voices, because KeyOn recomputes what
// they feed.
void SDsp::WriteRegister(uint8_t address, uint8_t value) {
    if (address >= 0x80) return;
    if (address == kDspEndx) {
        m_state.regs[kDspEndx] = 0;
        if (m_state.ram) m_state.ram[0xF3] = 0;
        return;
    }
    if (address == kDspKon) {
        if (value == 0) return;
    } else if (m_state.regs[address] == value) {
        return;
    }
    m_state.regs[address] = value;
    int v = address >> 4, r = address & 15;
    if (r <= 7 && (m_state.voices[v].flags & kVoiceInactive)) return;
    SDspVoice& vc = m_state.voices[v];
    switch (r) {
        case kDspVolL:
        case kDspVolR:
            ApplyVoiceVolume(v);
            return;
        case kDspPitchL:
        case kDspPitchH:
            // The stored PITCHH keeps only its low 6 bits.
            m_state.regs[v * 0x10 + kDspPitchH] &= 0x3F;
            ComputePitch(vc, v);
            return;
        case kDspAdsr1:
        case kDspAdsr2:
            if (vc.flags & kVoiceReleased) return;
            // In ADSR mode only a voice already in attack, decay or sustain restarts its current
            // stage, with the accumulator and ENVX reset. A voice in a GAIN mode ignores the
            // switch.
            if (Reg(v, kDspAdsr1) & 0x80) {
                if (vc.envMode != kEnvAttack && vc.envMode != kEnvDecay &&
                    vc.envMode != kEnvSustain)
                    return;
                vc.rateAcc = 0;
                Reg(v, kDspEnvx) = 0;
                if (vc.envMode == kEnvAttack)
                    SetupAttack(vc, v);
                else if (vc.envMode == kEnvDecay)
                    EnterDecay(vc, v);
                else
                    EnterSustain(vc, v);
            } else {
                vc.rateAcc = 0;
                Reg(v, kDspEnvx) = 0;
                SetupGain(vc, v);
            }
            return;
        case kDspGain:
            // GAIN only applies to an unreleased voice in GAIN mode.
            if ((vc.flags & kVoiceReleased) || (Reg(v, kDspAdsr1) & 0x80)) return;
            vc.rateAcc = 0;
            Reg(v, kDspEnvx) = 0;
            SetupGain(vc, v);
            return;
        case 0xF:
            ApplyFir(v, value);
            return;
        case 0xC:
            switch (address) {
                case kDspMvolL:
                case kDspMvolR:
                case kDspEvolL:
                case kDspEvolR:
                    ApplyMasterVolumes();
                    return;
                case kDspKon:
                    KeyOn(value);
                    return;
                case kDspKof:
                    KeyOff(value);
                    return;
                case kDspFlg:
                    // A soft reset stores FLG with bit 7 cleared and bits 5-6 set. The noise rate
                    // always follows the low 5 bits.
                    if (value & 0x80) {
                        ResetAll();
                        m_state.regs[kDspFlg] = (value & 0x7F) | 0x60;
                    }
                    m_state.noiseClock = m_state.rateSteps[m_state.regs[kDspFlg] & 31];
                    UpdateEchoFlags();
                    return;
                default:
                    return;
            }
        case 0xD:
            switch (address) {
                case kDspEfb:
                    ApplyEchoFeedback();
                    return;
                case kDspEdl:
                    ApplyEchoLength();
                    return;
                case kDspPmon:
                    // PMON bit 0 is dropped, since voice 0 is never modulated. Every voice's step
                    // goes back to its base step.
                    m_state.regs[kDspPmon] &= 0xFE;
                    if (m_state.ram) m_state.ram[0xF3] = m_state.regs[kDspPmon];
                    for (SDspVoice& each : m_state.voices) each.step = each.baseStep;
                    return;
                default:
                    return;
            }
        default:
            return;
    }
}

// Derives voice and global state from the register values as they stand. KON is zeroed before the
// replay because KeyOn ORs bits in, so afterwards KON holds exactly the replayed voices. The noise
// clock is read before the FLG reset, which leaves the low 5 bits unchanged.
void SDsp::ReloadRegisters() {
    m_state.activeMask = 0;
    for (SDspVoice& vc : m_state.voices) vc.flags |= kVoiceInactive;
    uint8_t kon = m_state.regs[kDspKon];
    m_state.regs[kDspKon] = 0;
    if (kon) KeyOn(kon);
    ApplyMasterVolumes();
    uint8_t flg = m_state.regs[kDspFlg];
    m_state.noiseClock = m_state.rateSteps[flg & 31];
    if (flg & 0x80) {
        ResetAll();
        m_state.regs[kDspFlg] = (flg & 0x7F) | 0x60;
    }
    ApplyEchoFeedback();
    ApplyEchoLength();
    for (int t = 0; t < 8; ++t) ApplyFir(t, m_state.regs[t * 0x10 + kDspFir]);
}

// With `all`, every voice is silenced, ENVX and OUTX are cleared, KON and KOF are cleared, and
// ENDX takes the old KON bits. Echo and filters are cleared in either case.
void SDsp::ResetVoices(bool all) {
    if (all) {
        uint8_t kon = m_state.regs[kDspKon];
        for (int v = 0; v < 8; ++v) {
            SDspVoice& vc = m_state.voices[v];
            vc.level = 0;
            vc.lastOutput = 0;
            vc.flags = static_cast<uint8_t>((vc.flags & kVoiceMuted) | kVoiceInactive);
            Reg(v, kDspEnvx) = Reg(v, kDspOutx) = 0;
        }
        m_state.regs[kDspKon] = m_state.regs[kDspKof] = 0;
        m_state.activeMask = 0;
        m_state.regs[kDspEndx] = kon;
    }
    ClearEchoAndFilters();
}

// Decodes consecutive blocks into `dest`, which needs 16 samples per block. Decoding stops after
// the first block whose end flag is set, and that block is included. The limit keeps the run
// inside 64K; for example, address 0xFFF0 allows 1 block. Null history pointers start from zero
// and receive nothing back. The return value is the number of blocks decoded, 0 when maxBlocks is
// 0 or less.
int SDsp::DecodeSample(int16_t* dest, uint16_t address, int maxBlocks, int options, int32_t* p1,
                       int32_t* p2) {
    int32_t h1 = p1 ? *p1 : 0, h2 = p2 ? *p2 : 0;
    int limit = std::min(maxBlocks, (0x10000 - address) / 9);
    int blocks = 0;
    while (blocks < limit) {
        uint16_t addr = static_cast<uint16_t>(address + blocks * 9);
        DecodeBlock(addr, dest + blocks * 16, h1, h2, (options & kDspOptionAltBrr) != 0);
        ++blocks;
        if (m_state.ram[addr] & 1) break;
    }
    if (p1) *p1 = h1;
    if (p2) *p2 = h2;
    return blocks;
}

// Fills 18 floats: a left/right pair per voice, then the master pair. Each value is 6 *
// log2(peak), so a peak of 1024 reads 60, and a zero peak reads 0. Peaks reset after every read.
void SDsp::ReadMeters(float* dest) {
    auto level = [](int32_t peak) {
        return peak > 0 ? static_cast<float>(6.0 * std::log2(peak)) : 0.0f;
    };
    for (int v = 0; v < 8; ++v) {
        dest[2 * v] = level(m_state.voices[v].peakL);
        dest[2 * v + 1] = level(m_state.voices[v].peakR);
        m_state.voices[v].peakL = m_state.voices[v].peakR = 0;
    }
    dest[16] = level(m_state.peak[0]);
    dest[17] = level(m_state.peak[1]);
    m_state.peak[0] = m_state.peak[1] = 0;
}

}  // namespace vorn
