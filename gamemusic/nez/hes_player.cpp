// SPDX-License-Identifier: MIT
#include "gamemusic/nez/hes_player.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorn {
namespace {

// The header is 16 bytes: the four-byte tag, the version, the first song, the two-byte init
// address and the eight MPR values; the version byte at offset 4 is never read.
constexpr size_t kHeaderSize = 0x10;
constexpr size_t kBlockHeaderSize = 0x10;
constexpr uint32_t kLoadablePages = 0x88;  // HuCard ROM 0x00-0x7F, CD RAM 0x80-0x87
constexpr uint32_t kCdRamPage = 0x80;
// Physical addresses are 21 bits wide, so load addresses wrap at 2 MB.
constexpr uint32_t kPhysicalMask = 0x1FFFFF;
constexpr uint32_t kLoadable = kLoadablePages * Huc6280::kPageSize;
constexpr uint32_t kCdRamStart = kCdRamPage * Huc6280::kPageSize;
// A return here ends the init routine or an interrupt: the machine idles.
// The address sits in the I/O page of the usual mapping, where no code runs.
constexpr uint16_t kIdleAddress = 0x1C00;

// Cast the top byte to uint32_t first, because shifting an int-promoted byte left by 24 could
// reach the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// What a ROM page no block loads reads as. One shared page: filling the
// whole megabyte would cost more than a small song's whole start.
const uint8_t* UnprogrammedPage() {
    // Built once, on the first call, and shared by every player.
    static const std::vector<uint8_t> s_page(Huc6280::kPageSize, 0xFF);
    return s_page.data();
}

}  // namespace

// The CPU keeps this player as its bus, so its I/O reads and writes arrive in ReadIo and WriteIo.
HesPlayer::HesPlayer() : m_cpu(*this) {}
HesPlayer::~HesPlayer() = default;

bool HesPlayer::Detect(const uint8_t* data, size_t size) {
    return data && size >= 4 && std::memcmp(data, "HESM", 4) == 0;
}

std::unique_ptr<HesPlayer> HesPlayer::Open(const uint8_t* data, size_t size, std::string* why) {
    std::string dummy;
    // Each failure path writes the reason here, so callers may pass null.
    std::string& reason = why ? *why : dummy;
    if (!Detect(data, size)) {
        reason = "not a HES file";
        return nullptr;
    }
    // A file needs the header and at least one block header; the 31-byte "HESM" plus zeros is
    // refused here.
    if (size < kHeaderSize + kBlockHeaderSize) {
        reason = "HES header cut short";
        return nullptr;
    }
    // The constructor is private, so this uses plain new; nothrow makes a failed allocation return
    // null instead of throwing.
    std::unique_ptr<HesPlayer> p(new (std::nothrow) HesPlayer());
    if (!p) {
        reason = "not enough memory";
        return nullptr;
    }
    try {
        // Only the CD RAM part is zeroed here; ROM pages stay unfilled until a block touches them,
        // as tracked in m_loaded.
        p->m_memory.reset(new uint8_t[kLoadable]);  // ROM pages filled as blocks load
        std::fill(p->m_memory.get() + kCdRamStart, p->m_memory.get() + kLoadable, 0);
        p->m_loaded.assign(kCdRamPage, false);
        p->m_ram.assign(Huc6280::kPageSize, 0);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory";
        return nullptr;
    }
    p->m_firstSong = data[5];
    p->m_init = uint16_t(data[6] | data[7] << 8);
    std::memcpy(p->m_mpr, data + 8, 8);
    // The first block is taken whatever its tag says; later ones need "DATA".
    for (size_t at = kHeaderSize; size - at >= kBlockHeaderSize;) {
        if (at != kHeaderSize && std::memcmp(data + at, "DATA", 4) != 0) break;
        const size_t left = size - at - kBlockHeaderSize;
        size_t length = Le32(data + at + 4);
        // A zero or oversized length takes the rest of the file, and the loop stops after this
        // block.
        const bool cut = length == 0 || length > left;
        if (cut) length = left;  // a short or unsized block holds what the file has
        const uint8_t* bytes = data + at + kBlockHeaderSize;
        uint32_t address = Le32(data + at + 8) & kPhysicalMask;
        for (size_t done = 0; done < length;) {
            // Bytes for pages without loadable memory are skipped; addresses wrap at 2 MB.
            const size_t run = std::min<size_t>(length - done, kPhysicalMask + 1 - address);
            if (address < kLoadable) {
                // Bytes past the loadable pages are dropped, but done still advances by the whole
                // run.
                const size_t n = std::min<size_t>(run, kLoadable - address);
                // Only ROM pages are tracked; CD RAM pages were already zeroed.
                for (uint32_t page = address / Huc6280::kPageSize;
                     page < kCdRamPage && page <= (address + n - 1) / Huc6280::kPageSize; ++page)
                    if (!p->m_loaded[page]) {
                        // Each page is filled once, before its first copy, so a later block can
                        // overlay an earlier one without erasing it.
                        p->m_loaded[page] = true;  // unprogrammed around the block
                        std::fill_n(p->m_memory.get() + page * Huc6280::kPageSize,
                                    Huc6280::kPageSize, uint8_t{0xFF});
                    }
                std::memcpy(p->m_memory.get() + address, bytes + done, n);
            }
            done += run;
            address = uint32_t(address + run) & kPhysicalMask;
        }
        if (cut) break;
        at += kBlockHeaderSize + length;
    }
    try {
        // This snapshot lets Start restore the CD RAM that songs may have written.
        p->m_cdRam.assign(p->m_memory.get() + kCdRamStart, p->m_memory.get() + kLoadable);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory";
        return nullptr;
    }
    // CD RAM pages are mapped for reading and writing. ROM pages get no write pointer and read
    // either their loaded bytes or the shared 0xFF page.
    for (uint32_t page = 0; page < kLoadablePages; ++page) {
        uint8_t* mem = p->m_memory.get() + page * Huc6280::kPageSize;
        if (page >= kCdRamPage)
            p->m_cpu.MapPage(int(page), mem, mem);
        else
            p->m_cpu.MapPage(int(page), p->m_loaded[page] ? mem : UnprogrammedPage(), nullptr);
    }
    // All four pages map the same 8 KB, so writes through one are seen through the others.
    for (int page = 0xF8; page <= 0xFB; ++page)  // work RAM and its mirrors
        p->m_cpu.MapPage(page, p->m_ram.data(), p->m_ram.data());
    p->m_cpu.SetIdleAddress(kIdleAddress);
    // The player starts at the first song, so Render works straight after Open.
    p->SetRate(44100);
    p->Start(p->m_firstSong);
    return p;
}

