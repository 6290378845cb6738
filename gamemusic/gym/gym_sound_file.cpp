// SPDX-License-Identifier: MIT
#include "gamemusic/gym/gym_sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "display/panel_draw.h"
#include "engine/io/whole_file.h"
#include "engine/sound_format_registry.h"
#include "platform/text.h"

namespace vorn {

namespace {

// The later header field starts at offset 36 and is 32 bytes wide, so 36 + 32 = 68 bytes cover
// both title fields.
constexpr size_t kTitleProbeBytes = 68;

// Saturates at INT_MAX instead of wrapping, so a very long log still reports a positive
// millisecond count.
int ClampToInt(uint64_t v) {
    return static_cast<int>(
        std::min<uint64_t>(v, static_cast<uint64_t>(std::numeric_limits<int>::max())));
}

// The panel's delay lines: each FM channel's frequency, key, output bits and
// TL, then each PSG channel's period, attenuation and mask pair.
constexpr VoiceLineLayout kFmLines{0, 4}, kPsgLines{24, 3};

// The tone of an FM frequency word (block in bits 11-13, F-number in bits
// 0-10): each block doubles the F-number's pitch.
double FmHz(int word) {
    // Example: word 0x22B4 splits into block 4 and F-number 0x2B4, so the F-number is scaled by 1
    // << 4 = 16 before the clock division.
    const int block = (word >> 11) & 7, fnum = word & 0x7FF;
    return fnum * double(1 << block) * GymSequencer::kYm2612Clock / (144.0 * (1 << 21));
}

// The tone of a square channel's period (the chip divides its clock by 32).
double PsgHz(int period) {
    // A zero period gives 0 Hz instead of dividing by zero.
    return period > 0 ? double(GymSequencer::kPsgClock) / (32.0 * period) : 0.0;
}

}  // namespace

std::string GymHeaderTitle(const uint8_t* data, size_t size) {
    // Null, short or non-"GYMX" data gives an empty title; the 68-byte minimum keeps both 32-byte
    // reads inside the buffer.
    if (!data || size < kTitleProbeBytes || memcmp(data, "GYMX", 4) != 0) return {};
    // Reads one fixed 32-byte field, which the tests show need not end in NUL, and converts its
    // text to UTF-8.
    auto field = [&](size_t offset) {
        return LegacyToUtf8(FieldText(reinterpret_cast<const char*>(data + offset), 32));
    };
    // The field at 36 comes first, so a header with song "Green Hill" and game "Sonic" reads
    // "Sonic - Green Hill".
    return field(36) + " - " + field(4);
}

GymSoundFile::GymSoundFile() : SoundFileBase(Overlap::kNever) {}
GymSoundFile::~GymSoundFile() { Close(); }

// Only records the request: GetFormat still reports the fixed format the sequencer renders. Always
// succeeds.
bool GymSoundFile::Init(int rate, int bits, int channels) {
    m_rate = rate;
    m_bits = bits;
    m_channels = channels;
    return true;
}

bool GymSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    // The chips render 44100 Hz only: make the output run at that rate.
    rate = GymSequencer::kRate;
    // Two 16-bit channels give the four bytes per frame that Render divides by.
    bits = 16;
    channels = 2;
    return true;
}

// With the sequencer gone, Render writes silence and PositionMs reports 0.
void GymSoundFile::Close() { m_seq.reset(); }

bool GymSoundFile::Open(const char* fullPath) {
    // Closing first means a failed open leaves no earlier song playing.
    Close();
    if (!fullPath) return false;
    FileImage data;
    if (!ReadWholeVFile(fullPath, 4, kMaxFileBytes, &data)) return false;
    return OpenOwnedImage(std::move(data));
}

// The log is large (megabytes of sampled drums): the sequencer takes this
// one copy of it.
bool GymSoundFile::OpenOwnedImage(FileImage image) {
    Close();
    // The title is read here, before the image moves into the sequencer and can no longer be read
    // from `image`.
    if (image.size() < 4) return false;
    m_title = GymHeaderTitle(image.data(), image.size());
    // A failed allocation yields null, so Open returns false instead of throwing.
    std::unique_ptr<GymSequencer> seq(new (std::nothrow) GymSequencer());
    // On failure m_seq stays null (Close reset it), so the object renders silence.
    if (!seq || !seq->Load(std::move(image))) return false;
    m_seq = std::move(seq);
    // Clears the delay lines, remembered notes and decaying levels so nothing from a previous song
    // shows in the new one's panel.
    m_lines = {};
    m_note = {};
    m_fmLevel = {};
    m_psgLevel = {};
    return true;
}

int GymSoundFile::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    if (!m_seq) {
        // With no sequencer the whole request is filled with zeros and reported as rendered, so
        // playback of a failed file never stalls.
        memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    // Four bytes per stereo frame: a request of 4002 bytes asks for 1000 frames.
    const int want = bytes / 4;
    const int got = m_seq->Pull(static_cast<int16_t*>(buffer), want);
    // A short pull means the log ended: only whole frames count, e.g. 205 frames left gives 820
    // bytes, and the call after that gives 0.
    if (got < want) return got * 4;
    // A trailing partial frame is silence rather than stale memory.
    if (bytes > want * 4)
        memset(static_cast<char*>(buffer) + want * 4, 0, static_cast<size_t>(bytes - want * 4));
    return bytes;
}

