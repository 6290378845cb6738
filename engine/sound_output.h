// SPDX-License-Identifier: MIT
// The audio output: one process-wide object, reached only through the free
// functions below (and those of output_rate.h, recording.h and the DSP
// buses'), owns the output rate, the output device with the output ring in
// front of it, the sound thread that keeps the device filled from the
// current play list, the fill routine and the change of output rate, and
// what hangs on the output: the capture, the recorder, the caster feed and
// the DSP buses. These live across a rate change: the change rebuilds the
// device only. What it plays by (speed, pitch, volume, mute, the play state,
// the requests to the sound thread) is output_state.h's, which it reads.
//
// Start and stop (the shell):
//   CurrentSoundList().Init(44100, 16, 2);
//   InitializeSound();          // device + sound thread; false: cannot start
//   ...                         // play through CurrentSoundList()
//   QuitRequested() = true;     // or directly:
//   ShutdownSound();            // joins the sound thread, releases the device
//   CurrentSoundList().Close();
// The object is never destroyed, and a process that exits without
// ShutdownSound ends the sound thread before the play list and the other
// statics go.
//
// The back-end comes from SoundStartOptions; by default SDL audio. When no
// audio device opens, the failure is logged and the engine plays into the
// null device paced by the real clock, so the play list still advances.
// The environment variable VORN_AUDIO chooses the default back-end: "sdl",
// "null", or "wav:PATH" (everything played goes to that WAV file).
//
// The play list is rendered as it answers: a short answer (nothing to play,
// the end of the list) is silence, and the output keeps running; the output
// never changes the play state itself. While it writes only silence it
// stays a few tens of milliseconds ahead of the device, so the first sound
// of a song is heard at once.
//
// Discontinuities ramp: a seek cross-fades the old position into the new one,
// pause and stop fade out, resume fades in, and entering or leaving the
// speed/pitch stretcher cross-fades it with the direct sound. Positions stay
// exact, and a join of two songs is not touched.
//
// Threads: the getters are plain atomics, callable from any thread; pause,
// resume, stop and seek are asked of the sound thread (output_state.h),
// which carries them out in its next pass. SetOutputRate (output_rate.h) rebuilds
// the device: from any thread but the sound thread it ends the sound thread,
// rebuilds the device and starts a new thread; on the sound thread itself (a
// song change inside a pass) the change is asked for and made in place once
// the device has played the old song's last sound (not the silence written
// behind it); the rate every block is rendered for
// stays the device's until then. In its steady state the sound thread takes
// no blocking lock (the list and the capture input are only tried, the DSP
// buses take changes through their mailboxes), allocates nothing, writes no
// file (a recording's writer thread does) and logs nothing; it only copies
// into the caster's ring (the stream thread encodes and sends). A rate
// change made inside a pass rebuilds the device and reopens the effects at
// the new rate on it, outside the steady state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/app_state.h"
#include "engine/output_state.h"
#include "platform/audio_output.h"

namespace vorn {

class SoundList;
struct SettingsRecord;

struct SoundStartOptions {
    AudioOutputOptions device;
    bool fromEnvironment = true;  // VORN_AUDIO overrides `device`
    // False: no sound thread; the owner calls SoundOutputPass (tests).
    bool startThread = true;
};

// The sound thread runs above normal priority, and at the highest while
// casting asks for it (cast flag 0x200). Linux grants these only within the
// user's limits (RLIMIT_NICE, RLIMIT_RTPRIO): the thread asks in a best-effort
// way and a refusal is logged once.
enum class SoundPriority { Normal, AboveNormal, Highest };

// Creates the output device at the current output rate and starts the sound
// thread. False when the thread cannot be started.
bool InitializeSound(const SoundStartOptions& options = {});
// Ends the sound thread, stops recording, releases the device. The list is
// not touched (the shell closes it afterwards).
void ShutdownSound();
bool IsSoundRunning();

void SetSoundThreadHighest(bool highest);
// What the sound thread last obtained (Normal before it runs or when refused).
SoundPriority GetSoundThreadPriority();

// The device (for tests: the null device's clock); null before start.
AudioOutputDevice* GetAudioOutputDevice();

// One pass of the sound thread: writes what the device has played since the
// last pass. Public for tests that drive the null device's clock.
void SoundOutputPass();

// Settings: the engine owns the volume, the play order and repeat mode of the
// current list, and its cross-fade time. Install the owners before
// LoadSettings; PatchSoundSettings writes the live values into a record that
// is about to be saved (for the shell's patch function).
void InstallSoundSettingsOwners();
void PatchSoundSettings(SettingsRecord& record);

// --- the output's format and ring -------------------------------------------------
int GetOutputBits();      // always 16
int GetOutputChannels();  // always 2
// The output ring the display reads without a lock: storage fixed for the
// life of the process (sized for the largest device buffer) once the first
// device opened; null and 0 before.
const uint8_t* GetOutputRingData();
int GetOutputRingReadPos();
int GetOutputRingSize();
// Tests: put known output where the display reads it.
uint8_t* OutputRingDataForTest();
void SetOutputRingReadPosForTest(int bytes);

// --- the fill path (sound thread) ------------------------------------------------
// One block of output PCM: the play list through MAIN-A, the capture input
// through LINEIN, the FINAL bus.
void FillOutputBlock(int16_t* buffer, int bytes);
// Volume: gain = volume x 4 in 1/1024 units; saturates.
void ApplyVolume(int16_t* buffer, int bytes);
void ScaleSamples(int16_t* buffer, int bytes, int64_t gain);

}  // namespace vorn
