// SPDX-License-Identifier: MIT
// The CD adapter's panel: disc and track texts, disc ids and the drive.
#include <mutex>

#include "display/panel_draw.h"
#include "formats/cd_audio_sound_file.h"
#include "formats/panel_common.h"

namespace vorn {

// A set redraw flag on the shared titles is cleared and asks for a repaint. The fields are painted
// only when TakeRedrawOncePlayed allows it. The titles are copied under their lock, so the lock is
// held only for the copy and not while painting.
void CdAudioSoundFile::Draw() {
    using formats::PanelFormat;
    if (m_titles && m_titles->redraw.exchange(false)) RequestRedraw();
    if (TakeRedrawOncePlayed()) {
        CddbTitles t;
        if (m_titles) {
            std::lock_guard g(m_titles->lock);
            t = m_titles->titles;
        }
        const int index = m_trackIndex;
        // The title is empty when the track index lies outside the title list, for example a
        // negative index or a shorter list.
        const std::string title = index >= 0 && index < static_cast<int>(t.tracks.size())
                                      ? t.tracks[static_cast<size_t>(index)]
                                      : "";
        formats::PaintInfoFields({
            {0, 4, "Title:", title},
            {0, 16, "Artist:", t.artist},
            {256, 16, "Album:", t.album},
            {0, 28, "Year:", t.year ? PanelFormat("%d", t.year) : "unknown"},
            {64, 28, "TrackNo:", PanelFormat("%d", index + 1)},
            {128, 28, "Genre:", t.genre},
            {0, 40, "Serial:", PanelFormat("%X", 0u)},
            {128, 40, "CDDBID:", PanelFormat("%X", m_discId)},
            {0, 52, "HA:", "0"},
            {56, 52, "TGT:", "0"},
            {112, 52, "LUN:", "0"},
            {168, 52, "CDID:", m_disc.Identification()},
        });
    }
    formats::ShowInfoStrip();
    DrawVisualizer(0, 108, -2);
}

}  // namespace vorn
