// SPDX-License-Identifier: MIT
#include "gamemusic/spc/spc_sound_file.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/io/whole_file.h"
#include "engine/sound_format_registry.h"
#include "gamemusic/spc/apu.h"
#include "platform/text.h"

namespace vorn {

namespace {

// The S-DSP's amplification that maps the chip's full output to full scale:
// music that uses the chip's range plays without clipping.
constexpr int32_t kChipLevelAmplification = 16;

// The one sound unit every SpcSoundFile drives, under "MutexSPC". Started on
// the first Open; it lives until the process ends, as the display thread may
// still read its voices.
bool s_started = false;
Apu& SharedUnit() {
    static Apu* const unit = new Apu();
    return *unit;
}

constexpr int kTagFlag = 0x23;
constexpr int kPcOffset = 0x25;
constexpr int kSongTitle = 0x2E;
constexpr int kGameTitle = 0x4E;
constexpr int kComment = 0x7E;
constexpr int kArtist = 0xB1;
constexpr int kRamOffset = 0x100;
constexpr int kDspOffset = 0x10100;
constexpr int kExtraRamOffset = 0x101C0;

std::string TagText(const uint8_t* header, int offset) {
    return LegacyToUtf8(FieldText(reinterpret_cast<const char*>(header + offset), 32));
}

}  // namespace

bool SpcSoundFile::Init(int rate, int bits, int channels) {
    m_mutex = &NamedMutex("MutexSPC");
    m_lead = 9;
    for (DisplayDelayLine& line : m_lines) line = DisplayDelayLine{};
    m_rate = rate;
    SetClockRate(rate);
    m_bits = bits;
    m_channels = channels;
    return m_mutex != nullptr;
}

bool SpcSoundFile::GetFormat(int& rate, int&, int&) {
    rate = 44100;
    return true;
}

void SpcSoundFile::Close() {}

bool SpcSoundFile::Open(const char* fullPath) {
    if (!m_mutex || !fullPath) return false;
    TimedLock<RecursiveTimedMutex> lock(*m_mutex, 500);
    if (!lock) return false;
    Apu& unit = SharedUnit();
    if (!s_started) {
        if (!unit.Startup()) return false;
        unit.Restart(kChipLevelAmplification);
        s_started = true;
    }
    unit.ConfigureOutput(1, m_channels, m_bits, m_rate, 3, 0);
    m_apu = &unit;

    std::unique_ptr<uint8_t[]> file(new (std::nothrow) uint8_t[kSpcFileSize]());
    if (!file) return false;
    long got = ReadFilePrefix(fullPath, file.get(), kSpcFileSize);
    // Without a whole header there is no snapshot; a shorter image reads as zeros.
    if (got < kSpcHeaderSize) return false;

    memcpy(m_header, file.get(), kSpcHeaderSize);
    memcpy(unit.Ram(), file.get() + kRamOffset, 0x10000 - 64);
    memcpy(unit.Dsp().RegisterFile(), file.get() + kDspOffset, 128);
    memcpy(unit.Cpu().ExtraRam(), file.get() + kExtraRamOffset, 64);
    const uint8_t* h = m_header;
    unit.LoadRegisters(static_cast<uint16_t>(h[kPcOffset] | (h[kPcOffset + 1] << 8)), h[0x27],
                       h[0x29], h[0x28], h[0x2A], h[0x2B]);
    // The DSP's echo memory is its own, not the snapshot's RAM: what the
    // previous song left there would sound as that song's echo in this one.
    unit.Dsp().ResetVoices(false);
    ResetClock(m_rate);
    return true;
}

int SpcSoundFile::Render(void* buffer, int bytes) {
    if (bytes <= 0 || !buffer) return 0;
    int sampleBytes = m_bits == 8 ? 1 : m_bits == 32 ? 4 : 2;
    int frameBytes = sampleBytes == 4 ? 8 : sampleBytes * (m_channels == 1 ? 1 : 2);
    int frames = bytes / frameBytes;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (!m_mutex) {
        memset(buffer, m_bits == 8 ? 0x80 : 0, bytes);
        return bytes;
    }
    TimedLock<RecursiveTimedMutex> lock(*m_mutex, 50);
    if (!lock || !m_apu) {
        memset(buffer, m_bits == 8 ? 0x80 : 0, bytes);
        return bytes;
    }
    uint8_t* end = static_cast<uint8_t*>(m_apu->Generate(out, frames, true));
    if (end - out < bytes) memset(end, m_bits == 8 ? 0x80 : 0, bytes - (end - out));
    AdvanceClock(frames);
    return bytes;
}

bool SpcSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return false;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "snes-spc700");
    if (m_header[kTagFlag] != kSpcNoTag) {
        std::string song = TagText(m_header, kSongTitle), game = TagText(m_header, kGameTitle);
        if (!song.empty() && !game.empty())
            CopyToField(info->title, sizeof info->title, game + " - " + song);
        CopyToField(info->artist, sizeof info->artist, TagText(m_header, kArtist));
        CopyToField(info->comment, sizeof info->comment, TagText(m_header, kComment));
    }
    info->lengthMs = -1;
    return true;
}

bool MatchSpcFile(const char* names) { return NameHasExtension(names, "spc"); }

XSoundFile* CreateSpcSoundFile() { return new (std::nothrow) SpcSoundFile(); }

bool ProbeSpcTitle(const char* fullPath, int, char* title) {
    uint8_t header[kSpcHeaderSize] = {};
    if (!fullPath || !title || ReadFilePrefix(fullPath, header, sizeof header) < 0) return true;
    std::string song = TagText(header, kSongTitle), game = TagText(header, kGameTitle);
    if (song.empty() && game.empty()) return true;
    std::string text =
        (game.empty() ? "unknown" : game) + " - " + (song.empty() ? "unknown" : song);
    CopyToField(title, 128, text);
    return true;
}

}  // namespace vorn
