// SPDX-License-Identifier: MIT
#include "chips/opl.h"

#include <algorithm>
#include <cmath>

namespace vorn::chips {

namespace {

// Every table index counts attenuation in these steps, so 256 steps make 6 dB.
constexpr double kStepDb = 0.0234375;  // one attenuation step
// Entries 4095-8191 of the level table stay 0, so this index plus any attenuation below 4096 still
// reads silence.
constexpr int kSilentIndex = 4096;     // a wave entry whose level is 0
// Maps the low five bits of an operator register to channel x 2 plus 0 (modulator) or 1 (carrier).
// The value -1 marks offsets with no operator. Offset 0x13 gives 13, which is channel 6's carrier.
constexpr int8_t kSlotOfOffset[0x16] = {0, 2, 4,  1,  3,  5,  -1, -1, 6,  8,  10,
                                        7, 9, 11, -1, -1, 12, 14, 16, 13, 15, 17};
// The multiples are counted in halves: index 1 gives 2, the unit, so index 0 plays an octave lower
// and index 15 plays 15 times the tone.
constexpr int kMult[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Key-scale attenuation at 6 dB per octave, index block x 16 + F-number bits 6-9.
constexpr int16_t kKslt[128] = {
    0, 0,   0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0, 0,   0,    0,    0,    0,    0,    0,    0,    64,   96,   128,  160,  192,  224,  256,
    0, 0,   0,    0,    0,    96,   160,  224,  256,  320,  352,  384,  416,  448,  480,  512,
    0, 0,   0,    160,  256,  352,  416,  480,  512,  576,  608,  640,  672,  704,  736,  768,
    0, 0,   256,  416,  512,  608,  672,  736,  768,  832,  864,  896,  928,  960,  992,  1024,
    0, 256, 512,  672,  768,  864,  928,  992,  1024, 1088, 1120, 1152, 1184, 1216, 1248, 1280,
    0, 512, 768,  928,  1024, 1120, 1184, 1248, 1280, 1344, 1376, 1408, 1440, 1472, 1504, 1536,
    0, 768, 1024, 1184, 1280, 1376, 1440, 1504, 1536, 1600, 1632, 1664, 1696, 1728, 1760, 1792};

// These tables take about 139 KB and are built once by T(). A level index is a wave entry plus an
// attenuation, both in steps, with 8192 marking the negative half.
struct Tables {
    int32_t level[16384] = {};
    int32_t wave[4][2048] = {};
    int32_t env[8193] = {};
    int32_t am[1024] = {};
    int32_t vib[1024] = {};

    Tables() {
        // level[i] is 2^26 - 1 lowered by i steps, so level[256] is 6 dB down. Entries 4095-8191
        // and 12287 up stay 0, and bit 13 of an index flips the sign.
        for (int i = 0; i < 4095; ++i) {
            level[i] = static_cast<int32_t>(67108863.0 / std::pow(10.0, i * kStepDb / 20));
            level[8192 + i] = -level[i];
        }
        int32_t* w0 = wave[0];
        // Zero crossings get 4095, which level[4095] turns into 0.
        w0[0] = w0[1024] = 4095;
        // Each entry is the attenuation of |sin| at that phase: 0 at index 512 (the peak), rising
        // toward the crossings. The second half copies the first with 8192 added for the sign.
        for (int i = 1; i <= 512; ++i) {
            auto a =
                static_cast<int32_t>(20 * std::log10(1 / std::sin(2 * M_PI * i / 2048)) / kStepDb);
            w0[i] = w0[1024 - i] = a;
            w0[1024 + i] = w0[2048 - i] = a + 8192;
        }
        // wave[1] keeps the positive half only. wave[2] plays the positive half twice. wave[3]
        // keeps only the first and third quarters of wave[2].
        for (int j = 0; j < 2048; ++j) {
            wave[1][j] = j < 1024 ? w0[j] : kSilentIndex;
            wave[2][j] = w0[j & 1023];
            wave[3][j] = ((j / 512) & 1) ? kSilentIndex : wave[2][j];
        }
        // env is indexed by counter >> 16. Indexes 0-4095 form the attack curve, falling from 4088
        // to 0 as an eighth power. Indexes 4096-8191 are a straight rise from 0 to 4095 steps for
        // decay and release.
        for (int k = 0; k < 4096; ++k) {
            env[k] = static_cast<int32_t>(std::pow((4095 - k) / 4096.0, 8) * 4096);
            env[4096 + k] = k;
        }
        env[8192] = 4095;
        // Each half holds one sine cycle over 512 entries. The am halves span 0-42 and 0-204 steps
        // (about 1 and 4.8 dB). The vib halves are multipliers of 254-257 and 253-258 over 256,
        // used by Advance.
        for (int k = 0; k < 512; ++k) {
            const double s = std::sin(2 * M_PI * k / 512);
            am[k] = static_cast<int32_t>((s + 1) / 2 * 42.666666666666664);
            am[512 + k] = static_cast<int32_t>((s + 1) / 2 * 204.8);
            vib[k] = static_cast<int32_t>(s * 15.36 * 0.07 + 256);
            vib[512 + k] = static_cast<int32_t>(s * 15.36 * 0.14 + 256);
        }
    }
};

// As a function-local static, the table set is built once on first use with thread-safe
// initialization, and every core shares it.
const Tables& T() {
    static const Tables s_tables;
    return s_tables;
}

}  // namespace

const int32_t* Ym3812Core::LevelTable() { return T().level; }
const int32_t* Ym3812Core::WaveTable() { return &T().wave[0][0]; }
const int32_t* Ym3812Core::EnvelopeTable() { return T().env; }
const int32_t* Ym3812Core::AmTable() { return T().am; }
const int32_t* Ym3812Core::VibratoTable() { return T().vib; }

// Integer division comes first: a 3579533 Hz clock at 44100 Hz gives 81 / 72.0 = 1.125, which
// passes.
std::unique_ptr<Ym3812Core> Ym3812Core::Create(int type, int clock, int rate) {
    if (clock <= 0 || rate <= 0 || clock / rate / 72.0 > 64) return nullptr;
    return std::unique_ptr<Ym3812Core>(new Ym3812Core(type, clock, rate));
}

Ym3812Core::Ym3812Core(int type, int clock, int rate) : m_type(type) {
    // This builds the shared tables at creation, so the first Update does not pay for them.
    T();
    m_freqBase = static_cast<double>(clock) / rate / 72;
    // The phase step per output sample for F-number i at block 7. One wave cycle is 2^24 phase
    // units, so a tone sounds at F x 2^block x kMult x (clock / 72) / 2^21 Hz.
    for (int i = 0; i < 1024; ++i) m_fn[i] = static_cast<int32_t>(i * m_freqBase * 1024);
    // Row r is 4 x rate + the key-scale index. Steps grow by quarters within four rows and double
    // every four rows. At row 4, an attack over its 2^28 span takes 141280 x 72 / clock seconds
    // and a decay takes 1956000 x 72 / clock, about 2.8 s and 39 s at 3579533 Hz, at any output
    // rate. Rows 0-3 stay 0.
    for (int r = 4; r <= 60; ++r) {
        const double v =
            m_freqBase * (1 + (r & 3) / 4.0) * std::pow(2.0, (r >> 2) - 1) * 268435456.0;
        m_ar[r] = static_cast<uint32_t>(v / 141280);
        m_dr[r] = static_cast<uint32_t>(v / 1956000);
    }
    // Attack rows from 60 up reach counter 0x0FFFFFFF, env[4095] = 0, on the first sample. Rows up
    // to 75 exist because a start of 60 plus key-scale index 15 reaches row 75.
    for (int r = 60; r < 76; ++r) m_ar[r] = 0x0FFFFFFF;
    for (int r = 61; r < 76; ++r) m_dr[r] = m_dr[60];
    // The 32-bit LFO counters wrap at 3.7 Hz and 6.4 Hz, scaled by clock / 3.6 MHz and independent
    // of the output rate.
    m_amStep = static_cast<uint32_t>(clock / 3600000.0 * 4294967296.0 / rate * 3.7);
    m_vibStep = static_cast<uint32_t>(clock / 3600000.0 * 4294967296.0 / rate * 6.4);
    Reset();
}

// The mask applies at once, but a slot copies the two release rates only at its next 0x80-group
// write.
void Ym3812Core::SetToneParameters(int waveMask, int percussiveRate, int sustainRate) {
    m_mask = waveMask & 2047;
    m_percRate = std::clamp(percussiveRate, 0, 60);
    m_susRate = std::clamp(sustainRate, 0, 60);
}

// Rate tables and tone parameters are kept. Every slot returns to the finished release state
// (counter 0x20000000), so nothing sounds until a key-on.
void Ym3812Core::Reset() {
    for (Channel& ch : m_ch) ch = Channel{};
    m_amCount = m_vibCount = 0;
    m_amValue = 0;
    m_vibValue = 256;
    m_amHalf = m_vibHalf = 0;
    m_rhythm = 0;
    m_waveSelect = false;
    m_noise = 1;
}

// A start of -1 stands for rate 0: its step of 0 freezes the envelope. Otherwise the row is start
// + index, capped at 75.
uint32_t Ym3812Core::RowStep(int start, int index, bool attack) const {
    if (start < 0) return 0;
    const int i = std::min(start + index, 75);
    return attack ? m_ar[i] : m_dr[i];
}

void Ym3812Core::RefreshSteps(Slot& s) {
    s.attackStep = RowStep(s.arStart, s.ksrIndex, true);
    s.decayStep = RowStep(s.drStart, s.ksrIndex, false);
    s.releaseStep = RowStep(s.rrStart, s.ksrIndex, false);
    s.percStep = RowStep(s.percStart, s.ksrIndex, false);
    s.susStep = RowStep(s.susStart, s.ksrIndex, false);
}

// This must pick the same step that EnvelopeStep and KeyOff pick on entering each phase. A
// finished slot keeps step 0.
void Ym3812Core::ApplyPhaseStep(Slot& s) {
    if (s.counter >= 0x20000000) return;  // finished: stays silent
    switch (s.phase) {
        case kAttack:
            s.envStep = s.attackStep;
            break;
        case kDecay:
            s.envStep = s.decayStep;
            break;
        case kSustain:
            s.envStep = s.egType ? 0 : s.releaseStep;
            break;
        case kRelease:
            s.envStep = s.sustain ? s.susStep : s.egType ? s.releaseStep : s.percStep;
            break;
    }
}

// KSL shifts 0, 1 and 2 take all, half or a quarter of the base. At block 7 with the top F-number,
// that is 1792, 896 or 448 steps.
void Ym3812Core::UpdateTll(Channel& ch, Slot& s) {
    s.tll = s.tl + (s.kslShift < 0 ? 0 : ch.ksBase >> s.kslShift);
}

// An unchanged value skips all work. keyCode is block x 2 plus F-number bit 9 (0-15).
void Ym3812Core::SetChannelValue(Channel& ch, int value) {
    if (value == ch.value) return;
    ch.value = value;
    const int block = (value >> 10) & 7;
    ch.ksBase = kKslt[(value >> 6) & 127];
    // Block 7 uses m_fn unshifted, and each lower block halves it.
    ch.fc = static_cast<uint32_t>(m_fn[value & 0x3FF]) >> (7 - block);
    ch.keyCode = value >> 9;
    for (Slot& s : ch.slot) {
        s.step = ch.fc * static_cast<uint32_t>(s.multiple);
        const int index = ch.keyCode >> s.ksrShift;
        // Rate steps depend only on the key-scale index, so they are rebuilt only when it changes.
        if (index != s.ksrIndex) {
            s.ksrIndex = index;
            RefreshSteps(s);
            ApplyPhaseStep(s);
        }
        UpdateTll(ch, s);
    }
}

// The attack starts from counter 0, the quietest point of the curve (4088 steps), and the
// channel's feedback history is cleared.
void Ym3812Core::KeyOn(Channel& ch, Slot& s) {
    s.count = 0;
    ch.history[0] = ch.history[1] = 0;
    s.phase = kAttack;
    s.counter = 0;
    s.end = 0x10000000;
    s.envStep = s.attackStep;
}

void Ym3812Core::KeyOff(Slot& s) {
    if (s.phase == kRelease) return;
    // An attack cut short jumps to zero attenuation. Otherwise the release climb to 0x20000000
    // would first run through the attack curve and grow louder.
    if (s.phase == kAttack && s.counter < 0x10000000) s.counter = 0x10000000;
    s.phase = kRelease;
    s.end = 0x20000000;
    s.envStep = s.sustain ? s.susStep : s.egType ? s.releaseStep : s.percStep;
}

void Ym3812Core::Write(int reg, int value) {
    const int v = value & 0xFF;
    reg &= 0xFF;
    // Bit 5 enables 0xE0 wave writes, and clearing it puts every slot back on wave 0.
    if (reg == 0x01) {
        if (m_type != kWaveSelect) return;
        const bool on = (v & 0x20) != 0;
        if (!on && m_waveSelect)
            for (Channel& ch : m_ch)
                for (Slot& s : ch.slot) s.wave = 0;
        m_waveSelect = on;
        return;
    }
    // Bits 7 and 6 choose the deeper AM and vibrato halves, and bit 5 makes Update render channels
    // 7 and 8 as drums.
    if (reg == 0xBD) {
        m_amHalf = (v >> 7) & 1;
        m_vibHalf = (v >> 6) & 1;
        const int old = m_rhythm;
        m_rhythm = v & 0x3F;
        // Drums key only while bit 5 stays set, and only those whose bit changed: 0x30 after 0x20
        // keys just channel 6's two slots.
        if (v & 0x20) {
            struct Drum {
                int bit, ch, slot;
            };
            static constexpr Drum kDrums[] = {{0x10, 6, 0}, {0x10, 6, 1}, {0x08, 7, 1},
                                              {0x04, 8, 0}, {0x02, 8, 1}, {0x01, 7, 0}};
            for (const Drum& d : kDrums) {
                if (!((old ^ v) & d.bit)) continue;
                if (v & d.bit)
                    KeyOn(m_ch[d.ch], m_ch[d.ch].slot[d.slot]);
                else
                    KeyOff(m_ch[d.ch].slot[d.slot]);
            }
        }
        return;
    }
    const int hi = reg & 0xE0;
    if (hi == 0x20 || hi == 0x40 || hi == 0x60 || hi == 0x80 || hi == 0xE0) {
        if ((reg & 0x1F) >= 0x16) return;
        // Register 0x43 reaches channel 0's carrier.
        const int slotIndex = kSlotOfOffset[reg & 0x1F];
        if (slotIndex < 0) return;
        Channel& ch = m_ch[slotIndex / 2];
        Slot& s = ch.slot[slotIndex & 1];
        switch (hi) {
            case 0x20:
                s.multiple = kMult[v & 15];
                // With KSR set, the rate index is the full key code (0-15); with it clear, only
                // its top two bits (0-3).
                s.ksrShift = (v & 0x10) ? 0 : 2;
                s.egType = (v & 0x20) != 0;
                s.vib = (v & 0x40) != 0;
                s.am = (v & 0x80) != 0;
                s.step = ch.fc * static_cast<uint32_t>(s.multiple);
                s.ksrIndex = ch.keyCode >> s.ksrShift;
                RefreshSteps(s);
                ApplyPhaseStep(s);
                break;
            case 0x40:
                // KSL 0 means no key scaling (a shift of 3 would still
                // attenuate high notes by up to 5 dB).
                s.kslShift = (v >> 6) ? 3 - (v >> 6) : -1;
                // Each TL unit is 32 steps (0.75 dB), so TL 63 gives 2016.
                s.tl = (v & 0x3F) * 32;
                UpdateTll(ch, s);
                break;
            case 0x60:
                // A rate of 0 becomes -1, which freezes the envelope. Only attack and decay use
                // these steps.
                s.arStart = (v >> 4) ? (v >> 4) * 4 : -1;
                s.drStart = (v & 15) ? (v & 15) * 4 : -1;
                RefreshSteps(s);
                if (s.phase == kAttack || s.phase == kDecay) ApplyPhaseStep(s);
                break;
            case 0x80:
                // Each SL unit adds 0x800000 to the counter, which is 128 steps or 3 dB, and SL 15
                // stops at 3968 steps. A running decay retargets at once.
                s.sl = (v >> 4) == 15 ? 0x1F800000u : 0x10000000u + (v >> 4) * 0x800000u;
                if (s.phase == kDecay) s.end = s.sl;
                // Release rate 0 still adds the key-scale index, so a high key code with KSR set
                // reaches nonzero rows.
                s.rrStart = (v & 15) * 4;
                s.percStart = m_percRate;
                s.susStart = m_susRate;
                RefreshSteps(s);
                if (s.phase == kSustain || s.phase == kRelease) ApplyPhaseStep(s);
                break;
            case 0xE0:
                if (m_waveSelect) s.wave = v & 3;
                break;
        }
        return;
    }
    if ((reg >= 0xA0 && reg <= 0xA8) || (reg >= 0xB0 && reg <= 0xB8)) {
        // reg & 15 gives channels 0-8 for both ranges.
        Channel& ch = m_ch[reg & 15];
        if (reg >= 0xB0) {
            // The flag is set before the key-off below, so KeyOff chooses its step from the new
            // flag.
            ch.slot[0].sustain = false;
            ch.slot[1].sustain = (v & 0x40) != 0;
            // Bits 0-4 carry the block and F-number bits 8-9; the low F-number byte comes from the
            // last 0xA0-group write.
            SetChannelValue(ch, ((v & 0x1F) << 8) | (ch.value & 0xFF));
            const bool key = (v & 0x20) != 0;
            // Both slots key only on a change, so rewriting a held key leaves their envelopes
            // running.
            if (key != ch.keyOn) {
                ch.keyOn = key;
                for (Slot& s : ch.slot) key ? KeyOn(ch, s) : KeyOff(s);
            }
        } else {
            SetChannelValue(ch, (ch.value & 0x1F00) | v);
        }
        return;
    }
    if (reg >= 0xC0 && reg <= 0xC8) {
        Channel& ch = m_ch[reg - 0xC0];
        const int f = (v >> 1) & 7;
        // Feedback 1-7 becomes a shift of 8 down to 2 on the sum of the last two modulator
        // outputs.
        ch.fbShift = f ? 9 - f : 0;
        ch.connection = v & 1;
    }
}

// On passing end, attack restarts decay at exactly 0x10000000, decay stops at the sustain level,
// and sustain or release ends at 0x20000000. The finished state, with step 0 and end 0x20000001,
// holds until KeyOn.
inline void Ym3812Core::EnvelopeStep(Slot& s) {
    s.counter += s.envStep;
    if (s.counter < s.end) return;
    switch (s.phase) {
        case kAttack:
            s.phase = kDecay;
            s.counter = 0x10000000;
            s.end = s.sl;
            s.envStep = s.decayStep;
            break;
        case kDecay:
            s.phase = kSustain;
            s.counter = s.sl;
            s.end = 0x20000000;
            s.envStep = s.egType ? 0 : s.releaseStep;
            break;
        case kSustain:
        case kRelease:
            s.counter = 0x20000000;
            s.end = 0x20000001;
            s.envStep = 0;
            break;
    }
}

inline int Ym3812Core::Attenuation(const Slot& s) const {
    // The cap at 8192 covers the finished counter and anything past it.
    return T().env[std::min<uint32_t>(s.counter >> 16, 8192)] + s.tll + (s.am ? m_amValue : 0);
}

inline uint32_t Ym3812Core::Advance(const Slot& s, uint32_t step) const {
    // A vib value of 257 speeds the phase by 1/256.
    return s.vib ? static_cast<uint32_t>((static_cast<uint64_t>(step) * m_vibValue) >> 8) : step;
}

// Gating attenuations below 4095 keeps each level index under 16384, because a wave entry is at
// most 12287.
void Ym3812Core::Update(int32_t* buffer, int samples) {
    if (!buffer) return;
    const Tables& t = T();
    const uint32_t mask = static_cast<uint32_t>(m_mask);
    for (int n = 0; n < samples; ++n) {
        m_amCount += m_amStep;
        // The top 9 counter bits pick one of the 512 entries in the chosen half.
        m_amValue = t.am[m_amHalf * 512 + (m_amCount >> 23)];
        m_vibCount += m_vibStep;
        m_vibValue = t.vib[m_vibHalf * 512 + (m_vibCount >> 23)];
        int64_t out = 0;
        const bool rhythm = (m_rhythm & 0x20) != 0;
        for (int c = 0; c < (rhythm ? 7 : 9); ++c) {
            Channel& ch = m_ch[c];
            const bool bassDrum = c == 6;
            Slot& mod = ch.slot[0];
            Slot& car = ch.slot[1];
            EnvelopeStep(mod);
            EnvelopeStep(car);
            int32_t carrierIn = 0;
            const int attM = Attenuation(mod);
            // A silent modulator still shifts its history, so the feedback dies away.
            if (attM > 4094) {
                ch.history[1] = ch.history[0];
                ch.history[0] = 0;
            } else {
                mod.count += Advance(mod, mod.step);
                const int32_t* w = t.wave[mod.wave];
                int32_t o;
                if (ch.fbShift) {
                    const int32_t fb = (ch.history[0] + ch.history[1]) >> ch.fbShift;
                    ch.history[1] = ch.history[0];
                    // Bits 13-23 of the phase pick the entry, and the mask can clear low bits to
                    // coarsen the wave.
                    o = t.level[w[((mod.count + static_cast<uint32_t>(fb)) >> 13) & mask] + attM];
                    ch.history[0] = o;
                } else {
                    o = t.level[w[(mod.count >> 13) & mask] + attM];
                }
                // The modulator's level either sounds directly or becomes the carrier's phase
                // offset.
                if (ch.connection && !bassDrum)
                    out += o;
                else
                    carrierIn = o;
            }
            const int attC = Attenuation(car);
            if (attC < 4095) {
                car.count += Advance(car, car.step);
                const int32_t v =
                    t.level[t.wave[car.wave]
                                  [((car.count + static_cast<uint32_t>(carrierIn)) >> 13) & mask] +
                            attC];
                out += bassDrum ? 2 * v : v;
            }
        }
        if (rhythm) {
            // A 23-bit noise register gives the random bit of the noisy drums.
            const uint32_t bit =
                ((m_noise >> 0) ^ (m_noise >> 14) ^ (m_noise >> 15) ^ (m_noise >> 22)) & 1;
            m_noise = (m_noise >> 1) | (bit << 22);
            const int w = 256 * static_cast<int>(m_noise & 1);
            Channel& c7 = m_ch[7];
            Channel& c8 = m_ch[8];
            Slot& hh = c7.slot[0];
            Slot& sd = c7.slot[1];
            Slot& tom = c8.slot[0];
            Slot& cym = c8.slot[1];
            EnvelopeStep(hh);
            EnvelopeStep(sd);
            EnvelopeStep(tom);
            EnvelopeStep(cym);
            const int envSd = Attenuation(sd) + w;
            const int envHh = Attenuation(hh) + w;
            const int envTom = Attenuation(tom);
            const int envCym = Attenuation(cym);
            // sd and cym advance by fixed multiples of their channel's fc, not by their slot
            // multiples.
            hh.count += Advance(hh, 2 * hh.step);
            sd.count += Advance(sd, c7.fc * 8);
            tom.count += Advance(tom, tom.step);
            cym.count += Advance(cym, c8.fc * 48);
            const int32_t tone8 = t.level[t.wave[cym.wave][(cym.count >> 13) & mask] + w];
            const uint32_t noisy = ((static_cast<uint32_t>(tone8) + sd.count) >> 13) & mask;
            if (envSd < 4095) out += 8 * t.level[t.wave[hh.wave][(hh.count >> 13) & mask] + envSd];
            if (envTom < 4095)
                out += 2 * t.level[t.wave[tom.wave][(tom.count >> 13) & mask] + envTom];
            if (envCym < 4095) out += 2 * t.level[t.wave[sd.wave][noisy] + envCym];
            if (envHh < 4095) out += 2 * t.level[t.wave[sd.wave][noisy] + envHh];
        }
        // After >> 13 the result spans -32768..32767: 0x0FFFE000 >> 13 is 32767.
        out = std::clamp<int64_t>(out, -0x10000000, 0x0FFFE000);
        buffer[n] = static_cast<int32_t>(out >> 13);
    }
}

}  // namespace vorn::chips
