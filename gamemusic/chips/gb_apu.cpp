// SPDX-License-Identifier: MIT
#include "gamemusic/chips/gb_apu.h"

#include <algorithm>
#include <cmath>

namespace vorn::chips {
namespace {

// Register addresses in the $FF10-$FF3F block. Reg() subtracts kFirstRegister, so each one indexes
// m_regs directly; for example kNR32 ($FF1C) is byte 0x0C.
constexpr uint16_t kNR10 = 0xFF10, kNR11 = 0xFF11, kNR12 = 0xFF12, kNR13 = 0xFF13, kNR14 = 0xFF14;
constexpr uint16_t kNR30 = 0xFF1A, kNR31 = 0xFF1B, kNR32 = 0xFF1C;
constexpr uint16_t kNR41 = 0xFF20, kNR42 = 0xFF21, kNR43 = 0xFF22, kNR44 = 0xFF23;
constexpr uint16_t kNR50 = 0xFF24, kNR51 = 0xFF25, kNR52 = 0xFF26, kWaveRam = 0xFF30;
// 4194304 / 8192 = 512 frame-sequencer steps per second. Advance stops every channel at each
// multiple of this, so a step lands on its exact clock.
constexpr int kSequencerClocks = 8192;  // 512 Hz
// Corner frequency of the output high-pass. SetRate turns it into the per-sample coefficient
// m_highPass.
constexpr double kHighPassHz = 16.0;
// NRx1..NRx4 of each channel (the wave channel's NR30 is its DAC switch).
constexpr uint16_t kBase[GbApu::kChannels] = {kNR10, 0xFF15, kNR30, 0xFF1F};
// Bits that read back as 1, from $FF10.
constexpr uint8_t kReadMask[0x17] = {0x80, 0x3F, 0x00, 0xFF, 0xBF, 0xFF, 0x3F, 0x00,
                                     0xFF, 0xBF, 0x7F, 0xFF, 0x9F, 0xFF, 0xBF, 0xFF,
                                     0xFF, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x70};
// 0x01 is high on step 0 only (1 of 8 steps), 0x81 on steps 0 and 7 (2 of 8), 0x87 on steps 0-2
// and 7 (4 of 8), and 0x7E on steps 1-6 (6 of 8).
constexpr uint8_t kDuty[4] = {0x01, 0x81, 0x87, 0x7E};  // step n is bit n

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t Round(double v) { return int32_t(v + (v < 0 ? -0.5 : 0.5)); }

}  // namespace

GbApu::GbApu() { Reset(); }

// Leaves m_highPass alone, so the rate given to SetRate survives a reset. The first sequencer step
// falls at clock 8192, and the noise register restarts with all 15 bits set.
void GbApu::Reset() {
    m_regs.fill(0);
    m_ch = {};
    m_lfsr = 0x7FFF;
    m_shadow = 0;
    m_sweepTimer = 0;
    m_sweepOn = false;
    m_sequencerStep = 0;
    m_time = m_sampleStart = 0;
    m_sequencerAt = kSequencerClocks;
    m_mixLeft = m_mixRight = 0;
    m_lastInL = m_lastInR = m_lastOutL = m_lastOutR = 0;
}

void GbApu::SetRate(int rate) {
    // One-pole coefficient a = exp(-2π·16/rate); at 44100 Hz, a ≈ 0.99772. The max() keeps a zero
    // or negative rate from dividing by zero.
    m_highPass = std::exp(-2.0 * M_PI * kHighPassHz / std::max(rate, 1));
}

int GbApu::Frequency(int c) const {
    // The 11-bit frequency takes its low 8 bits from NRx3 and its high 3 from NRx4 bits 0-2. For
    // example, NRx3 = 0x34 with NRx4 bits 0-2 = 5 gives 0x534 = 1332.
    return Reg(uint16_t(kBase[c] + 3)) | (Reg(uint16_t(kBase[c] + 4)) & 7) << 8;
}

bool GbApu::LengthEnabled(int c) const { return Reg(uint16_t(kBase[c] + 4)) & 0x40; }

// Clocks per waveform step. Pulse uses (2048 - f) x 4 with eight steps a cycle, so f = 1750 gives
// 1192 clocks a step, 9536 a cycle, about 440 Hz. Wave uses (2048 - f) x 2 for 32 steps. Noise
// takes a divisor from NR43 bits 0-2 (code 0 counts as 8, otherwise code x 16) and shifts it left
// by bits 4-7, so NR43 = 0x21 gives 16 << 2 = 64 clocks.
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
            // The duty comes from NRx1 bits 6-7. The bit at this step chooses +4 or -4 times the
            // envelope volume, so volume 15 swings between +60 and -60.
            return (kDuty[Reg(uint16_t(kBase[c] + 1)) >> 6] >> ch.position) & 1 ? 4 * ch.volume
                                                                                : -4 * ch.volume;
        case 2: {
            const int shift = (Reg(kNR32) >> 5) & 3;
            // Shift code 0 mutes the wave channel and holds it at the midpoint.
            if (shift == 0) return 0;
            // Each wave RAM byte holds two samples, high nibble first; position 5 reads the low
            // nibble of $FF32.
            const uint8_t pair = Reg(uint16_t(kWaveRam + ch.position / 2));
            const int sample = (ch.position & 1) ? (pair & 15) : (pair >> 4);
            // 2 x sample - 15 centres the 0..15 sample on -15..15. Shift codes 1, 2 and 3 give
            // full, half and quarter level; for example, sample 12 at code 2 gives 4 x 9 = 36,
            // then >> 1 = 18.
            return (4 * (2 * sample - 15)) >> (shift - 1);
        }
        default:
            // The noise channel is high while bit 0 of the shift register is clear.
            return (m_lfsr & 1) ? -4 * ch.volume : 4 * ch.volume;
    }
}

