// SPDX-License-Identifier: MIT
// The MP3 adapter's panel: its tags and stream figures in two strips below
// the top bar.
#include "display/panel_draw.h"
#include "formats/mp3_sound_file.h"
#include "formats/panel_common.h"

namespace vorn {

void Mp3SoundFile::Draw() {
    DrawView(0);
    DrawVisualizer(0, 108, -2);
}

int Mp3SoundFile::DrawView(int) {
    using formats::PanelFormat;
    if (TakeRedrawOncePlayed()) {
        const int frameSize = m_frameSize.load(std::memory_order_relaxed);
        const Mp3Tags tags = Tags();  // GetInfo may rewrite them on the worker meanwhile
        formats::PaintInfoFields({
            {0, 4, "Title:", tags.title},
            {0, 16, "File:", m_path},
            {0, 28, "Artist:", tags.artist},
            {0, 40, "Year:", tags.year},
            {64, 40, "Track:", tags.track},
            {0, 52, "Comment:", tags.comment},
            {0, 64, "bitrate:", PanelFormat("%d", m_first.bitrateKbps)},
            {128, 64,
             "framesize:", PanelFormat("%d", frameSize > 0 ? frameSize : m_first.frameBytes)},
            {0, 76, "freq:", PanelFormat("%d", m_first.sampleRate)},
            {128, 76, "channel:", PanelFormat("%d", m_first.channels)},
            {224, 76,
             "headerpos:", PanelFormat("%llxh", static_cast<unsigned long long>(m_firstOffset))},
        });
    }
    formats::ShowInfoStripWide();
    return 1;
}

}  // namespace vorn
