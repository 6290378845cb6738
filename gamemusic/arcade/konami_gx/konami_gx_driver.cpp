// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/konami_gx/konami_gx_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "chips/k054539.h"
#include "engine/io/debug_log.h"
#include "gamemusic/arcade/arcade_driver.h"
#include "gamemusic/arcade/rom_block.h"
#include "gamemusic/cpu/m68k/m68k.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace vorn {

// A GX machine, one per board. ROM and RAM buffers hold 68000 words in host
// order: the byte at 68000 address a is at index a ^ 1.
struct GxMachine {
    std::unique_ptr<uint8_t[]> program;
    std::unique_ptr<uint8_t[]> samples;
    std::unique_ptr<uint8_t[]> ram;
    uint8_t latches[16] = {};
    chips::K054539 chip[2];
    m68k::M68k cpu;
    m68k::M68kFetchRegion regions[2];
    int32_t balance = 0;
    int64_t requested = 0;
    bool running = false;

    void RunCpu(int32_t cycles);
};

namespace {

constexpr int kTransferWaitMs = 1000;
constexpr int kRenderWaitMs = 20;

uint16_t HostWord(const uint8_t* image, uint32_t index) {
    uint16_t w;
    std::memcpy(&w, image + index, 2);
    return w;
}

void StoreHostWord(uint8_t* image, uint32_t index, uint16_t w) {
    std::memcpy(image + index, &w, 2);
}

// The 68000's view of the board, by address bits 20-23.
uint8_t GxReadByte(void* c, uint32_t a) {
    GxMachine& m = *static_cast<GxMachine*>(c);
    switch ((a >> 20) & 0xF) {
        case 0:
            return a < KonamiGxDriver::kProgramBytes ? m.program[a ^ 1] : 0xFF;
        case 1:
            return m.ram[(a & (KonamiGxDriver::kRamBytes - 1)) ^ 1];
        case 2:
            return m.chip[a & 1].Read(static_cast<int>((a >> 1) & 0xFFF));
        case 3:
            return 0;  // TMS57002 data
        case 4:
            return (a & 1) ? m.latches[(a >> 1) & 15] : 0xFF;
        case 5:
            return 1;  // TMS57002 status: ready
        default:
            return 0xFF;
    }
}

uint16_t GxReadWord(void* c, uint32_t a) {
    GxMachine& m = *static_cast<GxMachine*>(c);
    switch ((a >> 20) & 0xF) {
        case 0:
            return a < KonamiGxDriver::kProgramBytes ? HostWord(m.program.get(), a) : 0xFFFF;
        case 1:
            return HostWord(m.ram.get(), a & (KonamiGxDriver::kRamBytes - 2));
        case 2: {
            const int reg = static_cast<int>((a >> 1) & 0xFFF);
            return static_cast<uint16_t>(m.chip[0].Read(reg) << 8 | m.chip[1].Read(reg));
        }
        default:
            return 0xFFFF;
    }
}

uint32_t GxReadLong(void* c, uint32_t a) {
    return uint32_t{GxReadWord(c, a)} << 16 | GxReadWord(c, (a + 2) & 0xFFFFFF);
}

void GxWriteByte(void* c, uint32_t a, uint8_t v) {
    GxMachine& m = *static_cast<GxMachine*>(c);
    switch ((a >> 20) & 0xF) {
        case 1:
            m.ram[(a & (KonamiGxDriver::kRamBytes - 1)) ^ 1] = v;
            break;
        case 2:
            m.chip[a & 1].Write(static_cast<int>((a >> 1) & 0xFFF), v);
            break;
        case 4:
            if (a & 1) m.latches[(a >> 1) & 15] = v;
            break;
        default:
            break;  // ROM, TMS57002 ports, nothing
    }
}

void GxWriteWord(void* c, uint32_t a, uint16_t v) {
    GxMachine& m = *static_cast<GxMachine*>(c);
    switch ((a >> 20) & 0xF) {
        case 1:
            StoreHostWord(m.ram.get(), a & (KonamiGxDriver::kRamBytes - 2), v);
            break;
        case 2: {
            const int reg = static_cast<int>((a >> 1) & 0xFFF);
            m.chip[0].Write(reg, static_cast<uint8_t>(v >> 8));
            m.chip[1].Write(reg, static_cast<uint8_t>(v));
            break;
        }
        default:
            break;
    }
}

void GxWriteLong(void* c, uint32_t a, uint32_t v) {
    GxWriteWord(c, a, static_cast<uint16_t>(v >> 16));
    GxWriteWord(c, (a + 2) & 0xFFFFFF, static_cast<uint16_t>(v));
}

int16_t Saturate(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

// Overshoot of one call is paid back by the next.
void GxMachine::RunCpu(int32_t cycles) {
    requested += cycles;
    balance += cycles;
    cpu.Run(balance);
    balance -= cpu.CyclesExecuted();
}

KonamiGxDriver::KonamiGxDriver()
    : SoundFileBase(Overlap::kNever), m_machine(std::make_unique<GxMachine>()) {
    SetClockRate(kRate);
}
KonamiGxDriver::~KonamiGxDriver() = default;

const chips::K054539& KonamiGxDriver::Chip(int n) const { return m_machine->chip[n & 1]; }
const uint8_t* KonamiGxDriver::Latches() const { return m_machine->latches; }
int64_t KonamiGxDriver::CyclesRequested() const { return m_machine->requested; }
bool KonamiGxDriver::MachineRunning() const { return m_machine->running; }

bool KonamiGxDriver::Init(int, int, int) {
    m_lines = {};
    m_meters = {};
    return true;
}

bool KonamiGxDriver::GetFormat(int& rate, int&, int&) {
    rate = kRate;
    return true;
}

void KonamiGxDriver::Close() {}

bool KonamiGxDriver::Open(const char*) { return false; }

bool KonamiGxDriver::GetInfo(SoundInfo* info) {
    if (!info) return false;
    // The board's fields and its empty texts, over what the board before it
    // wrote; the list's name and path stay.
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "konami-gx");
    CopyToField(info->title, sizeof info->title, "");
    CopyToField(info->artist, sizeof info->artist, "");
    CopyToField(info->comment, sizeof info->comment, "");
    return true;
}

int KonamiGxDriver::OnControl(int code, int a, int b) {
    switch (code) {
        case kSelectSong:
            m_command = static_cast<uint32_t>(a) + 0x100;
            m_countdown = 0;
            return 4;
        case kRomBegin: {
            TimedLock<RecursiveTimedMutex> hold(m_lock, kTransferWaitMs);
            if (!hold) return 0;
            GxMachine& m = *m_machine;
            // The sample ROM is 8 MB whatever size is asked for.
            if (a == kRomSample && !m.program) {
                m.program = std::make_unique<uint8_t[]>(kProgramBytes);
                m.samples = std::make_unique<uint8_t[]>(kSampleBytes);
                m.ram = std::make_unique<uint8_t[]>(kRamBytes);
            }
            (void)b;
            return 0;
        }
        case kRomBlock: {
            TimedLock<RecursiveTimedMutex> hold(m_lock, kTransferWaitMs);
            const RomBlock* block = FindRomBlock(a);
            GxMachine& m = *m_machine;
            if (!hold || !block || !block->data || !m.program) return 0;
            if (block->type == kRomProgram) {
                // One byte lane: offset 0 the even addresses, any other the odd ones.
                const uint64_t lane = block->offset == 0 ? 0 : 1;
                for (uint64_t i = 0; i < block->size; ++i) {
                    const uint64_t address = 2 * i + lane;
                    if (address >= kProgramBytes) break;
                    m.program[address ^ 1] = block->data[i];
                }
            } else if (block->type == kRomSample) {
                CopyRomBlock(*block, m.samples.get(), kSampleBytes);
            }
            return 0;
        }
        case kRomEnd: {
            TimedLock<RecursiveTimedMutex> hold(m_lock, kTransferWaitMs);
            if (hold) StartMachine();
            return 0;
        }
        default:
            return 0;
    }
}

void KonamiGxDriver::StartMachine() {
    GxMachine& m = *m_machine;
    if (!m.program) {
        GlobalLog().Write("konami-gx: no ROM was loaded\n");
        m.running = false;
        return;
    }
    m.balance = 0;
    m.requested = 0;
    m.cpu.Init();
    m.regions[0] = {0, kProgramBytes - 1, reinterpret_cast<const uint16_t*>(m.program.get())};
    m.regions[1] = {};
    m.cpu.SetFetchRegions(m.regions);
    m68k::M68kBus bus;
    bus.context = &m;
    bus.readByte = GxReadByte;
    bus.readWord = GxReadWord;
    bus.readLong = GxReadLong;
    bus.writeByte = GxWriteByte;
    bus.writeWord = GxWriteWord;
    bus.writeLong = GxWriteLong;
    m.cpu.SetBus(bus);
    if (m.cpu.Reset() != 0) std::fputs("Turbo68KReset failed, duh ?\n", stderr);
    for (auto& chip : m.chip) {
        chip.AttachRom(m.samples.get(), kSampleBytes);
        chip.Reset();
    }
    m.running = true;
    m_countdown = 0;  // delivers the command word 100 chunks from now
    m_carry = 0;
    SetClockFrames(0);
    m_timer = 0;
}

void KonamiGxDriver::RunChunk(int frames, int16_t* out) {
    GxMachine& m = *m_machine;
    if (m_countdown.load() >= 0 && ++m_countdown == kDeliveryChunks) {
        m.RunCpu(500);
        const uint32_t command = m_command.exchange(0);
        m.latches[11] = static_cast<uint8_t>(command >> 24);
        m.latches[10] = static_cast<uint8_t>(command >> 16);
        m.latches[9] = static_cast<uint8_t>(command >> 8);
        m.latches[8] = static_cast<uint8_t>(command);
        m.cpu.RaiseInterrupt(1, m68k::kM68kAutovector);
        m.RunCpu(kChunkCycles - 500 - m_carry);
        m_countdown = -1;
        SetClockFrames(0);
    } else {
        m.RunCpu(kChunkCycles - m_carry);
    }
    m_carry = frames < kChunkFrames ? (kChunkFrames - frames) * kChunkCycles / kChunkFrames : 0;
    m_timer -= frames;
    if (m_timer < 0) {
        m.cpu.RaiseInterrupt(2, m68k::kM68kAutovector);
        m_timer += kChunkFrames;
    }
    int32_t a[2 * kChunkFrames], b[2 * kChunkFrames];
    m.chip[0].Render(a, frames);
    m.chip[1].Render(b, frames);
    // Both chips summed in 32 bits and saturated once.
    for (int i = 0; i < 2 * frames; ++i) out[i] = Saturate((a[i] + b[i]) * 3);
}

int KonamiGxDriver::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    TimedLock<RecursiveTimedMutex> hold(m_lock, kRenderWaitMs);
    if (!hold || !m_machine->running) return bytes;
    int frames = bytes / 4;
    AdvanceClock(frames);
    int16_t* out = static_cast<int16_t*>(buffer);
    while (frames > 0) {
        const int n = std::min(frames, kChunkFrames);
        RunChunk(n, out);
        out += 2 * n;
        frames -= n;
    }
    return bytes;
}

XSoundFile* CreateKonamiGxDriver() { return new KonamiGxDriver(); }

}  // namespace vorn
