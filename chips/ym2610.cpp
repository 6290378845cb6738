// SPDX-License-Identifier: MIT
#include "chips/ym2610.h"

#include <algorithm>

namespace vorn::chips {

bool Ym2610::Init(int clock, int rate, const uint8_t* romA, size_t sizeA, const uint8_t* romB,
                  size_t sizeB, Handlers handlers) {
    // Handlers are stored before Reset. A later Init therefore reports timer stops to the new
    // handlers. A null ROM pointer forces its size to 0.
    if (clock <= 0 || rate <= 0) return false;
    // The FM part runs at fM / 144 like the YM2612's at its clock.
    if (!m_fm.Init(clock, rate, true)) return false;
    if (!m_ssg.Init(clock / 4, rate)) return false;
    m_clock = clock;
    m_handlers = handlers;
    m_adpcmA.Init(clock, rate, romA, romA ? sizeA : 0);
    m_adpcmB.Init(clock, rate, romB, romB ? sizeB : 0);
    Reset();
    return true;
}

void Ym2610::Reset() {
    m_fm.Reset();
    // Channels 0 and 3 are muted after every FM reset, so writes that reach them stay silent.
    m_fm.SetMuted(0, true);
    m_fm.SetMuted(3, true);
    m_ssg.Reset();
    m_adpcmA.Reset();
    m_adpcmB.Reset();
    m_addressA = m_addressB = 0;
    m_timerA = m_timerB = 0;
    // A timer that was loaded hears a stop (count 0) before m_mode is cleared. These calls must
    // come before that assignment.
    if (m_mode & 1 && m_handlers.timer) m_handlers.timer(m_handlers.user, 0, 0, 0);
    if (m_mode & 2 && m_handlers.timer) m_handlers.timer(m_handlers.user, 1, 0, 0);
    m_mode = 0;
    m_status = 0;
    m_adpcmStatus = 0;
    // Bit 6 is never let through. ADPCM-A reports bits 0-5 and ADPCM-B reports 0x80.
    m_adpcmMask = 0xBF;
    // With m_status now 0, this drops a raised IRQ line and tells the handler.
    UpdateIrq();
}

void Ym2610::Write(int port, int value) {
    value &= 0xFF;
    // Only the low two port bits count. Port 3 adds 0x100, so bank-B registers land at
    // 0x100-0x1FF.
    switch (port & 3) {
        case 0:
            m_addressA = value;
            break;
        case 1:
            WriteRegister(m_addressA, value);
            break;
        case 2:
            m_addressB = value;
            break;
        case 3:
            WriteRegister(0x100 | m_addressB, value);
            break;
    }
}

int Ym2610::Read(int port) {
    switch (port & 3) {
        case 0:
            return m_status;
        case 1:
            // Reading changes nothing: flags clear only through 0x1C and 0x27. Port 1 returns SSG
            // data only while address A is below 0x10.
            return m_addressA < 0x10 ? m_ssg.Read(m_addressA) : 0;
        case 2:
            return m_adpcmStatus;
        default:
            return 0;
    }
}

void Ym2610::WriteRegister(int reg, int value) {
    // Registers 0x1D-0x1F and any other address not listed below are ignored.
    if (reg < 0x10) {
        m_ssg.Write(reg, value);
    } else if (reg < 0x1C) {
        m_adpcmB.Write(reg, value);
    } else if (reg == 0x1C) {
        // Flag control: set bits clear and mask the ADPCM end flags.
        m_adpcmMask = ~value & 0xBF;
        // The same mask also filters the end flags in Render. A channel masked here records no
        // further ends until 0x1C is written again.
        m_adpcmStatus &= m_adpcmMask;
    } else if (reg < 0x20) {
    } else if (reg == 0x24) {
        // Timer A is 10 bits, with 0x24 holding the high eight and 0x25 the low two. For example,
        // 0xFF and 3 give 1023, a count of 1.
        m_timerA = (m_timerA & 3) | (value << 2);
    } else if (reg == 0x25) {
        m_timerA = (m_timerA & 0x3FC) | (value & 3);
    } else if (reg == 0x26) {
        m_timerB = value;
    } else if (reg == 0x27) {
        WriteTimerControl(value);
    } else if (reg == 0x22 || reg == 0x28 || (reg >= 0x30 && reg < 0x100) ||
               (reg >= 0x130 && reg < 0x200)) {
        // Channel 0 and 3 registers reach muted channels; key-on codes 1, 2, 5, 6 play.
        m_fm.Write(reg, value);
    } else if (reg >= 0x100 && reg < 0x130) {
        // The offset hands ADPCM-A registers 0x00 to 0x2F.
        m_adpcmA.Write(reg - 0x100, value);
    }
}

void Ym2610::StartTimer(int timer) {
    if (!m_handlers.timer) return;
    // At an 8 MHz clock, timer B with NB 0 is 256 steps of 0.288 ms, about 73.7 ms.
    if (timer == 0)
        m_handlers.timer(m_handlers.user, 0, 1024 - m_timerA, 144.0 / m_clock);
    else
        m_handlers.timer(m_handlers.user, 1, 256 - m_timerB, 2304.0 / m_clock);
}

void Ym2610::WriteTimerControl(int value) {
    const int old = m_mode;
    m_mode = value;
    for (int t = 0; t < 2; ++t) {
        const int load = 1 << t;
        // Only a load bit's rising edge starts its timer, and only a falling edge stops it.
        // Rewriting 0x27 with the load bit still set, for example to clear a flag, leaves the
        // count running.
        if ((value & load) && !(old & load)) StartTimer(t);
        if (!(value & load) && (old & load) && m_handlers.timer)
            m_handlers.timer(m_handlers.user, t, 0, 0);
    }
    // Bits 4 and 5 reset the flags.
    m_status &= ~((value >> 4) & 3);
    UpdateIrq();
}

void Ym2610::TimerOver(int timer) {
    // Other timer numbers are ignored.
    if (timer != 0 && timer != 1) return;
    // The flag rises only while enabled (mode bits 2 and 3).
    if (m_mode & (4 << timer)) m_status |= 1 << timer;
    UpdateIrq();
    // A loaded timer reloads and counts again.
    if (m_mode & (1 << timer)) StartTimer(timer);
}

void Ym2610::UpdateIrq() {
    const bool line = (m_status & 3) != 0;
    // The handler fires only when the line changes, never on a repeated level.
    if (line == m_irq) return;
    m_irq = line;
    if (m_handlers.irq) m_handlers.irq(m_handlers.user, line);
}

void Ym2610::Render(int32_t* stereo, int frames) {
    if (!stereo) return;
    // Work proceeds in chunks of at most kBlock frames so the fixed scratch buffers suffice.
    // frames ≤ 0 writes nothing.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kBlock);
        m_fm.Render(m_fmBuffer, n);
        int32_t* left = m_adpcmBuffer[0];
        int32_t* right = m_adpcmBuffer[1];
        // The ADPCM Mix calls add into their buffers, so both sides start at zero.
        std::fill_n(left, n, 0);
        std::fill_n(right, n, 0);
        m_adpcmStatus |=
            (m_adpcmA.Mix(left, right, n) | m_adpcmB.Mix(left, right, n)) & m_adpcmMask;
        m_ssg.Render(m_ssgBuffer[0], m_ssgBuffer[1], m_ssgBuffer[2], n);
        int32_t* out = stereo + 2 * done;
        for (int i = 0; i < n; ++i) {
            // The three SSG channels are summed and halved. For example, 10000 on each gives 15000
            // on both sides.
            const int s = (m_ssgBuffer[0][i] + m_ssgBuffer[1][i] + m_ssgBuffer[2][i]) / 2;
            out[2 * i] = m_fmBuffer[2 * i] + left[i] + s;
            out[2 * i + 1] = m_fmBuffer[2 * i + 1] + right[i] + s;
        }
        done += n;
    }
}

}  // namespace vorn::chips
