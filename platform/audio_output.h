// SPDX-License-Identifier: MIT
// The audio output device: one looping byte buffer of 16-bit stereo PCM that
// a back-end plays from while the sound thread writes the part already
// played.
//
// The buffer holds rate x 3 bytes rounded down to 16 (750 ms at any rate).
// The play cursor is where the back-end reads next; the write cursor is the
// first byte the sound thread may safely write (past what the back-end may be
// reading right now). The writer fills [last write, play cursor) each pass.
//
// Threads: one owner thread (the engine's sound thread, or a test) calls
// everything; the SDL back-end's own callback thread only reads the buffer
// and advances the play cursor. Create and Release stop that callback first.
//
// Back-ends, made by CreateAudioOutputDevice:
//  - Sdl: the real output (SDL_INIT_AUDIO only).
//  - Null: plays into nothing; its clock is either advanced by AdvanceClock
//    (tests) or paced by the real clock (a machine without sound).
//  - WavSink: like Null, and writes everything played to a WAV file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

constexpr int kOutputFrameBytes = 4;  // 16-bit stereo
constexpr int kMinOutputRate = 8000;
constexpr int kMaxOutputRate = 192000;

// Bytes of the looping buffer at `rate`: rate x 3000 / 1000, rounded down to 16.
constexpr int32_t OutputBufferBytes(int rate) { return rate * 3 / 16 * 16; }

enum class AudioBackend { Sdl, Null, WavSink };
enum class AudioClock { Manual, RealTime };

struct AudioOutputOptions {
    AudioBackend backend = AudioBackend::Sdl;
    AudioClock clock = AudioClock::RealTime;  // Null and WavSink only
    std::string wavPath;                      // WavSink only
};

class AudioOutputDevice {
public:
    virtual ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    // (Re)creates the buffer for `rate` Hz: zeroed, both cursors at 0,
    // stopped. False (with LastError) when the back-end cannot open.
    virtual bool Create(int rate) = 0;
    // Stops and frees the buffer; Create may be called again.
    virtual void Release() = 0;
    // Starts looping playback from the play cursor.
    virtual bool Play() = 0;
    // Stops; the play cursor keeps its place.
    virtual void Stop() = 0;
    virtual const char* Name() const = 0;

    // Play and write cursors, byte offsets below BufferBytes(). False without
    // a buffer.
    virtual bool GetCursors(int32_t* play, int32_t* write);
    // The region of `bytes` from `offset` (wrapping) as up to two parts; the
    // second is empty unless the region wraps. bytes is cut to the buffer.
    bool Lock(int32_t offset, int32_t bytes, void** part1, int32_t* bytes1, void** part2,
              int32_t* bytes2);
    // Ends a Lock. Nothing to do for these back-ends; kept for the call order.
    void Unlock(void* part1, int32_t bytes1, void* part2, int32_t bytes2);

    // Manual clocks only: plays `frames` frames (the test's clock tick).
    // False on a back-end with another clock.
    virtual bool AdvanceClock(int frames);

    bool IsPlaying() const { return m_playing.load(std::memory_order_acquire); }
    bool IsCreated() const { return m_size > 0; }
    int Rate() const { return m_rate; }
    int32_t BufferBytes() const { return m_size; }
    const std::string& LastError() const { return m_error; }

protected:
    AudioOutputDevice() = default;
    // Allocates the zeroed buffer for `rate`; false for a rate out of range.
    bool AllocateBuffer(int rate);
    void FreeBuffer();
    // Copies up to `bytes` from the play cursor into dst (null: only hands
    // them to OnPlayed) and advances the play cursor.
    void Consume(uint8_t* dst, int32_t bytes);
    // Everything played, in order, as it leaves the buffer.
    virtual void OnPlayed(const uint8_t* data, int32_t bytes);

    std::unique_ptr<uint8_t[]> m_buffer;
    int32_t m_size = 0;
    int m_rate = 0;
    std::atomic<int32_t> m_play{0};
    std::atomic<bool> m_playing{false};
    std::string m_error;
};

// Makes a device of the chosen back-end (not yet created).
std::unique_ptr<AudioOutputDevice> CreateAudioOutputDevice(const AudioOutputOptions& options);

}  // namespace vorn
