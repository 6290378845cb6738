// SPDX-License-Identifier: MIT
// The Game Boy's LR35902 (Sharp SM83) CPU: the 8080-like register set with
// the Z80's CB-prefixed bit instructions and the machine's own LDH, LD
// (HL+/-), ADD SP and SWAP. The address space is 16 bits split into sixteen
// 4 KB pages: each page is either memory the host maps (reads and writes
// straight from a pointer) or the bus (I/O, bank switching, anything the host
// wants to see). Every address wraps at 16 bits, so no program can reach
// outside the mapped pages.
//
// Time: cycles are clock cycles (4 per machine cycle) at the CPU's own
// clock. The eleven unused opcodes lock the CPU up as on the hardware: it
// then spends its time doing nothing until it is reset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn {

class Lr35902 {
public:
    static constexpr int kPageShift = 12;
    static constexpr int kPages = 16;
    static constexpr uint16_t kPageSize = 1 << kPageShift;

    enum Flag : uint8_t { kC = 0x10, kH = 0x20, kN = 0x40, kZ = 0x80 };

    // Accesses of pages the host left to the bus.
    class Bus {
    public:
        virtual uint8_t ReadBus(uint16_t address) = 0;
        virtual void WriteBus(uint16_t address, uint8_t value) = 0;

    protected:
        ~Bus() = default;
    };

    struct Registers {
        uint8_t a = 0, f = 0, b = 0, c = 0, d = 0, e = 0, h = 0, l = 0;
        uint16_t sp = 0xFFFE, pc = 0;
    };

    enum class State : uint8_t {
        kRunning,
        kHalted,  // HALT or STOP: waits for Wake()
        kIdle,    // returned to the idle address: waits for the host's next call
        kLocked,  // ran an unused opcode: stays until Reset()
    };

    explicit Lr35902(Bus& bus);
    Lr35902(const Lr35902&) = delete;
    Lr35902& operator=(const Lr35902&) = delete;

    // Page `page` (0..15) reads from `read` and writes to `write`; a null
    // pointer sends that direction to the bus.
    void MapPage(int page, const uint8_t* read, uint8_t* write);
    // Registers cleared, SP = $FFFE, running, interrupts off. Mapping stays.
    void Reset();

    Registers& regs() { return m_r; }
    const Registers& regs() const { return m_r; }
    State state() const { return m_state; }
    // A return (RET, RETI, RET cc) to `address` idles the CPU.
    void SetIdleAddress(uint16_t address) { m_idle = address; }
    // Ends a HALT, STOP or idle (not a lock-up).
    void Wake() {
        if (m_state != State::kLocked) m_state = State::kRunning;
    }
    // Calls `address` as a subroutine returning to the idle address.
    void Call(uint16_t address);

    // Clock cycles run since construction; bus handlers read it as "now".
    int64_t cycles() const { return m_cycles; }
    // Runs whole instructions until cycles() reaches `until`; a halted,
    // idle or locked CPU lets the time pass at once.
    void RunUntil(int64_t until);

    uint8_t Read(uint16_t address) {
        const uint8_t* p = m_read[address >> kPageShift];
        return p ? p[address & (kPageSize - 1)] : m_bus.ReadBus(address);
    }
    void Write(uint16_t address, uint8_t value) {
        if (uint8_t* p = m_write[address >> kPageShift])
            p[address & (kPageSize - 1)] = value;
        else
            m_bus.WriteBus(address, value);
    }

private:
    int Step();
    int StepCb();
    uint8_t Fetch() { return Read(m_r.pc++); }
    uint16_t Fetch16() {
        const uint8_t lo = Fetch();
        return uint16_t(lo | Fetch() << 8);
    }
    void Push(uint16_t v) {
        Write(--m_r.sp, uint8_t(v >> 8));
        Write(--m_r.sp, uint8_t(v));
    }
    uint16_t Pop() {
        const uint8_t lo = Read(m_r.sp++);
        return uint16_t(lo | Read(m_r.sp++) << 8);
    }
    void Return();
    uint8_t GetR(int index);  // B C D E H L (HL) A
    void SetR(int index, uint8_t v);
    uint16_t GetRp(int index) const;  // BC DE HL SP
    void SetRp(int index, uint16_t v);
    bool Condition(int cc) const;  // NZ Z NC C
    void Alu(int op, uint8_t v);   // ADD ADC SUB SBC AND XOR OR CP
    uint16_t AddSp(uint8_t offset);
    uint8_t Inc(uint8_t v);
    uint8_t Dec(uint8_t v);
    void Daa();

    Bus& m_bus;
    Registers m_r;
    std::array<const uint8_t*, kPages> m_read{};
    std::array<uint8_t*, kPages> m_write{};
    int64_t m_cycles = 0;
    int32_t m_idle = -1;
    State m_state = State::kRunning;
    bool m_ime = false;
};

}  // namespace vorn
