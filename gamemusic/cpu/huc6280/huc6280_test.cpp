// SPDX-License-Identifier: MIT
// The HuC6280 core instruction by instruction on a flat 64 KB machine (MPR n
// maps page n, so logical and physical addresses agree): results and flags,
// the family's own instructions, block transfers, MPR mapping, interrupts
// and the wrap of every address at $FFFF.
#include "gamemusic/cpu/huc6280/huc6280.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

using F = Huc6280;

// Test machine with 64 KB of RAM over physical pages 0 to 7 and a read-only ROM page at 0x40
// filled with 0x5A. Every other page falls through to ReadIo/WriteIo, which logs writes and
// answers each read with the physical page number (physical >> 13). The fast clock is set so that
// returned cycle counts are unscaled.
struct Machine : Huc6280::Bus {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x2000, 0x5A);
    std::vector<std::pair<uint32_t, uint8_t>> ioWrites;
    Huc6280 cpu{*this};

    Machine() {
        for (int page = 0; page < 8; ++page)
            cpu.MapPage(page, &ram[size_t(page) * 0x2000], &ram[size_t(page) * 0x2000]);
        // A null write pointer makes the page read-only: stores to it are dropped, not sent to the
        // bus.
        cpu.MapPage(0x40, rom.data(), nullptr);
        // MPR n = n makes logical and physical addresses agree, so tests can poke `ram` at logical
        // addresses.
        for (int i = 0; i < 8; ++i) cpu.SetMpr(i, uint8_t(i));
        cpu.SetFastClock(true);
    }
    // Returning the page number lets a test tell which physical page a read reached: once MPR1
    // holds 0x77, a read of 0x2000 gives 0x77.
    uint8_t ReadIo(uint32_t physical) override { return uint8_t(physical >> 13); }
    void WriteIo(uint32_t physical, uint8_t value) override {
        ioWrites.emplace_back(physical, value);
    }
    void Load(uint16_t at, const std::vector<uint8_t>& code) {
        // The uint16_t index wraps, so code loaded at 0xFFFF puts its next byte at 0x0000.
        for (size_t i = 0; i < code.size(); ++i) ram[uint16_t(at + i)] = code[i];
        cpu.regs().pc = at;
    }
    // Run(1) stops after the first whole instruction, because any instruction uses at least one
    // cycle. Its return value is that instruction's cycle count.
    int Step() { return int(cpu.Run(1)); }
};

// One instruction-table case: starting registers and memory, a number of steps, then expected
// registers, flags and memory. The pc in `in` is ignored because Load sets it to 0x8000.
struct Case {
    const char* name;
    std::vector<uint8_t> code;
    F::Registers in;
    std::vector<std::pair<uint16_t, uint8_t>> memoryIn;
    int steps;
    // Expected: -1 means "not checked".
    int a, x, y, p;
    std::vector<std::pair<uint16_t, uint8_t>> memoryOut = {};
    int pc = -1;
};

// Short flag names keep the table rows compact. B is left out and written as F::kB where a pushed
// copy needs it.
constexpr uint8_t C = F::kC, Z = F::kZ, I = F::kI, D = F::kD, T = F::kT, V = F::kV, N = F::kN;

