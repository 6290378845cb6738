// SPDX-License-Identifier: MIT
// The LR35902 core on a flat 64 KB machine: results and flags of the
// arithmetic, decimal adjust, rotates and CB-prefixed operations as the
// published instruction tables give them, cycle counts (taken and not-taken
// branches), and the states a runaway program can reach (halt, lock-up on an
// unused opcode, the idle return), the bus for unmapped pages and the wrap
// of every address at $FFFF.
#include "gamemusic/cpu/lr35902/lr35902.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vorn {
namespace {

using Cpu = Lr35902;
constexpr uint8_t Z = Cpu::kZ, N = Cpu::kN, H = Cpu::kH, C = Cpu::kC;

struct Machine : Lr35902::Bus {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
    std::vector<std::pair<uint16_t, uint8_t>> busWrites;
    Lr35902 cpu{*this};

    Machine() {
        for (int page = 0; page < Cpu::kPages; ++page)
            cpu.MapPage(page, &ram[size_t(page) * Cpu::kPageSize],
                        &ram[size_t(page) * Cpu::kPageSize]);
    }
    uint8_t ReadBus(uint16_t address) override { return uint8_t(address >> 8); }
    void WriteBus(uint16_t address, uint8_t value) override {
        busWrites.emplace_back(address, value);
    }
    void Load(uint16_t at, const std::vector<uint8_t>& code) {
        for (size_t i = 0; i < code.size(); ++i) ram[uint16_t(at + i)] = code[i];
        cpu.regs().pc = at;
    }
    // One instruction; its cycles.
    int Step() {
        const int64_t before = cpu.cycles();
        cpu.RunUntil(before + 1);
        return int(cpu.cycles() - before);
    }
};

struct Case {
    const char* name;
    std::vector<uint8_t> code;  // run at $C000
    Cpu::Registers in;
    int steps;
    int a, f;     // expected; -1: not checked
    int hl = -1;  // expected HL (or SP where noted by the name)
};

TEST(GbCpu, ArithmeticAndFlagsFollowTheInstructionTables) {
    const std::vector<Case> cases = {
        {"ADD A,B carry out of both nibbles", {0x80}, {.a = 0x3A, .b = 0xC6}, 1, 0x00, Z | H | C},
        {"ADD A,d8 half carry", {0xC6, 0x01}, {.a = 0x0F}, 1, 0x10, H},
        {"ADC A,d8 carry in adds to the nibble", {0xCE, 0x0F}, {.a = 0xE1, .f = C}, 1, 0xF1, H},
        {"ADC A,d8 carry in makes a carry", {0xCE, 0x00}, {.a = 0xFF, .f = C}, 1, 0x00, Z | H | C},
        {"SUB d8 to zero", {0xD6, 0x3E}, {.a = 0x3E}, 1, 0x00, Z | N},
        {"SUB d8 half borrow", {0xD6, 0x0F}, {.a = 0x3E}, 1, 0x2F, N | H},
        {"SUB d8 borrow", {0xD6, 0x40}, {.a = 0x3E}, 1, 0xFE, N | C},
        {"SBC A,d8 with carry", {0xDE, 0x2A}, {.a = 0x3B, .f = C}, 1, 0x10, N},
        {"SBC A,d8 borrow from carry", {0xDE, 0x4F}, {.a = 0x3B, .f = C}, 1, 0xEB, N | H | C},
        {"CP d8 keeps A", {0xFE, 0x3C}, {.a = 0x3C}, 1, 0x3C, Z | N},
        {"AND d8 sets H", {0xE6, 0x3F}, {.a = 0x5A}, 1, 0x1A, H},
        {"XOR A clears", {0xAF}, {.a = 0x5A, .f = C | H | N}, 1, 0x00, Z},
        {"OR d8", {0xF6, 0x03}, {.a = 0x48, .f = C}, 1, 0x4B, 0},
        {"INC A wraps, keeps C", {0x3C}, {.a = 0xFF, .f = C}, 1, 0x00, Z | H | C},
        {"DEC A to zero", {0x3D}, {.a = 0x01}, 1, 0x00, Z | N},
        {"DEC A half borrow", {0x3D}, {.a = 0x10}, 1, 0x0F, N | H},
        {"DAA after 45+38", {0xC6, 0x38, 0x27}, {.a = 0x45}, 2, 0x83, 0},
        {"DAA after 83-38", {0xD6, 0x38, 0x27}, {.a = 0x83}, 2, 0x45, N},
        {"DAA after 99+01 carries", {0xC6, 0x01, 0x27}, {.a = 0x99}, 2, 0x00, Z | C},
        {"DAA after 09+09 (half carry)", {0xC6, 0x09, 0x27}, {.a = 0x09}, 2, 0x18, 0},
        {"DAA after 10-01 (half borrow)", {0xD6, 0x01, 0x27}, {.a = 0x10}, 2, 0x09, N},
        {"RLCA", {0x07}, {.a = 0x85, .f = Z}, 1, 0x0B, C},
        {"RLCA of zero leaves Z clear", {0x07}, {.a = 0x00, .f = Z}, 1, 0x00, 0},
        {"RLA through carry", {0x17}, {.a = 0x95}, 1, 0x2A, C},
        {"RRCA", {0x0F}, {.a = 0x3B}, 1, 0x9D, C},
        {"RRA carry in", {0x1F}, {.a = 0x80, .f = C}, 1, 0xC0, 0},
        {"CPL", {0x2F}, {.a = 0x35, .f = Z | C}, 1, 0xCA, Z | N | H | C},
        {"SCF", {0x37}, {.a = 0, .f = Z | N | H}, 1, 0, Z | C},
        {"CCF", {0x3F}, {.a = 0, .f = C | H}, 1, 0, 0},
        {"CB RLC A", {0xCB, 0x07}, {.a = 0x80}, 1, 0x01, C},
        {"CB RL A of 80 to zero", {0xCB, 0x17}, {.a = 0x80}, 1, 0x00, Z | C},
        {"CB RR A carry in", {0xCB, 0x1F}, {.a = 0x01, .f = C}, 1, 0x80, C},
        {"CB SLA A", {0xCB, 0x27}, {.a = 0xFF}, 1, 0xFE, C},
        {"CB SRA A keeps bit 7", {0xCB, 0x2F}, {.a = 0x8A}, 1, 0xC5, 0},
        {"CB SWAP A", {0xCB, 0x37}, {.a = 0xF0, .f = C}, 1, 0x0F, 0},
        {"CB SRL A", {0xCB, 0x3F}, {.a = 0x01}, 1, 0x00, Z | C},
        {"CB BIT 7,H clear", {0xCB, 0x7C}, {.f = C, .h = 0x7F}, 1, -1, Z | H | C},
        {"CB BIT 0,A set", {0xCB, 0x47}, {.a = 0x01}, 1, 0x01, H},
        {"CB SET 3,(HL)", {0xCB, 0xDE, 0x7E}, {.a = 0, .h = 0xD0}, 2, 0x08, -1},
        {"CB RES 7,A", {0xCB, 0xBF}, {.a = 0xFF}, 1, 0x7F, -1},
        {"ADD HL,BC half carry from bit 11",
         {0x09},
         {.f = Z, .b = 0x06, .c = 0x05, .h = 0x8A, .l = 0x23},
         1,
         -1,
         Z | H,
         0x9028},
        {"ADD HL,HL carry", {0x29}, {.h = 0x8A, .l = 0x23}, 1, -1, H | C, 0x1446},
        {"LD HL,SP+1 carries from the low byte",
         {0xF8, 0x01},
         {.f = Z | N, .sp = 0x00FF},
         1,
         -1,
         H | C,
         0x0100},
        {"LD HL,SP-1 (offset as unsigned byte for flags)",
         {0xF8, 0xFF},
         {.sp = 0x0001},
         1,
         -1,
         H | C,
         0x0000},
        {"LD (HL+),A then LD A,(HL-)",
         {0x22, 0x3E, 0x00, 0x2B, 0x3A},
         {.a = 0x42, .h = 0xD0, .l = 0x00},
         4,
         0x42,
         -1,
         0xCFFF},
        {"POP AF masks the low flag bits",
         {0x01, 0xFF, 0xFF, 0xC5, 0xF1},
         {.sp = 0xE000},
         3,
         0xFF,
         0xF0},
    };
    for (const Case& c : cases) {
        Machine m;
        m.Load(0xC000, c.code);
        Cpu::Registers& r = m.cpu.regs();
        const uint16_t pc = r.pc;
        r = c.in;
        r.pc = pc;
        for (int i = 0; i < c.steps; ++i) m.Step();
        if (c.a >= 0) {
            EXPECT_EQ(r.a, c.a) << c.name;
        }
        if (c.f >= 0) {
            EXPECT_EQ(r.f, c.f) << c.name;
        }
        if (c.hl >= 0) {
            EXPECT_EQ(r.h << 8 | r.l, c.hl) << c.name;
        }
    }
}

TEST(GbCpu, InstructionsTakeTheirPublishedCycles) {
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t flags;
        int cycles;
    } cases[] = {
        {"NOP", {0x00}, 0, 4},
        {"LD BC,d16", {0x01, 0, 0}, 0, 12},
        {"LD (a16),SP", {0x08, 0, 0xD0}, 0, 20},
        {"LD B,d8", {0x06, 1}, 0, 8},
        {"LD A,(HL)", {0x7E}, 0, 8},
        {"LD (HL),d8", {0x36, 1}, 0, 12},
        {"INC (HL)", {0x34}, 0, 12},
        {"INC BC", {0x03}, 0, 8},
        {"ADD HL,DE", {0x19}, 0, 8},
        {"JR", {0x18, 0}, 0, 12},
        {"JR NZ taken", {0x20, 0}, 0, 12},
        {"JR NZ not taken", {0x20, 0}, Z, 8},
        {"JP a16", {0xC3, 0, 0xC0}, 0, 16},
        {"JP Z taken", {0xCA, 0, 0xC0}, Z, 16},
        {"JP Z not taken", {0xCA, 0, 0xC0}, 0, 12},
        {"JP (HL)", {0xE9}, 0, 4},
        {"CALL", {0xCD, 0, 0xC0}, 0, 24},
        {"CALL C taken", {0xDC, 0, 0xC0}, C, 24},
        {"CALL C not taken", {0xDC, 0, 0xC0}, 0, 12},
        {"RET", {0xC9}, 0, 16},
        {"RET NC taken", {0xD0}, 0, 20},
        {"RET NC not taken", {0xD0}, C, 8},
        {"RETI", {0xD9}, 0, 16},
        {"RST 38", {0xFF}, 0, 16},
        {"PUSH BC", {0xC5}, 0, 16},
        {"POP BC", {0xC1}, 0, 12},
        {"LDH (a8),A", {0xE0, 0x80}, 0, 12},
        {"LD (C),A", {0xE2}, 0, 8},
        {"LD (a16),A", {0xEA, 0, 0xD0}, 0, 16},
        {"ADD SP,e", {0xE8, 1}, 0, 16},
        {"LD HL,SP+e", {0xF8, 1}, 0, 12},
        {"LD SP,HL", {0xF9}, 0, 8},
        {"ADD A,d8", {0xC6, 1}, 0, 8},
        {"ADD A,(HL)", {0x86}, 0, 8},
        {"CB RLC B", {0xCB, 0x00}, 0, 8},
        {"CB BIT 0,(HL)", {0xCB, 0x46}, 0, 12},
        {"CB SET 0,(HL)", {0xCB, 0xC6}, 0, 16},
        {"CB SWAP (HL)", {0xCB, 0x36}, 0, 16},
        {"DI", {0xF3}, 0, 4},
        {"HALT", {0x76}, 0, 4},
    };
    for (const auto& c : cases) {
        Machine m;
        m.Load(0xC000, c.code);
        m.cpu.regs().f = c.flags;
        m.cpu.regs().h = 0xD0;
        EXPECT_EQ(m.Step(), c.cycles) << c.name;
    }
}

