// SPDX-License-Identifier: MIT
#include "gamemusic/nez/nez_sound_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/whole_file.h"
#include "engine/sound_format_registry.h"
#include "platform/text.h"
#include "selector/services.h"

namespace vorn {

namespace {

// Wait limits in milliseconds for m_lock: Open, Render, and the Control codes.
constexpr int kOpenWaitMs = 500, kRenderWaitMs = 50, kSongWaitMs = 100;
// Only the level is limited to this value; the bar keeps the meter's raw level.
constexpr int kLevelLimit = 255;

const char* const kApuLabels[kChipViewRows] = {"SQR", "SQR", "TRI", "NSE", "DPCM"};
// Indexed by view row. The unused rows hold nullptr, and UpdateView returns a count that keeps
// Draw from reading them.
const char* const kDmgLabels[kChipViewRows] = {"SQR", "SQR", "NSE", "WAV", nullptr, nullptr};
const char* const kHesLabels[kChipViewRows] = {"PSG", "PSG", "PSG", "PSG", "PSG", "PSG"};

// Relaxed atomic loads, because the meters are written while the engine renders. Negative meter
// values become 0. For example, a level of 480 gives bar 480 and level 255.
ChipChannelSnapshot FromMeter(const ChipVoiceMeters& m, int voice) {
    ChipChannelSnapshot s;
    s.bar = std::max(0, m.level[size_t(voice)].load(std::memory_order_relaxed));
    s.level = std::min(s.bar, kLevelLimit);
    s.period = std::max(0, m.period[size_t(voice)].load(std::memory_order_relaxed));
    return s;
}

}  // namespace

void SnapshotApuChannels(int skip, const ChipVoiceMeters& meters,
                         std::array<ChipChannelSnapshot, kApuChannels>& out) {
    // A non-zero skip returns before any entry of out is written.
    if (skip) return;
    for (int i = 0; i < kApuChannels; ++i) out[size_t(i)] = FromMeter(meters, i);
}

void SnapshotDmgChannels(int skip, const ChipVoiceMeters& meters,
                         std::array<ChipChannelSnapshot, kDmgChannels>& out) {
    if (skip) return;
    // Game Boy rows are reordered: row 2 (NSE) reads voice 3 and row 3 (WAV) reads voice 2.
    static constexpr int kVoiceOf[kDmgChannels] = {0, 1, 3, 2};
    for (int i = 0; i < kDmgChannels; ++i) out[size_t(i)] = FromMeter(meters, kVoiceOf[i]);
}

void SnapshotHesChannels(int skip, const ChipVoiceMeters& meters,
                         std::array<ChipChannelSnapshot, kHesChannels>& out) {
    if (skip) return;
    for (int i = 0; i < kHesChannels; ++i) out[size_t(i)] = FromMeter(meters, i);
}

NezSoundFile::NezSoundFile() : SoundFileBase(Overlap::kNever) {}
NezSoundFile::~NezSoundFile() { Close(); }

// Only records the output format; no engine exists until Open. Always succeeds.
bool NezSoundFile::Init(int rate, int bits, int channels) {
    ResetClock(rate);
    m_bits = bits;
    m_channels = channels;
    return true;
}

bool NezSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    // The engine renders at the rate it was given.
    rate = ClockRate();
    bits = m_bits;
    channels = m_channels;
    return true;
}

// Caller holds m_lock. Setting m_system to -1 makes UpdateView and Draw show nothing, and clearing
// the meters drops the old file's levels.
void NezSoundFile::CloseLocked() {
    ChipEngineClose(m_engine);
    m_engine = nullptr;
    m_system = -1;
    m_meters.Clear();
}

void NezSoundFile::Close() {
    std::lock_guard<TimedMutex> hold(m_lock);
    CloseLocked();
}