// Worked examples from the table. ADC 0x50+0x50 gives 0xA0: two positives make a negative, so N|V.
// BSR at 0x8000 returns to 0x8002, pushes 0x8001 with the high byte at 0x21FF, and jumps to
// 0x8002+0x10 = 0x8012. BBS0 ends at 0x8003 and branches +4 to 0x8007. BRA with -2 lands back on
// itself at 0x8000. For zp,X, 0xF0+0x20 = 0x110 keeps only 0x10, so it reads 0x2010.
TEST(HesCpu, InstructionsGiveTheirResultsAndFlags) {
    const std::vector<Case> cases = {
        {"LDA # negative", {0xA9, 0x80}, {.p = 0}, {}, 1, 0x80, -1, -1, N},
        {"LDA # zero", {0xA9, 0x00}, {.p = 0}, {}, 1, 0, -1, -1, Z},
        {"ADC overflow", {0x69, 0x50}, {.a = 0x50, .p = 0}, {}, 1, 0xA0, -1, -1, N | V},
        {"ADC carry out", {0x69, 0x01}, {.a = 0xFF, .p = 0}, {}, 1, 0x00, -1, -1, Z | C},
        {"ADC decimal", {0x69, 0x01}, {.a = 0x19, .p = D}, {}, 1, 0x20, -1, -1, D},
        {"ADC decimal carry", {0x69, 0x01}, {.a = 0x99, .p = D}, {}, 1, 0x00, -1, -1, D | Z | C},
        {"SBC borrow", {0xE9, 0x01}, {.a = 0x00, .p = C}, {}, 1, 0xFF, -1, -1, N},
        {"SBC decimal", {0xE9, 0x01}, {.a = 0x10, .p = D | C}, {}, 1, 0x09, -1, -1, D | C},
        {"CMP equal", {0xC9, 0x42}, {.a = 0x42, .p = 0}, {}, 1, 0x42, -1, -1, Z | C},
        {"SAX", {0x22}, {.a = 1, .x = 2, .p = 0}, {}, 1, 2, 1, -1, 0},
        {"SAY", {0x42}, {.a = 1, .y = 3, .p = 0}, {}, 1, 3, -1, 1, 0},
        {"SXY", {0x02}, {.x = 4, .y = 5, .p = 0}, {}, 1, -1, 5, 4, 0},
        {"CLA CLX CLY keep flags",
         {0x62, 0x82, 0xC2},
         {.a = 1, .x = 2, .y = 3, .p = N},
         {},
         3,
         0,
         0,
         0,
         N},
        {"INC A / DEC A", {0x1A, 0x1A, 0x3A}, {.a = 0xFE, .p = 0}, {}, 3, 0xFF, -1, -1, N},
        {"SET makes ORA work on zero page X",
         {0xF4, 0x09, 0x0F},
         {.a = 0x11, .x = 0x10, .p = 0},
         {{0x2010, 0xF0}},
         2,
         0x11,
         -1,
         -1,
         N,
         {{0x2010, 0xFF}}},
        {"SET makes ADC work on zero page X",
         {0xF4, 0x69, 0x05},
         {.a = 0x11, .x = 0x02, .p = 0},
         {{0x2002, 0x10}},
         2,
         0x11,
         -1,
         -1,
         0,
         {{0x2002, 0x15}}},
        {"T lasts one instruction",
         {0xF4, 0xEA, 0x09, 0x01},
         {.a = 0x10, .p = 0},
         {},
         3,
         0x11,
         -1,
         -1,
         0},
        {"TST # zp", {0x83, 0x01, 0x20}, {.p = 0}, {{0x2020, 0xC0}}, 1, -1, -1, -1, N | V | Z},
        {"TST # abs,X",
         {0xB3, 0x40, 0x00, 0x30},
         {.x = 1, .p = 0},
         {{0x3001, 0x40}},
         1,
         -1,
         -1,
         -1,
         V},
        {"RMB3", {0x37, 0x10}, {.p = 0}, {{0x2010, 0xFF}}, 1, -1, -1, -1, 0, {{0x2010, 0xF7}}},
        {"SMB6", {0xE7, 0x10}, {.p = 0}, {{0x2010, 0x00}}, 1, -1, -1, -1, 0, {{0x2010, 0x40}}},
        {"TSB",
         {0x04, 0x10},
         {.a = 0x0F, .p = 0},
         {{0x2010, 0x30}},
         1,
         -1,
         -1,
         -1,
         Z,
         {{0x2010, 0x3F}}},
        {"TRB",
         {0x1C, 0x00, 0x30},
         {.a = 0x0F, .p = 0},
         {{0x3000, 0x3C}},
         1,
         -1,
         -1,
         -1,
         0,
         {{0x3000, 0x30}}},
        {"STZ abs,X",
         {0x9E, 0x00, 0x30},
         {.x = 2, .p = 0},
         {{0x3002, 9}},
         1,
         -1,
         -1,
         -1,
         0,
         {{0x3002, 0}}},
        {"LDA (zp) wraps in the zero page",
         {0xB2, 0xFF},
         {.p = 0},
         {{0x20FF, 0x34}, {0x2000, 0x12}, {0x1234, 0x77}},
         1,
         0x77,
         -1,
         -1,
         0},
        {"LDA (zp),Y",
         {0xB1, 0x10},
         {.y = 2, .p = 0},
         {{0x2010, 0x00}, {0x2011, 0x40}, {0x4002, 5}},
         1,
         5,
         -1,
         -1,
         0},
        {"STA (zp,X)",
         {0x81, 0x0E},
         {.a = 9, .x = 2, .p = 0},
         {{0x2010, 0x00}, {0x2011, 0x40}},
         1,
         -1,
         -1,
         -1,
         0,
         {{0x4000, 9}}},
        {"abs,X wraps at $FFFF",
         {0xBD, 0xFF, 0xFF},
         {.x = 2, .p = 0},
         {{0x0001, 0x66}},
         1,
         0x66,
         -1,
         -1,
         0},
        {"zp,X wraps in the zero page",
         {0xB5, 0xF0},
         {.x = 0x20, .p = 0},
         {{0x2010, 0x55}},
         1,
         0x55,
         -1,
         -1,
         0},
        {"BIT # sets N and V from the operand",
         {0x89, 0xC0},
         {.a = 0x01, .p = 0},
         {},
         1,
         -1,
         -1,
         -1,
         N | V | Z},
        {"ROR through carry", {0x6A}, {.a = 0x01, .p = C}, {}, 1, 0x80, -1, -1, N | C},
        {"ASL zp", {0x06, 0x10}, {.p = 0}, {{0x2010, 0x81}}, 1, -1, -1, -1, C, {{0x2010, 0x02}}},
        {"PHA pushes at $2100+S and wraps S",
         {0x48},
         {.a = 0xAB, .s = 0x00, .p = 0},
         {},
         1,
         -1,
         -1,
         -1,
         0,
         {{0x2100, 0xAB}}},
        {"PHP sets B in the pushed copy",
         {0x08},
         {.s = 0xFF, .p = C},
         {},
         1,
         -1,
         -1,
         -1,
         C,
         {{0x21FF, C | F::kB}}},
        {"BBS0 taken",
         {0x8F, 0x10, 0x04},
         {.p = 0},
         {{0x2010, 0x01}},
         1,
         -1,
         -1,
         -1,
         0,
         {},
         0x8007},
        {"BBR0 not taken",
         {0x0F, 0x10, 0x04},
         {.p = 0},
         {{0x2010, 0x01}},
         1,
         -1,
         -1,
         -1,
         0,
         {},
         0x8003},
        {"BSR pushes the return less one",
         {0x44, 0x10},
         {.s = 0xFF, .p = 0},
         {},
         1,
         -1,
         -1,
         -1,
         0,
         {{0x21FF, 0x80}, {0x21FE, 0x01}},
         0x8012},
        {"JMP (abs) reads across a page",
         {0x6C, 0xFF, 0x30},
         {.p = 0},
         {{0x30FF, 0x34}, {0x3100, 0x12}},
         1,
         -1,
         -1,
         -1,
         0,
         {},
         0x1234},
        {"JMP (abs,X)",
         {0x7C, 0x00, 0x30},
         {.x = 2, .p = 0},
         {{0x3002, 0x78}, {0x3003, 0x56}},
         1,
         -1,
         -1,
         -1,
         0,
         {},
         0x5678},
        {"BRA backwards", {0x80, 0xFE}, {.p = 0}, {}, 1, -1, -1, -1, 0, {}, 0x8000},
    };
    for (const Case& c : cases) {
        Machine m;
        // Memory is seeded before Load, so the code at 0x8000 always overwrites any seed there.
        for (auto [at, v] : c.memoryIn) m.ram[at] = v;
        m.Load(0x8000, c.code);
        F::Registers& r = m.cpu.regs();
        r.a = c.in.a;
        r.x = c.in.x;
        r.y = c.in.y;
        r.s = c.in.s;
        r.p = c.in.p;
        // Each step runs one instruction. The SET cases need two steps because SET itself is one
        // instruction and T affects only the one after it.
        for (int i = 0; i < c.steps; ++i) m.Step();
        if (c.a >= 0) {
            EXPECT_EQ(r.a, c.a) << c.name;
        }
        if (c.x >= 0) {
            EXPECT_EQ(r.x, c.x) << c.name;
        }
        if (c.y >= 0) {
            EXPECT_EQ(r.y, c.y) << c.name;
        }
        if (c.p >= 0) {
            EXPECT_EQ(r.p, c.p) << c.name;
        }
        if (c.pc >= 0) {
            EXPECT_EQ(r.pc, c.pc) << c.name;
        }
        for (auto [at, v] : c.memoryOut) EXPECT_EQ(m.ram[at], v) << c.name << " at " << at;
    }
}

