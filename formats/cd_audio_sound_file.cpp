// SPDX-License-Identifier: MIT
#include "formats/cd_audio_sound_file.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "engine/engine_hooks.h"
#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/load_sound_file.h"
#include "engine/sound_file_base.h"
#include "engine/sound_list.h"
#include "formats/adapter_common.h"
#include "formats/cddb.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace vorn {

namespace {

constexpr int kRingBytes = 176400;  // one second of 44100 Hz stereo
constexpr int kReadSectors = 20;
constexpr int kReadTries = 3;
constexpr int kRenderWaitMs = 50;
constexpr int kSeekWaitMs = 150;

RecursiveTimedMutex& DriveMutex() { return NamedMutex("MutexCda"); }

// Which adapter has each source open.
std::mutex s_slotsLock;
std::map<std::string, CdAudioSoundFile*> s_slots;

std::string TrackTitle(CdTitlesBlock& block, int index) {
    std::lock_guard g(block.lock);
    if (index < 0 || index >= static_cast<int>(block.titles.tracks.size())) return {};
    return block.titles.tracks[static_cast<size_t>(index)];
}

// Looks the disc up once, then refreshes the play list's current information
// whenever the sound thread says the track changed, until the adapter closes.
void LookupWorker(std::shared_ptr<CdTitlesBlock> block, CddbDisc disc) {
    CddbServer server = LoadCddbServer();
    CddbTitles titles;
    std::string why;
    if (LookupCddb(server, disc, &titles, &why)) {
        {
            std::lock_guard g(block->lock);
            block->titles = titles;
        }
        block->redraw = true;
        if (!block->closed) {
            CurrentSoundList().RefreshCurrentInfo();
            if (Hooks().selectorRefresh) Hooks().selectorRefresh();
        }
    } else if (!server.host.empty()) {
        GlobalLog().Write("cd: no titles for disc " + std::to_string(disc.id) + ": " + why + "\n");
    }
    while (!block->closed) {
        block->wake.Wait(500);
        if (block->trackChanged.exchange(false) && !block->closed)
            CurrentSoundList().RefreshCurrentInfo();
    }
    block->finished = true;
}

// The first audio track from `after` + 1 on; 0 when there is none.
int FirstAudioTrack(const CdDisc& disc, int after = 0) {
    for (int t = std::max(after + 1, disc.FirstTrack()); t <= disc.LastTrack(); ++t)
        if (disc.IsAudioTrack(t)) return t;
    return 0;
}

// The last audio track; 0 when there is none.
int LastAudioTrack(const CdDisc& disc) {
    for (int t = disc.LastTrack(); t >= disc.FirstTrack(); --t)
        if (disc.IsAudioTrack(t)) return t;
    return 0;
}

}  // namespace

XSoundFile* CreateCdAudioSoundFile() { return new (std::nothrow) CdAudioSoundFile(); }

CdAudioSoundFile::CdAudioSoundFile() : SoundFileBase(Overlap::kNever) { DriveMutex(); }

CdAudioSoundFile::~CdAudioSoundFile() { Close(); }

bool CdAudioSoundFile::Init(int rate, int, int) {
    ResetClock(rate > 0 ? rate : 44100);
    return true;
}

bool CdAudioSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = 44100;
    bits = 16;
    channels = 2;
    SetClockRate(44100);
    return true;
}

