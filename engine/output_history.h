// SPDX-License-Identifier: MIT
// The source frames the output rendered ahead, kept until they are heard: a
// change of speed or pitch stretches them anew from the frame heard, so no
// frame of the song is skipped or heard twice, whether or not the source can
// seek. Frames are counted twice: the source's (as the list gave them,
// before the stretcher) and the output's (as written to the output ring and
// from there to the device). Every change of speed starts the stretcher
// afresh, whose output begins where its input begins, so from there the
// source runs at the tempo: one output frame, `tempo` source frames.
//
// Sound thread only (and the control thread while it does not run); the
// storage is made once, so a pass allocates nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vorn {

class OutputHistory {
public:
    void Allocate(int frames);
    // A new device or a source that moved (a seek, another song): nothing
    // is replayed, and the output's count starts again at the source's.
    void Forget();

    // `frames` source frames into `block`: from the history while a replay
    // lasts, then from `render` (which fills a block of n frames), kept.
    template <class Render>
    void Pull(int16_t* block, int frames, Render&& render) {
        int done = 0;
        while (done < frames && m_feed < m_total) {
            const int64_t at = m_feed % m_capacity;
            const int n = static_cast<int>(
                std::min<int64_t>({frames - done, m_total - m_feed, m_capacity - at}));
            memcpy(block + done * 2, m_frames.get() + at * 2, static_cast<size_t>(n) * 4);
            done += n;
            m_feed += n;
        }
        if (done >= frames) return;
        render(block + done * 2, frames - done);
        Keep(block + done * 2, frames - done);
    }
    // Source frames taken from the history but not yet fed again.
    int64_t Replaying() const { return m_total - m_feed; }

    // `frames` written to the output ring, at `tempo` source frames each
    // (a new tempo counts from the frames written next).
    void Wrote(int frames, double tempo);
    // `frames` read from the output ring into the device, or given back to
    // its front (written again from there).
    void Read(int frames) { m_read += frames; }
    void Unread(int frames) { m_read -= frames; }
    // The output ring was emptied: what it held is not heard.
    void DropQueued() { m_written = m_read; }
    // The output frame `back` frames before the next one read: heard from
    // there, the source is fed again from the frame it was made from (as far
    // as the history reaches back), moved by up to `search` frames to where
    // it best matches the `frames` frames of `heard` (the sound there, which
    // the new fades out of), so the two do not cancel. What the ring held is
    // dropped.
    void ReplayFrom(int back, const int16_t* heard, int frames, int search);
    // The source frames kept from the one the output frame `back` frames
    // before the next one read was made from: what the source gave that is
    // not heard when the output is cut there, at any speed.
    int64_t UnheardFrom(int back) const;

private:
    void Keep(const int16_t* block, int frames);
    int64_t SourceAt(int64_t out) const;
    int64_t Oldest() const { return std::max<int64_t>(0, m_total - m_capacity); }

    std::unique_ptr<int16_t[]> m_frames;
    int64_t m_capacity = 1;
    int64_t m_total = 0;  // source frames kept
    int64_t m_feed = 0;
    // The output frame m_baseOut was made from the source frame
    // m_baseSource; from there on at m_tempo.
    int64_t m_baseOut = 0;
    int64_t m_baseSource = 0;
    double m_tempo = 1.0;
    int64_t m_written = 0;  // output frames written to the ring
    int64_t m_read = 0;     // and read from it
};

}  // namespace vorn
