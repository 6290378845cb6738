// SPDX-License-Identifier: MIT
#include "gamemusic/nez/gbs_player.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorn {
namespace {

constexpr uint16_t kRamStart = 0x8000;
constexpr uint16_t kEchoStart = 0xE000, kEchoEnd = 0xFE00, kEchoDistance = 0x2000;
constexpr uint16_t kDiv = 0xFF04, kTma = 0xFF06, kTac = 0xFF07;
// A return here ends the init or play routine. It lies in the echo area,
// where no driver keeps code.
constexpr uint16_t kIdleAddress = 0xF00D;
constexpr uint8_t kJp = 0xC3;
// CPU cycles per timer step for TAC bits 0-1.
constexpr int kTimerDivider[4] = {1024, 16, 64, 256};
constexpr int kDivShift = 8;  // DIV counts every 256 cycles
// The sound registers as the start-up program leaves them (trigger bits off,
// so no channel sounds), from $FF10 to $FF25.
constexpr uint8_t kSoundAtStart[0x16] = {0x80, 0xBF, 0xF3, 0xFF, 0x3F, 0xFF, 0x3F, 0x00,
                                         0xFF, 0x3F, 0x7F, 0xFF, 0x9F, 0xFF, 0x3F, 0xFF,
                                         0xFF, 0x00, 0x00, 0x3F, 0x77, 0xF3};

int Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

std::string Text(const uint8_t* p) {
    const void* end = std::memchr(p, 0, 32);
    return std::string(reinterpret_cast<const char*>(p),
                       end ? size_t(static_cast<const uint8_t*>(end) - p) : 32);
}

}  // namespace

GbsPlayer::GbsPlayer() : m_cpu(*this) {}
GbsPlayer::~GbsPlayer() = default;

bool GbsPlayer::Detect(const uint8_t* data, size_t size) {
    return data && size >= 3 && std::memcmp(data, "GBS", 3) == 0;
}

std::unique_ptr<GbsPlayer> GbsPlayer::Open(const uint8_t* data, size_t size, std::string* why) {
    std::string dummy;
    std::string& reason = why ? *why : dummy;
    if (!Detect(data, size)) {
        reason = "not a GBS file";
        return nullptr;
    }
    if (size < kHeaderSize) {
        reason = "GBS header cut short";
        return nullptr;
    }
    const int load = Le16(data + 6);
    if (load >= 0x8000) {
        reason = "GBS load address outside the ROM";
        return nullptr;
    }
    const size_t bytes = size - kHeaderSize;
    const size_t end = size_t(load) + bytes;
    if (end > kMaxBanks * kBankSize) {
        reason = "GBS larger than 256 banks";
        return nullptr;
    }
    std::unique_ptr<GbsPlayer> p(new (std::nothrow) GbsPlayer());
    if (!p) {
        reason = "not enough memory";
        return nullptr;
    }
    p->m_banks = std::max<size_t>(2, (end + kBankSize - 1) / kBankSize);
    try {
        p->m_rom.assign(p->m_banks * kBankSize, 0xFF);  // unprogrammed ROM
        p->m_ram.assign(0x10000 - kRamStart, 0);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory";
        return nullptr;
    }
    std::memcpy(p->m_rom.data() + load, data + kHeaderSize, bytes);
    for (int vector = 0; vector + 3 <= load && vector < 0x40; vector += 8) {
        const int to = load + vector;
        p->m_rom[size_t(vector)] = kJp;
        p->m_rom[size_t(vector + 1)] = uint8_t(to);
        p->m_rom[size_t(vector + 2)] = uint8_t(to >> 8);
    }
    p->m_load = uint16_t(load);
    p->m_songCount = data[4];
    p->m_firstSong = std::max(data[5], uint8_t(1)) - 1;
    p->m_init = uint16_t(Le16(data + 8));
    p->m_play = uint16_t(Le16(data + 10));
    p->m_stack = uint16_t(Le16(data + 12));
    p->m_tma = data[14];
    p->m_tac = data[15];
    p->m_speedShift = (p->m_tac & 0x80) ? 1 : 0;
    for (size_t i = 0; i < p->m_texts.size(); ++i) p->m_texts[i] = Text(data + 0x10 + 0x20 * i);

    for (int page = 0; page < 4; ++page)
        p->m_cpu.MapPage(page, p->m_rom.data() + page * Lr35902::kPageSize, nullptr);
    for (int page = 8; page < 14; ++page) {
        uint8_t* ram = p->m_ram.data() + (page - 8) * Lr35902::kPageSize;
        p->m_cpu.MapPage(page, ram, ram);
    }
    uint8_t* echo = p->m_ram.data() + (kEchoStart - kEchoDistance - kRamStart);
    p->m_cpu.MapPage(kEchoStart >> Lr35902::kPageShift, echo, echo);
    p->m_cpu.MapPage(15, nullptr, nullptr);  // echo, object memory, I/O and high RAM
    p->m_cpu.SetIdleAddress(kIdleAddress);
    p->SetRate(44100);
    p->Start(p->m_firstSong);
    return p;
}

