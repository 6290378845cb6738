// SPDX-License-Identifier: MIT
#include "gamemusic/psx/psf_sound_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "engine/io/debug_log.h"
#include "engine/sound_format_registry.h"
#include "platform/text.h"

namespace vorn {

namespace {

RingBuffer s_ring;
std::atomic<int32_t> s_reserve{kPsfReserveDesktop};
std::atomic<uint32_t> s_control{0};
std::atomic<bool> s_running{false};

// Collected sound above this many bytes goes to the ring.
constexpr int kFlushBytes = 0x400;

// Copies what fits above the reserve into the ring; the rest of the block is
// lost. With the stop bit set, ends the machine's run instead.
void PsfSpuSink(const uint8_t* bytes, int n) {
    if (s_control.load(std::memory_order_relaxed) & kPsfStop) {
        PsfMachine().StopCounters();
        return;
    }
    const int32_t room =
        std::min<int32_t>(n, s_ring.FreeBytes() - s_reserve.load(std::memory_order_relaxed));
    const int32_t whole = room & ~3;
    if (whole > 0) s_ring.Write(bytes, whole);
}

// Called after every instruction and by the machine when its buffer is full.
void SpuFlushToSink() {
    psx::PsxMachine& m = PsfMachine();
    if (m.PcmBytes() <= kFlushBytes) return;
    PsfSpuSink(reinterpret_cast<const uint8_t*>(m.Pcm()), m.PcmBytes());
    m.ClearPcm();
}

void FlushFull(void*) { SpuFlushToSink(); }

void Silence(void* buffer, int bytes) { memset(buffer, 0, static_cast<size_t>(bytes)); }

}  // namespace

TimedMutex& PsfEngineMutex() {
    static TimedMutex* const mutex = new TimedMutex();
    return *mutex;
}

RingBuffer& PsfRing() { return s_ring; }
int32_t PsfReserve() { return s_reserve.load(std::memory_order_relaxed); }
bool PsfRunning() { return s_running.load(std::memory_order_relaxed); }

psx::PsxMachine& PsfMachine() {
    // Lives until the process ends: the display thread may still read its voices.
    static psx::PsxMachine* const machine = new psx::PsxMachine();
    return *machine;
}

bool PsfSoundFile::Init(int rate, int bits, int channels) {
    PsfEngineMutex();
    m_rate = rate;
    m_bits = bits;
    m_channels = channels;
    m_counter = 0;
    m_played = 0;
    m_highest = 2;
    for (DisplayDelayLine& line : m_lines) line = DisplayDelayLine{};
    ResetClock(rate);
    return true;
}

bool PsfSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = 44100;
    bits = 16;
    channels = 2;
    m_rate = 44100;
    SetClockRate(44100);
    return true;
}

bool PsfSoundFile::Open(const char* fullPath) {
    if (!fullPath) return false;
    TimedLock<TimedMutex> lock(PsfEngineMutex(), 100);
    if (!lock) return false;
    m_path = fullPath;
    std::string error;
    if (!psx::ReadPsfImage(m_path, &m_image, &error)) {
        GlobalLog().Write("psf: " + error + "\n");
        return false;
    }
    m_tags = m_image.tags;
    // Without either text the list shows the file name.
    m_title = m_tags.game.empty() && m_tags.title.empty() ? std::string()
                                                          : m_tags.game + " - " + m_tags.title;
    m_lengthMs = m_tags.lengthMs < 0 ? -1
                                     : static_cast<int>(std::min<int64_t>(
                                           int64_t{m_tags.lengthMs} + m_tags.fadeMs, INT_MAX));
    return true;
}