bool GymSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return false;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "gym");
    CopyToField(info->title, sizeof info->title, m_title);
    info->artist[0] = '\0';
    info->comment[0] = '\0';
    // The log has 60 frames per second, multiplied in 64 bits: 600 frames give 600 * 1000 / 60 =
    // 10000 ms.
    info->lengthMs = m_seq ? ClampToInt(static_cast<uint64_t>(m_seq->frameCount()) * 1000 / 60) : 0;
    return true;
}

int GymSoundFile::PositionMs() const {
    // Two frames played give 2 * 1000 / 60 = 33 ms after integer division.
    return m_seq ? ClampToInt(m_seq->framesPlayed() * 1000 / 60) : 0;
}

bool GymSoundFile::UpdatePanel(GymPanel& panel) {
    if (!m_seq) return false;
    const GymSequencer::Shadow& sh = m_seq->shadow();
    for (int i = 0; i < 6; ++i) {
        DisplayDelayLine* line = VoiceLines(m_lines, kFmLines, i);
        const int f = line[0].Push(sh.frequency[i].load(std::memory_order_relaxed), kDelayLead);
        // Peeking before the push yields last frame's delayed key, so a key-on is flagged only
        // when the delayed key changes to a nonzero value.
        const int previousKey = line[1].Peek();
        const int key = line[1].Push(sh.key[i].load(std::memory_order_relaxed), kDelayLead);
        const int bits = line[2].Push(sh.outputBits[i].load(std::memory_order_relaxed), kDelayLead);
        const int tl =
            line[3].Push(sh.totalLevel[i][0].load(std::memory_order_relaxed), kDelayLead);

        GymPanelRow& row = panel.fm[i];
        row.newKey = key != 0 && key != previousKey;
        // Volume halves for every 1 / 0.0375 TL steps: TL 0 gives 256, TL 127 gives about 9. Zero
        // output bits give 0.
        row.volume = bits ? static_cast<int>(256 * std::pow(2.0, -0.0375 * tl)) : 0;
        // Output bits 1 map to -1 and 2 to +1. Both bits or neither map to 0.
        row.pan = bits == 1 ? -1.0f : bits == 2 ? 1.0f : 0.0f;
        // The note's address is passed only on a new key, so the note label holds between key-ons
        // while pitchOffset follows every frame.
        int note = m_note[i];
        KeyOfFrequency(FmHz(f), row.pitchOffset, row.newKey ? &note : nullptr);
        m_note[i] = note;
        row.note = note;
        // A key-on sets the meter to the volume. Afterwards it sinks 0.3 per frame while held and
        // 4.0 once released, never below 0: 9.0 held becomes 8.7, shown as 8.
        if (row.newKey)
            m_fmLevel[i] = static_cast<float>(row.volume);
        else
            m_fmLevel[i] = std::max(0.0f, m_fmLevel[i] - (key ? 0.3f : 4.0f));
        row.level = static_cast<int>(m_fmLevel[i]);
    }
    const GymSequencer::PsgShadow& psg = m_seq->psgShadow();
    // The mask is read once so all four channels use the same value this frame.
    const int mask = psg.mask.load(std::memory_order_relaxed);
    for (int j = 0; j < 4; ++j) {
        DisplayDelayLine* line = VoiceLines(m_lines, kPsgLines, j);
        const int n = line[0].Push(psg.period[j].load(std::memory_order_relaxed), kDelayLead);
        const int a = line[1].Push(psg.attenuation[j].load(std::memory_order_relaxed), kDelayLead);
        // Moves channel j's two mask bits (4 + j and j) down to 16 and 1. With j = 1 and mask 0x20
        // this gives 16, pan -1. Channel 0 gets 0 from the same mask.
        const int m = line[2].Push(((mask & (16 << j)) + (mask & (1 << j))) >> j, kDelayLead);
        GymPanelRow& row = panel.psg[j];
        // Attenuation 3 gives 12 * 16 = 192. The max keeps values above 15 from going negative.
        row.volume = std::max(0, (15 - a) * 16);
        row.pan = m == 16 ? -1.0f : m == 1 ? 1.0f : 0.0f;
        if (m == 0) row.volume = 0;
        row.level = row.volume;
        // PSG rows have no decay: the meter level is the volume itself.
        m_psgLevel[j] = static_cast<float>(row.level);
        row.newKey = false;
        // Square channels have no key tracking, so the note is rewritten every frame.
        KeyOfFrequency(PsgHz(n), row.pitchOffset, &row.note);
    }
    return true;
}

// The tests show matching ignores case and accepts a bare "gym", but rejects "song.gyms" and "ym".
bool MatchGymFile(const char* names) { return names && NameHasAnyExtension(names, {"gym", "ssl"}); }

// Null when allocation fails.
XSoundFile* CreateGymSoundFile() { return new (std::nothrow) GymSoundFile(); }

bool ProbeGymTitle(const char* fullPath, int, char* title) {
    // Returns true on every path; the title is written only when a header yields text.
    if (!fullPath || !title) return true;
    uint8_t head[kTitleProbeBytes];
    const long got = ReadFilePrefix(fullPath, head, sizeof head);
    // A negative count is a read error. A short read passes its real count, so GymHeaderTitle
    // refuses files under 68 bytes.
    if (got < 0) return true;
    const std::string text = GymHeaderTitle(head, got > 0 ? static_cast<size_t>(got) : 0);
    // 256 is the title buffer size the caller provides.
    if (!text.empty()) CopyToField(title, 256, text);
    return true;
}

}  // namespace vorn
