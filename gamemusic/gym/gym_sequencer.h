// SPDX-License-Identifier: MIT
// The frame interpreter of Mega Drive GYM register logs: owns the file image
// and the YM2612, YM2413 and SN76489, runs one 1/60 s frame of register
// writes at a time and delivers 44100 Hz signed 16-bit stereo.
//
// GYM: an optional 428-byte "GYMX" header (title at 4, game at 36, loop frame
// at 420, packed size at 424; 32-bit little-endian), then commands: 0x00 end
// of frame, 0x01/0x02 reg val (YM2612 port 0/1), 0x03 val (SN76489), 0x04 val
// (SN76489 stereo mask), 0x05 val (YM2413 address), 0x06 val (YM2413 data),
// 0xFF jump to the loop point or end; any other byte ends the song.
//
// Threads: Load/Reset/StepFrame/RenderFrame/Pull on one thread at a time (the
// loader, then the sound thread). The register shadow may be read by the
// display thread at any time. Pull and RenderFrame allocate nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chips/sn76489.h"
#include "chips/ym2413.h"
#include "chips/ym2612.h"
#include "engine/io/whole_file.h"

namespace vorn {

class GymSequencer {
public:
    static constexpr int kRate = 44100;
    static constexpr int kFrameFrames = 735;  // 44100 / 60
    static constexpr int kFrameCapacity = 736;
    static constexpr size_t kHeaderSize = 428;
    static constexpr int kYm2612Clock = 7670428;
    static constexpr int kPsgClock = 3579533;

    GymSequencer();
    ~GymSequencer();

    // Takes the image, reads the header when it starts with "GYMX", resets
    // and counts the frames. False for fewer than 4 bytes, a "GYMX" file
    // shorter than its header or with a packed body, or a missing chip.
    bool Load(FileImage image);
    // The same over a copy of `length` bytes at `image`.
    bool Load(const uint8_t* image, size_t length);
    // Back to the start of the stream with freshly reset chips; renders the
    // first frame.
    void Reset();
    // Counts the frames from the start of the stream and finds the loop point.
    uint32_t CountFrames();
    // Runs the commands of one frame; true at the end of the song.
    bool StepFrame();
    // Steps and renders one frame into the frame buffer; false at the end.
    bool RenderFrame();
    // Delivers up to `frames` stereo frames (to `dest` unless null); fewer
    // than asked means the end of the song.
    int Pull(int16_t* dest, int frames);
    void ShadowWrite(int reg, int value);

    uint32_t frameCount() const { return m_frameCount; }
    uint64_t framesPlayed() const { return m_framesPlayed.load(std::memory_order_relaxed); }
    bool hasLoopPoint() const { return m_loopPoint != kNone; }

    // The YM2612 register shadow the panel reads (any thread).
    struct Shadow {
        std::array<std::atomic<int>, 6> key{};
        std::array<std::atomic<int>, 6> latch{};
        std::array<std::atomic<int>, 6> frequency{};  // block in bits 11-13, F-number 0-10
        std::array<std::atomic<int>, 6> outputBits{};
        std::array<std::array<std::atomic<int>, 4>, 6> totalLevel{};  // operators 1-4
    };
    const Shadow& shadow() const { return m_shadow; }
    // Its channel state as the panel reads it (any thread).
    struct PsgShadow {
        std::array<std::atomic<int>, 4> period{};  // noise: its shift period
        std::array<std::atomic<int>, 4> attenuation{};
        std::atomic<int> mask{0xFF};
    };
    const PsgShadow& psgShadow() const { return m_psgShadow; }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // The stream reads as if four 0xFF bytes followed the file: its end
    // jumps to the loop point, and a command cut short takes 0xFF operands.
    static constexpr size_t kTail = 4;
    uint8_t ByteAt(size_t pos) const { return pos < m_image.size() ? m_image[pos] : 0xFF; }
    size_t StreamEnd() const { return m_image.size() + kTail; }
    void ClearShadow();
    void UpdatePsgShadow();

    FileImage m_image;  // the file as read
    size_t m_streamStart = 0;
    uint32_t m_loopFrame = 0;
    size_t m_loopPoint = kNone;
    uint32_t m_frameCount = 0;
    size_t m_pos = 0;
    std::atomic<uint64_t> m_framesPlayed{0};  // read by Control on any thread
    bool m_ym2612Used = false, m_psgUsed = false, m_ym2413Used = false;

    std::unique_ptr<chips::Ym2612> m_ym2612;
    std::unique_ptr<chips::Ym2413> m_ym2413;
    std::unique_ptr<chips::Sn76489> m_psg;
    std::unique_ptr<chips::Sn76489> m_psgModel;
    Shadow m_shadow;
    PsgShadow m_psgShadow;

    std::array<int16_t, 2 * kFrameCapacity> m_frame{};
    int m_frames = 0;
    int m_readPos = 0;
    std::array<int32_t, 2 * kFrameCapacity> m_scratch{};
    std::array<int32_t, 2 * kFrameCapacity> m_mix{};
};

}  // namespace vorn