bool CdAudioSoundFile::Open(const char* fullPath) {
    std::string source;
    int track = 0;  // 0: the source itself, which opens at its first audio track
    if (!fullPath) return false;
    if (!ParseCdTrackPath(fullPath, &source, &track)) {
        if (!IsDiscSource(fullPath)) return false;
        source = fullPath;
    }
    {
        std::lock_guard g(s_slotsLock);
        if (auto it = s_slots.find(source); it != s_slots.end() && it->second != this) {
            // One adapter per source: the playing one moves to this track,
            // unless the track is one it would refuse to open.
            CdAudioSoundFile* playing = it->second;
            const CdDisc& disc = playing->m_disc;
            if (track == 0) track = FirstAudioTrack(disc);
            if (track < disc.FirstTrack() || track > disc.LastTrack()) {
                GlobalLog().Write("cd: " + source + " has no track " + std::to_string(track) +
                                  "\n");
                return false;
            }
            if (!disc.IsAudioTrack(track)) {
                GlobalLog().Write("cd: track " + std::to_string(track) + " of " + source +
                                  " is a data track\n");
                return false;
            }
            playing->JumpToTrack(track - playing->m_disc.FirstTrack());
            NoteOpenTakenByPlayingSource();
            return false;
        }
    }
    std::string why;
    {
        TimedLock lock(DriveMutex(), 1000);
        if (!lock) return false;
        if (!m_disc.Open(source, &why)) {
            GlobalLog().Write("cd: cannot open " + source + ": " + why + "\n");
            return false;
        }
    }
    if (track == 0) {
        track = FirstAudioTrack(m_disc);
        if (track == 0) {
            GlobalLog().Write("cd: " + source + " has no audio track\n");
            m_disc.Close();
            return false;
        }
    }
    if (track < m_disc.FirstTrack() || track > m_disc.LastTrack()) {
        GlobalLog().Write("cd: " + source + " has no track " + std::to_string(track) + "\n");
        m_disc.Close();
        return false;
    }
    if (!m_disc.IsAudioTrack(track)) {
        GlobalLog().Write("cd: track " + std::to_string(track) + " of " + source +
                          " is a data track\n");
        m_disc.Close();
        return false;
    }
    if (!m_ring.Allocate(kRingBytes, true)) {
        m_disc.Close();
        return false;
    }
    m_readBuffer.assign(static_cast<size_t>(kReadSectors) * kCdSectorBytes, 0);
    m_source = source;
    m_discId = m_disc.DiscId();
    {
        std::lock_guard g(s_slotsLock);
        if (s_slots.count(source)) {  // another adapter won the race
            m_disc.Close();
            m_ring.Free();
            return false;
        }
        s_slots[source] = this;
    }
    // The source itself plays the whole disc: from its first audio track to
    // the end of its last one, one position and one length throughout.
    m_wholeDisc = source == fullPath;
    m_discStartLba = m_disc.StartLba(FirstAudioTrack(m_disc));
    m_discEndLba = m_disc.StartLba(LastAudioTrack(m_disc) + 1);
    SetTrack(track - m_disc.FirstTrack());
    SetClockFrames(0);

    m_titles = std::make_shared<CdTitlesBlock>();
    CddbDisc disc;
    disc.id = m_discId;
    for (int t = m_disc.FirstTrack(); t <= m_disc.LastTrack(); ++t)
        disc.startsLba.push_back(m_disc.StartLba(t));
    disc.leadOutLba = m_disc.StartLba(m_disc.LastTrack() + 1);
    try {
        m_lookup = std::thread(LookupWorker, m_titles, std::move(disc));
    } catch (const std::system_error&) {
        GlobalLog().Write("cd: no lookup worker\n");
    }
    return true;
}

void CdAudioSoundFile::SetTrack(int index) {
    m_trackIndex = index;
    const int track = m_disc.FirstTrack() + index;
    m_readLba = m_disc.StartLba(track);
    m_ring.Clear();  // what was read ahead belongs elsewhere
    m_trackLengthMs = m_disc.TrackLengthMs(track);
    if (!m_wholeDisc) {
        m_playStartLba = m_disc.StartLba(track);
        m_playEndLba = m_disc.StartLba(track + 1);
    } else {
        m_playStartLba = m_discStartLba;
        m_playEndLba = m_discEndLba;
    }
    m_ended = false;
}

int64_t CdAudioSoundFile::PlayFrames() const {
    return int64_t{m_playEndLba - m_playStartLba} * 588;
}

