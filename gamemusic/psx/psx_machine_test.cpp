// SPDX-License-Identifier: MIT
#include "gamemusic/psx/psx_machine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/kit/psf_builder.h"

namespace vorn::psx {
namespace {

using namespace vorn::kit;

// A machine idling in a jump-to-self with kernel emulation on.
class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        MipsAsm a(0x80010000);
        a.J(0x80010000).Nop();
        const std::vector<uint8_t> code = a.bytes();
        memcpy(m.Ram() + 0x10000, code.data(), code.size());
        m.Start(0x80010000, 0, 0x801FFF00);
        m.Cpu().Cop0()[R3000a::kStatus] = 0;  // no interrupts taken
    }
    uint32_t Io(uint32_t addr) {
        uint32_t v = 0;
        EXPECT_TRUE(m.Cpu().Read(addr, 4, &v));
        return v;
    }
    void SetIo(uint32_t addr, uint32_t v, int bytes = 4) {
        EXPECT_TRUE(m.Cpu().Write(addr, bytes, v));
    }
    // Steps until `cycles` have passed.
    void RunCycles(uint64_t cycles) {
        const uint64_t end = m.Cpu().cycles + cycles;
        while (m.Cpu().cycles < end) m.Step();
    }
    PsxMachine m;
};

TEST_F(Machine, RootCounterReachesItsTargetAndInterrupts) {
    // Counter 2 on the system clock / 8, reset at target 1000, interrupt at target, repeated.
    SetIo(0x1F801128, 1000);
    SetIo(0x1F801124, 0x0200 | 0x0008 | 0x0010 | 0x0040);
    // Idle steps jump to the next event, at most one sample (768 cycles) on.
    RunCycles(7000);
    ASSERT_LT(m.Cpu().cycles, 8000u);
    EXPECT_EQ(Io(0x1F801070) & 0x40, 0u);
    EXPECT_NEAR(Io(0x1F801120), m.Cpu().cycles / 8, 2);
    RunCycles(1000);
    EXPECT_EQ(Io(0x1F801070) & 0x40, 0x40u);
    SetIo(0x1F801070, ~0x40u);  // acknowledge
    EXPECT_EQ(Io(0x1F801070) & 0x40, 0u);
    RunCycles(8000);  // repeats
    EXPECT_EQ(Io(0x1F801070) & 0x40, 0x40u);
    EXPECT_LT(Io(0x1F801120), 1000u);
}

TEST_F(Machine, VerticalBlankAndSoundKeepTime) {
    // One second of machine time: 60 fields and 44100 samples.
    int fields = 0;
    const uint64_t end = PsxMachine::kCpuClock;
    while (m.Cpu().cycles < end) {
        m.Step();
        if (Io(0x1F801070) & 1) {
            ++fields;
            SetIo(0x1F801070, ~1u);
        }
        if (m.PcmBytes() >= 4096) m.ClearPcm();
    }
    EXPECT_EQ(fields, 60);
    EXPECT_NEAR(static_cast<double>(m.SamplesMade()), 44100, 2);
}

TEST_F(Machine, DmaFourCopiesToSoundRamAndFlagsCompletion) {
    for (uint32_t i = 0; i < 64; ++i) m.Ram()[0x20000 + i] = static_cast<uint8_t>(i * 3);
    SetIo(0x1F801DA6, 0x2000 >> 3, 2);
    SetIo(0x1F8010F4, (1u << 20) | (1u << 23));  // channel 4 interrupt, master enable
    SetIo(0x1F8010C0, 0x80020000);
    SetIo(0x1F8010C4, (1u << 16) | 16);  // one block of 16 words
    SetIo(0x1F8010C8, 0x01000201);
    EXPECT_EQ(memcmp(m.SoundUnit().Ram() + 0x2000, m.Ram() + 0x20000, 64), 0);
    EXPECT_EQ(Io(0x1F8010C8) & 0x01000000u, 0u);
    EXPECT_NE(Io(0x1F8010F4) & (1u << 28), 0u);
    EXPECT_NE(Io(0x1F801070) & 8u, 0u);
}

