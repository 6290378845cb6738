// SPDX-License-Identifier: MIT
// The state the output plays by: what the user sets (the sound buffer,
// speed, pitch, volume, input gain, mute), the play state and its one
// writer, the list the output plays, the stretcher speed and pitch need,
// and the requests the sound thread carries out in its next pass (pause,
// resume, stop, seek, drop). The output reads this state and takes the
// requests; it never writes them back. The lists reach it through the link
// of list_output.h, installed here before main.
//
// Threads: the getters and setters are plain atomics, callable from any
// thread; the play state's writer takes a lock of its own and tells the
// list after letting it go.
#pragma once

#include <cstdint>

#include "engine/app_state.h"

namespace vorn {

class SoundList;
class TimeStretch;

// The list the output renders; CurrentSoundList() unless set (tests).
void SetOutputSoundList(SoundList* list);
SoundList& OutputSoundList();

// Milliseconds kept queued in full screen; each start of the output takes
// the sound buffer setting (clamped to 50..750; 250 when unset).
void SetOutputLatency(int ms);
int GetOutputLatency();
int OutputLatencyFromSetting(int ms);

constexpr int kUnitySpeed = 4096;  // speed, pitch and input gain 1:1 (1/4096 units)
constexpr int kMinSpeed = 128;     // speed and pitch bounds
constexpr int kMaxSpeed = 0x8000;
int GetSpeed();
int GetPitch();
// A new speed or pitch is heard at once, from the frame heard on: what was
// rendered ahead is stretched anew.
void SetSpeed(int v);     // clamped to 128..0x8000 (1/4096 units)
void TrySetSpeed(int v);  // only when 128 <= v <= 0x8000
void SetPitch(int v);     // clamped to 128..0x8000
void TrySetPitch(int v);  // only when 128 <= v < 0x4000
int GetVolume();
void SetVolume(int v);  // 1/256 units, clamped to 0..0xFFFF
int GetInputGain();
void SetInputGain(int v);  // 1/4096 units
void SetMute(int v);       // -1 toggles
bool IsMuted();

PlayState GetPlayState();
// The one way to ask for a play state (the user's play, pause and stop):
// paused toggles paused/playing, stopped toggles stopped/playing, playing is
// stored. Pause and stop fade out, the way back fades in. The sound thread
// never writes the play state.
void RequestPlayState(PlayState s);
// Entering the stopped state ends a running recording at its next region.
// The recorder's: true once, at the region after a stop, until the state is
// left (clears the flag).
bool TakeStopRecordingAtStop();
// Tests and a new recording: sets the flag as entering the stopped state does.
void SetStopRecordingAtStop(bool on);
// The output's, once per stop after a song: true when the list stopped at a
// song's end; the recording then ends after what the output wrote until now.
bool TakeStopRecordingAfterWritten();
// Fades the device out and stops it (the list is told to pause).
void PauseOutput();
// Plays on from where the pause began, fading in.
void ResumeOutput();
// After a seek: the next pass rewrites from the write cursor, the old
// position fading into the new one.
void RestartOutputAfterSeek(int flag);

// --- for the output ------------------------------------------------------------
// Requests to the sound thread, taken together once per pass.
enum OutputAsk : unsigned {
    kAskPause = 1,
    kAskResume = 2,
    kAskStop = 4,
    kAskSeek = 8,
    // What was rendered ahead is dropped and the device rewritten from its
    // write cursor, as at a seek, but the stretcher keeps its input (a song
    // changed at the user's request).
    kAskDrop = 16,
    // A change of speed or pitch: the device is rewritten from its write
    // cursor, the source frames rendered ahead of it stretched anew.
    kAskRestretch = 32,
};
unsigned TakeOutputAsks();
// The sound thread's sleep between passes: ends early at a request.
void WaitForOutputAsks(int ms);
void WakeOutput();
// Made when the output starts or speed or pitch first leave 1:1 (loading
// the module takes milliseconds that neither the sound thread nor the first
// change may wait); null before and when the module does not load: the
// sound then plays unchanged.
void LoadTimeStretch();
// The stretcher takes its input in blocks of this many frames.
constexpr int kStretchFrames = 2048;
TimeStretch* OutputTimeStretch();
// Song milliseconds rendered from the list but not yet heard, as the last
// pass left them. Every seek of the list raises a serial, and a pass that
// began before it does not overwrite the seek's count with its own.
uint64_t OutputSeekSerial();
void NoteOutputUnheard(uint64_t serial, int64_t ms);

}  // namespace vorn