TEST(GbCpu, RunawayProgramsStayBoundedInTime) {
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        Cpu::State state;
    } cases[] = {
        {"HALT", {0x76}, Cpu::State::kHalted},
        {"STOP", {0x10, 0x00}, Cpu::State::kHalted},
        {"unused opcode D3", {0xD3}, Cpu::State::kLocked},
        {"unused opcode FD", {0x00, 0xFD}, Cpu::State::kLocked},
        {"endless loop", {0x18, 0xFE}, Cpu::State::kRunning},
    };
    for (const auto& c : cases) {
        Machine m;
        m.Load(0xC000, c.code);
        m.cpu.RunUntil(100000);
        EXPECT_EQ(m.cpu.state(), c.state) << c.name;
        // Never more than one instruction past the limit.
        EXPECT_GE(m.cpu.cycles(), 100000) << c.name;
        EXPECT_LT(m.cpu.cycles(), 100000 + 24) << c.name;
        m.cpu.Wake();
        m.cpu.RunUntil(200000);
        EXPECT_EQ(m.cpu.state() == Cpu::State::kLocked, c.state == Cpu::State::kLocked) << c.name;
    }
}

TEST(GbCpu, CallReturnsToTheIdleAddress) {
    Machine m;
    m.Load(0x4000, {0x3E, 0x07, 0xC9});  // LD A,7; RET
    m.cpu.SetIdleAddress(0xF00D);
    m.cpu.regs().sp = 0xDFFF;
    m.cpu.Call(0x4000);
    m.cpu.RunUntil(1000);
    EXPECT_EQ(m.cpu.state(), Cpu::State::kIdle);
    EXPECT_EQ(m.cpu.regs().a, 7);
    EXPECT_EQ(m.cpu.regs().pc, 0xF00D);
    EXPECT_EQ(m.cpu.regs().sp, 0xDFFF);
}

