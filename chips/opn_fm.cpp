// SPDX-License-Identifier: MIT
#include "chips/opn_fm.h"

#include <algorithm>
#include <cmath>

#include "chips/fm_detune.h"

namespace vorn::chips {

namespace {

// Each attenuation step takes two entries: even indexes hold the positive magnitude and odd
// indexes the negative, so one index carries both the attenuation and the sign.
constexpr int kLinSize = 24576;

// Quarter sine as attenuation in 1/256 octave, largest at the zero crossing.
constexpr int16_t kQuarterSine[256] = {
    2154, 1738, 1548, 1423, 1329, 1255, 1193, 1138, 1092, 1051, 1014, 980, 951, 921, 895, 870,
    847,  826,  805,  786,  768,  750,  733,  718,  702,  688,  673,  660, 647, 634, 622, 610,
    599,  588,  577,  567,  557,  547,  537,  528,  519,  510,  502,  493, 485, 477, 469, 462,
    454,  447,  440,  433,  426,  419,  412,  406,  400,  393,  387,  381, 376, 370, 364, 359,
    353,  348,  342,  337,  332,  327,  322,  317,  312,  308,  303,  298, 294, 290, 285, 281,
    277,  272,  268,  264,  260,  256,  252,  249,  245,  241,  237,  234, 230, 227, 223, 220,
    216,  213,  210,  206,  203,  200,  197,  194,  191,  188,  185,  182, 179, 176, 173, 170,
    168,  165,  162,  160,  157,  154,  152,  149,  147,  144,  142,  139, 137, 135, 132, 130,
    128,  126,  123,  121,  119,  117,  115,  113,  111,  109,  107,  105, 103, 101, 99,  97,
    95,   93,   92,   90,   88,   86,   84,   83,   81,   79,   78,   76,  75,  73,  71,  70,
    68,   67,   65,   64,   63,   61,   60,   58,   57,   56,   54,   53,  52,  50,  49,  48,
    47,   46,   44,   43,   42,   41,   40,   39,   38,   37,   36,   35,  34,  33,  32,  31,
    30,   29,   28,   27,   26,   25,   24,   24,   23,   22,   21,   21,  20,  19,  18,  18,
    17,   16,   16,   15,   14,   14,   13,   13,   12,   11,   11,   10,  10,  9,   9,   8,
    8,    8,    7,    7,    6,    6,    6,    5,    5,    5,    4,    4,   4,   3,   3,   3,
    3,    2,    2,    2,    2,    2,    2,    2,    1,    1,    1,    1,   1,   1,   1,   1};

// Supplies the two low key-code bits from the top four F-number bits. For example n = 0x27 (block
// 2, nibble 7) gives keyCode 2 * 4 + 1 = 9.
constexpr int kKeyCodeLow[16] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3};
// The feedback term is in * 2048 >> shift. FB 0 uses shift 31, which leaves only the sign, and
// each higher FB value halves the shift's divisor.
constexpr int kFeedbackShift[8] = {31, 7, 6, 5, 4, 3, 2, 1};
// The decay phase ends at sl * 8, so SL 15 stops at 992, just short of the 1024 that ends the
// sustain phase.
constexpr int kSustainLevel[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 124};
// Register offsets +0, +4, +8, +12 address operators 1, 3, 2, 4.
constexpr int kSlotOfOffset[4] = {0, 2, 1, 3};
// Each LFO step is (ratio << 3) / divisor. At ratio 4096 rate 0 steps by 32768 / 109 = 300, and
// one 256-entry cycle of (count >> 14) takes 2^22 / 300, about 13981 samples.
constexpr int kLfoDivisor[8] = {109, 78, 72, 68, 63, 45, 9, 6};
// Input and output bus of S2, S3 and S4 per algorithm.
constexpr uint8_t kRouting[8][6] = {{0, 1, 1, 2, 2, 3}, {1, 0, 0, 1, 1, 2}, {1, 1, 1, 0, 0, 2},
                                    {0, 1, 2, 1, 1, 2}, {0, 1, 2, 2, 2, 1}, {0, 1, 0, 1, 0, 1},
                                    {0, 1, 2, 1, 2, 1}, {1, 0, 1, 0, 1, 0}};

// These tables depend on nothing but constants, so all instances share one copy, reached through
// T().
struct Tables {
    // Entry 2k is 524287 * 2^(-k/256), cut to 11 significant bits, so every 256 steps halve the
    // value; 2k + 1 holds its negative.
    int32_t lin[kLinSize];
    // Holds lin indexes rather than amplitudes. The first half is even (positive) and the second
    // half odd (negative), so adding an even attenuation keeps the sign bit.
    int32_t sine[1024];
    // Holds one row per PMS value of (2^deviation - 1) * 65536. ChannelSample multiplies it by
    // step >> 11 and shifts right by 5, which adds about step * (2^deviation - 1).
    int32_t pm[8][256];
    // Extra attenuation per AMS row, already scaled by 8 like outAtt. Row 3 at k = 255 gives
    // ((1020) >> 3) << 3 = 1016; row 0 is all zero.
    int32_t am[4][256];
    // Triangle over 0..255 that starts at 128, so it begins near the zero-deviation centre of each
    // pm row, where 2i - 255 is close to 0.
    int16_t pmWave[256];
    // Triangle 0, 2, ..., 254, 255, ..., 1, used as the am column.
    int16_t amWave[256];
    // 8 rows of 32 key codes; rows 4-7 are the negated rows 0-3.
    int8_t detune[8 * 32];
    // Indexed by fword bits 7-13: block * 4 plus the kKeyCodeLow bits.
    uint8_t keyCode[128];

