// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/qsound_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/io/debug_log.h"
#include "gamemusic/arcade/arcade_driver.h"
#include "gamemusic/arcade/rom_block.h"
#include "platform/sync.h"

namespace vorn {

namespace {

RecursiveTimedMutex& Mutex() {
    static RecursiveTimedMutex& s_mutex = NamedMutex("MutexQsnd");
    return s_mutex;
}

constexpr int kLoadWaitMs = 1000;
constexpr int kRenderWaitMs = 50;

}  // namespace

XSoundFile* CreateQSoundDriver() { return new QSoundDriver(); }

QSoundDriver::QSoundDriver() : SoundFileBase(Overlap::kNever), m_program(kProgramRomBytes, 0) {
    Mutex();
    SetClockRate(kRate);
}

QSoundDriver::~QSoundDriver() { Close(); }

bool QSoundDriver::Init(int, int, int) { return true; }

bool QSoundDriver::GetFormat(int& rate, int& bits, int& channels) {
    rate = kRate;
    bits = 16;
    channels = 2;
    return true;
}

void QSoundDriver::Close() {
    std::lock_guard lock(Mutex());
    m_started = false;
    m_chip.Start(nullptr, 0, kChipClock);
    std::vector<uint8_t>().swap(m_sample);
    m_hasSample = false;
}

bool QSoundDriver::Open(const char*) { return false; }

bool QSoundDriver::GetInfo(SoundInfo* info) {
    if (!info) return false;
    info->size = kSoundInfoSize;
    std::snprintf(info->format, sizeof info->format, "qsound");
    std::snprintf(info->title, sizeof info->title, "qsound");
    return true;
}

int QSoundDriver::OnControl(int code, int a, int b) {
    switch (code) {
        case kSelectSong: {
            if (a < 0 || a > 0xFFFF) {
                GlobalLog().Write("qsound: sound code out of range\n");
                return 0;
            }
            TimedLock lock(Mutex(), kLoadWaitMs);
            if (!lock) return 0;
            if (b >= 0 && b < kSharedRamBytes)
                m_shared[static_cast<size_t>(b)] = static_cast<uint8_t>(a);
            else
                GlobalLog().Write("qsound: shared RAM address out of range\n");
            // The main CPU's handshake: busy, code, clear, free.
            Queue({{0x00F, 0xFF}, {0x001, static_cast<uint8_t>(a)}, {0x000, 0}, {0x00F, 0}});
            m_delay = kCodeDelay;
            return 4;
        }
        case kRomBegin: {
            TimedLock lock(Mutex(), kLoadWaitMs);
            if (!lock || a != kRomSample) return 0;
            if (b < 0) b = 0;
            if (b > kMaxSampleRomBytes) {
                GlobalLog().Write("qsound: sample ROM cut to 16 MB\n");
                b = kMaxSampleRomBytes;
            }
            // The chip must not keep reading the buffer that goes away.
            m_started = false;
            m_chip.Start(nullptr, 0, kChipClock);
            std::vector<uint8_t>(static_cast<size_t>(b), 0).swap(m_sample);
            m_hasSample = true;
            return 0;
        }
        case kRomBlock: {
            const RomBlock* block = FindRomBlock(a);
            if (!block || !block->data) return 0;
            TimedLock lock(Mutex(), kLoadWaitMs);
            // Blocks before the sample ROM is sized are not taken (program ones too).
            if (!lock || !m_hasSample) return 0;
            if (block->type == kRomProgram)
                CopyRomBlock(*block, m_program.data(), m_program.size());
            else if (block->type == kRomSample)
                CopyRomBlock(*block, m_sample.data(), m_sample.size());
            return 0;
        }
        case kRomEnd: {
            TimedLock lock(Mutex(), kLoadWaitMs);
            if (lock) StartMachine();
            return 0;
        }
        default:
            return 0;
    }
}

void QSoundDriver::Queue(std::initializer_list<Pair> pairs) {
    m_queued = 0;
    m_next = 0;
    for (const Pair& p : pairs)
        if (m_queued < kQueueSize) m_queue[static_cast<size_t>(m_queued++)] = p;
}

void QSoundDriver::StartMachine() {
    m_cpu.Reset();
    m_interruptRaised = false;
    m_shared.fill(0);
    m_work.fill(0);
    m_chip.SetOutputRate(kRate);
    m_countdown = 0;
    m_bank = 0x8000;
    Queue({{0x00F, 0xFF},
           {0x001, 0x00},
           {0x000, 0xFF},
           {0x00F, 0x00},
           {0x007, 0x10},
           {0xFFE, 0xFF},
           {0xFFD, 0x88},
           {0xFFF, 0xFF}});
    m_chip.Start(m_sample.data(), m_sample.size(), kChipClock);
    m_loggedRead = m_loggedRom = false;
    m_started = true;
    RequestRedraw();
}

void QSoundDriver::WriteSharedRam(int address, uint8_t value) {
    if (address >= 0 && address < kSharedRamBytes) m_shared[static_cast<size_t>(address)] = value;
}

int QSoundDriver::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    auto* out = static_cast<int16_t*>(buffer);
    const int frames = bytes / 4;
    TimedLock lock(Mutex(), kRenderWaitMs);
    if (!lock || !m_started) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    AdvanceClock(frames);
    for (int done = 0; done < frames;) {
        const int n = std::clamp(static_cast<int>(kRate * m_countdown), 1,
                                 std::min(frames - done, kMaxSlice));
        if (m_next < m_queued && m_delay <= 0) {
            const Pair& p = m_queue[static_cast<size_t>(m_next++)];
            WriteSharedRam(p.address, p.value);
            m_delay = kPairDelay;
            SetClockFrames(0);  // the clock counts from the last write of the queue
        }
        RunZ80(static_cast<int>(std::ceil(static_cast<double>(n) * kZ80Clock / kRate)));
        m_delay -= static_cast<double>(n) / kRate;
        int32_t mix[2 * kMaxSlice];
        m_chip.Render(mix, n);
        std::copy_n(mix, 2 * n, out + 2 * done);  // already saturated at 16 bits
        m_countdown -= static_cast<double>(n) / kRate;
        if (m_countdown <= 0) {
            m_countdown += kInterruptPeriod;
            m_cpu.Interrupt(0xFF);
            m_interruptRaised = true;
        }
        done += n;
    }
    if (frames * 4 < bytes)
        std::memset(out + 2 * frames, 0, static_cast<size_t>(bytes - frames * 4));
    if (!m_loggedRom && m_chip.outOfRomReads()) {
        m_loggedRom = true;
        GlobalLog().Write("qsound: sample address past the sample ROM\n");
    }
    return bytes;
}

