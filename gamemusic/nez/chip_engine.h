// SPDX-License-Identifier: MIT
// The chip-music engine layer: one Game_Music_Emu emulator per handle for
// NSF, NSFe, KSS and AY images; HES, GBS and (converted to GBS) GBR files play
// on our own machines (HesPlayer, GbsPlayer) behind the same calls.
//
// With voice analysis on (the default) the emulator runs in its multi-channel
// mode, so every voice comes out on its own stereo pair; the layer mixes the
// pairs for the output and measures each voice (level and period) for the
// channel view (our machines read both from their sound chips' registers).
// With it off the plain stereo emulator plays, far cheaper, and the meters
// read zero. No track end is detected: the music plays until the
// play list stops it.
//
// Threads: one handle is used by one thread at a time (the adapter's lock);
// the meters it publishes are atomics the display thread reads at any time.
// Every call accepts a null handle and then does nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

constexpr int kChipMeterVoices = 8;  // the emulator's multi-channel width

// The last analysis window of each voice (one window per 1/60 s of output).
struct ChipVoiceMeters {
    // Output level, scaled so that a full-volume square of the system reads 480.
    std::array<std::atomic<int>, kChipMeterVoices> level{};
    // Length of one cycle in quarter output samples; 0 when no pitch was found.
    std::array<std::atomic<int>, kChipMeterVoices> period{};
    void Clear() {
        for (auto& v : level) v.store(0, std::memory_order_relaxed);
        for (auto& v : period) v.store(0, std::memory_order_relaxed);
    }
};

enum class ChipSystem { Nes, GameBoy, Other, Hes };

struct ChipEngine;

// Detects the format from the image (a GBR image is converted to GBS first)
// and loads it; null with the reason in *error when it is refused. The
// emulator is made at `rate` and with voice analysis as asked, so a player
// that knows both does not build one only to replace it.
ChipEngine* ChipEngineOpen(const uint8_t* data, size_t size, std::string* error = nullptr,
                           int rate = 44100, bool voiceAnalysis = true);
// Selects sub-song n (from 1), clamped to the song count; 0 means the song
// the file names as its first (HES, GBS and GBR), else 1.
void ChipEngineSelectSong(ChipEngine* e, int n);
// Output rate (8000..192000), filter (0 none, 1 one-pole average with the
// previous output, 2 the same weighted three quarters to the new sample) and
// channel count (1 or 2).
void ChipEngineSetRate(ChipEngine* e, int rate);
void ChipEngineSetFilter(ChipEngine* e, int mode);
void ChipEngineSetChannels(ChipEngine* e, int channels);
// Voice analysis on or off: the other emulator takes over at the same song,
// position and settings (its cost grows with the position reached).
void ChipEngineSetVoiceAnalysis(ChipEngine* e, bool on);
bool ChipEngineVoiceAnalysis(const ChipEngine* e);
// Restarts the emulated machine at the selected sub-song.
void ChipEngineReset(ChipEngine* e);
// Renders `frames` frames of 16-bit PCM in the set channel count; silence
// once the emulation has failed.
void ChipEngineRender(ChipEngine* e, int16_t* buffer, int frames);
void ChipEngineClose(ChipEngine* e);
// Number of sub-songs; 256 when the file gives none.
int ChipEngineSongCount(const ChipEngine* e);
// Where Render publishes the voice meters (null: nowhere).
void ChipEngineSetMeters(ChipEngine* e, ChipVoiceMeters* meters);
ChipSystem ChipEngineSystem(const ChipEngine* e);
int ChipEngineVoiceCount(const ChipEngine* e);
// "game / song / author / copyright" of sub-song n as the file gives them.
std::string ChipEngineDescribe(const ChipEngine* e, int n);

// The OPLL tone sets of the program folder ("vrc7.ill", "fmpac.ill",
// "fmunit.ill"): each one that exists is read and validated. The emulator has
// no slot for custom tones, so they are reported in the debug log and its
// built-in tones play. Answers how many sets were valid.
int LoadFmToneFiles();
// One set: true when `name` exists and holds a valid 120- or 304-byte set.
bool LoadFmToneFile(const std::string& name, int slot);

}  // namespace vorn