bool NezSoundFile::LoadImageLocked(const uint8_t* data, size_t size) {
    CloseLocked();
    std::string why;
    // The last argument asks for the metered emulator only while the display mode is 0.
    ChipEngine* e = ChipEngineOpen(data, size, &why, ClockRate(), m_displayMode == 0);
    if (!e) {
        GlobalLog().Write("chip music refused: " + why + "\n");
        return false;
    }
    // The format label keeps the first four bytes (printable ones).
    size_t n = 0;
    // Keeps at most four printable bytes and skips the others. For example, a header starting
    // "NESM" followed by a control byte gives "NESM". m_label has room for four characters plus
    // the terminator.
    for (size_t i = 0; i < 4 && i < size; ++i)
        if (data[i] >= 0x20 && data[i] < 0x7F) m_label[n++] = char(data[i]);
    m_label[n] = 0;
    ChipEngineSetChannels(e, m_channels);
    ChipEngineSetRate(e, ClockRate());
    ChipEngineSetFilter(e, 0);
    // The engine is configured and reset before it is stored in m_engine, so Render never sees a
    // half-set-up handle.
    ChipEngineSelectSong(e, 0);
    ChipEngineSetMeters(e, &m_meters);
    ChipEngineSetVoiceAnalysis(e, m_displayMode == 0);
    ChipEngineReset(e);
    m_engine = e;
    m_system = int(ChipEngineSystem(e));
    // Clears the delay lines and peak holds, so the new file's view does not start from the
    // previous file's values; the clock restarts at 0.
    m_lines = {};
    m_held = {};
    SetClockFrames(0);
    return true;
}

bool NezSoundFile::Open(const char* fullPath) {
    GlobalLog().Write("nezplug start\n");
    int songs = 0;
    {
        // If the lock is not free within 500 ms, Open fails and leaves the current file loaded.
        TimedLock<TimedMutex> hold(m_lock, kOpenWaitMs);
        if (!hold || !fullPath) return false;
        // The old engine is closed before the read, so any failure below leaves no file loaded.
        CloseLocked();
        std::vector<uint8_t> data;
        if (!ReadWholeVFile(fullPath, 1, kMaxFileBytes, &data)) {
            GlobalLog().Write(std::string("chip music: cannot read ") + fullPath + "\n");
            return false;
        }
        if (!LoadImageLocked(data.data(), data.size())) return false;
        GlobalLog().Write("chip music: " + ChipEngineDescribe(m_engine, 1) + "\n");
        songs = ChipEngineSongCount(m_engine);
    }
    // Outside the source's lock: the selector's listing lock is never taken under it.
    BuildSubSongPage(fullPath, songs);
    return true;
}

namespace {

// The folder a sub-song page stands in: a page that is showing already (the
// same file played again, or the next one played from it) gives way to its
// own folder, so a page is always one step from the folder it was built in.
std::string PageParent(std::string folder) {
    // A folder that does not end in '>' is not a page and comes back unchanged. For "/m/kit.nsf>",
    // the search starts before the trailing '>', the name is "kit.nsf", and it probes as chip
    // music, so "/m" is returned after the trailing separator is trimmed. A name of any other
    // format keeps the folder whole.
    if (folder.size() < 2 || folder.back() != '>') return folder;
    const size_t cut = folder.find_last_of("/>", folder.size() - 2);
    const size_t start = cut == std::string::npos ? 0 : cut + 1;
    const std::string name = folder.substr(start, folder.size() - 1 - start);
    if (ProbeSoundFormat(MakeMatchNames(name).c_str()) != kFormatChipMusic) return folder;
    folder.resize(start);
    return TrimTrailingSeparator(folder);
}

}  // namespace

void NezSoundFile::BuildSubSongPage(const std::string& fullPath, int songs) {
    std::string folder;
    SelectorGetFolder(&folder);
    // An empty folder means there is no page to build.
    if (folder.empty()) return;  // no selector is showing anything
    folder = PageParent(folder);
    // The folder changes before the listing lock is tried. If the lock fails, the new path shows
    // the old rows.
    SelectorSetFolder(JoinSelectorPath(folder, GetFileNamePart(fullPath.c_str())) + ">");
    std::vector<SelectorEntry>* rows = nullptr;
    if (!SelectorLockListing(&rows) || !rows) return;  // busy: the old rows stay
    rows->clear();
    rows->push_back(MakeParentRow());
    // Numbers as wide as the largest (at least two digits), so the page,
    // sorted by name, lists song 11 before song 100.
    const int width = songs >= 100 ? int(std::to_string(songs).size()) : 2;
    for (int i = 1; i <= songs; ++i) {
        SelectorEntry e = MakeEntry();
        char name[16];
        std::snprintf(name, sizeof name, "%0*d", width, i);
        e.SetName(name);
        e.flags = kEntryNoLookup;
        e.kind = kKindListControl;
        e.param1 = kSelectSong;
        e.param2 = i;
        e.param3 = 0;
        rows->push_back(e);
    }
    SelectorUnlockListing();
}