TEST(HesCpu, BlockTransfersMoveInTheirDirections) {
    struct Transfer {
        const char* name;
        uint8_t op;
        uint16_t src, dst;
        // Source bytes are 1,2,3,4 at 0x4000. TIN keeps the destination fixed, so only the last
        // byte (4) remains. TIA alternates 0x3000/0x3001, so 3,4 remain. TAI alternates the
        // source, giving 1,2,1,2. TDD walks down from 0x4003/0x3003 and yields the same bytes as
        // TII.
        std::vector<uint8_t> expect;  // 6 bytes at $3000 after moving 4 bytes
    } cases[] = {
        {"TII", 0x73, 0x4000, 0x3000, {1, 2, 3, 4, 0, 0}},
        {"TDD", 0xC3, 0x4003, 0x3003, {1, 2, 3, 4, 0, 0}},
        {"TIN", 0xD3, 0x4000, 0x3000, {4, 0, 0, 0, 0, 0}},
        {"TIA", 0xE3, 0x4000, 0x3000, {3, 4, 0, 0, 0, 0}},
        {"TAI", 0xF3, 0x4000, 0x3000, {1, 2, 1, 2, 0, 0}},
    };
    for (const Transfer& t : cases) {
        Machine m;
        for (int i = 0; i < 4; ++i) m.ram[size_t(0x4000 + i)] = uint8_t(i + 1);
        m.Load(0x8000, {t.op, uint8_t(t.src), uint8_t(t.src >> 8), uint8_t(t.dst),
                        uint8_t(t.dst >> 8), 4, 0});
        // A transfer costs 17 cycles plus 6 per byte: 17 + 24 = 41 for four bytes. The 7-byte
        // instruction leaves pc at 0x8007.
        EXPECT_EQ(m.Step(), 17 + 6 * 4) << t.name;
        EXPECT_EQ(m.cpu.regs().pc, 0x8007) << t.name;
        EXPECT_EQ(std::vector<uint8_t>(m.ram.begin() + 0x3000, m.ram.begin() + 0x3006), t.expect)
            << t.name;
    }
    // A length of 0 moves 64 KB; addresses wrap at $FFFF.
    Machine m;
    m.ram[0xFFFF] = 0x99;
    m.Load(0x8000, {0x73, 0xFF, 0xFF, 0x00, 0x30, 0x00, 0x00});
    // The first byte read is from 0xFFFF and goes to 0x3000. Later bytes never write 0x3000 again,
    // because the destination only returns to 0x2FFF after 65536 bytes.
    EXPECT_EQ(m.Step(), 17 + 6 * 0x10000);
    EXPECT_EQ(m.ram[0x3000], 0x99);
}