void HesPlayer::SetRate(int rate) { m_psg.SetRate(std::max(rate, 1)); }

void HesPlayer::Start(int song) {
    // Restoring the loaded CD RAM and clearing work RAM keeps one song's writes from reaching the
    // next.
    std::copy(m_cdRam.begin(), m_cdRam.end(), m_memory.get() + kCdRamStart);
    std::fill(m_ram.begin(), m_ram.end(), 0);
    m_psg.Reset();
    m_cpu.Reset();
    m_cpu.SetFastClock(true);
    for (int i = 0; i < 8; ++i) m_cpu.SetMpr(i, m_mpr[i]);
    m_time = m_frameStart = 0;
    // The first vertical blank comes one whole frame after start.
    m_vblankAt = kFrameCycles;
    m_vdcSelect = m_vdcStatus = 0;
    m_vdcControl = 0;
    m_vdcPending = false;
    m_timerReload = m_timerCount = 0;
    m_timerOn = m_timerPending = false;
    m_irqDisable = 0;
    UpdateIrq();
    // Call init as a subroutine that returns to the idle address.
    Huc6280::Registers& r = m_cpu.regs();
    r.a = uint8_t(song);
    r.x = r.y = 0;
    r.s = 0xFF;
    // Interrupts stay masked while init runs.
    r.p = Huc6280::kI;
    // RTS pulls an address and adds one, so the pushed return address is one less than the idle
    // address. Its high byte goes first, and S ends at 0xFD.
    const uint16_t back = kIdleAddress - 1;
    // The pushes go through the CPU's mapping, into the stack page at logical 0x2100.
    m_cpu.Write(uint16_t(0x2100 | r.s--), uint8_t(back >> 8));
    m_cpu.Write(uint16_t(0x2100 | r.s--), uint8_t(back));
    r.pc = m_init;
}

void HesPlayer::UpdateIrq() {
    uint8_t lines = 0;
    if (m_vdcPending) lines |= Huc6280::kIrq1;
    if (m_timerPending) lines |= Huc6280::kTimer;
    // A set bit in m_irqDisable masks the matching line.
    m_cpu.SetIrqLines(lines & ~m_irqDisable);
}

uint8_t HesPlayer::ReadIo(uint32_t physical) {
    // Bits 13 and up of a physical address give its page number.
    if ((physical >> 13) != Huc6280::kIoPage) return 0xFF;  // nothing on the bus
    const uint32_t offset = physical & 0x1FFF;
    // Each case covers a 1 KB region of the I/O page: 0 is the video controller, 2 the sound chip,
    // 3 the timer and 5 the interrupt controller.
    switch (offset >> 10) {
        case 0:  // video controller: its status; reading it acknowledges
            // Reading the status port clears the status and the pending vertical blank.
            if ((offset & 3) == 0) {
                const uint8_t status = m_vdcStatus;
                m_vdcStatus = 0;
                m_vdcPending = false;
                UpdateIrq();
                return status;
            }
            return 0;
        case 3:  // timer counter
            return m_timerCount;
        case 5:
            if ((offset & 3) == 2) return m_irqDisable;
            if ((offset & 3) == 3)
                return uint8_t((m_vdcPending ? Huc6280::kIrq1 : 0) |
                               (m_timerPending ? Huc6280::kTimer : 0));
            return 0;
        default:
            return 0xFF;
    }
}

