// SPDX-License-Identifier: MIT
// Reading MIDI songs: Standard MIDI Files (also inside a RIFF "RMID" wrapper)
// and Recomposer files, which are converted first (formats/midi/rcp_converter.h).
//
// Nothing of the file reaches the synthesiser as it stands: the reader parses
// every track, drops what it cannot trust and writes a clean format-1 copy
// (`MidiSong::smf`) with explicit status bytes, valid tempos and bounded
// ticks. Damaged but playable files play as far as they are sound, with a
// warning; files with nothing playable are refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::midi {

// What one file may make us hold or play.
constexpr size_t kMaxMidiFileBytes = 32u << 20;
constexpr size_t kMaxMidiEvents = 1u << 20;
constexpr int64_t kMaxSongMs = 4LL * 3600 * 1000;
// What a song may hand the synthesiser per instant (10 ms of its time): each
// event costs the synthesiser work that must fit in the time it plays. A kind
// of event may gather a burst (`kMax...AtOnce`, a chord or a set-up block)
// and gains `k...PerInstant` back each instant; what comes past that is
// dropped, the first in playing order staying. Note-offs of keys not
// sounding change nothing and are dropped too.
constexpr int kMidiInstantMs = 10;
constexpr int kMaxNotesAtOnce = 256;  // the synthesiser's voices
constexpr int kNotesPerInstant = 64;
constexpr int kMaxSysExAtOnce = 256;
constexpr int kSysExPerInstant = 16;     // a reset costs the synthesiser ~0.2 ms
constexpr int kMaxMessagesAtOnce = 512;  // controllers, programs, bends, pressure
constexpr int kMessagesPerInstant = 128;

// Tempo changes of a song, merged over its tracks, with the time at each.
class TempoMap {
public:
    TempoMap() = default;
    // `changes`: (tick, microseconds per quarter), any order; zero tempos are
    // skipped. The song starts at 500000 (120 beats a minute).
    TempoMap(int division, std::vector<std::pair<uint32_t, uint32_t>> changes);

    int Division() const { return m_division; }
    int64_t TickToUs(uint32_t tick) const;
    // The first tick at or after `us` microseconds.
    uint32_t UsToTick(int64_t us) const;

private:
    struct Point {
        uint32_t tick;
        uint32_t usPerQuarter;
        int64_t usAt;
    };
    int m_division = 480;
    std::vector<Point> m_points{{0, 500000, 0}};
};

struct MidiSong {
    std::string smf;    // the clean copy the player gets
    std::string title;  // first text or track-name event, UTF-8, at most 255 bytes
    TempoMap tempo;
    uint32_t endTick = 0;  // the latest end of a track
    int64_t lengthMs = 0;
    size_t events = 0;
    std::vector<std::string> warnings;  // damage met on the way, one line each
};

// A Standard MIDI File image. Null with `error` set when nothing in it plays.
std::optional<MidiSong> ReadSmf(const uint8_t* data, size_t size, std::string* error);
// SMF or Recomposer, told apart by content.
std::optional<MidiSong> ReadMidiSong(const uint8_t* data, size_t size, std::string* error);

struct MidiNote {
    uint32_t tick = 0;
    uint32_t lengthTicks = 0;
    int64_t startMs = 0;
    int channel = 0, key = 0, velocity = 0;
    bool operator==(const MidiNote&) const = default;
};
// The notes of a song in start order (ties by channel and key); a note-on
// without its note-off lasts to the song's end.
std::vector<MidiNote> ListMidiNotes(const MidiSong& song);

}  // namespace vorn::midi
