// SPDX-License-Identifier: MIT
#include "gamemusic/cpu/huc6280/huc6280.h"

namespace vorn {
namespace {

// Fast-clock cycles of each opcode (a taken branch adds 2, a block transfer
// 6 per byte, decimal or T-mode arithmetic 1 or 3).
constexpr uint8_t kCycles[256] = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    8, 7, 3, 5,  6, 4, 6, 7, 3, 2, 2, 2, 7, 5, 7, 6,  // 0
    2, 7, 7, 5,  6, 4, 6, 7, 2, 5, 2, 2, 7, 5, 7, 6,  // 1
    7, 7, 3, 5,  4, 4, 6, 7, 4, 2, 2, 2, 5, 5, 7, 6,  // 2
    2, 7, 7, 2,  4, 4, 6, 7, 2, 5, 2, 2, 5, 5, 7, 6,  // 3
    7, 7, 3, 4,  8, 4, 6, 7, 3, 2, 2, 2, 4, 5, 7, 6,  // 4
    2, 7, 7, 5,  3, 4, 6, 7, 2, 5, 3, 2, 2, 5, 7, 6,  // 5
    7, 7, 2, 2,  4, 4, 6, 7, 4, 2, 2, 2, 7, 5, 7, 6,  // 6
    2, 7, 7, 17, 4, 4, 6, 7, 2, 5, 4, 2, 7, 5, 7, 6,  // 7
    4, 7, 2, 7,  4, 4, 4, 7, 2, 2, 2, 2, 5, 5, 5, 6,  // 8
    2, 7, 7, 8,  4, 4, 4, 7, 2, 5, 2, 2, 5, 5, 5, 6,  // 9
    2, 7, 2, 7,  4, 4, 4, 7, 2, 2, 2, 2, 5, 5, 5, 6,  // A
    2, 7, 7, 8,  4, 4, 4, 7, 2, 5, 2, 2, 5, 5, 5, 6,  // B
    2, 7, 2, 17, 4, 4, 6, 7, 2, 2, 2, 2, 5, 5, 7, 6,  // C
    2, 7, 7, 17, 3, 4, 6, 7, 2, 5, 3, 2, 2, 5, 7, 6,  // D
    2, 7, 2, 17, 4, 4, 6, 7, 2, 2, 2, 2, 5, 5, 7, 6,  // E
    2, 7, 7, 17, 2, 4, 6, 7, 2, 5, 4, 2, 2, 5, 7, 6,  // F
};

// IRQ2 and BRK both take their handler address from $FFF6/$FFF7.
constexpr uint16_t kVectorIrq2 = 0xFFF6;  // also BRK
constexpr uint16_t kVectorIrq1 = 0xFFF8;
constexpr uint16_t kVectorTimer = 0xFFFA;
// Interrupt entry costs 8 fast cycles, scaled by the clock-speed shift like every instruction.
constexpr int kInterruptCycles = 8;

}  // namespace

Huc6280::Huc6280(Bus& bus) : m_bus(bus) { Reset(); }

// Installs host memory for a page; a page without read memory also gets no write memory. Every MPR
// slot is then refreshed, so a page already mapped into a slot sees the new pointers at once.
void Huc6280::MapPage(int page, const uint8_t* read, uint8_t* write) {
    page &= kPages - 1;
    m_pageRead[size_t(page)] = read;
    m_pageWrite[size_t(page)] = read ? write : nullptr;
    for (int i = 0; i < 8; ++i) SetMpr(i, m_mpr[size_t(i)]);
}

// Caches the page's pointers for slot i; only the low 3 bits of i count.
void Huc6280::SetMpr(int i, uint8_t page) {
    i &= 7;
    m_mpr[size_t(i)] = page;
    m_read[size_t(i)] = m_pageRead[page];
    m_write[size_t(i)] = m_pageWrite[page];
}

// Clears the registers, maps page 0 into every slot and starts at slow speed (shift 2, so each
// cycle counts four). The page maps and m_idle keep their values.
void Huc6280::Reset() {
    m_r = Registers{};
    for (int i = 0; i < 8; ++i) SetMpr(i, 0);
    m_slowShift = 2;
    m_halted = false;
    m_lines = 0;
}