    Tables() {
        for (int k = 0; k < kLinSize / 2; ++k) {
            // k = 0 gives 524287 and k = 256 gives 262143, before truncation.
            auto m = static_cast<int32_t>(524287.0 * std::pow(2.0, -k / 256.0));
            // Finds the top set bit from 19 down to 12 and clears all bits more than 10 below it.
            // 524287 keeps bits 9-19 and becomes 523776; values under 4096 stay exact.
            for (int n = 19; n >= 12; --n) {
                if (m & (1 << n)) {
                    m &= ~((1 << (n - 10)) - 1);  // 11-bit mantissa
                    break;
                }
            }
            lin[2 * k] = m;
            lin[2 * k + 1] = -m;
        }
        // Builds the full wave from the quarter table by mirroring: i and 511 - i share an entry,
        // and 512 + i and 1023 - i reuse it with the sign bit set.
        for (int i = 0; i < 256; ++i) {
            sine[i] = sine[511 - i] = 2 * kQuarterSine[i];
            sine[512 + i] = sine[1023 - i] = 2 * kQuarterSine[i] + 1;
        }
        // Peak deviation in octaves per PMS. p = 7, i = 255 gives (2^(1/30) - 1) * 65536, which
        // truncates to 1531.
        static const double kDepth[8] = {0,         1.0 / 720, 1.0 / 360, 1.0 / 240,
                                         1.0 / 180, 1.0 / 120, 1.0 / 60,  1.0 / 30};
        for (int p = 0; p < 8; ++p)
            for (int i = 0; i < 256; ++i)
                pm[p][i] = static_cast<int32_t>(
                    (std::pow(2.0, (2 * i - 255) * kDepth[p] / 255) - 1) * 65536);
        static const int kAmShift[4] = {31, 6, 4, 3};
        for (int a = 0; a < 4; ++a)
            for (int k = 0; k < 256; ++k) am[a][k] = a == 0 ? 0 : ((4 * k) >> kAmShift[a]) << 3;
        for (int i = 0; i < 256; ++i) {
            pmWave[i] = static_cast<int16_t>(i < 64    ? 128 + 2 * i
                                             : i < 192 ? 383 - 2 * i
                                                       : 2 * i - 384);
            amWave[i] = static_cast<int16_t>(i < 128 ? 2 * i : 511 - 2 * i);
        }
        for (int d = 0; d < 8; ++d)
            for (int kc = 0; kc < 32; ++kc)
                // Twice the shared table: this core's steps are half as large.
                detune[d * 32 + kc] =
                    static_cast<int8_t>(d < 4 ? 2 * kFmDetune[d][kc] : -2 * kFmDetune[d - 4][kc]);
        for (int n = 0; n < 128; ++n)
            keyCode[n] = static_cast<uint8_t>((n >> 4) * 4 + kKeyCodeLow[n & 15]);
    }
};

// The function-local static builds the tables on first use, and every later call returns the same
// instance.
const Tables& T() {
    static const Tables s_tables;
    return s_tables;
}

}  // namespace

