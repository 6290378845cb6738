// SPDX-License-Identifier: MIT
// SPC700 core: run slicing at timer steps, the I/O page, the idle skip, SLEEP
// and STOP. The instruction set itself is in spc700_ops.inc.
//
// Opcodes, operand orders, flags and cycle counts follow the published SPC700
// instruction set (SNESdev wiki "SPC-700 instruction set", the spcasm
// instruction reference and Anomie's SPC700 document); the IPL ROM bytes and
// the function-register behaviour follow the same documents.
#include "gamemusic/spc/spc700.h"

#include <algorithm>
#include <cstring>

#include "gamemusic/spc/sdsp.h"

namespace vorn {

namespace {

// Copied over $FFC0-$FFFF whenever control bit 7 maps the boot ROM in; 64 bytes is the size of the
// window that every memcpy against extra uses.
constexpr uint8_t kIplRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

// Cycles per opcode; taken branches add 2 in the handlers.
constexpr uint8_t kCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6,  8,  // 0x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4,  6,  // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5,  4,  // 2x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3,  8,  // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6,  6,  // 4x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4,  3,  // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5,  5,  // 6x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3,  6,  // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4,  5,  // 8x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9x
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4,  4,  // Ax
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3,  4,  // Bx
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4,  9,  // Cx
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6,  3,  // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4,  3,  // Ex
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4,  3,  // Fx
};

}  // namespace

// A target byte of 0 at $FA-$FC counts as 256 timer steps; any other target counts as itself, so
// target 4 reloads the countdown to 4.
int32_t Spc700::Reload(int t) const {
    uint8_t target = m_cpu.ram[0xFA + t];
    return target ? target : 256;
}

// Called once per tick of the timer's clock: on reaching zero the countdown reloads from the
// target, the 4-bit output at $FD+t increments (15 wraps to 0), and endRun makes Run stop after
// the current slice so the caller can bring the DSP up to the same time.
void Spc700::StepTimer(int t) {
    if (--m_cpu.countdown[t] <= 0) {
        m_cpu.countdown[t] = Reload(t);
        m_cpu.ram[0xFD + t] = (m_cpu.ram[0xFD + t] + 1) & 15;
        m_cpu.endRun = true;
    }
}

// Advances the timers and the 64 kHz counter by `elapsed` ticks.
void Spc700::UpdateTimers(int32_t elapsed) {
    // phase64k counts ticks down to the next 64 kHz step, and each time it goes negative one step
    // fires and the phase is refilled; from phase 383, elapsed 800 gives -417, then -33, then 351,
    // which is two steps.
    m_cpu.phase64k -= elapsed;
    while (m_cpu.phase64k < 0) {
        m_cpu.phase64k += kSpcTicksPer64k;
        ++m_cpu.counter64k;
        // counter64k advances on every step, but timer 2 is clocked only while control bit 2 is
        // set.
        if (m_cpu.control & 4) StepTimer(2);
    }
    // Same scheme on the 8 kHz grid, which clocks timers 0 and 1 by control bits 0 and 1.
    m_cpu.phase8k -= elapsed;
    while (m_cpu.phase8k < 0) {
        m_cpu.phase8k += kSpcTicksPer8k;
        if (m_cpu.control & 1) StepTimer(0);
        if (m_cpu.control & 2) StepTimer(1);
    }
}

// Mapping in saves the RAM underneath into extra before the ROM is copied over it, and mapping out
// copies extra back; while mapped, wr sends CPU stores at $FFC0 and above to extra, so extra
// always holds the live RAM contents.
void Spc700::MapIplRom(bool on) {
    if (on) {
        memcpy(m_cpu.extra, m_cpu.ram + 0xFFC0, 64);
        memcpy(m_cpu.ram + 0xFFC0, kIplRom, 64);
    } else {
        memcpy(m_cpu.ram + 0xFFC0, m_cpu.extra, 64);
    }
}

