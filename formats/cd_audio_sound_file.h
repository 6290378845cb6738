// SPDX-License-Identifier: MIT
// Audio CD tracks: "SOURCE/TrackNN.cda" paths (see cd_disc.h) played from a
// drive or a disc image through libcdio, with titles from CDDB.
//
// A track path plays that track and ends with it, so a list of the disc's
// tracks hears each once. The source itself (a drive or an image,
// "disc.cue") plays the whole disc from its first audio track to the end of
// its last: sectors are read on without a break, those outside audio tracks
// as silence; position and length are the disc's, the track index follows
// the play time. One adapter drives a source at a time: opening another
// track of a source that is playing makes the playing adapter jump to it,
// and that Open answers false; a data track is refused either way. A seek
// past the end ends the track (or the disc).
//
// Threads: Open on the play list's loader; Render on the sound thread; seeks
// and track jumps from any thread; Draw on the display thread. The named
// mutex "MutexCda" serialises all drive access (Render waits 50 ms for it,
// seeks and jumps 150 ms; when busy, Render answers silence). Titles live in a
// block shared with the adapter's lookup worker, under its own mutex, so the
// worker may outlive the adapter; the worker alone refreshes the play list's
// current information (the sound thread only raises a flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/ring_buffer.h"
#include "engine/sound_file_base.h"
#include "formats/cd_disc.h"
#include "formats/cddb.h"
#include "platform/sync.h"

namespace vorn {

// Titles of the disc and the worker's signals, shared by the adapter and its
// lookup worker (which may outlive it).
struct CdTitlesBlock {
    std::mutex lock;
    CddbTitles titles;  // guarded by lock
    Event wake{false, false};
    std::atomic<bool> closed{false};
    std::atomic<bool> trackChanged{false};
    // Titles arrived: the panel repaints at its next frame (the worker cannot
    // reach the adapter's own flag, the adapter may be gone).
    std::atomic<bool> redraw{false};
    std::atomic<bool> finished{false};  // the worker has returned
};

class CdAudioSoundFile final : public SoundFileBase {
public:
    CdAudioSoundFile();
    ~CdAudioSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    // 44100 Hz, 16 bits, stereo.
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    // "cd-dgtlaudio", "NN - title", the track's length (the disc's for the
    // source itself).
    bool GetInfo(SoundInfo* info) override;
    void Draw() override;

    int TrackIndex() const { return m_trackIndex.load(); }
    // The CDDB title of track number `track` (empty until known).
    std::string TitleOfTrack(int track) const;

private:
    // The position is the time into the track (into the disc for the source
    // itself); the elapsed time runs from the start or the last seek or jump.
    int OnSeek(int ms) override;
    // kSelectSong jumps to an audio track counted from 1 in the disc's order,
    // as the selector lists them (data tracks left out); kGetSongCount
    // answers how many there are.
    int OnControl(int code, int a, int b) override;
    bool JumpToTrack(int index);
    void SetTrack(int index);  // under "MutexCda"
    // Frames from the start of the play to its end: the track's, or the
    // whole disc's when the source itself was opened.
    int64_t PlayFrames() const;
    // The track (0-based) that holds the frame `frames` into the play.
    int TrackIndexAt(int64_t frames) const;

    CdDisc m_disc;
    std::string m_source;
    uint32_t m_discId = 0;
    RingBuffer m_ring;
    std::vector<uint8_t> m_readBuffer;
    int32_t m_readLba = 0;
    bool m_wholeDisc = false;  // the source itself was opened, not one of its tracks
    int32_t m_discStartLba = 0, m_discEndLba = 0;  // first audio sector, end of the last
    int32_t m_playStartLba = 0, m_playEndLba = 0;  // what this play covers
    std::atomic<int> m_trackIndex{0};              // 0-based; track number - first track
    std::atomic<int64_t> m_trackLengthMs{0};
    std::atomic<bool> m_ended{false};  // played to the end of the last audio track
    std::shared_ptr<CdTitlesBlock> m_titles;
    std::thread m_lookup;
};

XSoundFile* CreateCdAudioSoundFile();
// For "SOURCE/TrackNN.cda": the track's title from the adapter that has the
// source open (false when none has); true without a title for other paths.
bool ProbeCdTrackTitle(const char* fullPath, int reserved, char* title);

// What the selector shows of a source: every audio track with its path,
// "NN - title" and length. False when the path is no disc source.
struct CdTrackRow {
    std::string path;
    std::string title;
    int lengthMs = 0;
};
bool ListCdSource(const std::string& source, std::vector<CdTrackRow>* rows);

}  // namespace vorn
