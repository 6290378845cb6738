// SPDX-License-Identifier: MIT
// The radio stream's panel: the visualizer, then the station strip (stream
// figures and the icy-* texts) in two strips below the top bar.
#include "display/panel_draw.h"
#include "formats/panel_common.h"
#include "formats/stream_sound_file.h"

namespace vorn {

void StreamSoundFile::Draw() {
    DrawVisualizer(0, 108, -2);
    DrawView(0);
}

int StreamSoundFile::DrawView(int) {
    using formats::PanelFormat;
    // Fields are repainted only when this returns true; the strip below is shown on every call.
    if (TakeRedrawOncePlayed()) {
        // Station() copies the record under the text lock, so painting reads a snapshot without
        // holding it.
        const StreamStation s = Station();
        const formats::IcyHeaders& h = s.headers;
        // A positive announced rate is shown alone; otherwise the frame header's rate comes first
        // with the negated announced value in brackets, so 128 and -96 give "128(96)".
        const std::string bitrate =
            s.announcedKbps > 0 ? PanelFormat("%d", s.announcedKbps)
                                : PanelFormat("%d(%d)", s.header.bitrateKbps, -s.announcedKbps);
        // Connect sets this to -1 until a metadata block carries a count, and a negative count
        // shows as "---".
        const int listeners = m_listeners.load();
        formats::PaintInfoFields({
            {0, 4, "Title:", s.title},
            {0, 16, "Artist:", ""},
            {0, 28, "Year:", ""},
            {64, 28, "Track:", ""},
            {0, 40, "bitrate:", bitrate},
            {128, 40, "framesize:", PanelFormat("%d", m_frameSize.load())},
            {0, 52, "freq:", PanelFormat("%d", s.header.sampleRate)},
            {128, 52, "channel:", PanelFormat("%d", s.header.channels)},
            {224, 52, "headerpos:", PanelFormat("%xh", static_cast<unsigned>(s.headerPos))},
            {0, 96, "icy-name:", h.name},
            {0, 108, "icy-genre:", h.genre},
            {0, 120, "icy-notice1:", h.notice1},
            {0, 132, "icy-notice2:", h.notice2},
            {0, 144, "icy-url:", h.url},
            {0, 156, "icy_metaint:", PanelFormat("%d", h.metaInterval)},
            {128, 156, "icy_metasize:", PanelFormat("%d", s.metadataBytes)},
            {0, 168, "buf:", PanelFormat("%dKB", m_bufferedKb.load())},
            {64, 168, "listener:", listeners >= 0 ? PanelFormat("%d", listeners) : "---"},
        });
    }
    formats::ShowInfoStripWide();
    return 1;
}

}  // namespace vorn
