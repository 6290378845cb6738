// SPDX-License-Identifier: MIT
#include "formats/midi/midi_sound_file.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "engine/io/debug_log.h"
#include "engine/io/whole_file.h"
#include "engine/sound_file_base.h"
#include "formats/adapter_common.h"
#include "formats/midi/midi_synth_glue.h"
#include "platform/program_folder.h"
#include "platform/text.h"

namespace vorn {

namespace {

std::atomic<int> s_instances{0};

void LogLine(const std::string& line) { GlobalLog().Write(line + "\n"); }

// The whole file, or false (with a log line) when it cannot be read or is too big.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
    std::string why;
    if (ReadWholeVFile(path, 1, midi::kMaxMidiFileBytes, out, &why)) return true;
    LogLine(why == "cannot open" ? "midi: cannot open " + path : "midi: " + path + ": " + why);
    return false;
}

}  // namespace

XSoundFile* CreateMidiSoundFile() { return new (std::nothrow) MidiSoundFile(); }

MidiSoundFile::MidiSoundFile() : SoundFileBase(Overlap::kNever) { ++s_instances; }

MidiSoundFile::~MidiSoundFile() {
    Close();
    if (--s_instances == 0) FreeMidiSoundFonts();
}

bool MidiSoundFile::Init(int rate, int bits, int channels) {
    ResetClock(rate);
    m_outBits = bits;
    m_outChannels = channels;
    m_lines.fill(DisplayDelayLine{});
    m_level.fill(0);
    return true;
}

bool MidiSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = kMidiRate;
    bits = 16;
    channels = 2;
    SetClockRate(kMidiRate);
    return true;
}

void MidiSoundFile::SignalStart() {
    if (!m_startSignalled.exchange(true)) m_startSignal.release();
}

void MidiSoundFile::Close() {
    if (m_starter.joinable()) {
        m_startQuit = true;
        SignalStart();
        m_starter.join();
    }
    if (const int session = m_session.exchange(0)) ReleaseMidiPlayback(session);
    m_phase = kIdle;
}

bool MidiSoundFile::Open(const char* fullPath) {
    TimedLock lock(m_mutex, 100);
    if (!lock || !fullPath) return false;
    SetClockFrames(0);
    m_path = fullPath;
    std::vector<uint8_t> bytes;
    if (!ReadWhole(m_path, &bytes)) return false;
    std::string error;
    auto song = midi::ReadMidiSong(bytes.data(), bytes.size(), &error);
    if (!song) {
        LogLine("midi: " + m_path + ": " + error);
        return false;
    }
    for (const std::string& w : song->warnings) LogLine("midi: " + m_path + ": " + w);
    // Only a song that was read sets up the synthesiser (its SoundFonts take
    // far longer than a file that cannot play).
    if (!MidiConfigLoaded()) LoadMidiConfig(ProgramFolder() + "timidity.cfg");
    m_title = song->title;
    m_song = std::make_shared<const midi::MidiSong>(std::move(*song));
    // A song loaded ahead of its join is synthesised from now on, so that
    // its first render already sounds. A song still heard from another
    // source is not cut for it: this one then starts at its first render.
    if (MidiSynthesisIdle()) {
        const int session = StartMidiPlayback(m_song, m_startMs);
        if (session > 0) {
            m_session = session;
            m_phase = kPlaying;
        }
    }
    if (m_phase.load() == kPlaying || m_starter.joinable()) return true;
    // The start thread is made here, never on the sound thread; it waits
    // for the first render.
    m_startQuit = false;
    m_startSignalled = false;
    try {
        m_starter = std::thread(&MidiSoundFile::PlayThread, this);
    } catch (const std::system_error&) {
        LogLine("midi: " + m_path + ": no thread to start the synthesiser");
        return false;
    }
    return true;
}

void MidiSoundFile::PlayThread() {
    m_startSignal.acquire();
    if (m_startQuit.load()) return;
    std::lock_guard lock(m_mutex);
    const int session = StartMidiPlayback(m_song, m_startMs);
    m_session = session;
    m_phase = session > 0 ? kPlaying : kFailed;
    if (session == 0) LogLine("midi: " + m_path + ": the synthesiser could not start");
}

int MidiSoundFile::Render(void* buffer, int bytes) {
    if (bytes <= 0) return 0;
    const int phase = m_phase.load();
    if (phase == kFailed) return 0;
    if (phase != kPlaying) {
        int idle = kIdle;
        if (phase == kIdle && m_song && m_phase.compare_exchange_strong(idle, kStarting))
            SignalStart();
        memset(buffer, 0, size_t(bytes));
        return bytes;
    }
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        memset(buffer, 0, size_t(bytes));
        return bytes;
    }
    const int n = ReadMidiPcm(m_session.load(), buffer, bytes);
    if (n < 0) {
        memset(buffer, 0, size_t(bytes));
        return 0;
    }
    AdvanceClock(n / 4);
    memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(bytes - n));
    return bytes;
}

bool MidiSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return true;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "timidity++");
    CopyToField(info->title, sizeof info->title, m_title);
    const int64_t ms = m_song ? m_song->lengthMs : GetMidiTotalSamples() * 1000 / kMidiRate;
    info->lengthMs = int32_t(std::clamp<int64_t>(ms, 0, INT32_MAX));
    return true;
}

// The song ends where its synthesis does, release tail included, in a list
// as alone: never at the length, which the tail outlasts.
int MidiSoundFile::OnControl(int code, int, int) { return code == kLengthIsEstimate ? 1 : 0; }

int MidiSoundFile::OnSeek(int ms) {
    TimedLock lock(m_mutex, 50);
    if (!lock || ms < 0) return 0;
    if (m_phase.load() == kPlaying)
        SeekMidiPlayback(m_session.load(), ms);
    else
        m_startMs = ms;
    SetClockFrames(int64_t(ms) * kMidiRate / 1000);
    return 1;
}

}  // namespace vorn
