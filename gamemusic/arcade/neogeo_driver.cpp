// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/neogeo_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine_hooks.h"
#include "engine/io/debug_log.h"
#include "gamemusic/arcade/arcade_driver.h"
#include "gamemusic/arcade/rom_block.h"
#include "platform/text.h"

namespace vorn {
namespace {

// A render that cannot take the mutex within 5 ms outputs silence instead of blocking the sound
// thread behind a ROM load.
constexpr int kRenderWaitMs = 5;
constexpr int kRomWaitMs = 1000;
// A song selection waits up to 50 ms for the mutex and returns 0, dropping the code, if it cannot
// get it.
constexpr int kCodeWaitMs = 50;
// These are the seconds of audio between two queued codes reaching the latch.
constexpr double kCodeGap = 0.05;
// A sample ROM is never larger than this, whatever the list asks for.
constexpr uint32_t kMaxSampleBytes = 64u << 20;

}  // namespace

// The clock counts from the machine's start or its last sound code.
NeoGeoDriver::NeoGeoDriver()
    : SoundFileBase(Overlap::kNever),
      m_mutex(NamedMutex("MutexNeogeo")),
      m_program(kProgramBytes, 0xFF) {}

NeoGeoDriver::~NeoGeoDriver() = default;

// Init only sets the clock rate, falling back to kRate when rate is 0 or negative, and clears the
// latches; the machine starts at kRomEnd or Open.
bool NeoGeoDriver::Init(int rate, int, int) {
    SetClockRate(rate > 0 ? rate : kRate);
    m_codeLatch = m_replyLatch = 0;
    return true;
}

// It reports kRate whatever Init was given; bits and channels are left as the caller passed them.
bool NeoGeoDriver::GetFormat(int& rate, int&, int&) {
    rate = kRate;
    return true;
}

void NeoGeoDriver::Close() {
    std::lock_guard<RecursiveTimedMutex> g(m_mutex);
    m_started = false;
    m_samples = {};
    // The chip is re-initialised with no ROM so it keeps no pointer into the sample buffer just
    // released.
    m_ym.Init(kYmClock, kRate, nullptr, 0, nullptr, 0, {});
}

bool NeoGeoDriver::Open(const char*) {
    std::lock_guard<RecursiveTimedMutex> g(m_mutex);
    // The path is ignored: the machine restarts from the ROMs already transferred.
    StartMachine();
    return true;
}

void NeoGeoDriver::StartMachine() {
    SetClockRate(kRate);
    m_z80.Reset();
    chips::Ym2610::Handlers h;
    h.timer = OnTimer;
    h.irq = OnIrq;
    h.user = this;
    m_timers = {};
    // One sample ROM serves both ADPCM parts.
    const uint8_t* rom = m_samples.empty() ? nullptr : m_samples.data();
    // The chip reads m_samples in place, so that buffer must not be reallocated while m_started is
    // true; kRomBegin clears the flag first.
    m_ym.Init(kYmClock, ClockRate(), rom, m_samples.size(), rom, m_samples.size(), h);
    m_codeLatch = m_replyLatch = 0;
    m_irq = m_previousIrq = false;
    // Each window starts at the program offset equal to its own address, so before any bank switch
    // 0x8000 to 0xF7FF read the program linearly.
    m_bank = {0x8000, 0xC000, 0xE000, 0xF000};
    m_ram = {};
    // Both timers start idle: an idle timer never shortens a slice.
    m_timers = {};
    // The start-up codes 0, 3, 7 and 0 are delivered one at a time, the first after 0.2 s and each
    // next one kCodeGap later.
    m_delay = 0.2;
    m_queue = {0, 3, 7, 0};
    m_queueCount = 4;
    SetClockFrames(0);
    m_slices = 0;
    m_started = true;
}

int NeoGeoDriver::Render(void* buffer, int bytes) {
    // A null or empty buffer yields 0. If the lock is busy or the machine is stopped, the whole
    // request is filled with silence and reported as rendered.
    if (!buffer || bytes <= 0) return 0;
    TimedLock<RecursiveTimedMutex> hold(m_mutex, kRenderWaitMs);
    if (!hold || !m_started) {
        std::memset(buffer, 0, size_t(bytes));
        return bytes;
    }
    // Output is 16-bit stereo, 4 bytes a frame; 1 to 3 trailing bytes are zeroed after the loop.
    const int frames = bytes / 4;
    AdvanceClock(frames);
    const int rate = ClockRate();
    auto* out = static_cast<int16_t*>(buffer);
    for (int done = 0; done < frames;) {
        // Up to the next timer expiry; idle timers do not count.
        double until = 1e9;
        for (const Timer& t : m_timers)
            if (t.active) until = std::min(until, t.left);
        // Slices end at the next active timer expiry, so the chip learns of overflow on time:
        // 0.001 s left at 44100 Hz gives 44 frames. The clamp keeps at least one frame, so an
        // already expired timer still lets time advance.
        int n = until >= 1e8 ? kMaxSlice : int(until * rate);
        n = std::clamp(n, 1, std::min(kMaxSlice, frames - done));
        RunSlice(out + 2 * done, n);
        done += n;
    }
    PublishPanel();
    if (bytes > frames * 4)
        std::memset(static_cast<char*>(buffer) + frames * 4, 0, size_t(bytes - frames * 4));
    return bytes;
}

void NeoGeoDriver::RunSlice(int16_t* out, int n) {
    const int rate = ClockRate();
    ++m_slices;
    // A due code takes priority over the IRQ for this slice. It goes to the latch with an NMI, and
    // the queue shifts down. The reply latch is cleared so that a new answer can be seen, and the
    // position clock restarts from this delivery.
    if (m_queueCount > 0 && m_delay <= 0) {
        m_codeLatch = m_queue[0];
        std::copy(m_queue.begin() + 1, m_queue.end(), m_queue.begin());
        --m_queueCount;
        m_z80.Nmi();
        m_delay = kCodeGap;
        m_replyLatch = 0;
        SetClockFrames(0);
    } else if (m_irq) {
        m_z80.Interrupt(0xFF);
    }
    // The cycle count is rounded up, so every slice runs the Z80; the product is taken in 64 bits.
    m_z80.Run(int((int64_t(n) * kZ80Clock + rate - 1) / rate));
    // m_delay may go negative; the next slice then delivers the waiting code.
    m_delay -= double(n) / rate;

    // n is at most kMaxSlice from Render, which bounds how much of m_mix is filled.
    m_ym.Render(m_mix.data(), n);

    for (Timer& t : m_timers) {
        if (!t.active) continue;
        t.left -= double(n) / rate;
        // An expired timer is disarmed before the chip is told; param >> 7 gives back the index
        // stored by OnTimer, and the timer runs again only once the chip re-arms it.
        if (t.left <= 0) {
            t.active = false;
            m_ym.TimerOver(t.param >> 7);
        }
    }
    // The chip's 32-bit sums are saturated to 16 bits.
    for (int i = 0; i < 2 * n; ++i) out[i] = int16_t(std::clamp(m_mix[size_t(i)], -32768, 32767));
}

// Only size, format and title are written; name, path, artist and comment are left as the caller
// filled them.
bool NeoGeoDriver::GetInfo(SoundInfo* info) {
    if (!info) return false;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "neogeo");
    CopyToField(info->title, sizeof info->title, "neogeo sound");
    return true;
}

