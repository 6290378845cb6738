// SPDX-License-Identifier: MIT
// The synthesiser glue: one FluidSynth synthesiser for the whole process,
// configured once from "timidity.cfg", and one synthesiser thread at a time
// that plays one song into the process-wide PCM ring `MidiRing` (44100 Hz,
// 16-bit stereo), from which the playing MIDI source reads.
//
// Every start gets a session number; reads, seeks and releases name their
// session, so a source that was replaced by another MIDI source reads "song
// over" and releasing it leaves the new song's synthesis alone.
//
// Threads and locks:
//   - the control lock (a plain mutex) serialises configuration, start, stop
//     and freeing; taken by the loader thread (Open), a source's start thread
//     and whoever closes or deletes a source; never by the sound thread;
//   - the ring lock guards `MidiRing`: the synthesiser thread writes and the
//     sound thread reads, both trying it with 1 ms waits; a start or a seek
//     empties the ring under it. The control lock may be held while taking
//     the ring lock, never the other way round;
//   - state, session, seek request, total samples and the ended flag are
//     atomics read without locks.
// The synthesiser thread renders in blocks and waits (10 ms at a time) only
// when the ring is full; the reader waits only when the ring runs short, and
// gives up after 8 waits of 10 ms in a row without new data. Neither
// allocates or logs in its steady state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/midi/midi_song.h"

namespace vorn {

constexpr int kMidiRate = 44100;
constexpr int kMidiRingBytes = 0x8000;

// Reads the configuration at `path` (SoundFonts loaded into the synthesiser)
// the first time only, or again after FreeMidiSoundFonts; logs "loadcfg:" and
// the path every time. Returns 1.
int LoadMidiConfig(const std::string& path);
bool MidiConfigLoaded();

// Stops whatever plays and starts the synthesiser thread on `song`, from
// `startMs`. Returns the new session (> 0), or 0 when no synthesiser stands.
int StartMidiPlayback(std::shared_ptr<const midi::MidiSong> song, int startMs);
// Stops the running synthesis (if any) and waits for its thread.
void StopMidiPlayback();
// Stops the synthesis when `session` is still the one running. Returns 1.
int ReleaseMidiPlayback(int session);
// Stops playback and closes the synthesiser with its SoundFonts; the next
// LoadMidiConfig builds them again.
void FreeMidiSoundFonts();

// Length of the running song in samples, -1 while none.
int64_t GetMidiTotalSamples();
// Posts a seek for `session`: 0 restarts the song, other values jump there.
// Taken by the synthesiser thread before its next block.
void SeekMidiPlayback(int session, int ms);
// Moves up to `bytes` (whole frames) of the session's PCM to `dst`: the bytes
// moved (0 while a stop is under way), or -1 when the song is over or the
// session was replaced.
int ReadMidiPcm(int session, void* dst, int bytes);
// True when no song is synthesised or the one running was heard to its end:
// a new song may start without cutting another short.
bool MidiSynthesisIdle();

}  // namespace vorn
