// SPDX-License-Identifier: MIT
// Yamaha YM2610 (OPNB): four FM channels (the OPN FM part's channels 1, 2, 4
// and 5; 0 and 3 do not exist on this chip), the SSG, six ADPCM-A channels,
// the ADPCM-B channel and timers A and B with their interrupt.
//
// The owner runs the timers: the chip reports a timer's start (count and
// the seconds of one count) or stop through the timer handler, and the
// owner calls TimerOver when a started timer ran out. Timer A counts
// 1024 - NA steps of 144 / fM s, timer B 256 - NB steps of 2304 / fM s.
// The interrupt handler hears every change of the IRQ line.
//
// Ports: 0 address A, 1 data A (SSG, ADPCM-B, timers, FM channels 1-2),
// 2 address B, 3 data B (ADPCM-A, FM channels 4-5). Reads: 0 status 0
// (timer flags), 1 SSG register data, 2 status 1 (ADPCM end flags).
// One thread at a time; nothing allocates after Init.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chips/ssg.h"
#include "chips/ym2610_adpcm.h"
#include "chips/ym2612.h"

namespace vorn::chips {

class Ym2610 {
public:
    // timer 0 = A, 1 = B; count 0 stops the timer.
    using TimerHandler = void (*)(void* user, int timer, int count, double stepSeconds);
    using IrqHandler = void (*)(void* user, bool asserted);

    struct Handlers {
        TimerHandler timer = nullptr;
        IrqHandler irq = nullptr;
        void* user = nullptr;
    };

    // The ADPCM ROMs stay the caller's; either may be null (silence).
    bool Init(int clock, int rate, const uint8_t* romA, size_t sizeA, const uint8_t* romB,
              size_t sizeB, Handlers handlers);
    void Reset();
    void Write(int port, int value);
    int Read(int port);
    void TimerOver(int timer);

    // Writes (does not add) `frames` interleaved stereo frames, unsaturated:
    // FM and ADPCM, with the SSG's three channels at half level on both sides.
    void Render(int32_t* stereo, int frames);

    Ssg& ssg() { return m_ssg; }
    const Ssg& ssg() const { return m_ssg; }
    const OpnFm& fm() const { return m_fm.fm(); }
    const AdpcmA& adpcmA() const { return m_adpcmA; }
    const AdpcmB& adpcmB() const { return m_adpcmB; }
    bool irq() const { return m_irq; }

private:
    void WriteRegister(int reg, int value);  // 0x000-0x1FF
    void WriteTimerControl(int value);
    void StartTimer(int timer);
    void UpdateIrq();

    Ym2612 m_fm;
    Ssg m_ssg;
    AdpcmA m_adpcmA;
    AdpcmB m_adpcmB;
    Handlers m_handlers;
    int m_clock = 0;
    int m_addressA = 0, m_addressB = 0;
    int m_timerA = 0, m_timerB = 0, m_mode = 0;
    int m_status = 0;
    int m_adpcmStatus = 0, m_adpcmMask = 0xBF;
    bool m_irq = false;
    static constexpr int kBlock = 256;
    int32_t m_fmBuffer[2 * kBlock] = {};
    int32_t m_adpcmBuffer[2][kBlock] = {};
    int16_t m_ssgBuffer[3][kBlock] = {};
};

}  // namespace vorn::chips