void Spc700::WriteControl(uint8_t v) {
    // Only a change of bit 7 swaps the window; writing $80 again while mapped would otherwise save
    // the ROM bytes into extra.
    if ((v ^ m_cpu.control) & 0x80) MapIplRom((v & 0x80) != 0);
    // Bits 4 and 5 clear the CPU-visible input bytes of the port pairs $F4/$F5 and $F6/$F7 in RAM.
    if (v & 0x10) m_cpu.ram[0xF4] = m_cpu.ram[0xF5] = 0;
    if (v & 0x20) m_cpu.ram[0xF6] = m_cpu.ram[0xF7] = 0;
    // A timer restarts (countdown reloaded, output zeroed) only on a 0-to-1 change of its enable
    // bit; a timer that is already enabled keeps counting.
    for (int t = 0; t < 3; ++t) {
        uint8_t bit = 1 << t;
        if ((v & bit) && !(m_cpu.control & bit)) {
            m_cpu.countdown[t] = Reload(t);
            m_cpu.ram[0xFD + t] = 0;
        }
    }
    // Only the timer enables and the ROM bit are kept; the port-clear bits act once and are never
    // stored.
    m_cpu.control = v & 0x87;
}

// Runs after the store of a write to $00F0-$00FF.
void Spc700::WriteIo(uint16_t addr, uint8_t v) {
    // wr has already stored v in RAM, so these cases only overwrite RAM where a later read must
    // differ from the byte written.
    switch (addr & 15) {
        case 0x1:
            WriteControl(v);
            break;
        case 0x2:
            // Selecting a DSP register refreshes $F3 with that register's value, so a following
            // read of $F3 sees it without further handling.
            m_cpu.ram[0xF3] = m_dsp.RegisterFile()[v];
            break;
        case 0x3: {
            uint8_t reg = m_cpu.ram[0xF2];
            // In raw mode the byte lands in the register file only for registers below $80;
            // otherwise SDsp::WriteRegister applies the write.
            if (m_cpu.options & kSpcTraceRawDsp) {
                if (reg < 0x80) m_dsp.RegisterFile()[reg] = v;
            } else {
                m_dsp.WriteRegister(reg, v);
            }
            break;
        }
        case 0x4:
        case 0x5:
        case 0x6:
        case 0x7: {
            // The CPU's byte goes to outPorts for the host, and RAM at $F4-$F7 is put back to the
            // host's input value, so reading the same address returns the host's byte, not the
            // CPU's store.
            int n = addr & 3;
            m_cpu.outPorts[n] = v;
            m_cpu.ram[addr] = m_cpu.inPorts[n];
            break;
        }
        case 0xD:
        case 0xE:
        case 0xF:
            // A write of any value to a timer output clears it.
            m_cpu.ram[addr] = 0;
            break;
        default:
            break;
    }
}

// The read rule of the timer outputs, after the read of $FD-$FF returned `v`.
// A zero read means the CPU is polling: whole 64 kHz steps up to the next
// timer output step are skipped at once.
void Spc700::ReadTimerOutput(uint16_t addr, uint8_t v, int32_t sliceLeft) {
    // A nonzero count has already been returned through rd; clearing RAM makes the next read see
    // 0.
    if (v != 0) {
        m_cpu.ram[addr] = 0;
        return;
    }
    // runLeft minus the ticks already spent in this slice (sliceStart - sliceLeft) is what the run
    // still has at this instruction.
    int32_t remaining = m_cpu.runLeft - (m_cpu.sliceStart - sliceLeft);
    int32_t ticks = remaining;
    // Ticks before an enabled timer's next output step: (countdown - 1) whole periods plus the
    // current phase; for timer 2, countdown 3 and phase 100 give 2 * 384 + 100 = 868.
    if (m_cpu.control & 4)
        ticks = std::min(ticks, (m_cpu.countdown[2] - 1) * kSpcTicksPer64k + m_cpu.phase64k);
    for (int t = 0; t < 2; ++t)
        if (m_cpu.control & (1 << t))
            ticks = std::min(ticks, (m_cpu.countdown[t] - 1) * kSpcTicksPer8k + m_cpu.phase8k);
    // Less than one whole 64 kHz step to skip: the poll loop runs normally.
    if (ticks < kSpcTicksPer64k) return;
    // n whole 64 kHz steps are skipped at once; e.g. ticks 3500 gives n = 9, timer 2 loses 9,
    // timers 0 and 1 lose 1, and phase8k loses 384. phase64k stays unchanged because only whole
    // periods pass.
    int32_t n = ticks / kSpcTicksPer64k;
    m_cpu.counter64k += static_cast<uint32_t>(n);
    if (m_cpu.control & 4) m_cpu.countdown[2] -= n;
    if (m_cpu.control & 1) m_cpu.countdown[0] -= n / 8;
    if (m_cpu.control & 2) m_cpu.countdown[1] -= n / 8;
    m_cpu.phase8k -= (n % 8) * kSpcTicksPer64k;
    // The skipped time comes out of runLeft and not out of the slice's own count, so Run's elapsed
    // accounting does not add it a second time.
    m_cpu.runLeft -= n * kSpcTicksPer64k;
}