// Integrates output x clocks into ch.sum over `clocks`, stepping the waveform each time the timer
// runs out. The step length is reread from the registers at each reload, so a frequency write
// takes effect from the channel's next step.
void GbApu::AdvanceChannel(int c, int32_t clocks) {
    Channel& ch = m_ch[size_t(c)];
    if (!ch.enabled || !ch.dac) return;  // silent, and its phase does not matter
    // Shifts 14 and 15 stop the noise clock.
    if (c == 3 && (Reg(kNR43) >> 4) >= 14) {
        // The output is constant while the register is frozen, so the whole span is added at once
        // and the timer keeps its value.
        ch.sum += int64_t(Output(c)) * clocks;
        return;
    }
    while (clocks > 0) {
        const int32_t run = std::min(clocks, ch.timer);
        ch.sum += int64_t(Output(c)) * run;
        ch.timer -= run;
        clocks -= run;
        // The span ended inside a step; the rest of the timer carries into the next call.
        if (ch.timer > 0) break;
        ch.timer = StepClocks(c);
        if (c < 2) {
            ch.position = (ch.position + 1) & 7;
        } else if (c == 2) {
            ch.position = (ch.position + 1) & 31;
        } else {
            // The feedback bit is bit 0 XOR bit 1, shifted in at bit 14, so 0x7FFF gives feedback
            // 0 and becomes 0x3FFF. With NR43 bit 3 set, the bit also lands in bit 6, giving the
            // 127-step sequence that Period reports.
            const int bit = (m_lfsr ^ (m_lfsr >> 1)) & 1;
            m_lfsr = uint16_t((m_lfsr >> 1) | bit << 14);
            if (Reg(kNR43) & 0x08) m_lfsr = uint16_t((m_lfsr & ~0x40) | bit << 6);
        }
    }
}

// Splits the span at sequencer boundaries, so every channel reaches the boundary before
// ClockSequencer changes lengths, sweep or volume. The gap to m_sequencerAt never exceeds 8192, so
// the int32 cast holds. A `to` at or before m_time does nothing.
void GbApu::Advance(int64_t to) {
    while (m_time < to) {
        const int64_t next = std::min(to, m_sequencerAt);
        for (int c = 0; c < kChannels; ++c) AdvanceChannel(c, int32_t(next - m_time));
        m_time = next;
        if (m_time == m_sequencerAt) {
            m_sequencerAt += kSequencerClocks;
            ClockSequencer();
        }
    }
}

// The new frequency is shadow ± (shadow >> NR10 bits 0-2), subtracting when bit 3 is set. Any
// result above 2047 switches channel 0 off as a side effect; for example, shadow 1500 with shift 1
// in add mode gives 2250.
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
    // An envelope period of 0 stops the envelope.
    if (period == 0) return;
    // Counts the timer down and acts when it reaches 0 (or already is 0), then reloads it; volume
    // stays within 0..15. A period of 3 changes the volume on every third step 7, about 21 times a
    // second.
    if (ch.envelopeTimer > 0 && --ch.envelopeTimer > 0) return;
    ch.envelopeTimer = uint8_t(period);
    if ((nrx2 & 0x08) && ch.volume < 15) ++ch.volume;
    if (!(nrx2 & 0x08) && ch.volume > 0) --ch.volume;
}