const int32_t* OpnFm::LinTable() { return T().lin; }
const int32_t* OpnFm::SineTable() { return T().sine; }
// Returns the 2D tables flattened row by row, so row p starts at offset p * 256.
const int32_t* OpnFm::PmTable() { return &T().pm[0][0]; }
const int32_t* OpnFm::AmTable() { return &T().am[0][0]; }

OpnFm::OpnFm() {
    // Builds the shared tables before the loop stores row pointers into them. Until SetRatio runs,
    // m_mul is all zero, so every phase step stays 0.
    T();
    for (Channel& ch : m_ch) {
        ch.pmRow = T().pm[0];
        for (Operator& op : ch.op) op.amRow = T().am[0];
        SetAlgorithm(ch, 0);
    }
}

void OpnFm::SetRatio(int ratio) {
    // m_mul and m_rate depend only on ratio, so they are rebuilt only when it changes. The LFO
    // steps and changed flags below are refreshed on every call.
    if (ratio != m_ratio) {
        m_ratio = ratio;
        for (int m = 0; m < 16; ++m)
            m_mul[m] = static_cast<int32_t>(ratio * 0.03125 * (m == 0 ? 1 : 2 * m));
        for (int r = 0; r < 64; ++r) {
            if (r < 4) {
                m_rate[r] = 0;
                continue;
            }
            // The shift is capped at 11 so rates 44-63 share one base. Ratio 4096, r = 8 gives
            // (8192 << 2) * 4 = 131072, and the envelope then moves once per 0x18000000 / 131072 =
            // 3072 samples.
            int64_t base = static_cast<int64_t>(2 * ratio) << std::min(r / 4, 11);
            m_rate[r] = static_cast<int32_t>(base * (r / 4 == 15 ? 8 : (r & 3) + 4));
        }
        // Rates 5 and 7 run at the speeds of 4 and 6.
        m_rate[5] = m_rate[4];
        m_rate[7] = m_rate[6];
    }
    for (int i = 0; i < 8; ++i)
        m_lfoSteps[i] = static_cast<uint32_t>((ratio << 3) / kLfoDivisor[i]);
    // LFO runs only while bit 3 of 0x22 is set; bits 0-2 pick its speed.
    m_lfoStep = (m_reg22 & 8) ? m_lfoSteps[m_reg22 & 7] : 0;
    // Steps and envelope rates are cached per operator, so every operator must be rebuilt by the
    // next Prepare.
    for (Channel& ch : m_ch)
        for (Operator& op : ch.op) op.changed = true;
}

void OpnFm::Reset() {
    // Goes through Write so the derived fields follow the registers. On port 1, writes to
    // 0x100-0x10F are dropped by Write's port check.
    for (int r = 0x10; r <= 0x27; ++r) Write(r, 0);
    for (int r = 0x30; r <= 0xBF; ++r) Write(r, 0);
    for (int r = 0x100; r <= 0x10F; ++r) Write(r, 0);
    for (int r = 0x130; r <= 0x1BF; ++r) Write(r, 0);
    // Must follow the writes: zero writes to 0x40 and 0xB4 set tl 0 and outBits 0, and these lines
    // restore 127 and both sides.
    for (Channel& ch : m_ch) {
        ch.outBits = 3;
        ch.buf = {};
        for (Operator& op : ch.op) {
            op.tl = op.tlLatch = 127;
            op.keyOn = false;
            op.phase = kOff;
            op.level = 1023;
            op.endLevel = 1024;
            op.counter = op.counterStep = 0;
            op.count = 0;
            op.out = op.out2 = 0;
            op.changed = true;
        }
    }
    m_lfoCount = 0;
    // 0x29 lies outside the written ranges, so it is set directly. Its bit 7 lets Prepare run
    // channels 4-6.
    m_reg29 = 0x9F;
}

