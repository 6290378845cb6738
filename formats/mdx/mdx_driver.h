// SPDX-License-Identifier: MIT
// The MDX driver: plays a driver image of an MDX song (and optionally of its
// PDX sample bank) on our YM2151 core and the PCM8 mixer, clocked by the
// OPM's timer B as on the X68000. It measures a song's length, seeks by
// driver play ticks and keeps the work areas the channel view reads.
//
// Driver images (big-endian): MDX: u16 0, u16 0xFFFF without PDX else 0,
// u16 body offset, u16 8, the title and its NUL at 8, then the MDX body at
// the body offset. PDX: u16 0, u16 0, u16 data offset, u16 name length + 1,
// the name at 8, then the PDX data (96 eight-byte entries per bank: u32
// offset from the data's start, u32 length) at the data offset.
//
// Play ticks count 1024 OPM clocks each (256 us at 4 MHz): a driver clock at
// timer B value T adds 256 - T of them.
//
// Threads: none of its own; the owner serialises every call (the MDX source
// holds its instance lock around them). Render allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chips/ym2151.h"
#include "formats/mdx/mdx_sequencer.h"
#include "formats/mdx/pcm8_mixer.h"

namespace vorn::mdx {

class MdxDriver {
public:
    static constexpr int kOpmClock = 4000000;
    static constexpr int kChannels = 16;  // 8 OPM, ADPCM, 7 PCM8
    // Play ticks per millisecond are 4000 / 1024; positions carry 2000 ms
    // ahead of the ticks, and so does a measured length.
    static constexpr int kLeadMs = 2000;
    static constexpr uint64_t kMaxMeasureTicks = 4000ull * 3600 * 1000 / 1024;  // one hour
    // Clocks a measurement or a seek runs at most: an hour at every tempo up
    // to 240, about four minutes at the fastest; the work a file can ask for
    // stays under a second.
    static constexpr uint64_t kMaxMeasureClocks = 1u << 20;

    MdxDriver();
    ~MdxDriver();

    // Prepares for images of at most the given sizes at `rate`. `flags` is
    // reserved (0).
    bool Start(int rate, int flags, size_t mdxBytes, size_t pdxBytes);
    // Copies the images and plays from the start. False for an image that
    // is not a driver image or is larger than Start allowed; a bad PDX image
    // plays the song without samples.
    bool Play(const uint8_t* mdx, size_t mdxSize, const uint8_t* pdx, size_t pdxSize);
    // Interleaved 16-bit stereo; the song loops by its own loop points and
    // is silent after it ends.
    void Render(int16_t* out, int frames);
    // Fast-forwards (or restarts and fast-forwards) silently to `ticks`, at
    // most an hour into the song and kMaxMeasureClocks clocks on.
    void SeekTicks(uint64_t ticks);
    void End();

    // The song's length in ms (kLeadMs included) when it has looped `loops`
    // times or ended, at most an hour or kMaxMeasureClocks; -1 for an image
    // that does not play.
    static int MeasurePlayTime(const uint8_t* mdx, size_t mdxSize, int loops);

    // Work areas.
    const MdxChannelWork& channelWork(int k) const { return m_seq.work(k); }           // area 0
    uint64_t playTicks() const { return m_seq.playTicks(); }                           // area 2
    const std::array<uint8_t, 256>& opmRegisters() const { return m_ym.registers(); }  // area 4
    bool pcm8() const { return m_pcm.pcm8(); }                                         // area 5
    void SetPcm8(bool on) { m_pcm.SetPcm8(on); }

    bool playing() const { return m_playing; }
    int rate() const { return m_rate; }

    // The MDX body inside a driver image, or false.
    static bool FindBody(const uint8_t* mdx, size_t size, const uint8_t** body, size_t* bodySize);

private:
    class ChipPort;
    void Restart();

    int m_rate = 44100;
    size_t m_mdxLimit = 0, m_pdxLimit = 0;
    bool m_started = false, m_playing = false;
    chips::Ym2151 m_ym;
    Pcm8Mixer m_pcm;
    MdxSequencer m_seq;
    std::vector<uint8_t> m_pdx;  // the PDX data (bank tables and samples)
    std::unique_ptr<ChipPort> m_port;
    std::vector<int32_t> m_mix;
};

}  // namespace vorn::mdx