void QSoundDriver::RunZ80(int cycles) {
    // Sound programs halt between interrupts; nothing happens on the board
    // until the next one, so a halted CPU skips the rest of its cycles.
    constexpr int kChunk = 1024;
    while (cycles > 0) {
        if (m_cpu.halted() && !m_interruptRaised) return;
        const int ran = m_cpu.Run(std::min(cycles, kChunk));
        m_interruptRaised = false;
        if (ran <= 0) return;
        cycles -= ran;
    }
}

uint8_t QSoundDriver::SharedRam(int address) const {
    std::lock_guard lock(Mutex());
    return address >= 0 && address < kSharedRamBytes ? m_shared[static_cast<size_t>(address)] : 0;
}

uint16_t QSoundDriver::ChipRegister(int reg) const {
    std::lock_guard lock(Mutex());
    return m_chip.Register(reg);
}

void QSoundDriver::WriteMemory(uint16_t address, uint8_t value) {
    if (address < 0xC000) return;
    if (address < 0xD000) {
        m_shared[address - 0xC000u] = value;
    } else if (address <= 0xD002) {
        m_chip.WritePort(address - 0xD000, value);
    } else if (address == 0xD003) {
        m_bank = static_cast<uint32_t>((value & 15) + 2) << 14;
    } else if (address >= 0xF000) {
        m_work[address - 0xF000u] = value;
    }
}

uint8_t QSoundDriver::ReadMemory(uint16_t address) {
    if (address < 0x8000) return m_program[address];
    if (address < 0xC000) return m_program[(m_bank + (address - 0x8000u)) % kProgramRomBytes];
    if (address < 0xD000) return m_shared[address - 0xC000u];
    if (address == 0xD007) return chips::QSound::ReadStatus();
    if (address >= 0xF000) return m_work[address - 0xF000u];
    // A program that polls a wrong address would flood the log: once per start.
    if (!m_loggedRead) {
        m_loggedRead = true;
        GlobalLog().Write("err qsound read mem\n");
    }
    return 0;
}

uint8_t QSoundDriver::Peek(uint16_t address) {
    std::lock_guard lock(Mutex());
    return ReadMemory(address);
}

}  // namespace vorn