// Resets only pc, sp, the hook and the options; PowerOn or LoadRegisters then derives the rest of
// the state from the attached RAM.
void Spc700::AttachRam(uint8_t* ram) {
    m_cpu.ram = ram;
    m_cpu.pc = 0;
    m_cpu.sp = 0xFF;
    SetTraceHook(nullptr, 0);
}

void Spc700::SetTraceHook(Spc700TraceHook hook, int options) {
    // kSpc700KeepHook changes the options alone; the options are replaced on every call.
    if (hook != kSpc700KeepHook) m_cpu.hook = hook;
    m_cpu.options = options;
}

// extra is not touched here, so it keeps whatever it held before.
void Spc700::PowerOn() {
    memset(m_cpu.ram, 0xFF, 0x10000);
    memset(m_cpu.ram + 0xF0, 0, 16);
    m_cpu.ram[0xF1] = 0x80;
    memcpy(m_cpu.ram + 0xFFC0, kIplRom, 64);
    m_cpu.phase8k = kSpcTicksPer8k - 1;
    m_cpu.phase64k = kSpcTicksPer64k - 1;
    m_cpu.portMask = 0;
    m_cpu.counter64k = 0;
    // Clears the halt bits so that a halted core runs again after power-on.
    m_cpu.options &= ~(kSpcTraceHalt | kSpcTraceHalted);
    // LoadRegisters reads the $F1 = 0x80 set above, so control gets bit 7 and the ROM stays
    // mapped; $FA-$FC were cleared, so every countdown becomes 256.
    LoadRegisters(0xFFC0, 0, 0, 0, 0, 0);
}

void Spc700::LoadRegisters(uint16_t pc, uint8_t a, uint8_t y, uint8_t x, uint8_t psw, uint8_t sp) {
    m_cpu.pc = pc;
    m_cpu.a = a;
    m_cpu.y = y;
    m_cpu.x = x;
    m_cpu.psw = psw;
    m_cpu.sp = sp;
    // Countdowns restart from the targets in RAM, so any partial count from before the call is
    // lost.
    for (int t = 0; t < 3; ++t) m_cpu.countdown[t] = Reload(t);
    memset(m_cpu.outPorts, 0, 4);
    // The input ports come from RAM $F4-$F7, so the host must write its ports into RAM (or call
    // PortIn) before this call.
    memcpy(m_cpu.inPorts, m_cpu.ram + 0xF4, 4);
    m_cpu.control = m_cpu.ram[0xF1] & 0x87;
    // With bit 7 set the ROM overwrites $FFC0 and extra keeps its contents; otherwise extra is
    // copied in, so extra must already hold the RAM that belongs under the ROM.
    memcpy(m_cpu.ram + 0xFFC0, (m_cpu.control & 0x80) ? kIplRom : m_cpu.extra, 64);
}

void Spc700::ReadRegisters(uint16_t* pc, uint8_t* a, uint8_t* y, uint8_t* x, uint8_t* psw,
                           uint8_t* sp) const {
    // Null pointers are skipped, so a caller can ask for a subset of the registers.
    if (pc) *pc = m_cpu.pc;
    if (a) *a = m_cpu.a;
    if (y) *y = m_cpu.y;
    if (x) *x = m_cpu.x;
    if (psw) *psw = m_cpu.psw;
    if (sp) *sp = m_cpu.sp;
}

void Spc700::PortIn(int port, uint8_t value) {
    // The port is masked to 0-3, so PortInWord(3, ...) puts its high byte in port 0.
    port &= 3;
    m_cpu.portMask |= 1 << port;
    m_cpu.inPorts[port] = value;
    // With no RAM attached the value is kept only in inPorts.
    if (m_cpu.ram) m_cpu.ram[0xF4 + port] = value;
}