int CdAudioSoundFile::TrackIndexAt(int64_t frames) const {
    const int32_t lba = m_playStartLba + static_cast<int32_t>(frames / 588);
    for (int t = m_disc.LastTrack(); t > m_disc.FirstTrack(); --t)
        if (lba >= m_disc.StartLba(t)) return t - m_disc.FirstTrack();
    return 0;
}

int CdAudioSoundFile::Render(void* buffer, int bytes) {
    if (bytes <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    TimedLock lock(DriveMutex(), kRenderWaitMs);
    if (!lock || !m_disc.IsOpen()) {
        memset(out, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    if (m_ended) return 0;
    // A track ends with itself, the whole disc with its last audio track:
    // nothing past the lead-out (or a data track after the music) plays.
    const int64_t left = std::max<int64_t>(0, PlayFrames() - PositionFrames());
    if (left * 4 < bytes) bytes = static_cast<int>(left * 4);
    if (bytes == 0) {
        m_ended = true;
        return 0;
    }
    int done = 0;
    while (done < bytes) {
        const int need = bytes - done;
        if (m_ring.BufferedBytes() < need) {
            bool ok = false;
            for (int i = 0; i < kReadTries && !ok; ++i)
                ok = m_disc.ReadAudio(m_readLba, kReadSectors, m_readBuffer.data());
            if (ok)
                m_readLba += kReadSectors;
            else
                std::fill(m_readBuffer.begin(), m_readBuffer.end(),
                          0);  // the same sectors are tried next time
            if (static_cast<int>(m_readBuffer.size()) < m_ring.FreeBytes())
                m_ring.Write(m_readBuffer.data(), static_cast<int32_t>(m_readBuffer.size()));
        }
        const int take = std::min(need, m_ring.BufferedBytes());
        if (take <= 0 || !m_ring.Read(out + done, take)) {  // nothing came: the rest is silence
            memset(out + done, 0, static_cast<size_t>(need));
            break;
        }
        done += take;
    }

    AdvanceClock(bytes / 4);
    if (m_wholeDisc) {
        // The index follows the time; the position runs on over the disc.
        const int index = TrackIndexAt(PositionFrames());
        if (index != m_trackIndex) {
            m_trackIndex = index;
            m_trackLengthMs = m_disc.TrackLengthMs(m_disc.FirstTrack() + index);
            RequestRedraw();
            if (m_titles) {
                m_titles->trackChanged = true;
                m_titles->wake.Set();
            }
        }
    }
    return bytes;
}

bool CdAudioSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return true;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "cd-dgtlaudio");
    const int index = m_trackIndex;
    char head[8];
    snprintf(head, sizeof head, "%02d - ", m_disc.FirstTrack() + index);
    std::string title = head + (m_titles ? TrackTitle(*m_titles, index) : std::string());
    CopyToField(info->title, sizeof info->title, title);
    const int64_t length = m_wholeDisc ? PlayFrames() * 1000 / 44100 : m_trackLengthMs.load();
    info->lengthMs = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    return true;
}

bool CdAudioSoundFile::JumpToTrack(int index) {
    if (!m_disc.IsOpen() || !m_disc.IsAudioTrack(m_disc.FirstTrack() + index)) return false;
    {
        TimedLock lock(DriveMutex(), kSeekWaitMs);
        if (!lock) return false;
        SetTrack(index);
        const int64_t into = int64_t{m_readLba - m_playStartLba} * 588;
        SetClockFrames(into);
    }
    if (m_titles) {
        m_titles->trackChanged = true;
        m_titles->wake.Set();
    }
    RequestRedraw();
    return true;
}

int CdAudioSoundFile::OnSeek(int ms) {
    if (!m_disc.IsOpen()) return 0;
    const int64_t sectors = int64_t{ms < 0 ? 0 : ms} * ClockRate() * 4 / 2352000;
    TimedLock lock(DriveMutex(), kSeekWaitMs);
    if (!lock) return 0;
    if (sectors * 588 >= PlayFrames()) {
        // Past the end: the track (or the disc) has played.
        SetClockFrames(PlayFrames());
        m_ended = true;
        return 0;
    }
    m_ended = false;
    m_readLba = m_playStartLba + static_cast<int32_t>(sectors);
    m_ring.Clear();
    SetClockFrames(sectors * 588);
    if (m_wholeDisc) {
        const int index = TrackIndexAt(sectors * 588);
        m_trackIndex = index;
        m_trackLengthMs = m_disc.TrackLengthMs(m_disc.FirstTrack() + index);
    }
    return 0;
}

int CdAudioSoundFile::OnControl(int code, int a, int) {
    if (!m_disc.IsOpen() || (code != kSelectSong && code != kGetSongCount)) return 0;
    // Sub-songs are the audio tracks alone, as the selector lists them.
    int audio = 0;
    for (int t = m_disc.FirstTrack(); t <= m_disc.LastTrack(); ++t) {
        if (!m_disc.IsAudioTrack(t)) continue;
        if (++audio == a && code == kSelectSong) {
            JumpToTrack(t - m_disc.FirstTrack());
            return 0;
        }
    }
    return code == kGetSongCount ? audio : 0;
}

void CdAudioSoundFile::Close() {
    {
        std::lock_guard g(s_slotsLock);
        if (auto it = s_slots.find(m_source); it != s_slots.end() && it->second == this)
            s_slots.erase(it);
    }
    if (m_titles) {
        m_titles->closed = true;
        m_titles->wake.Set();
        // A lookup stuck on an unreachable server is left behind rather than
        // holding up the close; otherwise the worker ends with the adapter.
        if (m_lookup.joinable()) JoinWithin(m_lookup, m_titles->finished, 2000);
        m_titles.reset();
    }
    TimedLock lock(DriveMutex(), 2000);
    m_disc.Close();
    m_ring.Free();
    m_readBuffer.clear();
}

bool ProbeCdTrackTitle(const char* fullPath, int, char* title) {
    std::string source;
    int track = 0;
    if (!fullPath || !ParseCdTrackPath(fullPath, &source, &track)) return true;
    std::lock_guard g(s_slotsLock);
    auto it = s_slots.find(source);
    if (it == s_slots.end()) return false;
    CopyToField(title, 256, it->second->TitleOfTrack(track));
    return true;
}

std::string CdAudioSoundFile::TitleOfTrack(int track) const {
    return m_titles ? TrackTitle(*m_titles, track - m_disc.FirstTrack()) : std::string();
}

bool ListCdSource(const std::string& source, std::vector<CdTrackRow>* rows) {
    if (!IsDiscSource(source)) return false;
    CdDisc disc;
    std::string why;
    {
        TimedLock lock(DriveMutex(), 1000);
        if (!lock || !disc.Open(source, &why)) return false;
    }
    CddbDisc id;
    id.id = disc.DiscId();
    for (int t = disc.FirstTrack(); t <= disc.LastTrack(); ++t)
        id.startsLba.push_back(disc.StartLba(t));
    id.leadOutLba = disc.StartLba(disc.LastTrack() + 1);
    CddbTitles titles;
    LookupCddb(CddbServer{}, id, &titles,
               nullptr);  // the cache only: listing never waits on a server
    rows->clear();
    for (int t = disc.FirstTrack(); t <= disc.LastTrack(); ++t) {
        if (!disc.IsAudioTrack(t)) continue;
        CdTrackRow row;
        row.path = CdTrackPath(source, t);
        char head[8];
        snprintf(head, sizeof head, "%02d", t);
        const size_t i = static_cast<size_t>(t - disc.FirstTrack());
        row.title = head;
        if (i < titles.tracks.size() && !titles.tracks[i].empty())
            row.title += " - " + titles.tracks[i];
        const int64_t ms = disc.TrackLengthMs(t);
        row.lengthMs = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
        rows->push_back(row);
    }
    return true;
}

}  // namespace vorn