TEST_F(Machine, KernelEventFunctionRunsAtTheVerticalBlank) {
    // The tone driver keys its voice off from a vertical-blank event
    // function after 6 fields (0.1 s).
    const std::string exe = MakeToneDriverExe(0x1000, false, 6);
    m.Reset();
    memcpy(m.Ram() + 0x10000, exe.data() + 0x800, exe.size() - 0x800);
    m.Start(0x80010000, 0, 0x801FFF00);
    int firstSilent = -1;
    for (int64_t n = 0; m.SamplesMade() < 44100 / 2;) {
        m.Step();
        if (m.PcmBytes() >= 4096) {
            const int16_t* p = m.Pcm();
            for (int i = 0; i < m.PcmBytes() / 4; ++i, ++n)
                if (p[2 * i] == 0 && p[2 * i + 1] == 0 && n > 1000 && firstSilent < 0 &&
                    !m.SoundUnit().AnyVoiceActive())
                    firstSilent = static_cast<int>(n);
            m.ClearPcm();
        }
    }
    EXPECT_FALSE(m.Halted()) << m.HaltReason();
    EXPECT_NEAR(firstSilent, 44100 / 10, 44100 / 60 + 2048);
}

}  // namespace
}  // namespace vorn::psx

namespace vorn::psx {
namespace {

TEST(Kernel, HeapMemoryCriticalSectionsAndEvents) {
    using namespace vorn::kit;
    constexpr uint32_t kResults = 0x80180000;
    MipsAsm a(0x80010000);
    a.Li(s1, kResults);
    a.Li(a0, 0x80100000).Li(a1, 0x10000).KernelCall(0xA0, 0x39);  // InitHeap
    a.Ori(a0, zero, 100).KernelCall(0xA0, 0x33).Sw(v0, 0, s1);    // malloc
    a.Ori(a0, zero, 100).KernelCall(0xA0, 0x33).Sw(v0, 4, s1);
    a.Li(a0, 0x80120000).Ori(a1, zero, 0x5A).Ori(a2, zero, 16).KernelCall(0xA0, 0x2B);  // memset
    a.Li(a0, 0x80121000).KernelCall(0xA0, 0x1B).Sw(v0, 8, s1);                          // strlen
    a.Ori(a0, zero, 1).Syscall().Sw(v0, 12, s1);  // EnterCriticalSection: were they on?
    a.Ori(a0, zero, 2).Syscall();                 // ExitCriticalSection
    // A marking event on the vertical blank, polled with TestEvent.
    a.Li(a0, 0xF2000003)
        .Ori(a1, zero, 2)
        .Ori(a2, zero, 0x2000)
        .Ori(a3, zero, 0)
        .KernelCall(0xB0, 0x08);
    a.Addu(s0, v0, zero).Addu(a0, s0, zero).KernelCall(0xB0, 0x0C);  // EnableEvent
    a.Lui(t3, 0x1F80).Ori(t0, zero, 1).Sw(t0, 0x1074, t3);
    const uint32_t poll = a.Here();
    a.Addu(a0, s0, zero).KernelCall(0xB0, 0x0B).Beq(v0, zero, poll).Nop();
    a.Ori(t0, zero, 1).Sw(t0, 16, s1);
    const uint32_t end = a.Here();
    a.J(end).Nop();

    PsxMachine m;
    const std::vector<uint8_t> code = a.bytes();
    memcpy(m.Ram() + 0x10000, code.data(), code.size());
    memcpy(m.Ram() + 0x121000, "hello", 6);
    m.Start(0x80010000, 0, 0x801FFF00);
    while (m.Cpu().cycles < PsxMachine::kCpuClock / 20 && !m.Halted()) {
        m.Step();
        m.ClearPcm();
    }
    ASSERT_FALSE(m.Halted()) << m.HaltReason();
    uint32_t r[5];
    memcpy(r, m.Ram() + (kResults & 0x1FFFFF), sizeof r);
    EXPECT_EQ(r[0], 0x80100000u);
    EXPECT_EQ(r[1], 0x80100068u);  // 100 rounded up to 8
    EXPECT_EQ(r[2], 5u);
    EXPECT_EQ(r[3], 1u);
    EXPECT_EQ(r[4], 1u);  // the event became ready at a vertical blank
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.Ram()[0x120000 + i], 0x5A);
    EXPECT_EQ(m.Ram()[0x120010], 0);
    EXPECT_EQ(m.Cpu().Cop0()[R3000a::kStatus] & 1, 1u);  // interrupts on again
}

}  // namespace
}  // namespace vorn::psx