void OpnFm::SetMuted(int channel, bool muted) {
    // Out-of-range channels are ignored. Muting takes effect through tlTerm = 1023 in the next
    // UpdateOperator.
    if (channel < 0 || channel >= kChannels) return;
    for (Operator& op : m_ch[channel].op) {
        op.muted = muted;
        op.changed = true;
    }
}

// in[k] is the buf slot that S(k+2) reads as modulation, and out[k] is where it adds its output.
// out[2] is the slot added to S4 to form the channel result.
void OpnFm::SetAlgorithm(Channel& ch, int algorithm) {
    ch.algorithm = algorithm;
    const uint8_t* r = kRouting[algorithm];
    ch.in[0] = r[0], ch.out[0] = r[1], ch.in[1] = r[2], ch.out[1] = r[3], ch.in[2] = r[4],
    ch.out[2] = r[5];
}

void OpnFm::SetFrequency(Operator& op, int fword) {
    // Marks the operator only on a real change, because Prepare writes channel 3's words on every
    // call.
    if (op.fword != fword) {
        op.fword = fword;
        op.changed = true;
    }
}

void OpnFm::Write(int reg, int value) {
    if (reg < 0 || reg > 0x1FF) return;
    const int v = value & 0xFF;
    // Bit 8 selects port 1, for channels 4-6 and the port-1 operator and channel registers.
    const int port = reg >> 8;
    const int r = reg & 0xFF;
    if (r < 0x30) {
        if (port) return;
        switch (r) {
            case 0x22:
                // Toggling the LFO enable bit restarts the LFO from the start of its wave.
                if ((v ^ m_reg22) & 8) m_lfoCount = 0;
                m_reg22 = v;
                m_lfoStep = (v & 8) ? m_lfoSteps[v & 7] : 0;
                break;
            case 0x27:
                m_reg27 = v;
                break;
            case 0x28: {
                // Low two bits choose the channel (3 selects nothing), bit 2 adds 3 for port 1,
                // and bits 4-7 key S1-S4. For example 0xF5 keys all four operators of channel 4.
                int c = v & 3;
                if (c == 3) break;
                if (v & 4) c += 3;
                for (int s = 0; s < 4; ++s) {
                    if (v & (0x10 << s))
                        KeyOn(m_ch[c].op[s]);
                    else
                        KeyOff(m_ch[c].op[s]);
                }
                break;
            }
            case 0x29:
                m_reg29 = v;
                break;
            default:
                break;
        }
        return;
    }
    if (r < 0xA0) {
        // For 0x30-0x9F, the low two bits choose the channel, bits 2-3 choose the operator through
        // kSlotOfOffset and the high nibble the parameter. For example 0x44 on port 0 sets TL of
        // op[2] (S3) on channel 0.
        if ((r & 3) == 3) return;
        const int c = (r & 3) + 3 * port;
        WriteOperator(m_ch[c].op[kSlotOfOffset[(r >> 2) & 3]], r >> 4, v, c == 2);
        return;
    }
    // Channel 3's special words: 0xAC-0xAE latch a high byte that only the later write to
    // 0xA8-0xAA uses.
    if (r >= 0xA8 && r <= 0xAE) {
        if (port || r == 0xAB) return;
        if (r <= 0xAA)
            m_special[r - 0xA8] = m_specialLatch[r - 0xA8] * 256 + v;
        else
            m_specialLatch[r - 0xAC] = v;
        return;
    }
    if ((r & 3) == 3 || r > 0xB6) return;
    Channel& ch = m_ch[(r & 3) + 3 * port];
    switch (r & 0xFC) {
        case 0xA0:
            // Pitch changes only on the low-byte write, using the last 0xA4 value, so the high
            // byte must be written first.
            ch.fword = ch.latch * 256 + v;
            for (Operator& op : ch.op) SetFrequency(op, ch.fword);
            break;
        case 0xA4:
            ch.latch = v;
            break;
        case 0xB0:
            ch.fbShift = kFeedbackShift[(v >> 3) & 7];
            SetAlgorithm(ch, v & 7);
            // A new algorithm or feedback starts S1's feedback history from silence.
            ch.op[0].out = ch.op[0].out2 = 0;
            break;
        case 0xB4:
            ch.outBits = (v >> 6) & 3;
            // All operators store the same value, so Prepare reads it from op[0].
            ch.pmRow = T().pm[v & 7];
            for (Operator& op : ch.op) {
                op.amsPms = static_cast<uint8_t>(v);
                op.changed = true;
            }
            break;
        default:
            break;
    }
}