std::string GbsPlayer::Describe() const {
    return m_texts[0] + " /  / " + m_texts[1] + " / " + m_texts[2];
}

double GbsPlayer::VoiceHz(int v) const {
    const int64_t period = m_apu.Period(v);
    return period > 0 ? chips::GbApu::kClock / double(period) : 0;
}

void GbsPlayer::SetRate(int rate) { m_apu.SetRate(std::max(rate, 1)); }

void GbsPlayer::SelectBank(int bank) {
    // Bank 0 cannot be mapped high (it reads as bank 1); banks past the
    // image wrap around it.
    size_t b = size_t(bank == 0 ? 1 : bank) % m_banks;
    const uint8_t* base = m_rom.data() + b * kBankSize;
    for (int page = 4; page < 8; ++page)
        m_cpu.MapPage(page, base + (page - 4) * Lr35902::kPageSize, nullptr);
}

void GbsPlayer::UpdatePlayPeriod() {
    const uint8_t tac = m_ram[kTac - kRamStart];
    if (tac & 0x04)
        m_playPeriod = int64_t(256 - m_ram[kTma - kRamStart]) * kTimerDivider[tac & 3];
    else
        m_playPeriod = int64_t(kFrameClocks) << m_speedShift;
}

void GbsPlayer::Start(int song) {
    std::fill(m_ram.begin(), m_ram.end(), 0);
    SelectBank(1);
    m_cpu.Reset();
    m_base = m_cpu.cycles();
    m_apu.Reset();
    m_apu.Write(0, 0xFF26, 0x80);
    for (uint16_t i = 0; i < sizeof kSoundAtStart; ++i)
        m_apu.Write(0, uint16_t(chips::GbApu::kFirstRegister + i), kSoundAtStart[i]);
    m_ram[kTma - kRamStart] = m_tma;
    m_ram[kTac - kRamStart] = m_tac;
    UpdatePlayPeriod();
    m_playAt = m_base + m_playPeriod;
    Lr35902::Registers& r = m_cpu.regs();
    r.a = uint8_t(song);
    r.sp = m_stack;
    m_cpu.Call(m_init);
}

uint8_t GbsPlayer::ReadBus(uint16_t address) {
    if (address >= kEchoStart && address < kEchoEnd)
        return m_ram[size_t(address - kEchoDistance - kRamStart)];
    if (address >= chips::GbApu::kFirstRegister && address <= chips::GbApu::kLastRegister)
        return m_apu.Read(SoundTime(m_cpu.cycles()), address);
    if (address == kDiv) return uint8_t((m_cpu.cycles() - m_base) >> kDivShift);
    if (address >= kRamStart) return m_ram[size_t(address - kRamStart)];
    return 0xFF;
}

void GbsPlayer::WriteBus(uint16_t address, uint8_t value) {
    if (address < kRamStart) {
        if (address >= 0x2000 && address < 0x4000) SelectBank(value);
        return;  // other ROM writes reach no register a GBS uses
    }
    if (address >= kEchoStart && address < kEchoEnd) {
        m_ram[size_t(address - kEchoDistance - kRamStart)] = value;
        return;
    }
    if (address >= chips::GbApu::kFirstRegister && address <= chips::GbApu::kLastRegister) {
        m_apu.Write(SoundTime(m_cpu.cycles()), address, value);
        return;
    }
    m_ram[size_t(address - kRamStart)] = value;
    if (address == kTma || address == kTac) UpdatePlayPeriod();
}

void GbsPlayer::RunTo(int64_t target) {
    while (m_cpu.cycles() < target) {
        m_cpu.RunUntil(std::min(target, m_playAt));
        if (m_cpu.cycles() < m_playAt) continue;
        m_playAt += m_playPeriod;
        // The driver's interrupt: play when the last call has returned; a
        // HALT or STOP waits for it. A driver still busy misses this one.
        if (m_cpu.state() == Lr35902::State::kIdle)
            m_cpu.Call(m_play);
        else if (m_cpu.state() == Lr35902::State::kHalted)
            m_cpu.Wake();
    }
}

void GbsPlayer::Render(int16_t* stereo, int frames) {
    // The program runs in one stretch per block of output; its sound
    // register writes land on the clock they are made.
    while (frames > 0) {
        const int n = std::min(frames, chips::GbApu::kMaxFrames);
        RunTo(m_base + (m_apu.FrameEnd(n) << m_speedShift));
        m_apu.Render(stereo, n);
        stereo += 2 * size_t(n);
        frames -= n;
    }
}

}  // namespace vorn