int NeoGeoDriver::OnControl(int code, int a, int b) {
    switch (code) {
        case kSelectSong: {
            TimedLock<RecursiveTimedMutex> hold(m_mutex, kCodeWaitMs);
            if (!hold) return 0;
            // The reply latch holds the last code the program answered.
            if (m_started && m_queueCount == 0 && m_codeLatch != 0 && m_replyLatch != m_codeLatch) {
                char line[80];
                std::snprintf(line, sizeof line,
                              "neogeo: the sound program did not answer code 0x%02X\n",
                              m_codeLatch);
                GlobalLog().Write(line);
            }
            // Programs whose second byte is 0xD3 take code 3 before a new code, others 7.
            m_queue[0] = m_program[1] == 0xD3 ? 3 : 7;
            m_queue[1] = uint8_t(a);
            // A count of 2 drops any codes still queued, the start-up ones included; the first of
            // the pair arrives kCodeGap after this call.
            m_queueCount = 2;
            m_delay = kCodeGap;
            return 4;
        }
        case kRomBegin: {
            TimedLock<RecursiveTimedMutex> hold(m_mutex, kRomWaitMs);
            // Only a sample ROM begin is acted on; sizes below 0 or over 64 MiB are refused with a
            // log line.
            if (!hold || a != kRomSample) return 0;
            if (b < 0 || uint32_t(b) > kMaxSampleBytes) {
                GlobalLog().Write("neogeo: sample ROM size refused\n");
                return 0;
            }
            m_started = false;  // the chip must not read the old buffer
            // The buffer is reallocated zero-filled, and the machine stays stopped until kRomEnd
            // hands it to the chip.
            m_samples.assign(size_t(b), 0);
            return 0;
        }
        case kRomBlock: {
            TimedLock<RecursiveTimedMutex> hold(m_mutex, kRomWaitMs);
            const RomBlock* block = FindRomBlock(a);
            if (!hold || !block) return 0;
            // Program blocks land in the fixed image, which starts as all 0xFF, and sample blocks
            // land in the buffer sized at kRomBegin; other types are ignored.
            if (block->type == kRomProgram)
                CopyRomBlock(*block, m_program.data(), m_program.size());
            else if (block->type == kRomSample)
                CopyRomBlock(*block, m_samples.data(), m_samples.size());
            return 0;
        }
        case kRomEnd: {
            TimedLock<RecursiveTimedMutex> hold(m_mutex, kRomWaitMs);
            // The machine restarts with whatever was transferred, even when kRomBegin was refused.
            if (hold) StartMachine();
            return 0;
        }
        default:
            return 0;
    }
}