TEST(HesCpu, MprsMapLogicalPagesOntoPhysicalOnes) {
    Machine m;
    // TAM #$04 puts A into MPR2; TMA #$04 reads it back; the page's ROM is read-only.
    m.Load(0x8000, {0xA9, 0x40, 0x53, 0x04, 0x62, 0x43, 0x04, 0x8D, 0x00, 0x40, 0xAD, 0x00, 0x40,
                    0xA9, 0x77, 0x53, 0x02});
    // After these steps A holds 0x40, which is the physical ROM page number.
    for (int i = 0; i < 4; ++i) m.Step();
    EXPECT_EQ(m.cpu.regs().a, 0x40);
    m.Step();
    m.Step();
    EXPECT_EQ(m.cpu.mpr(2), 0x40);
    // Logical 0x4000 now reads ROM page 0x40, whose fill byte is 0x5A.
    EXPECT_EQ(m.cpu.regs().a, 0x5A);
    m.Step();
    m.Step();
    // 0x4123 >> 13 = 2 selects MPR2 = 0x40, giving physical 0x40 << 13 | 0x123.
    EXPECT_EQ(m.cpu.Physical(0x4123), 0x40u << 13 | 0x123);
    EXPECT_EQ(m.rom[0], 0x5A);  // the store was dropped
    // A page without memory goes to the bus with its physical address.
    EXPECT_EQ(m.cpu.Read(0x2000), 0x77);
    EXPECT_EQ(m.cpu.mpr(1), 0x77);
    m.cpu.Write(0x2005, 1);
    ASSERT_EQ(m.ioWrites.size(), 1u);
    EXPECT_EQ(m.ioWrites[0].first, 0x77u << 13 | 5);
    // ST0/ST1/ST2 reach the video controller's page whatever the MPRs say.
    m.ioWrites.clear();
    m.Load(0x8000, {0x03, 0x05, 0x13, 0x08, 0x23, 0x01});
    for (int i = 0; i < 3; ++i) m.Step();
    ASSERT_EQ(m.ioWrites.size(), 3u);
    // 0x1FE000 is kIoPage (0xFF) << 13. ST0, ST1 and ST2 write at offsets 0, 2 and 3 of that page.
    EXPECT_EQ(m.ioWrites[0], std::make_pair(0x1FE000u, uint8_t(5)));
    EXPECT_EQ(m.ioWrites[1], std::make_pair(0x1FE002u, uint8_t(8)));
    EXPECT_EQ(m.ioWrites[2], std::make_pair(0x1FE003u, uint8_t(1)));
}