TEST(GbCpu, UnmappedPagesGoToTheBusAndAddressesWrap) {
    Machine m;
    m.cpu.MapPage(15, nullptr, nullptr);
    // LD ($FF26),A; LD A,($FF44) (the bus answers the high byte).
    m.Load(0xC000, {0x3E, 0x80, 0xEA, 0x26, 0xFF, 0xFA, 0x44, 0xFF});
    for (int i = 0; i < 3; ++i) m.Step();
    ASSERT_EQ(m.busWrites.size(), 1u);
    EXPECT_EQ(m.busWrites[0], std::make_pair(uint16_t(0xFF26), uint8_t(0x80)));
    EXPECT_EQ(m.cpu.regs().a, 0xFF);
    // A 16-bit operand read across $FFFF wraps to $0000; PUSH at SP 0 wraps too.
    Machine w;
    w.ram[0xFFFF] = 0x01;  // LD BC,d16 whose operand spans the wrap
    w.ram[0x0000] = 0x34;
    w.ram[0x0001] = 0x12;
    w.cpu.regs().pc = 0xFFFF;
    w.Step();
    EXPECT_EQ(w.cpu.regs().b << 8 | w.cpu.regs().c, 0x1234);
    EXPECT_EQ(w.cpu.regs().pc, 0x0002);
    w.Load(0x0002, {0xC5});
    w.cpu.regs().sp = 0x0000;
    w.Step();
    EXPECT_EQ(w.cpu.regs().sp, 0xFFFE);
    EXPECT_EQ(w.ram[0xFFFF], 0x12);
    EXPECT_EQ(w.ram[0xFFFE], 0x34);
}

}  // namespace
}  // namespace vorn