bool PsfSoundFile::Load() {
    // Stop whatever ran, load the file, then open the ring afresh.
    s_control.store(kPsfStop);
    s_running.store(false);
    psx::PsxMachine& m = PsfMachine();
    if (m_image.programs.empty()) return false;
    // The programs Open read: the chain is not walked again.
    psx::LoadPsfImage(m_image, m);
    const int64_t end = m_tags.lengthMs < 0 ? -1 : int64_t{m_tags.lengthMs} * 44100 / 1000;
    m.SetPlayLength(end, int64_t{m_tags.fadeMs} * 44100 / 1000);
    m.SetPcmSink(FlushFull, nullptr);
    s_control.store(0);
    s_running.store(true);
    s_ring.Free();
    if (!s_ring.Allocate(kPsfRingBytes, true)) {
        s_running.store(false);
        return false;
    }
    return true;
}

int PsfSoundFile::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    if (m_counter.load() == 0) {
        // The first answer is silence while the file loads.
        Silence(buffer, bytes);
        m_counter = 1;
        m_needLoad = true;
        TimedLock<TimedMutex> lock(PsfEngineMutex(), 50);
        if (lock) {
            m_needLoad = false;
            Load();
        }
        return bytes;
    }
    if (m_needLoad) {
        // The lock was busy at the first Render: try the load again.
        TimedLock<TimedMutex> lock(PsfEngineMutex(), 50);
        Silence(buffer, bytes);
        if (lock) {
            m_needLoad = false;
            Load();
        }
        return bytes;
    }
    if (!s_running.load()) return 0;
    TimedLock<TimedMutex> lock(PsfEngineMutex(), 50);
    if (!lock) {
        Silence(buffer, bytes);
        return bytes;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const int want = bytes & ~3;
    int done = 0;
    psx::PsxMachine& m = PsfMachine();
    uint64_t lastOutput = m.Cpu().instructions;
    auto take = [&](int32_t have) {
        const int d = std::min(have & ~3, want - done);
        if (d <= 0) return;
        s_ring.Read(out + done, d);
        done += d;
        m_counter += d / 4;
        m_played += d / 4;
        AdvanceClock(d / 4);
    };
    while (m.KeepRunning()) {
        SpuFlushToSink();
        m.Step();
        const int32_t have = s_ring.BufferedBytes();
        if (have > 3) {
            take(have);
            lastOutput = m.Cpu().instructions;
            if (done >= want) return bytes;
        } else if (m.Cpu().instructions - lastOutput > kPsfSilentInstructionLimit) {
            GlobalLog().Write("psf: the program makes no sound; the song ends\n");
            m.StopCounters();
        }
    }
    if (m.Halted()) GlobalLog().Write(m.HaltReason() + "\n");
    // What the machine and the ring still hold is the song's last sound.
    if (m.PcmBytes() > 0) PsfSpuSink(reinterpret_cast<const uint8_t*>(m.Pcm()), m.PcmBytes());
    m.ClearPcm();
    take(s_ring.BufferedBytes());
    s_running.store(false);
    return done;
}

bool PsfSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return false;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "sexypsf");
    if (!m_title.empty()) CopyToField(info->title, sizeof info->title, m_title);
    info->lengthMs = m_lengthMs;
    return true;
}

int PsfSoundFile::OnSeek(int) {
    // No seek: the answer only says whether the machine is free.
    TimedLock<TimedMutex> lock(PsfEngineMutex(), 50);
    return lock ? 1 : 0;
}

int PsfSoundFile::OnControl(int code, int a, int) {
    if (code == kSetDisplayMode && (a == 0 || a == 1))
        s_reserve.store(a == 0 ? kPsfReserveFullScreen : kPsfReserveDesktop);
    return 0;
}

int PsfSoundFile::PositionMs() const {
    return m_rate > 0
               ? static_cast<int>(std::min<int64_t>(m_played.load() * 1000 / m_rate, INT32_MAX))
               : 0;
}

int PsfSoundFile::ElapsedMs() const {
    return m_rate > 0
               ? static_cast<int>(std::min<int64_t>(m_counter.load() * 1000 / m_rate, INT32_MAX))
               : 0;
}

bool MatchPsfFile(const char* names) { return NameHasExtension(names, "psf"); }

XSoundFile* CreatePsfSoundFile() { return new (std::nothrow) PsfSoundFile(); }

}  // namespace vorn