// Pushes PC high, then PC low, then P with B clear. It sets I, clears D and T, loads PC from the
// vector and wakes a halted CPU.
void Huc6280::Interrupt(uint16_t vector) {
    Push(uint8_t(m_r.pc >> 8));
    Push(uint8_t(m_r.pc));
    Push(uint8_t(m_r.p & ~kB));
    m_r.p = uint8_t((m_r.p | kI) & ~(kD | kT));
    m_r.pc = uint16_t(Read(vector) | Read(uint16_t(vector + 1)) << 8);
    m_halted = false;
}

// Returning to the m_idle address halts the CPU and clears I, so the next raised interrupt line
// wakes it through Run.
void Huc6280::Return(uint16_t pc) {
    m_r.pc = pc;
    if (pc == m_idle) {
        m_halted = true;
        m_r.p &= uint8_t(~kI);
    }
}

int64_t Huc6280::Run(int64_t cycles) {
    m_used = 0;
    while (m_used < cycles) {
        if (m_lines && !(m_r.p & kI)) {
            Interrupt(m_lines & kTimer  ? kVectorTimer
                      : m_lines & kIrq1 ? kVectorIrq1
                                        : kVectorIrq2);
            m_used += kInterruptCycles << m_slowShift;
            continue;
        }
        if (m_halted) {
            m_used = cycles;
            break;
        }
        m_used += int64_t(Step()) << m_slowShift;
    }
    const int64_t used = m_used;
    m_used = 0;
    return used;
}

uint8_t Huc6280::Adc(uint8_t a, uint8_t v) {
    const int c = m_r.p & kC;
    // Decimal mode adds a cycle and works one digit at a time, adding 6 to any digit above 9; V is
    // left alone. For 0x19 + 0x28, the low digit 17 > 9 becomes 23 (digit 7, carry), and the high
    // digit 1 + 2 + 1 = 4 gives 0x47.
    if (m_r.p & kD) {
        m_extraCycle = true;
        int lo = (a & 0x0F) + (v & 0x0F) + c;
        int hi = (a >> 4) + (v >> 4);
        if (lo > 9) {
            lo += 6;
            ++hi;
        }
        if (hi > 9) hi += 6;
        const uint8_t r = uint8_t(hi << 4 | (lo & 0x0F));
        m_r.p = uint8_t((m_r.p & ~kC) | (hi > 15 ? kC : 0));
        SetNz(r);
        return r;
    }
    const int sum = a + v + c;
    const uint8_t r = uint8_t(sum);
    // V is set when both operands share a sign the result lacks, as in 0x50 + 0x50 = 0xA0.
    m_r.p = uint8_t((m_r.p & ~(kC | kV)) | (sum > 0xFF ? kC : 0) |
                    ((~(a ^ v) & (a ^ r) & 0x80) ? kV : 0));
    SetNz(r);
    return r;
}

uint8_t Huc6280::Sbc(uint8_t a, uint8_t v) {
    // The carry flag is an inverted borrow.
    const int borrow = (m_r.p & kC) ? 0 : 1;
    const int diff = a - v - borrow;
    // A decimal digit below 0 drops by 6 more, and C comes from the binary difference. For 0x42 -
    // 0x15 with C set, the low digit 2 - 5 = -3 becomes -9 (digit 7), and the high digit 4 - 1 - 1
    // = 2 gives 0x27 with C set.
    if (m_r.p & kD) {
        m_extraCycle = true;
        int lo = (a & 0x0F) - (v & 0x0F) - borrow;
        int hi = (a >> 4) - (v >> 4);
        if (lo < 0) {
            lo -= 6;
            --hi;
        }
        if (hi < 0) hi -= 6;
        const uint8_t r = uint8_t(hi << 4 | (lo & 0x0F));
        m_r.p = uint8_t((m_r.p & ~kC) | (diff >= 0 ? kC : 0));
        SetNz(r);
        return r;
    }
    const uint8_t r = uint8_t(diff);
    m_r.p = uint8_t((m_r.p & ~(kC | kV)) | (diff >= 0 ? kC : 0) |
                    (((a ^ v) & (a ^ r) & 0x80) ? kV : 0));
    SetNz(r);
    return r;
}