void OpnFm::WriteOperator(Operator& op, int hi, int v, bool channel3) {
    switch (hi) {
        case 0x3:
            // Stored as a row offset into Tables::detune, ready to add to keyCode.
            op.detune = ((v >> 4) & 7) * 32;
            op.multiple = v & 15;
            break;
        case 0x4:
            // CSM mode keeps channel 3's new level until the next key on.
            op.tlLatch = v & 0x7F;
            if (!(channel3 && (m_reg27 & 0x80))) op.tl = op.tlLatch;
            break;
        case 0x5:
            op.ks = v >> 6;
            // Rates are doubled onto the 0..63 scale of m_rate; ks is added later through ksr.
            op.ar = (v & 31) * 2;
            break;
        case 0x6:
            op.dr = (v & 31) * 2;
            op.amEnable = (v & 0x80) != 0;
            break;
        case 0x7:
            op.sr = (v & 31) * 2;
            break;
        case 0x8:
            op.sl = kSustainLevel[v >> 4];
            // RR becomes 4 * RR + 2, so release is never rate 0, and RR 15 gives 62.
            op.rr = (v & 15) * 4 + 2;
            break;
        default:
            return;  // SSG-EG is stored by nobody: it has no effect here
    }
    op.changed = true;
}

void OpnFm::SetRate(Operator& op, int rate) {
    // attackShift runs from 4 at rates below 44 down to 1 at rate 56 and above. stepSize = 16 >>
    // shift then runs from 1 to 8 for the linear phases.
    op.counterStep = m_rate[rate];
    op.attackShift = std::clamp(15 - rate / 4, 1, 4);
    op.stepSize = 16 >> op.attackShift;
}

// Rebuilds the rate of the current phase after a parameter change without touching level. A zero
// rate parameter gives rate 0 whatever ksr is.
void OpnFm::ApplyPhaseRate(Operator& op) {
    switch (op.phase) {
        case kAttack:
            SetRate(op, op.ar ? std::min(op.ar + op.ksr, 63) : 0);
            break;
        case kDecay:
            SetRate(op, op.dr ? std::min(op.dr + op.ksr, 63) : 0);
            op.endLevel = op.sl * 8;
            break;
        case kSustain:
            SetRate(op, op.sr ? std::min(op.sr + op.ksr, 63) : 0);
            break;
        case kRelease:
            SetRate(op, std::min(op.rr + op.ksr, 63));
            break;
        case kOff:
            op.counterStep = 0;
            break;
    }
}

void OpnFm::UpdateOperator(Operator& op) {
    // fword 0x2269 gives block 4, F-number 617 and dp 9872. Key code (0x44) is 16. At MUL 1 and
    // ratio 4096 step is about 9872 * 256 = 2527232, a period of 2^29 / step, about 212 samples.
    const int block = (op.fword >> 11) & 7;
    op.dp = (op.fword & 0x7FF) << block;
    op.keyCode = T().keyCode[(op.fword >> 7) & 127];
    const int64_t step =
        static_cast<int64_t>(op.dp + T().detune[op.detune + op.keyCode]) * m_mul[op.multiple];
    op.step = static_cast<uint32_t>(step);
    op.step11 = static_cast<int32_t>(step >> 11);
    // KS 0 keeps keyCode / 8 and KS 3 keeps the whole key code.
    op.ksr = op.keyCode >> (3 - op.ks);
    op.tlTerm = op.muted ? 1023 : op.tl * 8;
    ApplyPhaseRate(op);
    op.amRow = T().am[op.amEnable ? (op.amsPms >> 4) & 3 : 0];
    // Each unit of level or tlTerm adds 8 lin steps, which is 1/32 octave.
    op.outAtt = std::min(op.level + op.tlTerm, 5631) * 8;
    op.changed = false;
}