void GbApu::ClockSequencer() {
    const int step = m_sequencerStep;
    m_sequencerStep = (step + 1) & 7;
    // The step counter still advances while the power is off, but nothing is clocked.
    if (!(Reg(kNR52) & 0x80)) return;
    // Even steps (0, 2, 4, 6) clock length: 4 of 8 steps at 512 Hz is 256 Hz.
    if ((step & 1) == 0) {
        for (int c = 0; c < kChannels; ++c) {
            Channel& ch = m_ch[size_t(c)];
            // A length that reaches 0 stays 0 and silences the channel until a trigger reloads it.
            if (LengthEnabled(c) && ch.length > 0 && --ch.length == 0) ch.enabled = false;
        }
    }
    if (step == 2 || step == 6) {
        const int nr10 = Reg(kNR10), period = (nr10 >> 4) & 7;
        if (--m_sweepTimer <= 0) {
            // A sweep period of 0 reloads the timer with 8.
            m_sweepTimer = period ? period : 8;
            if (m_sweepOn && period) {
                const int target = SweepTarget();
                // With shift 0, the target is still computed (and can still disable the channel on
                // overflow) but is never written back.
                if (target <= 2047 && (nr10 & 7)) {
                    m_shadow = uint16_t(target);
                    Reg(kNR13) = uint8_t(target);
                    // The new frequency goes into NR13 and NR14 bits 0-2, so Frequency and
                    // StepClocks use it from the channel's next step.
                    Reg(kNR14) = uint8_t((Reg(kNR14) & ~7) | (target >> 8));
                    SweepTarget();  // a second overflow check with the new value
                }
            }
        }
    }
    // Step 7 alone gives 512 / 8 = 64 Hz; the wave channel has no envelope.
    if (step == 7) {
        ClockEnvelope(0);
        ClockEnvelope(1);
        ClockEnvelope(3);
    }
}

// The channel only sounds if its DAC is on. An exhausted length restarts at full (256 for wave, 64
// otherwise), and the step timer restarts from a full step.
void GbApu::Trigger(int c) {
    Channel& ch = m_ch[size_t(c)];
    ch.enabled = ch.dac;
    if (ch.length == 0) ch.length = c == 2 ? 256 : 64;
    ch.timer = StepClocks(c);
    if (c == 2) {
        // The wave channel restarts at sample 0 and has no envelope or sweep to load.
        ch.position = 0;
        return;
    }
    const uint8_t nrx2 = Reg(uint16_t(kBase[c] + 2));
    // The envelope starts at NRx2's initial volume (bits 4-7) with its period (bits 0-2).
    ch.volume = nrx2 >> 4;
    ch.envelopeTimer = uint8_t(nrx2 & 7);
    if (c == 3) m_lfsr = 0x7FFF;
    if (c == 0) {
        const int nr10 = Reg(kNR10), period = (nr10 >> 4) & 7;
        // The sweep works on a copy of the frequency and runs if either its period or its shift is
        // non-zero. A non-zero shift checks for overflow at once, which can leave channel 0 off
        // straight after the trigger.
        m_shadow = uint16_t(Frequency(0));
        m_sweepTimer = period ? period : 8;
        m_sweepOn = period || (nr10 & 7);
        if (nr10 & 7) SweepTarget();
    }
}

// Adds each channel's accumulated sum to the stereo totals. NR51 bits 4-7 route to the left and
// bits 0-3 to the right, each weighted by its NR50 master volume plus 1 (1..8). It runs before any
// NR50, NR51 or NR52 change, so sound made earlier keeps the old mix.
void GbApu::Mix() {
    const int nr50 = Reg(kNR50), nr51 = Reg(kNR51);
    const int left = (nr50 >> 4 & 7) + 1, right = (nr50 & 7) + 1;
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = m_ch[size_t(c)];
        if (nr51 & (0x10 << c)) m_mixLeft += ch.sum * left;
        if (nr51 & (0x01 << c)) m_mixRight += ch.sum * right;
        ch.sum = 0;
    }
}

