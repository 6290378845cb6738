// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/z80_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace vorn {
namespace {

// A 64 KB machine: memory, an output log and the loop answer.
struct Machine : Z80Bus {
    std::array<uint8_t, 0x10000> mem{};
    std::vector<std::pair<int, int>> out;
    int loops = 0;
    int loopAnswer = kZ80Quit;

    void PortOut(uint16_t p, uint8_t v) override { out.push_back({p, v}); }
    uint8_t PortIn(uint16_t p) override { return uint8_t(p >> 8); }
    void Write(uint16_t a, uint8_t v) override { mem[a] = v; }
    uint8_t Read(uint16_t a) override { return mem[a]; }
    int Loop(Z80Registers&) override {
        ++loops;
        return loopAnswer;
    }
};

// A bus that answers nothing.
struct Empty : Z80Bus {};

TEST(Z80Bus, TheCpuRunsThroughItsOwnBus) {
    Machine m;
    // 0000: ld a,0x12 / out (0x34),a / ld bc,0x5607 / in a,(c) / ld (0x9000),a / im 1 / ei / halt /
    // jr back to the halt
    const uint8_t program[] = {0x3E, 0x12, 0xD3, 0x34, 0x01, 0x07, 0x56, 0xED, 0x78,
                               0x32, 0x00, 0x90, 0xED, 0x56, 0xFB, 0x76, 0x18, 0xFD};
    std::copy(std::begin(program), std::end(program), m.mem.begin());
    // NMI at 0x66 writes 0x66 to port 1; IM 1 at 0x38 writes 0x38 to port 2.
    const uint8_t nmi[] = {0x3E, 0x66, 0xD3, 0x01, 0xED, 0x45};
    const uint8_t irq[] = {0x3E, 0x38, 0xD3, 0x02, 0xFB, 0xED, 0x4D};
    std::copy(std::begin(nmi), std::end(nmi), m.mem.begin() + 0x66);
    std::copy(std::begin(irq), std::end(irq), m.mem.begin() + 0x38);

    Z80Cpu cpu(m);
    cpu.Reset();
    EXPECT_GE(cpu.Run(200), 200);
    EXPECT_EQ(m.loops, 1);
    ASSERT_GE(m.out.size(), 1u);
    EXPECT_EQ(m.out[0], std::make_pair(0x1234, 0x12));  // A goes out on the high byte
    EXPECT_EQ(m.mem[0x9000], 0x56);                     // port in answered the high byte
    EXPECT_TRUE(cpu.halted());

    cpu.Nmi();
    cpu.Run(100);
    ASSERT_EQ(m.out.size(), 2u);
    EXPECT_EQ(m.out[1].second, 0x66);
    cpu.Interrupt(0xFF);
    cpu.Run(100);
    ASSERT_EQ(m.out.size(), 3u);
    EXPECT_EQ(m.out[2].second, 0x38);
    // The end-of-period answer raises an interrupt for the next run.
    m.loopAnswer = 0xFF;
    cpu.Run(10);
    m.loopAnswer = kZ80Quit;
    cpu.Run(100);
    EXPECT_EQ(m.out.size(), 4u);
    EXPECT_EQ(cpu.Registers().sp, 0xFFFF);  // every interrupt returned (SP after reset is 0xFFFF)

    // Two CPUs on two buses do not reach each other's machine.
    Machine other;
    other.mem = m.mem;
    Z80Cpu second(other);
    second.Reset();
    const size_t before = m.out.size();
    second.Run(200);
    EXPECT_EQ(m.out.size(), before);
    EXPECT_EQ(other.out.size(), 1u);
    EXPECT_EQ(other.loops, 1);
}

TEST(Z80Bus, AnEmptyBusIsHarmless) {
    // Reads of an unmapped bus are 0xFF: RST 38h over and over, writes dropped.
    Empty bus;
    Z80Cpu cpu(bus);
    cpu.Reset();
    EXPECT_GE(cpu.Run(100), 100);
    Z80Bus& b = bus;
    EXPECT_EQ(b.Read(0), 0xFF);
    EXPECT_EQ(b.PortIn(0), 0xFF);
    Z80Registers r{};
    EXPECT_EQ(b.Loop(r), kZ80Quit);
}

}  // namespace
}  // namespace vorn
