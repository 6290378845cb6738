// SPDX-License-Identifier: MIT
// The HuC6280 CPU: a 65C02 with the extra instructions of its family (block
// transfers, ST0/ST1/ST2, TAM/TMA, SET, TST, BSR, register swaps, clock
// switch) and its memory management unit. Eight mapping registers (MPRs) turn
// the 16-bit logical address into a 21-bit physical one: 256 pages of 8 KB.
// The program counter and every computed address wrap at 16 bits, and every
// page number indexes a 256-entry table, so no program can reach outside it.
//
// Time: cycles are counted at the fast clock (7.16 MHz); an instruction run
// at the slow clock (after CSL) costs four times as many.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn {

class Huc6280 {
public:
    static constexpr int kPages = 256;
    static constexpr uint32_t kPageSize = 0x2000;
    static constexpr uint32_t kIoPage = 0xFF;

    enum Flag : uint8_t {
        kC = 0x01,
        kZ = 0x02,
        kI = 0x04,
        kD = 0x08,
        kB = 0x10,
        kT = 0x20,
        kV = 0x40,
        kN = 0x80
    };
    // Interrupt request lines, as the interrupt controller passes them on.
    enum Line : uint8_t { kIrq2 = 1, kIrq1 = 2, kTimer = 4 };

    // Reads and writes of pages without memory (the I/O page and any page
    // left unmapped) go here with their 21-bit physical address.
    class Bus {
    public:
        virtual uint8_t ReadIo(uint32_t physical) = 0;
        virtual void WriteIo(uint32_t physical, uint8_t value) = 0;

    protected:
        ~Bus() = default;
    };

    struct Registers {
        uint16_t pc = 0;
        uint8_t a = 0, x = 0, y = 0, s = 0xFF, p = kI;
    };

    explicit Huc6280(Bus& bus);
    Huc6280(const Huc6280&) = delete;
    Huc6280& operator=(const Huc6280&) = delete;

    // Memory of one physical page: `read` null sends reads and writes to the
    // bus; `write` null (with `read` set) makes the page read-only.
    void MapPage(int page, const uint8_t* read, uint8_t* write);
    // Power-on state: MPR7 = 0 (others 0 too), slow clock, I set, not halted.
    void Reset();

    Registers& regs() { return m_r; }
    const Registers& regs() const { return m_r; }
    uint8_t mpr(int i) const { return m_mpr[size_t(i & 7)]; }
    void SetMpr(int i, uint8_t page);
    bool fastClock() const { return m_slowShift == 0; }
    void SetFastClock(bool fast) { m_slowShift = fast ? 0 : 2; }

    // Lines asserted now (already masked by the interrupt controller).
    void SetIrqLines(uint8_t lines) { m_lines = lines; }
    // A return (RTS or RTI) to `address` halts the CPU with interrupts
    // enabled until the next interrupt: the host's idle loop.
    void SetIdleAddress(uint16_t address) { m_idle = address; }
    bool halted() const { return m_halted; }
    void Halt() { m_halted = true; }

    // Runs whole instructions (and interrupts) until `cycles` have passed;
    // returns the cycles used (the last instruction may overshoot).
    int64_t Run(int64_t cycles);
    // Inside Run (from the bus), the cycles it has used before the present
    // instruction; 0 outside it.
    int64_t elapsed() const { return m_used; }

    // Logical memory access through the MPRs.
    uint8_t Read(uint16_t address) {
        const uint8_t* p = m_read[address >> 13];
        return p ? p[address & 0x1FFF] : ReadBus(address);
    }
    void Write(uint16_t address, uint8_t value) {
        if (uint8_t* p = m_write[address >> 13])
            p[address & 0x1FFF] = value;
        else if (!m_read[address >> 13])
            m_bus.WriteIo(Physical(address), value);
    }
    uint32_t Physical(uint16_t address) const {
        return uint32_t(m_mpr[address >> 13]) << 13 | (address & 0x1FFFu);
    }

private:
    uint8_t ReadBus(uint16_t address) { return m_bus.ReadIo(Physical(address)); }
    int Step();
    void Interrupt(uint16_t vector);
    uint8_t Fetch() { return Read(m_r.pc++); }
    uint16_t Fetch16() {
        const uint8_t lo = Fetch();
        return uint16_t(lo | Fetch() << 8);
    }
    void Push(uint8_t v) { Write(uint16_t(0x2100 | m_r.s--), v); }
    uint8_t Pull() { return Read(uint16_t(0x2100 | ++m_r.s)); }
    uint16_t ZpPointer(uint8_t zp) {
        return uint16_t(Read(uint16_t(0x2000 | zp)) | Read(uint16_t(0x2000 | uint8_t(zp + 1)))
                                                          << 8);
    }
    void SetNz(uint8_t v) { m_r.p = uint8_t((m_r.p & ~(kN | kZ)) | (v & kN) | (v ? 0 : kZ)); }
    void Return(uint16_t pc);
    int BlockTransfer(uint8_t op);
    uint8_t Adc(uint8_t a, uint8_t v);
    uint8_t Sbc(uint8_t a, uint8_t v);
    void Compare(uint8_t r, uint8_t v);

    Bus& m_bus;
    Registers m_r;
    std::array<uint8_t, 8> m_mpr{};
    std::array<const uint8_t*, 8> m_read{};
    std::array<uint8_t*, 8> m_write{};
    std::array<const uint8_t*, kPages> m_pageRead{};
    std::array<uint8_t*, kPages> m_pageWrite{};
    uint8_t m_lines = 0;
    int m_slowShift = 2;
    bool m_halted = false;
    int32_t m_idle = -1;
    bool m_extraCycle = false;
    int64_t m_used = 0;  // decimal arithmetic or T-mode set by the last operation
};

}  // namespace vorn
