// SPDX-License-Identifier: MIT
// The Z80 of the arcade boards (NeoGeo, CPS2) on libz80ex, and its bus: the
// machine that owns the CPU answers its memory and port cycles. The CPU and
// its bus are used from one thread at a time (the owner's lock).
#pragma once

#include <cstdint>

struct _z80_cpu_context;

namespace vorn {

// The CPU's registers as the end-of-period callback sees them.
struct Z80Registers {
    uint16_t af, bc, de, hl, ix, iy, pc, sp;
    uint16_t af2, bc2, de2, hl2;
    uint8_t i, r, iff1, iff2, im;
};

// At the end of a run, Loop answers kZ80Quit to end it, or 0-255 to raise an
// interrupt with that data byte for the next run.
constexpr int kZ80Quit = -2;

// What a machine answers its Z80; unmapped cycles read 0xFF and drop writes.
class Z80Bus {
public:
    virtual void PortOut(uint16_t, uint8_t) {}
    virtual uint8_t PortIn(uint16_t) { return 0xFF; }
    virtual void Write(uint16_t, uint8_t) {}
    virtual uint8_t Read(uint16_t) { return 0xFF; }
    virtual int Loop(Z80Registers&) { return kZ80Quit; }

protected:
    ~Z80Bus() = default;
};

// One Z80 on the bus above.
class Z80Cpu {
public:
    explicit Z80Cpu(Z80Bus& bus);
    ~Z80Cpu();
    Z80Cpu(const Z80Cpu&) = delete;
    Z80Cpu& operator=(const Z80Cpu&) = delete;

    void Reset();
    // Raises an NMI before the next instruction.
    void Nmi() { m_nmi = true; }
    // Raises a maskable interrupt with a data byte (the vector or the opcode
    // for IM 0/2); it stays pending until the CPU accepts it.
    void Interrupt(uint8_t data);
    // Runs at least `cycles` T-states; answers the T-states run. The
    // end-of-period callback is asked once at the end.
    int Run(int cycles);

    Z80Registers Registers() const;
    bool halted() const;

private:
    Z80Bus& m_bus;
    _z80_cpu_context* m_cpu;
    bool m_nmi = false;
    bool m_irq = false;
    uint8_t m_irqData = 0xFF;
    friend struct Z80Callbacks;
};

}  // namespace vorn