// Changes phase and may chain on. An attack whose rate reaches 62 skips straight to decay at level
// 0, SL 0 skips decay, and a release from a silent level (1024 or more) goes straight to off.
void OpnFm::EnterPhase(Operator& op, Phase phase, Phase from) {
    switch (phase) {
        case kAttack:
            // Applies the TL held back in CSM mode at each attack.
            op.tl = op.tlLatch;
            op.tlTerm = op.muted ? 1023 : op.tl * 8;
            op.phase = kAttack;
            SetRate(op, op.ar ? std::min(op.ar + op.ksr, 63) : 0);
            // The attack keeps the current level, so a retrigger from release starts from where
            // the release had reached.
            if (op.ar + op.ksr >= 62) {
                EnterPhase(op, kDecay, kAttack);
                return;
            }
            break;
        case kDecay:
            if (op.sl == 0) {
                EnterPhase(op, kSustain, kDecay);
                return;
            }
            op.phase = kDecay;
            op.level = 0;
            op.endLevel = op.sl * 8;
            SetRate(op, op.dr ? std::min(op.dr + op.ksr, 63) : 0);
            break;
        case kSustain:
            op.phase = kSustain;
            op.level = op.sl * 8;
            op.endLevel = 1024;
            SetRate(op, op.sr ? std::min(op.sr + op.ksr, 63) : 0);
            break;
        case kRelease:
            if (from == kAttack || op.level < 1024) {
                op.phase = kRelease;
                op.endLevel = 1024;
                SetRate(op, std::min(op.rr + op.ksr, 63));
                break;
            }
            [[fallthrough]];
        case kOff:
            op.phase = kOff;
            op.level = 1023;
            op.endLevel = 1024;
            op.counterStep = 0;
            break;
    }
    op.outAtt = std::min(op.level + op.tlTerm, 5631) * 8;
}

void OpnFm::KeyOn(Operator& op) {
    // A repeated key on is ignored. Only an off or releasing operator restarts, with phase and
    // feedback history cleared.
    if (op.keyOn) return;
    op.keyOn = true;
    if (op.phase == kOff || op.phase == kRelease) {
        if (op.changed) UpdateOperator(op);  // the attack needs the current key scaling
        EnterPhase(op, kAttack, op.phase);
        op.out = op.out2 = 0;
        op.count = 0;
    }
}

void OpnFm::KeyOff(Operator& op) {
    if (!op.keyOn) return;
    op.keyOn = false;
    EnterPhase(op, kRelease, op.phase);
}

inline void OpnFm::EnvelopeStep(Operator& op) {
    // The counter drains by counterStep each sample, and the envelope moves once each time it runs
    // out and is refilled.
    if (op.counter > op.counterStep) {
        op.counter -= op.counterStep;
        return;
    }
    op.counter = op.counter - op.counterStep + 0x18000000;
    if (op.phase == kAttack) {
        // Exponential attack: level 1023 with shift 4 falls to 1023 - 1 - 63 = 959.
        op.level = op.level - 1 - (op.level >> op.attackShift);
        if (op.level <= 0) EnterPhase(op, kDecay, kAttack);
    } else {
        op.level += op.stepSize;
        // Decay ends in sustain. Sustain and release end in off at endLevel 1024.
        if (op.level >= op.endLevel) EnterPhase(op, op.phase == kDecay ? kSustain : kOff, op.phase);
    }
    op.outAtt = std::min(op.level + op.tlTerm, 5631) * 8;
}

bool OpnFm::Prepare() {
    Channel& c3 = m_ch[2];
    // Bits 6 or 7 of 0x27 put channel 3 in special mode. S1, S2 and S3 then play the words from
    // 0xA9, 0xAA and 0xA8, and S4 plays the channel word.
    if (m_reg27 & 0xC0) {
        SetFrequency(c3.op[0], m_special[1]);
        SetFrequency(c3.op[1], m_special[2]);
        SetFrequency(c3.op[2], m_special[0]);
        SetFrequency(c3.op[3], c3.fword);
    } else {
        for (Operator& op : c3.op) SetFrequency(op, c3.fword);
    }
    bool any = false;
    m_anyLfo = false;
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = m_ch[c];
        m_active[c] = false;
        // Channels 4-6 are skipped, and stay inactive, unless bit 7 of 0x29 is set.
        if (c >= 3 && !(m_reg29 & 0x80)) continue;
        bool anyAm = false;
        for (Operator& op : ch.op) {
            if (op.changed) UpdateOperator(op);
            if (op.phase != kOff) m_active[c] = true;
            anyAm |= op.amEnable;
        }
        if (!m_active[c]) continue;
        any = true;
        // The LFO path is needed only when the LFO is on and the channel has PMS bits, or AMS bits
        // with an AM-enabled operator.
        if ((m_reg22 & 8) && (ch.op[0].amsPms & (anyAm ? 0x37 : 0x07))) m_anyLfo = true;
    }
    return any;
}