TEST(HesCpu, ProgramCounterWrapsAtFfff) {
    Machine m;
    m.ram[0x0000] = 0x42;
    m.Load(0xFFFF, {0xA9});  // LDA # whose operand is at $0000
    m.Step();
    EXPECT_EQ(m.cpu.regs().a, 0x42);
    EXPECT_EQ(m.cpu.regs().pc, 0x0001);
    // Running sequentially through all of memory, unmapped pages included, never
    // leaves the 16-bit space.
    Machine run;
    // With every MPR on an unmapped page, each fetch returns that page's number, so the CPU
    // executes those bytes as its program.
    for (int i = 0; i < 8; ++i) run.cpu.SetMpr(i, uint8_t(0x90 + i));  // nothing mapped
    run.cpu.regs().pc = 0xFFF0;
    run.cpu.Run(2'000'000);
    EXPECT_LT(run.cpu.regs().pc, 0x10000);
}

TEST(HesCpu, ClockSpeedScalesCycles) {
    Machine m;
    m.Load(0x8000, {0x54, 0xEA, 0xD4, 0xEA});
    EXPECT_EQ(m.Step(), 3 * 1);  // CSL itself ran fast
    EXPECT_FALSE(m.cpu.fastClock());
    EXPECT_EQ(m.Step(), 2 * 4);  // NOP at the slow clock
    m.Step();
    EXPECT_TRUE(m.cpu.fastClock());
    EXPECT_EQ(m.Step(), 2);
}

