// SPDX-License-Identifier: MIT
// The Ogg Vorbis adapter's panel: comment texts and stream figures.
#include "display/panel_draw.h"
#include "formats/ogg_sound_file.h"
#include "formats/panel_common.h"

namespace vorn {

void OggSoundFile::Draw() {
    using formats::PanelFormat;
    if (TakeRedrawOncePlayed()) {
        const OggTags tags = Tags();  // GetInfo may rewrite them on the worker meanwhile
        formats::PaintInfoFields({
            {0, 4, "Title:", tags.title},
            {0, 16, "Artist:", tags.artist},
            {0, 28, "Year:", tags.year},
            {64, 28, "Track:", ""},
            {0, 40, "bitrate:", PanelFormat("%ld", m_nominalBitrate)},
            {0, 52, "freq:", PanelFormat("%d", m_rate)},
            {128, 52, "channel:", PanelFormat("%d", m_channels)},
            {192, 52, "vendor:", tags.vendor},
        });
    }
    formats::ShowInfoStrip();
    DrawVisualizer(0, 108, -2);
}

}  // namespace vorn