template <bool kLfo>
inline int32_t OpnFm::ChannelSample(Channel& ch, int pmv, int aml) {
    const Tables& t = T();
    // buf[0] gets S1's output from the previous sample, before the new one is computed, and slots
    // 1-3 collect this sample's S2 and S3.
    ch.buf[1] = ch.buf[2] = ch.buf[3] = 0;

    Operator& s1 = ch.op[0];
    EnvelopeStep(s1);
    // Feedback uses the sum of S1's last two outputs.
    const int32_t in = s1.out + s1.out2;
    s1.out2 = s1.out;
    ch.buf[0] = s1.out;
    const auto fb = static_cast<uint32_t>(
        static_cast<int32_t>((static_cast<int64_t>(in) * 2048) >> ch.fbShift));
    uint32_t idx;
    int att = s1.outAtt;
    if constexpr (kLfo) {
        s1.count +=
            s1.step + static_cast<uint32_t>((static_cast<int64_t>(s1.step11) * ch.pmRow[pmv]) >> 5);
        idx = ((s1.count + fb) >> 19) & 1023;
        att += s1.amRow[aml];
    } else {
        idx = ((s1.count + fb) >> 19) & 1023;
        s1.count += s1.step;
    }
    s1.out = t.lin[t.sine[idx] + att];

    int32_t result = 0;
    for (int s = 1; s < 4; ++s) {
        Operator& op = ch.op[s];
        EnvelopeStep(op);
        // Shifting by 12 moves the output onto the phase scale, where bit 19 upwards picks the
        // sine entry.
        const uint32_t mod = static_cast<uint32_t>(ch.buf[ch.in[s - 1]]) << 12;
        att = op.outAtt;
        if constexpr (kLfo) {
            op.count += op.step + static_cast<uint32_t>(
                                      (static_cast<int64_t>(op.step11) * ch.pmRow[pmv]) >> 5);
            idx = ((op.count + mod) >> 19) & 1023;
            att += op.amRow[aml];
        } else {
            idx = ((op.count + mod) >> 19) & 1023;
            op.count += op.step;
        }
        const int32_t value = t.lin[t.sine[idx] + att];
        if (s < 3) {
            ch.buf[ch.out[s - 1]] += value;
        } else {
            // S4 reaches the output one sample late.
            result = ch.buf[ch.out[2]] + op.out;
            op.out = value;
        }
    }
    return result;
}

// outBits picks the bus: 3 feeds both sides, 2 the left, 1 the right and 0 neither.
void OpnFm::ChipSample(int32_t& left, int32_t& right) {
    int32_t bus[4] = {0, 0, 0, 0};
    if (m_anyLfo) {
        const int i = (m_lfoCount >> 14) & 255;
        m_lfoCount += m_lfoStep;
        const int pmv = T().pmWave[i];
        const int aml = T().amWave[i];
        for (int c = 0; c < kChannels; ++c)
            if (m_active[c]) bus[m_ch[c].outBits] += ChannelSample<true>(m_ch[c], pmv, aml);
    } else {
        for (int c = 0; c < kChannels; ++c)
            if (m_active[c]) bus[m_ch[c].outBits] += ChannelSample<false>(m_ch[c], 0, 0);
    }
    // The scale-down by 64 comes before the clamp; the volume factor is then applied with 16384 as
    // unity.
    const int32_t l = std::clamp((bus[2] + bus[3]) >> 6, -65536, 65535);
    const int32_t r = std::clamp((bus[1] + bus[3]) >> 6, -65536, 65535);
    left = static_cast<int32_t>((static_cast<int64_t>(l) * m_volume) >> 14);
    right = static_cast<int32_t>((static_cast<int64_t>(r) * m_volume) >> 14);
}

}  // namespace vorn::chips