// Returns 0 for a null buffer or a non-positive size. Every other request is answered with the
// full byte count.
int NezSoundFile::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    TimedLock<TimedMutex> hold(m_lock, kRenderWaitMs);
    // When the lock is busy or no file is loaded, the whole request is zeroed and reported as
    // full, so the caller hears silence rather than an end.
    if (!hold || !m_engine) {
        std::memset(buffer, 0, size_t(bytes));
        return bytes;
    }
    // 16-bit samples with the channel count limited to 1 or 2. In stereo a frame is 4 bytes. A
    // 43-byte request renders 10 frames (40 bytes) and zeroes the last 3.
    const int frameBytes = 2 * std::clamp(m_channels, 1, 2);
    const int frames = bytes / frameBytes;
    ChipEngineRender(m_engine, static_cast<int16_t*>(buffer), frames);
    if (bytes > frames * frameBytes)
        std::memset(static_cast<char*>(buffer) + frames * frameBytes, 0,
                    size_t(bytes - frames * frameBytes));
    // The clock advances only by the whole frames rendered, not by the zero-filled tail.
    AdvanceClock(frames);
    return bytes;  // the music never ends by itself
}

bool NezSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return false;
    info->size = kSoundInfoSize;
    // Reads m_label without the lock. The result is, for example, "nezplug-NESM".
    CopyToField(info->format, sizeof info->format, std::string("nezplug-") + m_label);
    info->title[0] = '\0';  // the play list shows the file name
    info->artist[0] = '\0';
    info->comment[0] = '\0';
    // -1 means no length: the source plays until it is stopped.
    info->lengthMs = -1;
    return true;
}

// Each handled code takes m_lock within 100 ms and returns 0 if it cannot. A sub-song change
// resets the engine and the clock. The display mode is stored even with no file loaded, and
// LoadImageLocked uses it for the next file. Other codes return 0.
int NezSoundFile::OnControl(int code, int a, int) {
    if (code == kSelectSong) {
        TimedLock<TimedMutex> hold(m_lock, kSongWaitMs);
        if (!hold || !m_engine) return 0;
        ChipEngineSelectSong(m_engine, a);
        ChipEngineReset(m_engine);
        SetClockFrames(0);
    } else if (code == kGetSongCount) {
        TimedLock<TimedMutex> hold(m_lock, kSongWaitMs);
        return hold ? ChipEngineSongCount(m_engine) : 0;
    } else if (code == kSetDisplayMode) {
        TimedLock<TimedMutex> hold(m_lock, kSongWaitMs);
        if (!hold) return 0;
        m_displayMode = a;
        ChipEngineSetVoiceAnalysis(m_engine, a == 0);
    }
    return 0;
}

// Reads the engine handle without m_lock.
int NezSoundFile::songCount() const { return ChipEngineSongCount(m_engine); }

bool NezSoundFile::voiceAnalysis() const { return ChipEngineVoiceAnalysis(m_engine); }

// With no file loaded (m_system -1), the NES labels are returned.
const char* const* NezSoundFile::Labels() const {
    const int system = m_system.load();
    return system == int(ChipSystem::GameBoy) ? kDmgLabels
           : system == int(ChipSystem::Hes)   ? kHesLabels
                                              : kApuLabels;
}

// The nothrow form returns nullptr if allocation fails, instead of throwing.
XSoundFile* CreateNezSoundFile() { return new (std::nothrow) NezSoundFile(); }

}  // namespace vorn