void HesPlayer::WriteIo(uint32_t physical, uint8_t value) {
    if ((physical >> 13) != Huc6280::kIoPage) return;
    const uint32_t offset = physical & 0x1FFF;
    switch (offset >> 10) {
        case 0:  // video controller: only its control register matters here
            if ((offset & 3) == 0) {
                m_vdcSelect = value & 0x1F;
            } else if (m_vdcSelect == 5 && (offset & 3) >= 2) {
                m_vdcControl = (offset & 3) == 2 ? uint16_t((m_vdcControl & 0xFF00) | value)
                                                 : uint16_t((m_vdcControl & 0x00FF) | value << 8);
            }
            break;
        case 2:
            if ((offset & 15) <= 9)
                m_psg.WriteAt(m_time + m_cpu.elapsed() - m_frameStart, int(offset & 15), value);
            break;
        case 3:
            if ((offset & 1) == 0) {
                m_timerReload = value & 0x7F;
            } else if ((value & 1) != m_timerOn) {
                m_timerOn = value & 1;
                if (m_timerOn) {
                    m_timerCount = m_timerReload;
                    m_timerAt = m_time + kTimerPrescale;
                }
            }
            break;
        case 5:
            if ((offset & 3) == 2) {
                m_irqDisable = value & 7;
                UpdateIrq();
            } else if ((offset & 3) == 3) {
                // Any write to the pending port acknowledges the timer.
                m_timerPending = false;
                UpdateIrq();
            }
            break;
        default:
            break;
    }
}

void HesPlayer::RunTo(int64_t target) {
    while (m_time < target) {
        // The CPU stops at the next vertical blank or timer tick, so each event fires at its own
        // cycle; Run may overshoot, and m_time adds what it really ran.
        int64_t until = std::min<int64_t>(target, m_vblankAt);
        if (m_timerOn) until = std::min(until, m_timerAt);
        // After an overshoot, until can already be past, and the pending events are then handled
        // without running the CPU.
        if (until > m_time) m_time += m_cpu.Run(until - m_time);
        if (m_timerOn && m_time >= m_timerAt) {
            m_timerAt += kTimerPrescale;
            // The counter counts down through zero before it reloads, so the period is (reload +
            // 1) × 1024 cycles. For example, a reload of 28 gives 29 × 1024.
            if (m_timerCount == 0) {
                m_timerCount = m_timerReload;
                m_timerPending = true;
                UpdateIrq();
            } else {
                --m_timerCount;
            }
        }
        if (m_time >= m_vblankAt) {
            m_vblankAt += kFrameCycles;
            // The frame always advances, but an interrupt is raised only when the control word
            // enables it.
            if (m_vdcControl & 0x08) {
                m_vdcStatus |= 0x20;
                m_vdcPending = true;
                UpdateIrq();
            }
        }
    }
}

double HesPlayer::VoiceLevel(int v) const {
    return v >= 0 && v < chips::Huc6280Psg::kChannels ? m_psg.Level(v) : 0;
}

double HesPlayer::VoiceHz(int v) const {
    const int period = v >= 0 && v < chips::Huc6280Psg::kChannels ? m_psg.Period(v) : 0;
    // A period of zero, or a voice number out of range, reports 0 Hz.
    return period > 0 ? chips::Huc6280Psg::kClock / period : 0;
}

void HesPlayer::Render(int16_t* stereo, int frames) {
    // The CPU runs a block at a time; the sound chip takes each write at its cycle.
    while (frames > 0) {
        // Chunks are capped at kMaxFrames, because m_mix holds that many stereo frames.
        const int n = std::min(frames, chips::Huc6280Psg::kMaxFrames);
        const int64_t end = m_psg.CyclesFor(n);
        // RunTo takes an absolute cycle, while EndFrame takes cycles counted from m_frameStart,
        // which then advances by the same amount.
        RunTo(m_frameStart + end);
        m_psg.EndFrame(end);
        m_frameStart += end;
        m_psg.Render(m_mix.data(), n);
        for (int i = 0; i < 2 * n; ++i) stereo[i] = int16_t(m_mix[size_t(i)]);
        stereo += 2 * n;
        frames -= n;
    }
}

}  // namespace vorn
