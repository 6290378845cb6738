// SPDX-License-Identifier: MIT
// The tracker module's own full-screen views: a channel panel (one 24-pixel
// row per channel with level, pitch, panning and the playing key) and a
// scrolling pattern panel (8-pixel rows of note, instrument, volume command
// and effect per channel around the row being heard).
//
// Threads and locks: the view mutex guards the attached module, its play
// state and the view's own fields. Attach (loader thread) waits up to 1000 ms
// for it; Detach waits as long as a frame takes, since the module is freed
// right after it; Draw (display thread) only tries it and
// skips the frame when it is busy. The module's pattern and order data are
// read without the sound thread's lock: playback reads them and never writes
// them, and the mutex keeps the module alive while Draw reads. Everything that
// playback does change (position, channel meters and panning) reaches the
// view through ModulePlayState, which the sound thread stores after each
// render.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "display/dirty_rects.h"
#include "display/display_delay_line.h"
#include "platform/sync.h"

namespace openmpt {
class module;
}

namespace vorn {

// What the sound thread leaves for the view after each render.
struct ModulePlayState {
    static constexpr int kChannels = 64;  // more never fit on the channel panel
    std::atomic<int> order{0}, pattern{0}, row{0};
    std::atomic<int> speed{6}, tempo{125};  // ticks a row, beats a minute
    // Channel meters (0..1000 = full scale) and panning (-1000 left .. 1000 right).
    std::array<std::atomic<int>, kChannels> vuLeft{}, vuRight{}, pan{};
};

// Facts about the module that do not change while it plays.
struct ModuleViewInfo {
    int channels = 0;
    // Channels lowered past trailing ones without a name or any pattern cell:
    // the pattern panel's columns.
    int shownChannels = 0;
    bool noVolumeColumn = false;     // MOD and MED files keep volumes in the effect column
    std::vector<std::string> names;  // [0] the song, [n] instrument or sample n
};

// What one volume or effect place of a cell shows: a glyph code of the 6 x 8
// font and two characters, in one colour.
struct PatternCellText {
    char text[4] = {0, 0, 0, 0};
    uint32_t colour = 0xFFC0C0C0u;
    bool tilde = false;  // drawn over a green "~"
    bool empty() const { return text[0] == 0; }
};

// The pitch a channel plays, in notes (1 = C-0, fractions between), followed
// from its pattern rows: the library tells nothing of a channel's pitch, so
// slides and vibrato are taken from the effect columns as written.
class ChannelPitch {
public:
    // One row heard: its note, effect, volume command and effect parameter,
    // at `speed` ticks a row.
    void Row(int note, int effect, int volumeCommand, int param, int speed);
    // The pitch now, `ticks` ticks into the vibrato (0 without vibrato);
    // 0 without a note.
    double Now(double ticks = 0) const;
    bool vibrato() const { return m_vibrato; }
    int vibratoSpeed() const { return m_vibratoSpeed; }

private:
    double m_pitch = 0, m_target = 0;
    int m_portaSpeed = 0;
    bool m_vibrato = false;
    int m_vibratoSpeed = 0;
    double m_vibratoDepth = 0;  // notes
};

class PatternView {
public:
    static constexpr int kDelayLead = 9;
    static constexpr int kRowHeight = 8;
    static constexpr int kChannelRowHeight = 24;

    // Cell detail bits.
    static constexpr int kNote = 1, kInstrument = 2, kVolume = 4, kEffect = 8, kSpare = 16;

    // The two panel switches are shared by every view: 1 on, 0 off, -1 toggles.
    static void SetChannelPanel(int on);
    static void SetPatternPanel(int on);

    PatternView() = default;
    PatternView(const PatternView&) = delete;
    PatternView& operator=(const PatternView&) = delete;

    // False (nothing changed) when the view mutex stayed busy for 1000 ms.
    bool Attach(const openmpt::module* module, const ModulePlayState* state, ModuleViewInfo info);
    void Detach();
    bool Attached();

    void SetRects(const ScreenRect& channel, const ScreenRect& pattern);
    // The next Draw repaints the pattern panel even when the row is the same.
    void Invalidate() { m_invalid.store(true, std::memory_order_relaxed); }
    // One display frame: both panels as switched, only while a module is attached.
    void Draw();

    // Column width and detail for a pattern panel `width` pixels wide showing
    // `channels` channels (the rule the panel uses; exposed for tests).
    static void ColumnLayout(int width, int channels, bool noVolumeColumn, int& columnWidth,
                             int& detail);
    // The effect place for the library's effect number and parameter, and
    // the volume place for its volume command and value (a portamento to
    // the note shows the effect's parameter).
    static PatternCellText EffectCell(int effect, int param);
    static PatternCellText VolumeCell(int command, int value, int effectParam);
    // Pixels per column of the pattern panel at the last Draw.
    int columnWidth() const { return m_columnWidth; }

private:
    struct Track {
        int note = 0, instrument = 0, volume = 64;
        bool struck = false;  // a new note in this frame
        int level = 0;
        ChannelPitch pitch;
        double vibratoTicks = 0;
    };
    struct Position {
        int order = -1, pattern = -1, row = -1;
        bool operator==(const Position&) const = default;
    };

    void DrawPatternPanel(const Position& at, int channels);
    void DrawPatternRow(int y, int pattern, int row, bool current, int channels);
    void DrawCell(int x, int y, int pattern, int row, int channel);
    void DrawChannelPanel();
    void FollowPattern(const Position& at);
    void ApplyRow(int pattern, int row);
    int PatternRows(int pattern) const;
    int OrderPattern(int order) const;

    TimedMutex m_mutex;
    const openmpt::module* m_module = nullptr;
    const ModulePlayState* m_state = nullptr;
    ModuleViewInfo m_info;
    ScreenRect m_channelRect{0, 32, 1024, 224};
    ScreenRect m_patternRect{0, 232, 1024, 632};
    // Order, pattern and row, then each channel's left and right meters and pan.
    static constexpr VoiceLineLayout kChannelLines{3, 3};
    std::array<DisplayDelayLine, kChannelLines.size(ModulePlayState::kChannels)> m_lines{};
    std::array<Track, ModulePlayState::kChannels> m_tracks{};
    int m_columnWidth = 76;
    int m_detail = 31;
    Position m_drawn, m_followed;
    std::atomic<bool> m_invalid{true};
};

}  // namespace vorn
