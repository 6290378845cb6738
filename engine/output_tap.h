// SPDX-License-Identifier: MIT
// What the recorder and the caster get: the sound as the device plays it,
// before the mute. Every region written to the device is copied here at its
// place in the device buffer and handed on only once the device's write
// cursor has passed it: a rewrite from the write cursor (a seek, a resume)
// or a stop's fade changes the copy as it changes the device, so the side
// paths hear the same ramps as the speakers. Sound thread only (and the
// control thread while the sound thread does not run).
#pragma once

#include <cstdint>
#include <memory>

namespace vorn {

class SidePaths;

class OutputTap {
public:
    explicit OutputTap(SidePaths& side) : m_side(side) {}

    // Storage for the largest device buffer; once, before the first device.
    void Allocate(int32_t maxBytes);
    // A new device of `size` bytes at `rate`: what the old one held is handed
    // on (it was played, or is cut off where the old device stopped).
    void Reset(int32_t size, int rate);
    // A region written to the device at `start`, in the two parts it was
    // locked in, as it sounds unmuted.
    void Written(int32_t start, const uint8_t* p1, int32_t n1, const uint8_t* p2, int32_t n2);
    // Hands on what lies before the device's write cursor `write`.
    void Pass(int32_t write);
    // The device is written anew from `at`: what it held from there is not
    // heard but for its first `fadeFrames` frames, which fade out as the
    // device's do.
    void CutAt(int32_t at, int fadeFrames);
    // What the device holds from `at` as it sounds unmuted (silence past
    // what was written).
    void Copy(int32_t at, int32_t bytes, uint8_t* dst) const;
    // Bytes written and not yet handed on.
    int32_t Pending() const { return m_pending; }

private:
    void HandOn(int32_t bytes);

    SidePaths& m_side;
    std::unique_ptr<uint8_t[]> m_copy;
    int32_t m_capacity = 0;
    int32_t m_size = 0;
    int m_rate = 0;
    int32_t m_fed = 0;      // device offset up to which the side paths have it
    int32_t m_pending = 0;  // bytes written from m_fed on
};

}  // namespace vorn
