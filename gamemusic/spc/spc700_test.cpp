// SPDX-License-Identifier: MIT
#include "gamemusic/spc/spc700.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gamemusic/spc/apu.h"
#include "gamemusic/spc/sdsp.h"

namespace vorn {
namespace {

// PSW bit masks, N at bit 7 down to C at bit 0, the same layout Run packs and unpacks.
constexpr uint8_t N = 0x80, V = 0x40, P = 0x20, B = 0x10, H = 0x08, I = 0x04, Z = 0x02, C = 0x01;

// The published IPL boot ROM at $FFC0: it begins MOV X,#$EF; MOV SP,X;
// MOV A,#0; MOV (X),A and its reset vector points back at its start.
bool IplRomMapped(const uint8_t* ram) {
    // Checks six leading bytes plus the reset vector, enough to tell the ROM from power-on RAM or
    // from the bytes kept in extra.
    static constexpr uint8_t kStart[] = {0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6};
    return memcmp(ram + 0xFFC0, kStart, sizeof kStart) == 0 && ram[0xFFFE] == 0xC0 &&
           ram[0xFFFF] == 0xFF;
}

// Register snapshot filled by Read.
struct Regs {
    uint16_t pc;
    uint8_t a, x, y, psw, sp;
};

class Spc700Test : public ::testing::Test {
protected:
    // ram and counter point into the Apu's own state, so tests can poke RAM and watch the 64 kHz
    // counter directly.
    void SetUp() override {
        ASSERT_TRUE(apu->Startup());
        apu->Restart(60);
        ram = apu->Ram();
        counter = apu->Cpu().Counter64k();
    }
    // Code at `at`, registers as given; $F1 as it stands in RAM decides the mapping.
    void Load(const std::vector<uint8_t>& code, uint16_t at = 0x0200, uint8_t a = 0, uint8_t x = 0,
              uint8_t y = 0, uint8_t psw = 0, uint8_t sp = 0xEF) {
        // The index is cast to 16 bits, so code placed near $FFFF wraps to $0000.
        for (size_t i = 0; i < code.size(); ++i) ram[static_cast<uint16_t>(at + i)] = code[i];
        // LoadRegisters takes a, y, x in that order and re-derives the timers, ports and $FFC0
        // mapping from RAM, so $F1, the timer targets and the ports must be set before Load.
        apu->Cpu().LoadRegisters(at, a, y, x, psw, sp);
    }
    // Runs exactly one instruction (the 64 kHz phase never sits on 0 here) and
    // returns its cycles.
    int Step() { return (1 - apu->Cpu().Execute(1)) / kSpcTicksPerCycle; }
    // ReadRegisters orders its outputs pc, a, y, x, psw, sp, and the pointers here follow that
    // order.
    Regs Read() {
        Regs r{};
        apu->Cpu().ReadRegisters(&r.pc, &r.a, &r.y, &r.x, &r.psw, &r.sp);
        return r;
    }
    // Every test gets a fresh Apu.
    std::unique_ptr<Apu> apu = std::make_unique<Apu>();
    uint8_t* ram = nullptr;
    uint32_t* counter = nullptr;
};

// $FFC0-$FFFF is left out of the 0xFF check because the ROM sits there at power-on.
TEST_F(Spc700Test, PowerOnState) {
    for (uint32_t a = 0; a < 0xF0; ++a) ASSERT_EQ(ram[a], 0xFF) << a;
    for (uint32_t a = 0x100; a < 0xFFC0; ++a) ASSERT_EQ(ram[a], 0xFF) << a;
    for (uint32_t a = 0xF0; a < 0x100; ++a) EXPECT_EQ(ram[a], a == 0xF1 ? 0x80 : 0) << a;
    EXPECT_TRUE(IplRomMapped(ram));
    Regs r = Read();
    EXPECT_EQ(r.pc, 0xFFC0);
    EXPECT_EQ(r.a | r.x | r.y | r.sp | r.psw, 0);
    EXPECT_EQ(*counter, 0u);
}

// Runs the boot ROM from $FFC0 with nothing loaded; 200000 ticks is enough for it to reach its
// port writes.
TEST_F(Spc700Test, IplRomAnnouncesItselfOnThePorts) {
    apu->Cpu().Execute(200000);
    const uint8_t* out = apu->Cpu().OutputPorts();
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xBB);
    // It cleared the zero page below the I/O page on the way.
    for (int a = 1; a < 0xF0; ++a) ASSERT_EQ(ram[a], 0) << a;
}

// One instruction-table case: the inputs, how many Step calls to make, and the expected state
// afterwards.
struct OpCase {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t a, x, y, psw;
    std::vector<std::pair<uint16_t, uint8_t>> poke;  // memory before
    // Number of Step calls, each of which runs exactly one instruction.
    int steps;
    uint8_t ea, ex, ey, epsw;
    // Cycles summed over all steps, including the 2 extra cycles of taken branches.
    int cycles;
    uint16_t epc;  // 0: not checked
    std::vector<std::pair<uint16_t, uint8_t>> expectMem;
};

// Each case: code at $0200, IPL ROM switched out, SP $EF.
const OpCase kOpCases[] = {
    {"adc overflow", {0x88, 0x01}, 0x7F, 0, 0, 0, {}, 1, 0x80, 0, 0, N | V | H, 2, 0x202, {}},
    {"adc carry out", {0x88, 0x01}, 0xFF, 0, 0, 0, {}, 1, 0x00, 0, 0, H | Z | C, 2, 0, {}},
    {"adc carry in", {0x88, 0x20}, 0x10, 0, 0, C, {}, 1, 0x31, 0, 0, 0, 2, 0, {}},
    {"sbc overflow", {0xA8, 0x01}, 0x80, 0, 0, C, {}, 1, 0x7F, 0, 0, V | C, 2, 0, {}},
    {"sbc borrow", {0xA8, 0x01}, 0x00, 0, 0, C, {}, 1, 0xFF, 0, 0, N, 2, 0, {}},
    {"adc dp,dp",
     {0x89, 0x10, 0x11},
     0,
     0,
     0,
     0,
     {{0x10, 0x05}, {0x11, 0x07}},
     1,
     0,
     0,
     0,
     0,
     6,
     0,
     {{0x11, 0x0C}}},
    {"adc (x),(y)",
     {0x99},
     0,
     0x20,
     0x21,
     C,
     {{0x20, 0x01}, {0x21, 0x02}},
     1,
     0,
     0x20,
     0x21,
     0,
     5,
     0,
     {{0x20, 0x04}}},
    {"daa low digit", {0x88, 0x27, 0xDF}, 0x15, 0, 0, 0, {}, 2, 0x42, 0, 0, 0, 5, 0, {}},
    {"daa carry", {0x88, 0x01, 0xDF}, 0x99, 0, 0, 0, {}, 2, 0x00, 0, 0, Z | C, 5, 0, {}},
    {"das", {0xA8, 0x15, 0xBE}, 0x42, 0, 0, C, {}, 2, 0x27, 0, 0, C, 5, 0, {}},
    {"mul", {0xCF}, 0x34, 0, 0x12, 0, {}, 1, 0xA8, 0, 0x03, 0, 9, 0, {}},
    {"mul sign from y", {0xCF}, 0xFF, 0, 0xFF, 0, {}, 1, 0x01, 0, 0xFE, N, 9, 0, {}},
    {"div", {0x9E}, 0x34, 0x56, 0x12, 0, {}, 1, 0x36, 0x56, 0x10, 0, 12, 0, {}},
    {"div overflow", {0x9E}, 0x34, 0x10, 0x12, 0, {}, 1, 0x23, 0x10, 0x04, V | H, 12, 0, {}},
    {"div by zero", {0x9E}, 0x34, 0x00, 0x12, 0, {}, 1, 0xED, 0, 0x34, N | V | H, 12, 0, {}},
    {"cmp sets borrow", {0x68, 0x20}, 0x10, 0, 0, C, {}, 1, 0x10, 0, 0, N, 2, 0, {}},
    {"cmp x,#", {0xC8, 0x05}, 0, 0x05, 0, 0, {}, 1, 0, 5, 0, Z | C, 2, 0, {}},
    {"xcn", {0x9F}, 0x12, 0, 0, 0, {}, 1, 0x21, 0, 0, 0, 5, 0, {}},
    {"asl a", {0x1C}, 0x81, 0, 0, 0, {}, 1, 0x02, 0, 0, C, 2, 0, {}},
    {"ror dp", {0x6B, 0x30}, 0, 0, 0, C, {{0x30, 0x02}}, 1, 0, 0, 0, N, 4, 0, {{0x30, 0x81}}},
    {"inc dp+x", {0xBB, 0x30}, 0, 2, 0, 0, {{0x32, 0xFF}}, 1, 0, 2, 0, Z, 5, 0, {{0x32, 0x00}}},
    {"bne taken", {0xD0, 0x02}, 0, 0, 0, 0, {}, 1, 0, 0, 0, 0, 4, 0x204, {}},
    {"bne not taken", {0xD0, 0x02}, 0, 0, 0, Z, {}, 1, 0, 0, 0, Z, 2, 0x202, {}},
    {"bra", {0x2F, 0xFE}, 0, 0, 0, 0, {}, 1, 0, 0, 0, 0, 4, 0x200, {}},
    {"bbs taken",
     {0xE2, 0x50, 0xE3, 0x50, 0x02},
     0,
     0,
     0,
     0,
     {{0x50, 0}},
     2,
     0,
     0,
     0,
     0,
     11,
     0x207,
     {{0x50, 0x80}}},
    {"bbc not taken", {0x13, 0x50, 0x02}, 0, 0, 0, 0, {{0x50, 0x01}}, 1, 0, 0, 0, 0, 5, 0x203, {}},
    {"cbne not taken", {0x2E, 0x60, 0x10}, 5, 0, 0, 0, {{0x60, 5}}, 1, 5, 0, 0, 0, 5, 0x203, {}},
    {"dbnz y taken", {0xFE, 0x10}, 0, 0, 2, 0, {}, 1, 0, 0, 1, 0, 6, 0x212, {}},
    {"dbnz dp to zero",
     {0x6E, 0x60, 0x10},
     0,
     0,
     0,
     0,
     {{0x60, 1}},
     1,
     0,
     0,
     0,
     0,
     5,
     0x203,
     {{0x60, 0}}},
    {"abs+x wraps", {0xF5, 0xFF, 0xFF}, 0, 2, 0, 0, {{0x0001, 0x5A}}, 1, 0x5A, 2, 0, 0, 5, 0, {}},
    {"dp+x stays in page",
     {0xF4, 0xFF},
     0,
     2,
     0,
     0,
     {{0x0001, 0x5A}, {0x0101, 0x11}},
     1,
     0x5A,
     2,
     0,
     0,
     4,
     0,
     {}},
    {"direct page one",
     {0x40, 0xE4, 0x10},
     0,
     0,
     0,
     0,
     {{0x0110, 0x77}},
     2,
     0x77,
     0,
     0,
     P,
     5,
     0,
     {}},
    {"[dp]+y wraps",
     {0xF7, 0x20},
     0,
     0,
     3,
     0,
     {{0x20, 0xFF}, {0x21, 0xFF}, {0x0002, 0x42}},
     1,
     0x42,
     0,
     3,
     0,
     6,
     0,
     {}},
    {"[dp+x]",
     {0xE7, 0x20},
     0,
     2,
     0,
     0,
     {{0x22, 0x00}, {0x23, 0x03}, {0x0300, 0x99}},
     1,
     0x99,
     2,
     0,
     N,
     6,
     0,
     {}},
    {"mov (x)+,a", {0xAF}, 0x55, 0x10, 0, 0, {}, 1, 0x55, 0x11, 0, 0, 4, 0, {{0x10, 0x55}}},
    {"mov dp,dp",
     {0xFA, 0x70, 0x71},
     0,
     0,
     0,
     0,
     {{0x70, 0x12}},
     1,
     0,
     0,
     0,
     0,
     5,
     0,
     {{0x71, 0x12}}},
    {"mov dp,#", {0x8F, 0x34, 0x72}, 0, 0, 0, 0, {}, 1, 0, 0, 0, 0, 5, 0, {{0x72, 0x34}}},
    {"addw carry",
     {0x7A, 0x30},
     0x34,
     0,
     0x12,
     0,
     {{0x30, 0xCC}, {0x31, 0xED}},
     1,
     0,
     0,
     0,
     H | Z | C,
     5,
     0,
     {}},
    {"subw borrow",
     {0x9A, 0x30},
     0,
     0,
     0,
     0,
     {{0x30, 0x01}, {0x31, 0x00}},
     1,
     0xFF,
     0,
     0xFF,
     N,
     5,
     0,
     {}},
    {"cmpw equal",
     {0x5A, 0x30},
     0x00,
     0,
     0x10,
     0,
     {{0x30, 0x00}, {0x31, 0x10}},
     1,
     0,
     0,
     0x10,
     Z | C,
     4,
     0,
     {}},
    {"incw wraps",
     {0x3A, 0x40},
     0,
     0,
     0,
     0,
     {{0x40, 0xFF}, {0x41, 0xFF}},
     1,
     0,
     0,
     0,
     Z,
     6,
     0,
     {{0x40, 0}, {0x41, 0}}},
    {"decw",
     {0x1A, 0x40},
     0,
     0,
     0,
     0,
     {{0x40, 0x00}, {0x41, 0x00}},
     1,
     0,
     0,
     0,
     N,
     6,
     0,
     {{0x40, 0xFF}, {0x41, 0xFF}}},
    {"movw ya,dp",
     {0xBA, 0x40},
     0,
     0,
     0,
     0,
     {{0x40, 0x00}, {0x41, 0x80}},
     1,
     0x00,
     0,
     0x80,
     N,
     5,
     0,
     {}},
    {"push pop", {0x2D, 0xCE}, 0x99, 0, 0, 0, {}, 2, 0x99, 0x99, 0, 0, 8, 0, {{0x01EF, 0x99}}},
    {"call ret",
     {0x3F, 0x00, 0x03},
     0,
     0,
     0,
     0,
     {{0x0300, 0x6F}},
     2,
     0,
     0,
     0,
     0,
     13,
     0x203,
     {{0x01EF, 0x02}, {0x01EE, 0x03}}},
    {"pcall", {0x4F, 0x10}, 0, 0, 0, 0, {}, 1, 0, 0, 0, 0, 6, 0xFF10, {}},
    {"tcall 0", {0x01}, 0, 0, 0, 0, {{0xFFDE, 0x00}, {0xFFDF, 0x03}}, 1, 0, 0, 0, 0, 8, 0x0300, {}},
    {"tcall 15",
     {0xF1},
     0,
     0,
     0,
     0,
     {{0xFFC0, 0x40}, {0xFFC1, 0x03}},
     1,
     0,
     0,
     0,
     0,
     8,
     0x0340,
     {}},
    {"brk",
     {0x0F},
     0,
     0,
     0,
     I | C,
     {{0xFFDE, 0x00}, {0xFFDF, 0x04}},
     1,
     0,
     0,
     0,
     B | C,
     8,
     0x0400,
     {{0x01ED, I | C}}},
    {"ret1",
     {0x7F},
     0,
     0,
     0,
     0,
     {{0x01F0, 0x83}, {0x01F1, 0x34}, {0x01F2, 0x12}},
     1,
     0,
     0,
     0,
     0x83,
     6,
     0x1234,
     {}},
    {"jmp [abs+x]",
     {0x1F, 0x00, 0x03},
     0,
     2,
     0,
     0,
     {{0x0302, 0x78}, {0x0303, 0x56}},
     1,
     0,
     2,
     0,
     0,
     6,
     0x5678,
     {}},
    {"tset1",
     {0x0E, 0x00, 0x03},
     0x0F,
     0,
     0,
     0,
     {{0x0300, 0xF0}},
     1,
     0x0F,
     0,
     0,
     0,
     6,
     0,
     {{0x0300, 0xFF}}},
    {"tclr1",
     {0x4E, 0x00, 0x03},
     0x0F,
     0,
     0,
     0,
     {{0x0300, 0xFF}},
     1,
     0x0F,
     0,
     0,
     0,
     6,
     0,
     {{0x0300, 0xF0}}},
    {"or1 not", {0x2A, 0x23, 0xA1}, 0, 0, 0, 0, {{0x0123, 0x00}}, 1, 0, 0, 0, C, 5, 0, {}},
    {"and1", {0x4A, 0x23, 0xA1}, 0, 0, 0, C, {{0x0123, 0x20}}, 1, 0, 0, 0, C, 4, 0, {}},
    {"eor1", {0x8A, 0x23, 0xA1}, 0, 0, 0, C, {{0x0123, 0x20}}, 1, 0, 0, 0, 0, 5, 0, {}},
    {"mov1 m,c",
     {0xCA, 0x23, 0xA1},
     0,
     0,
     0,
     C,
     {{0x0123, 0x00}},
     1,
     0,
     0,
     0,
     C,
     6,
     0,
     {{0x0123, 0x20}}},
    {"not1",
     {0xEA, 0x23, 0xA1},
     0,
     0,
     0,
     0,
     {{0x0123, 0x21}},
     1,
     0,
     0,
     0,
     0,
     5,
     0,
     {{0x0123, 0x01}}},
    {"clrv clears h", {0xE0}, 0, 0, 0, V | H | C, {}, 1, 0, 0, 0, C, 2, 0, {}},
    {"notc ei", {0xED, 0xA0}, 0, 0, 0, 0, {}, 2, 0, 0, 0, I | C, 6, 0, {}},
    {"mov x,sp", {0x9D}, 0, 0, 0, 0, {}, 1, 0, 0xEF, 0, N, 2, 0, {}},
    {"movw dp,ya to ports",
     {0xDA, 0xF4},
     0xAA,
     0,
     0xBB,
     0,
     {},
     1,
     0xAA,
     0,
     0xBB,
     0,
     5,
     0,
     {{0xF4, 0x00}, {0xF5, 0x00}}},
};

TEST_F(Spc700Test, InstructionTable) {
    for (const OpCase& c : kOpCases) {
        SCOPED_TRACE(c.name);
        apu->Restart(60);
        // With $F1 = 0, LoadRegisters copies extra into $FFC0 instead of the ROM.
        ram[0xF1] = 0;  // IPL ROM out: $FFC0-$FFFF is plain RAM
        for (auto [addr, v] : c.poke) ram[addr] = v;
        Load(c.code, 0x0200, c.a, c.x, c.y, c.psw);
        // That copy overwrites any poke at $FFC0-$FFFF (as in "tcall 15"), so the pokes are
        // applied again; poking first as well makes LoadRegisters see any I/O-page values.
        for (auto [addr, v] : c.poke) ram[addr] = v;  // after the $FFC0 mapping
        int cycles = 0;
        for (int s = 0; s < c.steps; ++s) cycles += Step();
        Regs r = Read();
        EXPECT_EQ(r.a, c.ea);
        EXPECT_EQ(r.x, c.ex);
        EXPECT_EQ(r.y, c.ey);
        EXPECT_EQ(r.psw, c.epsw);
        EXPECT_EQ(cycles, c.cycles);
        if (c.epc) {
            EXPECT_EQ(r.pc, c.epc);
        }
        for (auto [addr, v] : c.expectMem) EXPECT_EQ(ram[addr], v) << std::hex << addr;
    }
}

// Host ports must be written before Load because LoadRegisters takes the input ports from RAM
// $F4-$F7; PortInWord(2, 0x5634) puts 0x34 in port 2.
TEST_F(Spc700Test, PortsAndWordWriteToTheIoPage) {
    ram[0xF1] = 0;
    apu->Cpu().PortIn(0, 0x12);
    apu->Cpu().PortInWord(2, 0x5634);
    Load({0xDA, 0xF4, 0xE4, 0xF6}, 0x0200, 0xAA, 0, 0xBB);
    // The word store sends A and Y to output ports 0 and 1, and WriteIo then restores the host's
    // 0x12 at $F4.
    Step();
    EXPECT_EQ(apu->Cpu().OutputPorts()[0], 0xAA);
    EXPECT_EQ(apu->Cpu().OutputPorts()[1], 0xBB);
    EXPECT_EQ(ram[0xF4], 0x12);  // the CPU reads what the host wrote
    Step();
    EXPECT_EQ(Read().a, 0x34);
}

// Selecting register $0C refreshes $F3 with 0x55; selecting $85 yields 0, and X starts at 0xFF so
// the zero really comes from the read.
TEST_F(Spc700Test, DspPortsAndUpperRegistersReadZero) {
    ram[0xF1] = 0;
    apu->Dsp().RegisterFile()[0x0C] = 0x55;
    // MOV $F2,#$0C ; MOV A,$F3 ; MOV $F2,#$85 ; MOV X,$F3
    Load({0x8F, 0x0C, 0xF2, 0xE4, 0xF3, 0x8F, 0x85, 0xF2, 0xF8, 0xF3}, 0x0200, 0, 0xFF);
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_EQ(Read().a, 0x55);
    EXPECT_EQ(Read().x, 0x00);
}

TEST_F(Spc700Test, TimerEndsTheRunAtItsStep) {
    // Timer 0 is enabled with target 1, so the first 8 kHz step sets $FD to 1 and ends the run
    // early, leaving ticks over.
    ram[0xF1] = 0x01;
    ram[0xFA] = 1;
    Load({0x2F, 0xFE});
    int32_t left = apu->Cpu().Execute(10000);
    EXPECT_GT(left, 0);
    EXPECT_EQ(ram[0xFD], 1);
    // A read returns the count and clears it; the next read sees 0.
    Load({0xE4, 0xFD, 0xF8, 0xFD, 0x2F, 0xFE});
    Step();
    EXPECT_EQ(Read().a, 1);
    Step();
    EXPECT_EQ(Read().x, 0);
}

TEST_F(Spc700Test, TimerTargetZeroCounts256Steps) {
    ram[0xF1] = 0x01;
    // Target 0 means 256 steps: after 255 periods minus 100 ticks the output is still 0, and at
    // most four more runs, each ending at the step or after one period, bring it to 1.
    ram[0xFA] = 0;
    Load({0x2F, 0xFE});
    apu->Cpu().Execute(255 * kSpcTicksPer8k - 100);
    EXPECT_EQ(ram[0xFD], 0);
    for (int i = 0; i < 4 && ram[0xFD] == 0; ++i) apu->Cpu().Execute(kSpcTicksPer8k);
    EXPECT_EQ(ram[0xFD], 1);
}

TEST_F(Spc700Test, WritingATimerOutputClearsIt) {
    ram[0xF1] = 0x01;
    ram[0xFA] = 1;
    Load({0x2F, 0xFE});
    apu->Cpu().Execute(10000);
    ASSERT_EQ(ram[0xFD], 1);
    // WriteIo zeroes the output whatever value is stored, here 0x77.
    Load({0x8F, 0x77, 0xFD});
    Step();
    EXPECT_EQ(ram[0xFD], 0);
}

TEST_F(Spc700Test, PollLoopSkipsButSeesTheStepOnTime) {
    ram[0xF1] = 0x01;
    // Target 4 puts the output step 32 steps of the 64 kHz counter away; the zero reads let
    // ReadTimerOutput skip most of that, and the bounds leave one step of slack.
    ram[0xFA] = 4;
    // poll: MOV A,$FD ; BEQ poll ; STOP
    Load({0xE4, 0xFD, 0xF0, 0xFC, 0xFF});
    int32_t left = apu->Cpu().Execute(1000000);
    EXPECT_GT(left, 0);  // ended at the timer step, long before the budget
    // Four 8 kHz steps are 32 steps of the 64 kHz counter.
    EXPECT_GE(*counter, 31u);
    EXPECT_LE(*counter, 33u);
    // The next run reads 1, falls through the branch, and reaches the STOP at $0204, where it
    // spins.
    apu->Cpu().Execute(2000);
    Regs r = Read();
    EXPECT_EQ(r.a, 1);
    EXPECT_EQ(r.pc, 0x0204);  // on the STOP
}

TEST_F(Spc700Test, ControlRegisterRestartsOnlyNewlyEnabledTimers) {
    ram[0xF1] = 0x01;
    ram[0xFA] = 1;
    Load({0x2F, 0xFE});
    apu->Cpu().Execute(10000);
    ASSERT_EQ(ram[0xFD], 1);
    // $F1 = $81: IPL ROM in, timer 0 already running keeps its output.
    Load({0x8F, 0x81, 0xF1, 0x8F, 0x00, 0xF1, 0x8F, 0x01, 0xF1});
    Step();
    EXPECT_EQ(ram[0xFD], 1);
    EXPECT_TRUE(IplRomMapped(ram));
    Step();
    Step();
    EXPECT_EQ(ram[0xFD], 0);  // 0 then 1 restarts it and clears the output
}

TEST_F(Spc700Test, IplRomHidesWritesUntilSwitchedOut) {
    // IPL ROM in (power-on); MOV $FFC5,A ; MOV $F1,#0 ; MOV X,$FFC5
    Load({0xC5, 0xC5, 0xFF, 0x8F, 0x00, 0xF1, 0xE9, 0xC5, 0xFF}, 0x0200, 0x5A);
    Step();
    EXPECT_EQ(ram[0xFFC5], 0xC6);  // the ROM's byte
    EXPECT_EQ(apu->Cpu().ExtraRam()[5], 0x5A);
    Step();
    Step();
    EXPECT_EQ(Read().x, 0x5A);
}

TEST_F(Spc700Test, LoadRegistersMapsTheIplRomByControlBit7) {
    ram[0xF1] = 0;
    // The first load with $F1 = 0 copies extra into $FFC0; after extra is filled with 0x11 the
    // second load copies that in, and the third, with bit 7 set, maps the ROM without touching
    // extra.
    apu->Cpu().LoadRegisters(0x200, 0, 0, 0, 0, 0xEF);
    memset(apu->Cpu().ExtraRam(), 0x11, 64);
    apu->Cpu().LoadRegisters(0x200, 0, 0, 0, 0, 0xEF);
    EXPECT_EQ(ram[0xFFC0], 0x11);
    ram[0xF1] = 0x80;
    apu->Cpu().LoadRegisters(0x200, 0, 0, 0, 0, 0xEF);
    EXPECT_TRUE(IplRomMapped(ram));
    EXPECT_EQ(apu->Cpu().ExtraRam()[0], 0x11);
}

TEST_F(Spc700Test, SleepWaitsForTheHost) {
    // Timer 2 has target 0 and keeps the 64 kHz counter running during the wait, so the counter
    // reaches about 100000 / 384 steps while pc stays at $0200.
    ram[0xF1] = 0x04;  // timer 2 runs through the sleep
    ram[0xFC] = 0;
    Load({0xEF, 0xE8, 0x42, 0xFF});
    int32_t left = apu->Cpu().Execute(100000);
    EXPECT_LE(left, 0);
    EXPECT_EQ(Read().pc, 0x0200);
    EXPECT_GE(*counter, 100000u / kSpcTicksPer64k - 1);
    apu->Cpu().Execute(50000);
    EXPECT_EQ(Read().pc, 0x0200);
    // After the host writes a port, the waiting instruction finishes and the next two run, leaving
    // A = 0x42 and pc = $0203.
    apu->Cpu().PortIn(1, 0x33);
    apu->Cpu().Execute(200);
    Regs r = Read();
    EXPECT_EQ(r.a, 0x42);
    EXPECT_EQ(r.pc, 0x0203);
}

TEST_F(Spc700Test, StopSpinsOnItself) {
    // STOP holds pc on its own address, and each further Step reports its 3 cycles.
    Load({0xFF});
    int32_t left = apu->Cpu().Execute(10000);
    EXPECT_LE(left, 0);
    EXPECT_EQ(Read().pc, 0x0200);
    EXPECT_EQ(Step(), 3);
}

int CountingHook(uint16_t&, uint16_t&, uint8_t&, uint8_t&, uint8_t&);
int s_hookCalls = 0;
// Counts calls and overwrites YA with 0x0077, so A becomes 0x77 and Y becomes 0; returning
// kSpcTraceEvery keeps Run in the traced dispatcher.
int CountingHook(uint16_t&, uint16_t& ya, uint8_t&, uint8_t&, uint8_t&) {
    ++s_hookCalls;
    ya = 0x0077;  // the hook may change registers
    return kSpcTraceEvery;
}

TEST_F(Spc700Test, TraceHookSeesEveryInstruction) {
    Load({0x00, 0x00, 0x00, 0xFF});
    s_hookCalls = 0;
    apu->Cpu().SetTraceHook(CountingHook, kSpcTraceEvery);
    // One hook call per instruction, so two Steps give exactly two calls.
    Step();
    Step();
    // Clearing the hook keeps the static counter untouched by later tests.
    apu->Cpu().SetTraceHook(nullptr, 0);
    EXPECT_EQ(s_hookCalls, 2);
    EXPECT_EQ(Read().a, 0x77);
}

}  // namespace
}  // namespace vorn
