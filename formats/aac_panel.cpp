// SPDX-License-Identifier: MIT
// The AAC/MP4 adapter's panel: the decoder's view of the stream.
#include "display/panel_draw.h"
#include "formats/aac_sound_file.h"
#include "formats/panel_common.h"

namespace vorn {
namespace {

const char* SbrName(int sbr) {
    switch (sbr) {
        case 0:
            return "off";
        case 1:
            return "up";
        case 2:
            return "down";
        case 3:
            return "off2";
        default:
            return "unknown";
    }
}

}  // namespace

void AacSoundFile::Draw() {
    using formats::PanelFormat;
    if (TakeRedrawOncePlayed()) {
        formats::PaintInfoFields({
            {0, 4, "Title:", ""},
            {0, 16, "Artist:", ""},
            {0, 28, "Year:", ""},
            {64, 28, "Track:", ""},
            {0, 40, "freq:", PanelFormat("%lu", m_shownRate.load(std::memory_order_relaxed))},
            {128, 40,
             "channel:", PanelFormat("%d", m_shownChannels.load(std::memory_order_relaxed))},
            {192, 40, "sbr:", SbrName(m_shownSbr.load(std::memory_order_relaxed))},
            {128, 52, "dbg:", PanelFormat("%d", m_ended.load(std::memory_order_relaxed) ? 1 : 0)},
        });
    }
    formats::ShowInfoStrip();
    DrawVisualizer(0, 108, -2);
}

}  // namespace vorn