void NeoGeoDriver::PortOut(uint16_t port, uint8_t value) {
    // Only the low byte selects a device: 4 to 7 reach the YM2610 ports 0 to 3, and 12 takes the
    // program's answer to a code.
    const int p = port & 0xFF;
    if (p >= 4 && p <= 7)
        m_ym.Write(p - 4, value);
    else if (p == 12)
        m_replyLatch = value;
}

uint8_t NeoGeoDriver::PortIn(uint16_t port) {
    const int p = port & 0xFF;
    // The port's upper byte is the bank number for ports 8 to 11. For example, reading port 0x0509
    // sets bank[2] to 0x5000, so 0xE000 to 0xEFFF then read program bytes 0x5000 to 0x5FFF.
    const uint32_t h = port >> 8;
    switch (p) {
        case 0:
            return m_codeLatch;
        case 4:
        case 5:
        case 6:
            return uint8_t(m_ym.Read(p - 4));
        case 8:
            m_bank[3] = (h & 0x7F) << 11;
            return 0;
        case 9:
            m_bank[2] = (h & 0x3F) << 12;
            return 0;
        case 10:
            m_bank[1] = (h & 0x1F) << 13;
            return 0;
        case 11:
            m_bank[0] = (h & 0x0F) << 14;
            return 0;
        default:
            return 0;
    }
}

void NeoGeoDriver::Write(uint16_t address, uint8_t value) {
    // Only 0xF800 to 0xFFFF can be written; writes anywhere else are ignored.
    if (address >= 0xF800) m_ram[address - 0xF800u] = value;
}

uint8_t NeoGeoDriver::Read(uint16_t address) {
    if (address >= 0xF800) return m_ram[address - 0xF800u];
    uint32_t rom = address;
    if (address >= 0xF000)
        rom = m_bank[3] + (address - 0xF000u);
    else if (address >= 0xE000)
        rom = m_bank[2] + (address - 0xE000u);
    else if (address >= 0xC000)
        rom = m_bank[1] + (address - 0xC000u);
    else if (address >= 0x8000)
        rom = m_bank[0] + (address - 0x8000u);
    // Addresses past the program image read as 0xFF.
    return rom < m_program.size() ? m_program[rom] : 0xFF;
}

void NeoGeoDriver::OnTimer(void* user, int timer, int count, double stepSeconds) {
    auto* m = static_cast<NeoGeoDriver*>(user);
    // Only timers 0 and 1 are handled, and a count of 0 disarms the timer.
    if (timer < 0 || timer > 1) return;
    Timer& t = m->m_timers[size_t(timer)];
    if (count == 0) {
        t.active = false;
        return;
    }
    // A running timer keeps its remaining time, and only an idle one is loaded, with 99% of count
    // times stepSeconds: count 100 at 0.0001 s gives 0.0099 s.
    if (!t.active) {
        t.left = count * stepSeconds * 0.99;
        t.param = timer << 7;
    }
    t.active = true;
}

void NeoGeoDriver::OnIrq(void* user, bool asserted) {
    auto* m = static_cast<NeoGeoDriver*>(user);
    // RunSlice raises a Z80 interrupt at the start of every slice while the line stays asserted.
    m->m_previousIrq = m->m_irq;
    m->m_irq = asserted;
}

// The caller owns the returned driver.
XSoundFile* CreateNeoGeoDriver() { return new NeoGeoDriver(); }

}  // namespace vorn