// C is set when r >= v unsigned, and N and Z come from r - v; V and A are untouched.
void Huc6280::Compare(uint8_t r, uint8_t v) {
    m_r.p = uint8_t((m_r.p & ~kC) | (r >= v ? kC : 0));
    SetNz(uint8_t(r - v));
}

// Reads source, destination and length operands, where a length of 0 means 65536. The whole block
// is copied inside this one instruction, so interrupts wait until it ends. TII steps both
// addresses up, TDD steps both down, and TIN keeps the destination fixed. TIA alternates the
// destination between dst and dst + 1, and TAI (0xF3) alternates the source; TIA with length 4
// writes dst, dst + 1, dst, dst + 1. Adds 6 cycles per byte to the table's base.
int Huc6280::BlockTransfer(uint8_t op) {
    uint16_t src = Fetch16(), dst = Fetch16();
    const uint16_t count = Fetch16();
    const int length = count ? count : 0x10000;
    bool alt = false;
    for (int i = 0; i < length; ++i) {
        switch (op) {
            case 0x73:  // TII
                Write(dst++, Read(src++));
                break;
            case 0xC3:  // TDD
                Write(dst--, Read(src--));
                break;
            case 0xD3:  // TIN
                Write(dst, Read(src++));
                break;
            case 0xE3:  // TIA
                Write(uint16_t(dst + alt), Read(src++));
                break;
            default:  // TAI
                Write(dst++, Read(uint16_t(src + alt)));
                break;
        }
        alt = !alt;
    }
    return 6 * length;
}