void GbApu::Write(int64_t time, uint16_t address, uint8_t value) {
    if (address < kFirstRegister || address > kLastRegister) return;
    // Runs the chip up to `time` first, so every clock before the write uses the old register
    // values.
    Advance(time);
    // Wave RAM stays writable even with the power off.
    if (address >= kWaveRam) {
        Reg(address) = value;
        return;
    }
    const bool power = Reg(kNR52) & 0x80;
    if (address == kNR52) {
        Mix();
        // Powering off clears $FF10-$FF25 but leaves wave RAM. Powering on restarts the sequencer
        // at step 0.
        if (power && !(value & 0x80)) {
            // Power off clears every register and silences every channel.
            for (uint16_t a = kFirstRegister; a < kNR52; ++a) Reg(a) = 0;
            for (Channel& ch : m_ch) ch = Channel{};
        } else if (!power && (value & 0x80)) {
            m_sequencerStep = 0;
        }
        // Only bit 7 is stored; Read builds the channel-status bits.
        Reg(kNR52) = value & 0x80;
        return;
    }
    // With the power off, writes to any register other than NR52 and wave RAM are dropped.
    if (!power) return;
    if (address == kNR50 || address == kNR51) Mix();
    Reg(address) = value;
    // NR50, NR51, the unused $FF15 and $FF1F, and $FF27-$FF2F are only stored.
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
            // Length runs down from 256 - NR31 for wave, or from 64 - (NRx1 bits 0-5) otherwise;
            // NR11 = 0x3F leaves one length clock.
            ch.length = c == 2 ? 256 - value : 64 - (value & 63);
            break;
        case 2:
            if (c != 2) {
                // Pulse and noise DACs stay on while NRx2 bits 3-7 (initial volume and direction)
                // are not all zero.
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
    // Advances first so that NR52's status bits are right for `time`.
    Advance(time);
    if (address >= kWaveRam) return Reg(address);
    // $FF27-$FF2F read as $FF.
    if (address > kNR52) return 0xFF;
    // kReadMask forces bits that cannot be read back to 1.
    uint8_t value = Reg(address) | kReadMask[address - kFirstRegister];
    if (address == kNR52)
        for (int c = 0; c < kChannels; ++c)
            if (m_ch[size_t(c)].enabled) value |= uint8_t(1 << c);
    return value;
}

void GbApu::Sample(int64_t end, int32_t& left, int32_t& right) {
    Advance(end);
    Mix();
    // The sum covers the clocks since the last sample. The floor of 1 keeps a repeated `end` from
    // dividing by zero.
    const int64_t clocks = std::max<int64_t>(end - m_sampleStart, 1);
    m_sampleStart = end;
    // Eighth steps x (master + 1) averaged, scaled so one step at master 7 is kUnit.
    const double scale = kUnit / 64.0 / double(clocks);
    // For example, a channel holding +4 eighths at master 7 adds 4 x 8 = 32 per clock, giving 32 x
    // 775 / 64 = 387.5.
    const double inL = double(m_mixLeft) * scale, inR = double(m_mixRight) * scale;
    m_mixLeft = m_mixRight = 0;
    // The high-pass computes y = x - x_prev + a·y_prev, so a constant input decays toward 0. At a
    // = 0.99772, a jump to 775 gives 775, then about 773.2, and so on.
    m_lastOutL = inL - m_lastInL + m_highPass * m_lastOutL;
    m_lastOutR = inR - m_lastInR + m_highPass * m_lastOutR;
    m_lastInL = inL;
    m_lastInR = inR;
    left = Round(m_lastOutL);
    right = Round(m_lastOutR);
}

// The wave channel's level follows its shift code (1, 0.5, 0.25 or 0); the others use volume / 15.
// That is then multiplied by (master volume + 1, summed over each side NR51 enables) / 16. Full
// volume on both sides at master 7 gives 1, and on one side 0.5.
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
    // Silence reports 0.
    if (Level(c) <= 0) return 0;
    // Pulse repeats every 8 steps, wave every 32, and 7-bit noise every 127 shifts; 15-bit noise
    // gives 0.
    if (c < 2) return int64_t(StepClocks(c)) * 8;
    if (c == 2) return int64_t(StepClocks(c)) * 32;
    return (Reg(kNR43) & 0x08) ? int64_t(StepClocks(c)) * 127 : 0;
}

}  // namespace vorn::chips