void Spc700::PortInWord(int port, uint16_t value) {
    // Low byte to port, high byte to port + 1.
    PortIn(port, value & 0xFF);
    PortIn(port + 1, value >> 8);
}

template <bool kTrace>
int32_t Spc700::Run(int32_t slice) {
    uint8_t* const ram = m_cpu.ram;
    uint16_t pc = m_cpu.pc;
    uint8_t a = m_cpu.a, x = m_cpu.x, y = m_cpu.y, sp = m_cpu.sp;
    bool fn = m_cpu.psw & 0x80, fv = m_cpu.psw & 0x40, fp = m_cpu.psw & 0x20, fb = m_cpu.psw & 0x10;
    bool fh = m_cpu.psw & 0x08, fi = m_cpu.psw & 0x04, fz = m_cpu.psw & 0x02, fc = m_cpu.psw & 0x01;
    // dpBase mirrors the P flag and has to be recomputed whenever fp changes, which unpack does.
    uint16_t dpBase = fp ? 0x100 : 0;
    // left is captured by rd, so ReadTimerOutput can tell how far into the slice a read happens.
    int32_t left = 0;

    auto pack = [&]() -> uint8_t {
        return (fn << 7) | (fv << 6) | (fp << 5) | (fb << 4) | (fh << 3) | (fi << 2) | (fz << 1) |
               fc;
    };
    auto storeRegisters = [&] {
        m_cpu.pc = pc;
        m_cpu.a = a;
        m_cpu.x = x;
        m_cpu.y = y;
        m_cpu.sp = sp;
        m_cpu.psw = pack();
    };
    auto unpack = [&](uint8_t v) {
        fn = v & 0x80;
        fv = v & 0x40;
        fp = v & 0x20;
        fb = v & 0x10;
        fh = v & 0x08;
        fi = v & 0x04;
        fz = v & 0x02;
        fc = v & 0x01;
        dpBase = fp ? 0x100 : 0;
    };
    auto rd = [&](uint16_t addr) -> uint8_t {
        uint8_t v = ram[addr];
        // The unsigned subtraction sends only $FD-$FF to ReadTimerOutput, and the value returned
        // is the one read before any clearing.
        if (static_cast<uint16_t>(addr - 0xFD) < 3) ReadTimerOutput(addr, v, left);
        return v;
    };
    auto wr = [&](uint16_t addr, uint8_t v) {
        // While the ROM is mapped, stores at $FFC0-$FFFF go to extra and leave the ROM bytes in
        // place.
        if (addr >= 0xFFC0 && (m_cpu.control & 0x80)) {
            m_cpu.extra[addr - 0xFFC0] = v;
            return;
        }
        ram[addr] = v;
        if ((addr & 0xFFF0) == 0x00F0) WriteIo(addr, v);
    };
    auto fetch = [&]() -> uint8_t { return ram[pc++]; };
    auto fetch16 = [&]() -> uint16_t {
        uint16_t lo = ram[pc++];
        return static_cast<uint16_t>(lo | (ram[pc++] << 8));
    };
    auto nz = [&](uint8_t v) {
        fn = v & 0x80;
        fz = v == 0;
    };
    auto nz16 = [&](uint16_t v) {
        fn = v & 0x8000;
        fz = v == 0;
    };
    // Addressing modes (return addresses).
    auto dp = [&]() -> uint16_t { return dpBase | fetch(); };
    // The cast keeps the offset within 8 bits: $FF + 2 becomes $01, which addresses $0001 and not
    // $0101.
    auto dpx = [&]() -> uint16_t { return dpBase | static_cast<uint8_t>(fetch() + x); };
    auto dpy = [&]() -> uint16_t { return dpBase | static_cast<uint8_t>(fetch() + y); };
    auto absa = [&]() -> uint16_t { return fetch16(); };
    // Absolute indexing wraps at 64 KB: $FFFF + 2 gives $0001.
    auto absx = [&]() -> uint16_t { return static_cast<uint16_t>(fetch16() + x); };
    auto absy = [&]() -> uint16_t { return static_cast<uint16_t>(fetch16() + y); };
    auto ix = [&]() -> uint16_t { return dpBase | x; };
    auto iy = [&]() -> uint16_t { return dpBase | y; };
    // Both pointer bytes come from the direct page through rd, and the high byte's offset wraps,
    // so offset $FF reads $FF and then $00.
    auto dpWordAt = [&](uint8_t off) -> uint16_t {
        uint16_t lo = rd(dpBase | off);
        return static_cast<uint16_t>(lo | (rd(dpBase | static_cast<uint8_t>(off + 1)) << 8));
    };
    auto idxind = [&]() -> uint16_t { return dpWordAt(static_cast<uint8_t>(fetch() + x)); };
    // Y is added to the 16-bit pointer with a wrap, so $FFFF + 3 addresses $0002.
    auto indidx = [&]() -> uint16_t { return static_cast<uint16_t>(dpWordAt(fetch()) + y); };
    // Stack.
    auto push = [&](uint8_t v) { ram[0x100 | sp--] = v; };
    auto pop = [&]() -> uint8_t { return ram[0x100 | ++sp]; };
    // The high byte is pushed first, so the low byte ends up at the lower address; a CALL from
    // $0200 leaves $02 at $01EF and $03 at $01EE.
    auto push16 = [&](uint16_t v) {
        push(v >> 8);
        push(v & 0xFF);
    };
    auto pop16 = [&]() -> uint16_t {
        uint16_t lo = pop();
        return static_cast<uint16_t>(lo | (pop() << 8));
    };
    // ALU.
    auto adc = [&](uint8_t l, uint8_t r) -> uint8_t {
        // V is set when both operands have the same sign and the result's sign differs, and H
        // comes from bit 4 of l ^ r ^ t; 0x7F + 0x01 gives 0x80 with N, V and H set.
        unsigned t = l + r + fc;
        fv = ~(l ^ r) & (l ^ t) & 0x80;
        fh = (l ^ r ^ t) & 0x10;
        fc = t > 0xFF;
        nz(static_cast<uint8_t>(t));
        return static_cast<uint8_t>(t);
    };
    // l + ~r + C, so carry set means no borrow: 0x00 - 0x01 with C set gives 0xFF with C clear.
    auto sbc = [&](uint8_t l, uint8_t r) -> uint8_t { return adc(l, static_cast<uint8_t>(~r)); };
    auto cmp = [&](uint8_t l, uint8_t r) {
        // C is set when no borrow occurs; V and H are left untouched.
        fc = l >= r;
        nz(static_cast<uint8_t>(l - r));
    };
    auto orr = [&](uint8_t l, uint8_t r) -> uint8_t {
        uint8_t t = l | r;
        nz(t);
        return t;
    };
    auto andd = [&](uint8_t l, uint8_t r) -> uint8_t {
        uint8_t t = l & r;
        nz(t);
        return t;
    };
    auto eor = [&](uint8_t l, uint8_t r) -> uint8_t {
        uint8_t t = l ^ r;
        nz(t);
        return t;
    };
    auto asl = [&](uint8_t v) -> uint8_t {
        fc = v & 0x80;
        v <<= 1;
        nz(v);
        return v;
    };
    auto lsr = [&](uint8_t v) -> uint8_t {
        fc = v & 1;
        v >>= 1;
        nz(v);
        return v;
    };
    auto rol = [&](uint8_t v) -> uint8_t {
        // The old carry is shifted in before C takes bit 7.
        uint8_t t = static_cast<uint8_t>((v << 1) | fc);
        fc = v & 0x80;
        nz(t);
        return t;
    };
    auto ror = [&](uint8_t v) -> uint8_t {
        uint8_t t = static_cast<uint8_t>((fc << 7) | (v >> 1));
        fc = v & 1;
        nz(t);
        return t;
    };
    auto inc = [&](uint8_t v) -> uint8_t {
        ++v;
        nz(v);
        return v;
    };
    auto dec = [&](uint8_t v) -> uint8_t {
        --v;
        nz(v);
        return v;
    };
    // Writes a word at a direct-page offset; I/O handlers run high byte first.
    auto wrDpWord = [&](uint8_t off, uint16_t v) {
        // Both bytes are stored before either I/O handler runs, and the high handler runs first;
        // for a word write to $F4 both handlers then restore the host's input bytes.
        uint16_t lo = dpBase | off, hi = dpBase | static_cast<uint8_t>(off + 1);
        ram[lo] = v & 0xFF;
        ram[hi] = v >> 8;
        if ((hi & 0xFFF0) == 0x00F0) WriteIo(hi, v >> 8);
        if ((lo & 0xFFF0) == 0x00F0) WriteIo(lo, v & 0xFF);
    };
    // The offset is fetched even when the branch is not taken, and it is relative to the pc after
    // the operand: an offset of $FE at $0200 jumps back to $0200, costing 2 extra cycles.
    auto branch = [&](bool cond, int32_t& cost) {
        int8_t rel = static_cast<int8_t>(fetch());
        if (cond) {
            pc = static_cast<uint16_t>(pc + rel);
            cost += 2;
        }
    };
    // The 13-bit address and bit number of the mem.bit instructions.
    auto membit = [&](uint16_t& addr) -> int {
        uint16_t w = fetch16();
        addr = w & 0x1FFF;
        return w >> 13;
    };

    // Each slice ends on a 64 kHz step: the first slice reaches phase64k, and later slices are one
    // period shortened by the last overshoot.
    for (;;) {
        m_cpu.sliceStart = slice;
        left = slice;
        // When a handler sets sleepSkip, the slice stops after that instruction and the run ends
        // after the timer update.
        bool sleepSkip = false;
        while (left > 0) {
            if constexpr (kTrace) {
                // The hook may rewrite any register, with Y and A packed as YA; its return
                // replaces the options, and the stop or halt bits end the run after this slice.
                if (m_cpu.hook) {
                    uint16_t ya = static_cast<uint16_t>((y << 8) | a);
                    uint8_t psw = pack();
                    int opts = m_cpu.hook(pc, ya, x, psw, sp);
                    a = ya & 0xFF;
                    y = ya >> 8;
                    unpack(psw);
                    m_cpu.options = opts;
                    if (opts & (kSpcTraceStop | kSpcTraceHalt)) m_cpu.endRun = true;
                }
            }
            uint8_t op = ram[pc++];
            int32_t cost = kCycles[op];
            switch (op) {
#include "gamemusic/spc/spc700_ops.inc"
            }
            // left can go negative; that overshoot is carried into the next slice.
            left -= cost * kSpcTicksPerCycle;
            if (sleepSkip) break;
        }
        // elapsed includes the overshoot, so the timers advance by exactly the cycles that were
        // executed.
        int32_t elapsed = m_cpu.sliceStart - left;
        UpdateTimers(elapsed);
        m_cpu.runLeft -= elapsed;
        if (m_cpu.runLeft <= 0 || m_cpu.endRun || sleepSkip) break;
        // left is zero or negative here, so an overshoot of 10 makes the next slice 374 ticks long
        // and keeps slices aligned to the 64 kHz grid.
        slice = kSpcTicksPer64k + left;
        if constexpr (kTrace) {
            // With per-instruction tracing off, the rest of the run continues in Run<false>, and
            // its return value is the run's.
            if (!(m_cpu.options & kSpcTraceEvery)) {
                // Back to the plain dispatcher for the rest of the run.
                storeRegisters();
                return Run<false>(slice);
            }
        }
    }
    storeRegisters();
    // Zero or negative once the budget is used; positive when endRun stopped the run at a timer
    // step.
    return m_cpu.runLeft;
}

int32_t Spc700::Execute(int32_t ticks) {
    // A halted core runs no instructions and reports one 8 kHz period consumed: 10000 ticks
    // returns 6928, 1000 returns 0.
    if (m_cpu.options & kSpcTraceHalt) {
        m_cpu.options |= kSpcTraceHalted;
        return std::max(ticks - kSpcTicksPer8k, 0);
    }
    m_cpu.runLeft = ticks;
    m_cpu.endRun = false;
    // The DSP may have changed the selected register between runs, so $F3 is refreshed first.
    m_cpu.ram[0xF3] = m_dsp.RegisterFile()[m_cpu.ram[0xF2]];
    // The first slice ends at the next 64 kHz step or at the budget; Execute(1) from any nonzero
    // phase runs exactly one instruction.
    int32_t slice = std::min(ticks, m_cpu.phase64k);
    // The traced dispatcher is used only when both the every-instruction option and a hook are
    // set.
    if ((m_cpu.options & kSpcTraceEvery) && m_cpu.hook) return Run<true>(slice);
    return Run<false>(slice);
}

}  // namespace vorn
