// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/z80_bus.h"

#include <z80ex/z80ex.h>

namespace vorn {
// libz80ex hands every callback the CPU object as its user data.
struct Z80Callbacks {
    static Z80Bus& Bus(void* self) { return static_cast<Z80Cpu*>(self)->m_bus; }
    static Z80EX_BYTE MemRead(Z80EX_CONTEXT*, Z80EX_WORD addr, int, void* self) {
        return Bus(self).Read(addr);
    }
    static void MemWrite(Z80EX_CONTEXT*, Z80EX_WORD addr, Z80EX_BYTE v, void* self) {
        Bus(self).Write(addr, v);
    }
    static Z80EX_BYTE PortRead(Z80EX_CONTEXT*, Z80EX_WORD port, void* self) {
        return Bus(self).PortIn(port);
    }
    static void PortWrite(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE v, void* self) {
        Bus(self).PortOut(port, v);
    }
    static Z80EX_BYTE IntData(Z80EX_CONTEXT*, void* self) {
        return static_cast<Z80Cpu*>(self)->m_irqData;
    }
};

Z80Cpu::Z80Cpu(Z80Bus& bus)
    : m_bus(bus),
      m_cpu(z80ex_create(Z80Callbacks::MemRead, this, Z80Callbacks::MemWrite, this,
                         Z80Callbacks::PortRead, this, Z80Callbacks::PortWrite, this,
                         Z80Callbacks::IntData, this)) {}

Z80Cpu::~Z80Cpu() {
    if (m_cpu) z80ex_destroy(m_cpu);
}

void Z80Cpu::Reset() {
    if (m_cpu) z80ex_reset(m_cpu);
    m_nmi = m_irq = false;
}

void Z80Cpu::Interrupt(uint8_t data) {
    m_irq = true;
    m_irqData = data;
}

int Z80Cpu::Run(int cycles) {
    if (!m_cpu) return 0;
    int done = 0;
    while (done < cycles) {
        // Interrupts are taken between instructions (not after a prefix byte).
        if (m_nmi) {
            const int t = z80ex_nmi(m_cpu);
            if (t > 0) {
                m_nmi = false;
                done += t;
                continue;
            }
        }
        if (m_irq) {
            const int t = z80ex_int(m_cpu);
            if (t > 0) {
                m_irq = false;
                done += t;
                continue;
            }
        }
        // A halted CPU only waits for an interrupt: skip to the end of the run.
        if (z80ex_doing_halt(m_cpu) && !m_nmi && !m_irq) {
            done = cycles;
            break;
        }
        done += z80ex_step(m_cpu);
    }
    Z80Registers regs = Registers();
    const int request = m_bus.Loop(regs);
    if (request >= 0 && request <= 0xFF) Interrupt(uint8_t(request));
    return done;
}

Z80Registers Z80Cpu::Registers() const {
    Z80Registers r{};
    if (!m_cpu) return r;
    auto g = [&](Z80_REG_T reg) { return z80ex_get_reg(m_cpu, reg); };
    r.af = g(regAF), r.bc = g(regBC), r.de = g(regDE), r.hl = g(regHL);
    r.ix = g(regIX), r.iy = g(regIY), r.pc = g(regPC), r.sp = g(regSP);
    r.af2 = g(regAF_), r.bc2 = g(regBC_), r.de2 = g(regDE_), r.hl2 = g(regHL_);
    r.i = uint8_t(g(regI)), r.r = uint8_t(g(regR)), r.iff1 = uint8_t(g(regIFF1));
    r.iff2 = uint8_t(g(regIFF2)), r.im = uint8_t(g(regIM));
    return r;
}

bool Z80Cpu::halted() const { return m_cpu && z80ex_doing_halt(m_cpu); }

}  // namespace vorn