int Huc6280::Step() {
    // T lasts one instruction only. It is sampled and cleared before the opcode runs, so it
    // applies to the instruction right after SET.
    const bool tMode = (m_r.p & kT) != 0;
    m_r.p &= uint8_t(~kT);
    m_extraCycle = false;
    const uint8_t op = Fetch();
    int cycles = kCycles[op];
    Registers& r = m_r;

    // Zero page lives at $2000-$20FF, and indexed forms wrap within it; zp $F0 with X = $20 gives
    // $2010.
    const auto zp = [&] { return uint16_t(0x2000 | Fetch()); };
    const auto zpx = [&] { return uint16_t(0x2000 | uint8_t(Fetch() + r.x)); };
    const auto zpy = [&] { return uint16_t(0x2000 | uint8_t(Fetch() + r.y)); };
    const auto abs = [&] { return Fetch16(); };
    const auto absx = [&] { return uint16_t(Fetch16() + r.x); };
    const auto absy = [&] { return uint16_t(Fetch16() + r.y); };
    // A taken branch costs 2 more cycles; the offset is relative to the next instruction.
    const auto branch = [&](bool taken) {
        const int8_t offset = int8_t(Fetch());
        if (taken) {
            r.pc = uint16_t(r.pc + offset);
            cycles += 2;
        }
    };
    // Read-modify-write operations.
    const auto asl = [&](uint8_t v) {
        r.p = uint8_t((r.p & ~kC) | (v >> 7));
        v = uint8_t(v << 1);
        SetNz(v);
        return v;
    };
    const auto lsr = [&](uint8_t v) {
        r.p = uint8_t((r.p & ~kC) | (v & 1));
        v = uint8_t(v >> 1);
        SetNz(v);
        return v;
    };
    const auto rol = [&](uint8_t v) {
        const int c = r.p & kC;
        r.p = uint8_t((r.p & ~kC) | (v >> 7));
        v = uint8_t(v << 1 | c);
        SetNz(v);
        return v;
    };
    const auto ror = [&](uint8_t v) {
        const int c = r.p & kC;
        r.p = uint8_t((r.p & ~kC) | (v & 1));
        v = uint8_t(v >> 1 | c << 7);
        SetNz(v);
        return v;
    };
    const auto inc = [&](uint8_t v) {
        SetNz(++v);
        return v;
    };
    const auto dec = [&](uint8_t v) {
        SetNz(--v);
        return v;
    };
    // Reads the byte, applies f and writes the result back to the same address.
    const auto modify = [&](uint16_t a, auto f) { Write(a, f(Read(a))); };
    // N and V copy bits 7 and 6 of the operand, and Z tests A AND the operand.
    const auto bit = [&](uint8_t v) {
        r.p = uint8_t((r.p & ~(kN | kV | kZ)) | (v & (kN | kV)) | ((r.a & v) ? 0 : kZ));
    };
    // Works like bit, with the immediate mask in place of A.
    const auto tst = [&](uint8_t mask, uint8_t v) {
        r.p = uint8_t((r.p & ~(kN | kV | kZ)) | (v & (kN | kV)) | ((mask & v) ? 0 : kZ));
    };
    // TSB and TRB take their flags from the old value, then set or clear A's bits in memory.
    const auto tsb = [&](uint16_t a, bool set) {
        const uint8_t v = Read(a);
        r.p = uint8_t((r.p & ~(kN | kV | kZ)) | (v & (kN | kV)) | ((r.a & v) ? 0 : kZ));
        Write(a, set ? uint8_t(v | r.a) : uint8_t(v & ~r.a));
    };

    // ORA AND EOR ADC STA LDA CMP SBC in their eight addressing forms, and
    // the (zp) forms at xx12.
    if (((op & 3) == 1 && op != 0x89) || (op & 0x1F) == 0x12) {
        // Op bits 2-4 pick the addressing form: (zp,X), zp, #, abs, (zp),Y, zp,X, abs,Y or abs,X.
        // Bits 5-7 pick ORA, AND, EOR, ADC, STA, LDA, CMP or SBC. For example, 0x6D is form 3
        // (abs) with operation 3 (ADC).
        uint16_t a = 0;
        bool immediate = false;
        if ((op & 0x1F) == 0x12) {
            a = ZpPointer(Fetch());
        } else {
            switch ((op >> 2) & 7) {
                case 0:
                    a = ZpPointer(uint8_t(Fetch() + r.x));
                    break;
                case 1:
                    a = zp();
                    break;
                case 2:
                    immediate = true;
                    break;
                case 3:
                    a = abs();
                    break;
                case 4:
                    a = uint16_t(ZpPointer(Fetch()) + r.y);
                    break;
                case 5:
                    a = zpx();
                    break;
                case 6:
                    a = absy();
                    break;
                default:
                    a = absx();
                    break;
            }
        }
        const int which = op >> 5;
        if (which == 4) {
            // STA stores without reading the target.
            Write(a, r.a);
            return cycles;
        }
        const uint8_t v = immediate ? Fetch() : Read(a);
        // With T set, ORA/AND/EOR/ADC work on the zero-page byte at X instead of A.
        const bool onMemory = tMode && which <= 3;
        // The T-mode operand is the zero-page byte at X.
        const uint16_t target = uint16_t(0x2000 | r.x);
        const uint8_t left = onMemory ? Read(target) : r.a;
        uint8_t result = left;
        switch (which) {
            case 0:
                SetNz(result = uint8_t(left | v));
                break;
            case 1:
                SetNz(result = uint8_t(left & v));
                break;
            case 2:
                SetNz(result = uint8_t(left ^ v));
                break;
            case 3:
                result = Adc(left, v);
                break;
            case 5:
                SetNz(result = v);
                break;
            case 6:
                Compare(r.a, v);
                break;
            default:
                result = Sbc(left, v);
                break;
        }
        if (onMemory) {
            // In T mode the result goes back to memory at $2000 + X, costs 3 more cycles and
            // leaves A untouched. LDA, CMP and SBC ignore T.
            Write(target, result);
            cycles += 3;
        } else {
            r.a = result;
        }
        // Decimal ADC or SBC costs one more cycle.
        return cycles + (m_extraCycle ? 1 : 0);
    }

    // RMBn/SMBn and BBRn/BBSn.
    if ((op & 0x0F) == 0x07) {
        // For RMBn and SMBn, n comes from op bits 4-6 and bit 7 selects set over reset; 0x97 sets
        // bit 1.
        const uint16_t a = zp();
        const uint8_t mask = uint8_t(1 << ((op >> 4) & 7));
        Write(a, op & 0x80 ? uint8_t(Read(a) | mask) : uint8_t(Read(a) & ~mask));
        return cycles;
    }
    if ((op & 0x0F) == 0x0F) {
        // BBRn and BBSn take a zero-page operand, then a branch offset. 0x8F branches when bit 0
        // is set, and 0x0F when it is clear.
        const uint8_t v = Read(zp());
        const bool set = (v >> ((op >> 4) & 7)) & 1;
        branch(op & 0x80 ? set : !set);
        return cycles;
    }

    switch (op) {
        case 0x00:  // BRK
            ++r.pc;
            Push(uint8_t(r.pc >> 8));
            Push(uint8_t(r.pc));
            Push(uint8_t(r.p | kB));
            r.p = uint8_t((r.p | kI) & ~kD);
            r.pc = uint16_t(Read(kVectorIrq2) | Read(kVectorIrq2 + 1) << 8);
            break;
        case 0x02: {  // SXY
            const uint8_t t = r.x;
            r.x = r.y;
            r.y = t;
            break;
        }
        case 0x22: {  // SAX
            const uint8_t t = r.a;
            r.a = r.x;
            r.x = t;
            break;
        }
        case 0x42: {  // SAY
            const uint8_t t = r.a;
            r.a = r.y;
            r.y = t;
            break;
        }
        case 0x03:  // ST0 / ST1 / ST2: straight to the video controller
        case 0x13:
        case 0x23:
            // The immediate goes to I/O page offset 0, 2 or 3 for ST0, ST1 or ST2.
            m_bus.WriteIo(kIoPage << 13 | (op == 0x03 ? 0 : op == 0x13 ? 2 : 3), Fetch());
            break;
        case 0x43: {  // TMA: the lowest selected MPR
            // If no bit is selected, A keeps its value.
            const uint8_t sel = Fetch();
            for (int i = 0; i < 8; ++i)
                if (sel & (1 << i)) {
                    r.a = m_mpr[size_t(i)];
                    break;
                }
            break;
        }
        case 0x53: {  // TAM
            // Every selected slot gets page A, so TAM #$03 maps it into slots 0 and 1.
            const uint8_t sel = Fetch();
            for (int i = 0; i < 8; ++i)
                if (sel & (1 << i)) SetMpr(i, r.a);
            break;
        }
        case 0x54:  // CSL
            // CSL makes Run count cycles x 4; CSH below returns to x 1.
            m_slowShift = 2;
            break;
        case 0xD4:  // CSH
            m_slowShift = 0;
            break;
        case 0xF4:  // SET
            // T is set after the clear at the top of Step, so it holds for exactly the next
            // instruction.
            r.p |= kT;
            break;
        // CLA, CLX and CLY leave the flags alone.
        case 0x62:
            r.a = 0;
            break;
        case 0x82:
            r.x = 0;
            break;
        case 0xC2:
            r.y = 0;
            break;
        case 0x73:
        case 0xC3:
        case 0xD3:
        case 0xE3:
        // 0xF3 is TAI, BlockTransfer's default case.
        case 0xF3:
            cycles += BlockTransfer(op);
            break;
        case 0x83: {  // TST #,zp
            // For TST the mask operand comes before the address operand. Opcodes 0x83, 0xA3, 0x93
            // and 0xB3 use zp, zp,X, abs and abs,X.
            const uint8_t m = Fetch();
            tst(m, Read(zp()));
            break;
        }
        case 0xA3: {
            const uint8_t m = Fetch();
            tst(m, Read(zpx()));
            break;
        }
        case 0x93: {
            const uint8_t m = Fetch();
            tst(m, Read(abs()));
            break;
        }
        case 0xB3: {
            const uint8_t m = Fetch();
            tst(m, Read(absx()));
            break;
        }
        // 0x04 and 0x0C are TSB; 0x14 and 0x1C are TRB.
        case 0x04:
            tsb(zp(), true);
            break;
        case 0x0C:
            tsb(abs(), true);
            break;
        case 0x14:
            tsb(zp(), false);
            break;
        case 0x1C:
            tsb(abs(), false);
            break;
        case 0x06:
            modify(zp(), asl);
            break;
        case 0x0E:
            modify(abs(), asl);
            break;
        case 0x16:
            modify(zpx(), asl);
            break;
        case 0x1E:
            modify(absx(), asl);
            break;
        case 0x0A:
            r.a = asl(r.a);
            break;
        case 0x26:
            modify(zp(), rol);
            break;
        case 0x2E:
            modify(abs(), rol);
            break;
        case 0x36:
            modify(zpx(), rol);
            break;
        case 0x3E:
            modify(absx(), rol);
            break;
        case 0x2A:
            r.a = rol(r.a);
            break;
        case 0x46:
            modify(zp(), lsr);
            break;
        case 0x4E:
            modify(abs(), lsr);
            break;
        case 0x56:
            modify(zpx(), lsr);
            break;
        case 0x5E:
            modify(absx(), lsr);
            break;
        case 0x4A:
            r.a = lsr(r.a);
            break;
        case 0x66:
            modify(zp(), ror);
            break;
        case 0x6E:
            modify(abs(), ror);
            break;
        case 0x76:
            modify(zpx(), ror);
            break;
        case 0x7E:
            modify(absx(), ror);
            break;
        case 0x6A:
            r.a = ror(r.a);
            break;
        case 0xE6:
            modify(zp(), inc);
            break;
        case 0xEE:
            modify(abs(), inc);
            break;
        case 0xF6:
            modify(zpx(), inc);
            break;
        case 0xFE:
            modify(absx(), inc);
            break;
        case 0x1A:
            r.a = inc(r.a);
            break;
        case 0xC6:
            modify(zp(), dec);
            break;
        case 0xCE:
            modify(abs(), dec);
            break;
        case 0xD6:
            modify(zpx(), dec);
            break;
        case 0xDE:
            modify(absx(), dec);
            break;
        case 0x3A:
            r.a = dec(r.a);
            break;
        case 0xE8:
            SetNz(++r.x);
            break;
        case 0xC8:
            SetNz(++r.y);
            break;
        case 0xCA:
            SetNz(--r.x);
            break;
        case 0x88:
            SetNz(--r.y);
            break;
        case 0x24:
            bit(Read(zp()));
            break;
        case 0x2C:
            bit(Read(abs()));
            break;
        case 0x34:
            bit(Read(zpx()));
            break;
        case 0x3C:
            bit(Read(absx()));
            break;
        case 0x89: {  // BIT #: N and V from the operand too on this CPU
            bit(Fetch());
            break;
        }
        case 0x10:
            branch(!(r.p & kN));
            break;
        case 0x30:
            branch(r.p & kN);
            break;
        case 0x50:
            branch(!(r.p & kV));
            break;
        case 0x70:
            branch(r.p & kV);
            break;
        case 0x90:
            branch(!(r.p & kC));
            break;
        case 0xB0:
            branch(r.p & kC);
            break;
        case 0xD0:
            branch(!(r.p & kZ));
            break;
        case 0xF0:
            branch(r.p & kZ);
            break;
        case 0x80: {  // BRA (its cycle count includes the jump)
            const int8_t offset = int8_t(Fetch());
            r.pc = uint16_t(r.pc + offset);
            break;
        }
        case 0x44: {  // BSR
            // Pushes the address of BSR's own offset byte; RTS adds 1 to resume after it.
            const int8_t offset = int8_t(Fetch());
            const uint16_t back = uint16_t(r.pc - 1);
            Push(uint8_t(back >> 8));
            Push(uint8_t(back));
            r.pc = uint16_t(r.pc + offset);
            break;
        }
        case 0x20: {  // JSR
            // Pushes the address of the last operand byte; RTS adds 1.
            const uint16_t target = Fetch16();
            const uint16_t back = uint16_t(r.pc - 1);
            Push(uint8_t(back >> 8));
            Push(uint8_t(back));
            r.pc = target;
            break;
        }
        case 0x60: {  // RTS
            const uint8_t lo = Pull();
            // Return halts the CPU when this lands on m_idle.
            Return(uint16_t((lo | Pull() << 8) + 1));
            break;
        }
        case 0x40: {  // RTI
            // P comes back with B cleared and the other bits as saved.
            r.p = uint8_t(Pull() & ~kB);
            const uint8_t lo = Pull();
            Return(uint16_t(lo | Pull() << 8));
            break;
        }
        case 0x4C:
            r.pc = Fetch16();
            break;
        case 0x6C: {
            const uint16_t a = Fetch16();
            // The pointer's high byte is read from a + 1, which carries into the next page; a
            // pointer at $12FF reads $12FF and $1300.
            r.pc = uint16_t(Read(a) | Read(uint16_t(a + 1)) << 8);
            break;
        }
        case 0x7C: {
            // The table address is the operand plus X, read as a pointer.
            const uint16_t a = uint16_t(Fetch16() + r.x);
            r.pc = uint16_t(Read(a) | Read(uint16_t(a + 1)) << 8);
            break;
        }
        case 0x08:
            // PHP pushes P with B set; PLP drops B.
            Push(uint8_t(r.p | kB));
            break;
        case 0x28:
            r.p = uint8_t(Pull() & ~kB);
            break;
        case 0x48:
            Push(r.a);
            break;
        case 0x68:
            SetNz(r.a = Pull());
            break;
        case 0xDA:
            Push(r.x);
            break;
        case 0xFA:
            SetNz(r.x = Pull());
            break;
        case 0x5A:
            Push(r.y);
            break;
        case 0x7A:
            SetNz(r.y = Pull());
            break;
        case 0x18:
            r.p &= uint8_t(~kC);
            break;
        case 0x38:
            r.p |= kC;
            break;
        case 0x58:
            r.p &= uint8_t(~kI);
            break;
        case 0x78:
            r.p |= kI;
            break;
        case 0xB8:
            r.p &= uint8_t(~kV);
            break;
        case 0xD8:
            r.p &= uint8_t(~kD);
            break;
        case 0xF8:
            r.p |= kD;
            break;
        case 0xAA:
            SetNz(r.x = r.a);
            break;
        case 0xA8:
            SetNz(r.y = r.a);
            break;
        case 0x8A:
            SetNz(r.a = r.x);
            break;
        case 0x98:
            SetNz(r.a = r.y);
            break;
        case 0xBA:
            SetNz(r.x = r.s);
            break;
        case 0x9A:
            // TXS sets no flags.
            r.s = r.x;
            break;
        case 0xA2:
            SetNz(r.x = Fetch());
            break;
        case 0xA6:
            SetNz(r.x = Read(zp()));
            break;
        case 0xB6:
            SetNz(r.x = Read(zpy()));
            break;
        case 0xAE:
            SetNz(r.x = Read(abs()));
            break;
        case 0xBE:
            SetNz(r.x = Read(absy()));
            break;
        case 0xA0:
            SetNz(r.y = Fetch());
            break;
        case 0xA4:
            SetNz(r.y = Read(zp()));
            break;
        case 0xB4:
            SetNz(r.y = Read(zpx()));
            break;
        case 0xAC:
            SetNz(r.y = Read(abs()));
            break;
        case 0xBC:
            SetNz(r.y = Read(absx()));
            break;
        case 0x86:
            Write(zp(), r.x);
            break;
        case 0x96:
            Write(zpy(), r.x);
            break;
        case 0x8E:
            Write(abs(), r.x);
            break;
        case 0x84:
            Write(zp(), r.y);
            break;
        case 0x94:
            Write(zpx(), r.y);
            break;
        case 0x8C:
            Write(abs(), r.y);
            break;
        case 0x64:
            Write(zp(), 0);
            break;
        case 0x74:
            Write(zpx(), 0);
            break;
        case 0x9C:
            Write(abs(), 0);
            break;
        case 0x9E:
            Write(absx(), 0);
            break;
        case 0xE0:
            // CPX and CPY come in immediate, zero-page and absolute forms.
            Compare(r.x, Fetch());
            break;
        case 0xE4:
            Compare(r.x, Read(zp()));
            break;
        case 0xEC:
            Compare(r.x, Read(abs()));
            break;
        case 0xC0:
            Compare(r.y, Fetch());
            break;
        case 0xC4:
            Compare(r.y, Read(zp()));
            break;
        case 0xCC:
            Compare(r.y, Read(abs()));
            break;
        default:  // every other code does nothing
            break;
    }
    return cycles;
}

}  // namespace vorn
