// SPDX-License-Identifier: MIT
// The SNES sound CPU (SPC700) over the 64 KB sound RAM, with its function
// registers at $F0-$FF: IPL ROM switch, host ports, DSP address/data, three
// timers and their 4-bit output counters.
//
// Time base: one tick is 1/24576000 s; one CPU cycle is 24 ticks; timer 2 and
// the 64 kHz counter step every 384 ticks, timers 0 and 1 every 3072.
//
// No locks: the APU serialises every call. A run (Execute) ends early at
// every timer output step, so the DSP can be run for exactly the CPU time spent.
#pragma once

#include <cstdint>

namespace vorn {

constexpr int32_t kSpcTicksPerSecond = 24576000;
constexpr int32_t kSpcTicksPerCycle = 24;
constexpr int32_t kSpcTicksPer64k = 384;
constexpr int32_t kSpcTicksPer8k = 3072;

// Trace option bits.
constexpr int kSpcTraceStop = 0x01;    // end the run after the next timer update
constexpr int kSpcTraceHalt = 0x02;    // as stop, and halt later runs
constexpr int kSpcTraceHalted = 0x04;  // set by a halted run
constexpr int kSpcTraceRawDsp = 0x08;  // $F3 writes go to the register file only
constexpr int kSpcTraceEvery = 0x10;   // call the hook before every instruction

// Called before each instruction with the registers it may change; returns the
// new option bits.
using Spc700TraceHook = int (*)(uint16_t& pc, uint16_t& ya, uint8_t& x, uint8_t& psw, uint8_t& sp);
// Passed as the hook to keep the current one.
Spc700TraceHook const kSpc700KeepHook = reinterpret_cast<Spc700TraceHook>(~uintptr_t{0});

class SDsp;

// The SPC700 with its function registers. Reaches the S-DSP through $F2/$F3.
class Spc700 {
public:
    explicit Spc700(SDsp& dsp) : m_dsp(dsp) {}
    Spc700(const Spc700&) = delete;
    Spc700& operator=(const Spc700&) = delete;

    // `ram` is the 64 KB window the CPU works on (every address wraps inside it).
    void AttachRam(uint8_t* ram);
    // RAM 0xFF, I/O page cleared with $F1 = 0x80, IPL ROM at $FFC0, PC = $FFC0.
    void PowerOn();
    void SetTraceHook(Spc700TraceHook hook, int options);
    // Sets the registers and derives the function-register state from RAM $F0-$FF
    // (timer countdowns, input ports, control copy, the $FFC0 mapping).
    void LoadRegisters(uint16_t pc, uint8_t a, uint8_t y, uint8_t x, uint8_t psw, uint8_t sp);
    void ReadRegisters(uint16_t* pc, uint8_t* a, uint8_t* y, uint8_t* x, uint8_t* psw,
                       uint8_t* sp) const;
    // The host writes port 0-3 (the CPU reads it at $F4 + port).
    void PortIn(int port, uint8_t value);
    void PortInWord(int port, uint16_t value);
    // Runs the CPU for `ticks`; returns the ticks left: 0 or negative (overshoot of
    // the last instruction) when the budget was used, positive when the run ended
    // at a timer output step.
    int32_t Execute(int32_t ticks);

    uint8_t* ExtraRam() { return m_cpu.extra; }           // 64 bytes under the IPL ROM
    uint8_t* OutputPorts() { return m_cpu.outPorts; }     // 4 bytes, CPU to host
    uint32_t* Counter64k() { return &m_cpu.counter64k; }  // 64 kHz steps since power-on
    bool IsHalted() const { return (m_cpu.options & kSpcTraceHalted) != 0; }

private:
    struct State {
        uint8_t* ram = nullptr;
        uint16_t pc = 0;
        uint8_t a = 0, x = 0, y = 0, sp = 0xFF;
        uint8_t psw = 0;  // packed copy kept between runs; flags are unpacked inside a run
        uint8_t extra[64] = {};
        uint8_t inPorts[4] = {};
        uint8_t outPorts[4] = {};
        uint8_t portMask = 0;  // bits 0-3 host wrote port n; bit 7 sleeping
        uint8_t control = 0;   // bits 0-2 timer enables, bit 7 IPL ROM in
        int32_t countdown[3] = {256, 256, 256};
        int32_t phase8k = 3071, phase64k = 383;
        uint32_t counter64k = 0;
        int32_t runLeft = 0;
        int32_t sliceStart = 0;
        bool endRun = false;
        Spc700TraceHook hook = nullptr;
        int options = 0;
    };

    int32_t Reload(int t) const;
    void StepTimer(int t);
    void UpdateTimers(int32_t elapsed);
    void MapIplRom(bool on);
    void WriteControl(uint8_t v);
    void WriteIo(uint16_t addr, uint8_t v);
    void ReadTimerOutput(uint16_t addr, uint8_t v, int32_t sliceLeft);
    template <bool kTrace>
    int32_t Run(int32_t slice);

    SDsp& m_dsp;
    State m_cpu;
};

}  // namespace vorn