// The combined-line cases show the order of priority: timer before IRQ1 before IRQ2.
TEST(HesCpu, InterruptsTakeTheirVectorsAndReturn) {
    struct Vector {
        uint8_t line;
        uint16_t vector;
    } cases[] = {{F::kTimer, 0xFFFA},
                 {F::kIrq1, 0xFFF8},
                 {F::kIrq2, 0xFFF6},
                 {F::kTimer | F::kIrq1, 0xFFFA},
                 {F::kIrq1 | F::kIrq2, 0xFFF8}};
    for (const Vector& c : cases) {
        Machine m;
        m.ram[c.vector] = 0x00;
        m.ram[c.vector + 1] = 0x90;
        m.ram[0x9000] = 0x40;  // RTI
        m.Load(0x8000, {0xEA, 0xEA});
        // T is set so the test can check that it is pushed but cleared on entry.
        m.cpu.regs().p = C | T;
        m.cpu.SetIrqLines(c.line);
        // The line is asserted before the first NOP runs, so this step only enters the interrupt.
        // That is why RTI later returns to 0x8000.
        m.Step();
        EXPECT_EQ(m.cpu.regs().pc, 0x9000) << int(c.line);
        EXPECT_EQ(m.cpu.regs().p, C | I) << int(c.line);
        // PC fills 0x21FF and 0x21FE, so P lands at 0x21FD.
        EXPECT_EQ(m.ram[0x21FD], C | T) << "pushed without B";
        m.cpu.SetIrqLines(0);
        m.Step();  // RTI
        EXPECT_EQ(m.cpu.regs().pc, 0x8000);
    }
    // Masked with I: the program goes on.
    Machine m;
    m.Load(0x8000, {0xEA});
    m.cpu.regs().p = I;
    m.cpu.SetIrqLines(F::kIrq1);
    m.Step();
    EXPECT_EQ(m.cpu.regs().pc, 0x8001);
}

TEST(HesCpu, ReturnToTheIdleAddressHaltsUntilAnInterrupt) {
    Machine m;
    m.cpu.SetIdleAddress(0x1C00);
    // With S at 0xFD, RTS pulls the low byte from 0x21FE and the high byte from 0x21FF, giving
    // 0x1BFF. Adding one makes 0x1C00, the idle address.
    m.ram[0x21FF] = 0x1B;
    m.ram[0x21FE] = 0xFF;
    m.Load(0x8000, {0x60});  // RTS to $1BFF + 1
    m.cpu.regs().s = 0xFD;
    m.cpu.regs().p = I;
    m.Step();
    EXPECT_TRUE(m.cpu.halted());
    EXPECT_EQ(m.cpu.regs().p & I, 0);  // the idle loop takes interrupts
    // While halted the whole budget is consumed, so Run returns exactly what it was given.
    EXPECT_EQ(m.cpu.Run(1000), 1000);  // halted time passes
    m.ram[0xFFF8] = 0x00;
    m.ram[0xFFF9] = 0x90;
    m.ram[0x9000] = 0x40;
    m.cpu.SetIrqLines(F::kIrq1);
    m.cpu.Run(1);
    EXPECT_FALSE(m.cpu.halted());
    m.cpu.SetIrqLines(0);
    // RTI pulls the idle address back off the stack, so the CPU halts again.
    m.cpu.Run(1);  // RTI back to idle
    EXPECT_TRUE(m.cpu.halted());
}

TEST(HesCpu, BrkPushesBAndUsesTheSecondInterruptVector) {
    Machine m;
    m.ram[0xFFF6] = 0x00;
    m.ram[0xFFF7] = 0xA0;
    m.Load(0x8000, {0x00, 0xEA});
    m.cpu.regs().p = D;
    m.Step();
    EXPECT_EQ(m.cpu.regs().pc, 0xA000);
    EXPECT_EQ(m.ram[0x21FD], D | F::kB);
    // PC pushed is 0x8002, the byte after BRK's skipped byte; its high byte 0x80 is at 0x21FF.
    EXPECT_EQ(m.ram[0x21FE], 0x02);  // the byte after BRK is skipped
    EXPECT_EQ(m.cpu.regs().p, I);
}

}  // namespace
}  // namespace vorn
