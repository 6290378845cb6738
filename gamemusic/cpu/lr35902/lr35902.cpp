// SPDX-License-Identifier: MIT
#include "gamemusic/cpu/lr35902/lr35902.h"

namespace vorn {
namespace {

// Machine cycles of each opcode; a conditional jump, call or return that is
// taken adds kTaken. Unused opcodes count 1 (the CPU locks up on them).
constexpr uint8_t kMachineCycles[256] = {
    // 0 1 2 3 4 5 6 7 8 9 A B C D E F
    1, 3, 2, 2, 1, 1, 2, 1, 5, 2, 2, 2, 1, 1, 2, 1,  // 0
    1, 3, 2, 2, 1, 1, 2, 1, 3, 2, 2, 2, 1, 1, 2, 1,  // 1
    2, 3, 2, 2, 1, 1, 2, 1, 2, 2, 2, 2, 1, 1, 2, 1,  // 2
    2, 3, 2, 2, 3, 3, 3, 1, 2, 2, 2, 2, 1, 1, 2, 1,  // 3
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 4
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 5
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 6
    2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 2, 1,  // 7
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 8
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 9
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // A
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // B
    2, 3, 3, 4, 3, 4, 2, 4, 2, 4, 3, 0, 3, 6, 2, 4,  // C (CB counted by its second byte)
    2, 3, 3, 1, 3, 4, 2, 4, 2, 4, 3, 1, 3, 1, 2, 4,  // D
    3, 3, 2, 1, 1, 4, 2, 4, 4, 1, 4, 1, 1, 1, 2, 4,  // E
    3, 3, 2, 1, 1, 4, 2, 4, 3, 2, 4, 1, 1, 1, 2, 4,  // F
};
// Extra machine cycles of a taken JR cc / JP cc, and of a taken CALL cc / RET cc.
constexpr int kTakenJump = 1, kTakenCall = 3;

}  // namespace

Lr35902::Lr35902(Bus& bus) : m_bus(bus) { Reset(); }

void Lr35902::MapPage(int page, const uint8_t* read, uint8_t* write) {
    page &= kPages - 1;
    m_read[size_t(page)] = read;
    m_write[size_t(page)] = write;
}

void Lr35902::Reset() {
    m_r = Registers{};
    m_state = State::kRunning;
    m_ime = false;
}

void Lr35902::Call(uint16_t address) {
    if (m_idle >= 0) Push(uint16_t(m_idle));
    m_r.pc = address;
    Wake();
}

void Lr35902::Return() {
    m_r.pc = Pop();
    if (m_r.pc == m_idle) m_state = State::kIdle;
}

void Lr35902::RunUntil(int64_t until) {
    while (m_cycles < until) {
        if (m_state != State::kRunning) {
            m_cycles = until;
            return;
        }
        m_cycles += Step();
    }
}

uint8_t Lr35902::GetR(int index) {
    switch (index) {
        case 0:
            return m_r.b;
        case 1:
            return m_r.c;
        case 2:
            return m_r.d;
        case 3:
            return m_r.e;
        case 4:
            return m_r.h;
        case 5:
            return m_r.l;
        case 6:
            return Read(GetRp(2));
        default:
            return m_r.a;
    }
}

void Lr35902::SetR(int index, uint8_t v) {
    switch (index) {
        case 0:
            m_r.b = v;
            break;
        case 1:
            m_r.c = v;
            break;
        case 2:
            m_r.d = v;
            break;
        case 3:
            m_r.e = v;
            break;
        case 4:
            m_r.h = v;
            break;
        case 5:
            m_r.l = v;
            break;
        case 6:
            Write(GetRp(2), v);
            break;
        default:
            m_r.a = v;
            break;
    }
}

uint16_t Lr35902::GetRp(int index) const {
    switch (index) {
        case 0:
            return uint16_t(m_r.b << 8 | m_r.c);
        case 1:
            return uint16_t(m_r.d << 8 | m_r.e);
        case 2:
            return uint16_t(m_r.h << 8 | m_r.l);
        default:
            return m_r.sp;
    }
}

void Lr35902::SetRp(int index, uint16_t v) {
    const uint8_t hi = uint8_t(v >> 8), lo = uint8_t(v);
    switch (index) {
        case 0:
            m_r.b = hi, m_r.c = lo;
            break;
        case 1:
            m_r.d = hi, m_r.e = lo;
            break;
        case 2:
            m_r.h = hi, m_r.l = lo;
            break;
        default:
            m_r.sp = v;
            break;
    }
}

bool Lr35902::Condition(int cc) const {
    switch (cc & 3) {
        case 0:
            return !(m_r.f & kZ);
        case 1:
            return m_r.f & kZ;
        case 2:
            return !(m_r.f & kC);
        default:
            return m_r.f & kC;
    }
}

void Lr35902::Alu(int op, uint8_t v) {
    const int a = m_r.a;
    const int carry = (m_r.f & kC) ? 1 : 0;
    int result = 0;
    uint8_t f = 0;
    switch (op & 7) {
        case 0:  // ADD
        case 1:  // ADC
        {
            const int c = op == 1 ? carry : 0;
            result = a + v + c;
            if ((a & 0xF) + (v & 0xF) + c > 0xF) f |= kH;
            if (result > 0xFF) f |= kC;
            break;
        }
        case 2:  // SUB
        case 3:  // SBC
        case 7:  // CP
        {
            const int c = op == 3 ? carry : 0;
            result = a - v - c;
            f |= kN;
            if ((a & 0xF) - (v & 0xF) - c < 0) f |= kH;
            if (result < 0) f |= kC;
            break;
        }
        case 4:  // AND
            result = a & v;
            f |= kH;
            break;
        case 5:  // XOR
            result = a ^ v;
            break;
        default:  // OR
            result = a | v;
            break;
    }
    if (uint8_t(result) == 0) f |= kZ;
    m_r.f = f;
    if (op != 7) m_r.a = uint8_t(result);
}

uint16_t Lr35902::AddSp(uint8_t offset) {
    const int sp = m_r.sp;
    uint8_t f = 0;
    if ((sp & 0xF) + (offset & 0xF) > 0xF) f |= kH;
    if ((sp & 0xFF) + offset > 0xFF) f |= kC;
    m_r.f = f;
    return uint16_t(sp + int8_t(offset));
}

uint8_t Lr35902::Inc(uint8_t v) {
    const uint8_t r = uint8_t(v + 1);
    m_r.f = uint8_t((m_r.f & kC) | (r ? 0 : kZ) | ((v & 0xF) == 0xF ? kH : 0));
    return r;
}

uint8_t Lr35902::Dec(uint8_t v) {
    const uint8_t r = uint8_t(v - 1);
    m_r.f = uint8_t((m_r.f & kC) | kN | (r ? 0 : kZ) | ((v & 0xF) == 0 ? kH : 0));
    return r;
}

// Decimal adjust after a BCD addition or subtraction (N tells which).
void Lr35902::Daa() {
    int a = m_r.a;
    uint8_t f = m_r.f & (kN | kC);
    if (!(m_r.f & kN)) {
        if ((m_r.f & kC) || a > 0x99) {
            a += 0x60;
            f |= kC;
        }
        if ((m_r.f & kH) || (a & 0xF) > 9) a += 0x06;
    } else {
        if (m_r.f & kC) a -= 0x60;
        if (m_r.f & kH) a -= 0x06;
    }
    m_r.a = uint8_t(a);
    if (m_r.a == 0) f |= kZ;
    m_r.f = f;
}

int Lr35902::StepCb() {
    const int op = Fetch();
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    const uint8_t v = GetR(z);
    const int cycles = z == 6 ? (x == 1 ? 12 : 16) : 8;
    if (x == 1) {  // BIT
        m_r.f = uint8_t((m_r.f & kC) | kH | ((v >> y) & 1 ? 0 : kZ));
        return cycles;
    }
    if (x == 2) {  // RES
        SetR(z, uint8_t(v & ~(1 << y)));
        return cycles;
    }
    if (x == 3) {  // SET
        SetR(z, uint8_t(v | (1 << y)));
        return cycles;
    }
    const int carryIn = (m_r.f & kC) ? 1 : 0;
    int r = 0, carry = 0;
    switch (y) {
        case 0:  // RLC
            carry = v >> 7;
            r = (v << 1) | carry;
            break;
        case 1:  // RRC
            carry = v & 1;
            r = (v >> 1) | (carry << 7);
            break;
        case 2:  // RL
            carry = v >> 7;
            r = (v << 1) | carryIn;
            break;
        case 3:  // RR
            carry = v & 1;
            r = (v >> 1) | (carryIn << 7);
            break;
        case 4:  // SLA
            carry = v >> 7;
            r = v << 1;
            break;
        case 5:  // SRA
            carry = v & 1;
            r = (v >> 1) | (v & 0x80);
            break;
        case 6:  // SWAP
            r = (v >> 4) | (v << 4);
            break;
        default:  // SRL
            carry = v & 1;
            r = v >> 1;
            break;
    }
    const uint8_t result = uint8_t(r);
    m_r.f = uint8_t((result ? 0 : kZ) | (carry ? kC : 0));
    SetR(z, result);
    return cycles;
}

int Lr35902::Step() {
    const int op = Fetch();
    int cycles = kMachineCycles[op] * 4;
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    switch (x) {
        case 0:
            switch (z) {
                case 0:
                    if (y == 1) {  // LD (a16),SP
                        const uint16_t at = Fetch16();
                        Write(at, uint8_t(m_r.sp));
                        Write(uint16_t(at + 1), uint8_t(m_r.sp >> 8));
                    } else if (y == 2) {  // STOP (two bytes)
                        ++m_r.pc;
                        m_state = State::kHalted;
                    } else if (y >= 3) {  // JR, JR cc
                        const int8_t d = int8_t(Fetch());
                        if (y == 3 || Condition(y - 4)) {
                            m_r.pc = uint16_t(m_r.pc + d);
                            if (y != 3) cycles += kTakenJump * 4;
                        }
                    }
                    break;
                case 1:
                    if (q == 0) {
                        SetRp(p, Fetch16());
                    } else {  // ADD HL,rp
                        const int hl = GetRp(2), v = GetRp(p);
                        uint8_t f = m_r.f & kZ;
                        if ((hl & 0xFFF) + (v & 0xFFF) > 0xFFF) f |= kH;
                        if (hl + v > 0xFFFF) f |= kC;
                        m_r.f = f;
                        SetRp(2, uint16_t(hl + v));
                    }
                    break;
                case 2: {
                    uint16_t at = p < 2 ? GetRp(p) : GetRp(2);
                    if (q == 0)
                        Write(at, m_r.a);
                    else
                        m_r.a = Read(at);
                    if (p == 2) SetRp(2, ++at);
                    if (p == 3) SetRp(2, --at);
                    break;
                }
                case 3:
                    SetRp(p, uint16_t(GetRp(p) + (q ? -1 : 1)));
                    break;
                case 4:
                    SetR(y, Inc(GetR(y)));
                    break;
                case 5:
                    SetR(y, Dec(GetR(y)));
                    break;
                case 6:
                    SetR(y, Fetch());
                    break;
                default: {
                    const int a = m_r.a, carryIn = (m_r.f & kC) ? 1 : 0;
                    switch (y) {
                        case 0:  // RLCA
                            m_r.a = uint8_t(a << 1 | a >> 7);
                            m_r.f = (a & 0x80) ? kC : 0;
                            break;
                        case 1:  // RRCA
                            m_r.a = uint8_t(a >> 1 | a << 7);
                            m_r.f = (a & 1) ? kC : 0;
                            break;
                        case 2:  // RLA
                            m_r.a = uint8_t(a << 1 | carryIn);
                            m_r.f = (a & 0x80) ? kC : 0;
                            break;
                        case 3:  // RRA
                            m_r.a = uint8_t(a >> 1 | carryIn << 7);
                            m_r.f = (a & 1) ? kC : 0;
                            break;
                        case 4:
                            Daa();
                            break;
                        case 5:  // CPL
                            m_r.a = uint8_t(~a);
                            m_r.f |= kN | kH;
                            break;
                        case 6:  // SCF
                            m_r.f = uint8_t((m_r.f & kZ) | kC);
                            break;
                        default:  // CCF
                            m_r.f = uint8_t((m_r.f & kZ) | ((m_r.f & kC) ? 0 : kC));
                            break;
                    }
                    break;
                }
            }
            break;
        case 1:
            if (op == 0x76)
                m_state = State::kHalted;
            else
                SetR(y, GetR(z));
            break;
        case 2:
            Alu(y, GetR(z));
            break;
        default:
            switch (z) {
                case 0:
                    if (y < 4) {
                        if (Condition(y)) {
                            Return();
                            cycles += kTakenCall * 4;
                        }
                    } else if (y == 4) {
                        Write(uint16_t(0xFF00 | Fetch()), m_r.a);
                    } else if (y == 5) {
                        m_r.sp = AddSp(Fetch());
                    } else if (y == 6) {
                        m_r.a = Read(uint16_t(0xFF00 | Fetch()));
                    } else {
                        SetRp(2, AddSp(Fetch()));
                    }
                    break;
                case 1:
                    if (q == 0) {
                        const uint16_t v = Pop();
                        if (p == 3) {
                            m_r.a = uint8_t(v >> 8);
                            m_r.f = uint8_t(v & 0xF0);
                        } else {
                            SetRp(p, v);
                        }
                    } else if (p == 0) {
                        Return();
                    } else if (p == 1) {  // RETI
                        m_ime = true;
                        Return();
                    } else if (p == 2) {
                        m_r.pc = GetRp(2);
                    } else {
                        m_r.sp = GetRp(2);
                    }
                    break;
                case 2:
                    if (y < 4) {
                        const uint16_t to = Fetch16();
                        if (Condition(y)) {
                            m_r.pc = to;
                            cycles += kTakenJump * 4;
                        }
                    } else if (y == 4) {
                        Write(uint16_t(0xFF00 | m_r.c), m_r.a);
                    } else if (y == 5) {
                        Write(Fetch16(), m_r.a);
                    } else if (y == 6) {
                        m_r.a = Read(uint16_t(0xFF00 | m_r.c));
                    } else {
                        m_r.a = Read(Fetch16());
                    }
                    break;
                case 3:
                    if (y == 0)
                        m_r.pc = Fetch16();
                    else if (y == 1)
                        cycles = StepCb();
                    else if (y == 6)
                        m_ime = false;
                    else if (y == 7)
                        m_ime = true;
                    else
                        m_state = State::kLocked;
                    break;
                case 4:
                    if (y < 4) {
                        const uint16_t to = Fetch16();
                        if (Condition(y)) {
                            Push(m_r.pc);
                            m_r.pc = to;
                            cycles += kTakenCall * 4;
                        }
                    } else {
                        m_state = State::kLocked;
                    }
                    break;
                case 5:
                    if (q == 0) {
                        Push(p == 3 ? uint16_t(m_r.a << 8 | m_r.f) : GetRp(p));
                    } else if (p == 0) {
                        const uint16_t to = Fetch16();
                        Push(m_r.pc);
                        m_r.pc = to;
                    } else {
                        m_state = State::kLocked;
                    }
                    break;
                case 6:
                    Alu(y, Fetch());
                    break;
                default:  // RST
                    Push(m_r.pc);
                    m_r.pc = uint16_t(y * 8);
                    break;
            }
            break;
    }
    return cycles;
}

}  // namespace vorn
