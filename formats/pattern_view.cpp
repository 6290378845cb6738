// SPDX-License-Identifier: MIT
#include "formats/pattern_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <libopenmpt/libopenmpt.hpp>

#include "display/panel_draw.h"
#include "platform/text.h"

namespace vorn {

namespace {

// Shared by every PatternView, so switching a panel in one view switches it in all. Each flag is
// read on its own once per frame and orders no other data, so relaxed loads and stores are used.
std::atomic<int> s_channelPanel{1};
std::atomic<int> s_patternPanel{1};

// -1 flips the stored value by xor with 1; any other nonzero value stores 1 and 0 stores 0.
// Starting from 1, the switch therefore only ever holds 0 or 1.
void SetSwitch(std::atomic<int>& s, int on) {
    if (on == -1)
        s.fetch_xor(1, std::memory_order_relaxed);
    else
        s.store(on ? 1 : 0, std::memory_order_relaxed);
}

// The library's numbering of notes, volume commands and effects.
constexpr int kNoteCut = 254;
// Notes 1..120 are playable pitches. Any higher value, kNoteCut among them, stops the note in
// ChannelPitch::Row and ApplyRow.
constexpr int kLastNote = 120;
// Counted up from kArpeggio = 1, so each name's value is its position in the list: kVolumeSlide is
// 11, kSetVolume 13, kModExtended 19, kMidiMacro 31. EffectText and the glyph tests depend on
// these exact numbers.
enum Effect : int {
    kArpeggio = 1,
    kPortaUp,
    kPortaDown,
    kTonePorta,
    kVibrato,
    kTonePortaVol,
    kVibratoVol,
    kTremolo,
    kPanning,
    kOffset,
    kVolumeSlide,
    kPositionJump,
    kSetVolume,
    kPatternBreak,
    kRetrigger,
    kSpeed,
    kTempo,
    kTremor,
    kModExtended,
    kS3mExtended,
    kChannelVolume,
    kChannelVolumeSlide,
    kGlobalVolume,
    kGlobalVolumeSlide,
    kKeyOff,
    kFineVibrato,
    kPanbrello,
    kExtraFinePorta,
    kPanningSlide,
    kEnvelopePosition,
    kMidiMacro,
};
// Only these two volume commands are named; VolumeText switches on the raw numbers.
constexpr int kVolumeCommandVolume = 1;
constexpr int kVolumeCommandTonePorta = 11;

// Row numbers stand clear of the screen's edge and a character's width from
// the first column, so they do not read as part of its notes.
constexpr int kRowNumberInset = 2;
// The left row number covers x 2..13 (two 6-pixel characters at kRowNumberInset), so the first
// column starts a character's width further right.
constexpr int kFirstColumnX = 20;

constexpr uint32_t kGrey = 0xFF707070u;
constexpr uint32_t kLight = 0xFFC0C0C0u;
constexpr uint32_t kGreen = 0xFF00E000u;
constexpr uint32_t kBlue = 0xFF8080FFu;
constexpr uint32_t kPurple = 0xFFE000E0u;
constexpr uint32_t kRed = 0xFFF00000u;

using CellText = PatternCellText;

// Masks to the low four bits, so Hex(p >> 4) followed by Hex(p) prints a byte as two digits: 0x37
// gives '3', '7'.
char Hex(int v) { return "0123456789ABCDEF"[v & 15]; }

// text[3] stays 0 and ends the string for DrawText. A zero glyph makes the result empty(), so it
// draws nothing.
CellText Text(int glyph, char b, char c, uint32_t colour) {
    CellText t;
    t.text[0] = static_cast<char>(glyph);
    t.text[1] = b;
    t.text[2] = c;
    t.colour = colour;
    return t;
}
// The glyph followed by the whole byte parameter in hex, e.g. glyph 0x70 with 0x37 gives 0x70
// "37".
CellText Glyph(int glyph, int p, uint32_t colour) {
    return Text(glyph, Hex(p >> 4), Hex(p), colour);
}
CellText Word(const char* w, uint32_t colour) { return Text(w[0], w[1], w[2], colour); }

// The parameter's low nibble is tested first, so 0xFF takes the first branch. Worked cases: 0x3F
// gives 0x1E "03", 0xF4 gives 0x1F "04", 0x05 gives 0x19 "05", 0x30 gives 0x18 "03". 0x00 shows
// glyph 0x17 alone.
CellText VolumeSlideText(int p) {
    const int h = p >> 4 & 15, l = p & 15;
    if (l == 15) return Text(0x1E, '0', Hex(h), kBlue);
    if (h == 15) return Text(0x1F, '0', Hex(l), kBlue);
    if (l != 0) return Text(0x19, '0', Hex(l), kBlue);
    if (h != 0) return Text(0x18, '0', Hex(h), kBlue);
    return Text(0x17, 0, 0, kBlue);
}

// Maps the library's effect number and a byte parameter to a glyph, two characters and a colour.
// Numbers outside the cases fall to the default branch: effect 30 gives glyph 0x5E and effect 40
// gives 0x68, each followed by the parameter.
CellText EffectText(int effect, int p) {
    const int h = p >> 4 & 15, l = p & 15;
    switch (effect) {
        // No effect and these three effects all draw nothing in the effect place.
        case 0:
        case kChannelVolumeSlide:
        case kGlobalVolumeSlide:
        case kMidiMacro:
            return {};
        case kArpeggio:
            return Glyph(0xF0, p, kGreen);
        case kPortaUp:
            // Only the low nibble is shown, after a '0': 0x37 gives "07".
            return Text(0x18, '0', Hex(l), kGreen);
        case kPortaDown:
            return Text(0x19, '0', Hex(l), kGreen);
        case kTonePorta:
            return Glyph(0xBE, p, kGreen);
        case kVibrato:
            return Glyph(0x7E, p, kGreen);
        case kTonePortaVol:
        case kVolumeSlide:
            return VolumeSlideText(p);
        // Takes the volume slide's glyph and last character, shifted one place right behind a
        // blank, and is drawn over the "~". For 0x05 the slide text is 0x19 '0' '5', so this gives
        // ' ' 0x19 '5'.
        case kVibratoVol: {
            const CellText slide = VolumeSlideText(p);
            CellText t = Text(' ', slide.text[0], slide.text[2], kBlue);
            t.tilde = true;
            return t;
        }
        case kTremolo:
            return Glyph(0xF0, p, kBlue);
        case kPanning:
            return Glyph(0x70, p, kPurple);
        case kOffset:
            return Glyph(0x1A, p, kRed);
        case kPositionJump:
            return Glyph(0x19, p, kRed);
        case kSetVolume:
            return Glyph(0x76, p, kBlue);
        case kPatternBreak:
            return Word("^^^", kRed);
        case kRetrigger:
            return Glyph(0x13, p, kRed);
        case kSpeed:
            return Glyph(0x0D, p, kRed);
        case kTempo:
            return Glyph(0x0E, p, kRed);
        case kTremor:
            return Glyph(0x7E, p, kBlue);
        case kModExtended:
            // The high nibble picks the subcommand and the low nibble is its value. Subcommand 8
            // prints the value before an '8' (0x87 gives "78"). Any subcommand not listed shows
            // the whole parameter after glyph 0x45.
            switch (h) {
                case 0x1:
                    return Text(0x1E, '0', Hex(l), kGreen);
                case 0x2:
                    return Text(0x1F, '0', Hex(l), kGreen);
                case 0x8:
                    return Text(0x70, Hex(l), '8', kPurple);
                case 0x9:
                    return Text(0x13, '0', Hex(l), kRed);
                case 0xA:
                    return Text(0x1E, '0', Hex(l), kBlue);
                case 0xB:
                    return Text(0x1F, '0', Hex(l), kBlue);
                case 0xC:
                    return Word("^^^", kRed);
                case 0xD:
                    return Text(0x64, '0', Hex(l), kRed);
                case 0xE:
                    return Text(0x44, '0', Hex(l), kRed);
                default:
                    return Glyph(0x45, p, kLight);
            }
        case kS3mExtended:
            // Same forms as kModExtended for subcommands 8 and C; every other parameter shows
            // after glyph 0x53.
            if (h == 0x8) return Text(0x70, Hex(l), '8', kPurple);
            if (h == 0xC) return Word("^^^", kRed);
            return Glyph(0x53, p, kLight);
        case kChannelVolume:
            return Glyph(0x63, p, kBlue);
        case kGlobalVolume:
            return Glyph(0x67, p, kBlue);
        case kKeyOff:
            return Word("---", kLight);
        case kFineVibrato:
            return Glyph(0xF8, p, kGreen);
        case kPanbrello:
            return Glyph(0x7E, p, kPurple);
        case kExtraFinePorta:
            if (h == 1) return Text(0x1E, '0', Hex(l), kGreen);
            if (h == 2) return Text(0x1F, '0', Hex(l), kGreen);
            return Glyph(0x58, p, kLight);
        case kPanningSlide:
            // Low nibble 15 is tested before high nibble 15. Other values, such as 0x34, show only
            // glyph 0x1D with no digits.
            if (l == 15) return Text(0x1B, '0', Hex(h), kPurple);
            if (h == 15) return Text(0x1A, '0', Hex(l), kPurple);
            return Text(0x1D, 0, 0, kPurple);
        default:
            // The & 0xFF keeps the glyph in one byte for large effect numbers.
            return Glyph((0x40 + effect) & 0xFF, p, kLight);
    }
}

// Commands 3, 9 and 10 show one nibble: 3 the high nibble, 9 and 10 the low one; 4 also shows the
// low nibble. So 0x37 gives "03" for command 3 and "07" for command 4. Command 11 ignores v and
// shows effectParam. Unknown commands use glyph 0x40 + command, e.g. 14 gives 0x4E.
CellText VolumeText(int command, int v, int effectParam) {
    const int h = v >> 4 & 15, l = v & 15;
    switch (command) {
        case 0:
            return {};
        case 1:
            return Glyph(0x76, v, kBlue);
        case 2:
            return Glyph(0x70, v, kPurple);
        case 3:
            return Text(0x18, '0', Hex(h), kBlue);
        case 4:
            return Text(0x19, '0', Hex(l), kBlue);
        case 5:
            return Glyph(0x1E, v, kBlue);
        case 6:
            return Glyph(0x1F, v, kBlue);
        case 7:
            return Glyph(0x0D, v, kGreen);
        case 8:
            return Glyph(0x7E, v, kGreen);
        case 9:
            return Text(0x1B, '0', Hex(l), kPurple);
        case 10:
            return Text(0x1A, '0', Hex(l), kPurple);
        case kVolumeCommandTonePorta:
            return Glyph(0xBE, effectParam, kGreen);
        case 12:
            return Glyph(0x18, v, kGreen);
        case 13:
            return Glyph(0x19, v, kGreen);
        default:
            return Glyph((0x40 + command) & 0xFF, v, kLight);
    }
}

}  // namespace

// The parameter is masked to a byte before lookup, so 0x137 is shown as 0x37.
PatternCellText PatternView::EffectCell(int effect, int param) {
    return EffectText(effect, param & 0xFF);
}

// All three values are masked to a byte, as in EffectCell.
PatternCellText PatternView::VolumeCell(int command, int value, int effectParam) {
    return VolumeText(command, value & 0xFF, effectParam & 0xFF);
}

namespace {

const TextureRecord& Font() { return Textures().glyphFonts[0]; }

// The "~" is drawn first at the same position, so the cell's text lands on top of it.
void DrawCellText(D3DRenderer& r, int x, int y, const CellText& t) {
    if (t.empty()) return;
    if (t.tilde) r.DrawText(Font(), float(x), float(y), kGreen, "~");
    r.DrawText(Font(), float(x), float(y), t.colour, t.text);
}

// Raw library values of one pattern cell, filled in DrawCell in this member order.
struct Cell {
    int note, instrument, volumeCommand, volume, effect, param;
};

}  // namespace

void ChannelPitch::Row(int note, int effect, int volumeCommand, int param, int speed) {
    const double ticks = std::max(speed, 1) - 1;  // slides move on every tick but the first
    // A tone portamento from the volume column (command 11) counts as well, not only the two
    // effects.
    const bool toNote =
        effect == kTonePorta || effect == kTonePortaVol || volumeCommand == kVolumeCommandTonePorta;
    // A new note always becomes the target. Under portamento the pitch keeps sounding and slides
    // toward it, unless nothing was sounding (pitch 0); then it jumps straight to the note.
    if (note >= 1 && note <= kLastNote) {
        m_target = note;
        if (!toNote || m_pitch == 0) m_pitch = note;
    } else if (note > kLastNote) {
        // Note off, cut or fade clears both, so Now returns 0 until the next note.
        m_pitch = m_target = 0;
    }
    // Only kTonePorta with a nonzero parameter stores a speed. kTonePortaVol, the volume column
    // and a zero parameter reuse the last stored speed.
    if (effect == kTonePorta && param) m_portaSpeed = param;
    const bool vibratoBefore = m_vibrato;
    // Vibrato lasts one row: the next row must restate it (kVibrato or kFineVibrato) or continue
    // it (kVibratoVol). The earlier value is kept for kVibratoVol.
    m_vibrato = false;
    // With no pitch there is nothing to slide. Returning here also skips the clamp, so 0 stays 0
    // and is not raised to 1.
    if (m_pitch == 0) return;
    // A slide unit is a sixteenth of a semitone (linear slides; near enough
    // for Amiga periods in the middle octaves).
    switch (effect) {
        case kPortaUp:
        case kPortaDown: {
            // Example: param 0x10 at speed 6 gives 16 / 16 * 5 = 5 notes, so 61 becomes 66. The
            // target follows the slide, so a later portamento starts from there.
            const double by = param / 16.0 * ticks;
            m_pitch += effect == kPortaUp ? by : -by;
            m_target = m_pitch;
            break;
        }
        case kVibrato:
        case kFineVibrato:
            // A zero nibble keeps the value remembered from earlier rows.
            if (param >> 4) m_vibratoSpeed = param >> 4;
            // Example: 0x48 gives speed 4 and depth 8 / 16 = 0.5 notes. As fine vibrato, the depth
            // is 8 / 64 = 0.125.
            if (param & 15) m_vibratoDepth = (param & 15) / (effect == kVibrato ? 16.0 : 64.0);
            m_vibrato = true;
            break;
        case kVibratoVol:
            // Continues the vibrato if the previous row had one, or if an earlier row stored a
            // depth.
            m_vibrato = vibratoBefore || m_vibratoDepth > 0;
            break;
        default:
            break;
    }
    if (toNote) {
        // Example: note 49, then note 61 with kTonePorta 0x20 at speed 6. The step is 32 / 16 * 5
        // = 10, so the pitch goes 49 to 59. The next row adds 10 more, but min stops it at 61 with
        // no overshoot.
        const double step = m_portaSpeed / 16.0 * ticks;
        m_pitch = m_pitch < m_target ? std::min(m_target, m_pitch + step)
                                     : std::max(m_target, m_pitch - step);
    }
    // Example: 118 plus 255 / 16 * 30 is about 596, clamped to 120.
    m_pitch = std::clamp(m_pitch, 1.0, double(kLastNote));
}

// Example: speed 4 at 4 ticks is 16 / 64 of a cycle. sin of a quarter turn is 1, so the full depth
// is added: 61 + 0.5 = 61.5.
double ChannelPitch::Now(double ticks) const {
    if (m_pitch == 0) return 0;
    if (!m_vibrato) return m_pitch;
    // A vibrato speed of x moves x / 64 of a cycle a tick.
    return m_pitch + m_vibratoDepth * std::sin(ticks * m_vibratoSpeed / 64.0 * 2 * M_PI);
}

void PatternView::SetChannelPanel(int on) { SetSwitch(s_channelPanel, on); }
void PatternView::SetPatternPanel(int on) { SetSwitch(s_patternPanel, on); }

// On success, clears the delay lines, tracks and both positions and marks the view invalid. The
// new module's first Draw then follows its rows from the start and repaints.
bool PatternView::Attach(const openmpt::module* module, const ModulePlayState* state,
                         ModuleViewInfo info) {
    TimedLock lock(m_mutex, 1000);
    if (!lock) return false;
    m_module = module;
    m_state = state;
    m_info = std::move(info);
    m_lines = {};
    m_tracks = {};
    m_drawn = m_followed = Position{};
    m_invalid = true;
    return true;
}

// Clears only the two pointers. m_info, the tracks and the delay lines stay until the next Attach;
// Draw returns early while m_module is null.
void PatternView::Detach() {
    std::lock_guard lock(m_mutex);
    m_module = nullptr;
    m_state = nullptr;
}

// Also false when the mutex stays busy for 1000 ms, not only when nothing is attached.
bool PatternView::Attached() {
    TimedLock lock(m_mutex, 1000);
    return lock && m_module;
}

// Timeout 0: if the mutex is busy, this call is dropped and the old rects stay. A changed rect
// sets m_invalid, so the next Draw repaints the pattern panel.
void PatternView::SetRects(const ScreenRect& channel, const ScreenRect& pattern) {
    TimedLock lock(m_mutex, 0);
    if (!lock) return;
    if (!(channel == m_channelRect) || !(pattern == m_patternRect)) m_invalid = true;
    m_channelRect = channel;
    m_patternRect = pattern;
}

// 64 pixels of the width are reserved; the rest is split per channel, and a channel count of 0 or
// less counts as 8. Example: 1024 px and 13 channels gives 960 / 13 = 73, so width 70 and detail
// 15. Details from widest to narrowest: 31 has all five bits, 15 drops kSpare, 7 drops kEffect, 5
// keeps note and volume, 1 keeps the note alone.
void PatternView::ColumnLayout(int width, int channels, bool noVolumeColumn, int& columnWidth,
                               int& detail) {
    const int per = (width - 64) / (channels > 0 ? channels : 8);
    if (per >= 76)
        columnWidth = 76, detail = 31;
    else if (per >= 70)
        columnWidth = 70, detail = 15;
    else if (per >= 52)
        columnWidth = 52, detail = 7;
    else if (per >= 40)
        columnWidth = 40, detail = 5;
    else
        columnWidth = 20, detail = 1;
    // Example: 31 becomes 27.
    if (noVolumeColumn) detail &= ~kVolume;
}

// Reads m_module without a check, so callers must hold the mutex with a module attached.
int PatternView::PatternRows(int pattern) const {
    const int rows = pattern >= 0 ? m_module->get_pattern_num_rows(pattern) : 0;
    return rows > 0 ? rows : 64;  // markers and missing patterns stand for 64 empty rows
}

int PatternView::OrderPattern(int order) const { return m_module->get_order_pattern(order); }

// Timeout 0: the display thread never waits, and a busy mutex costs only this frame.
void PatternView::Draw() {
    TimedLock lock(m_mutex, 0);
    if (!lock || !m_module || !m_state) return;
    Position at;
    // Push takes the value the sound thread stored just now and returns a delayed one. The tests
    // expect the panels to trail the sound by kDelayLead (9) frames.
    at.order = m_lines[0].Push(m_state->order.load(std::memory_order_relaxed), kDelayLead);
    at.pattern = m_lines[1].Push(m_state->pattern.load(std::memory_order_relaxed), kDelayLead);
    at.row = m_lines[2].Push(m_state->row.load(std::memory_order_relaxed), kDelayLead);

    // At least four columns even for 1- or 2-channel modules. DrawCell leaves cells past
    // m_info.channels empty.
    const int channels = std::max(m_info.shownChannels, 4);
    ColumnLayout(m_patternRect.right - m_patternRect.left, channels, m_info.noVolumeColumn,
                 m_columnWidth, m_detail);
    // Runs even with the pattern panel off, so the channel panel's notes and pitches stay current.
    FollowPattern(at);
    // Repaints only when the position moved or the view was invalidated. When the position moved,
    // the || skips the exchange, so m_invalid stays set and the next frame repaints once more.
    if (s_patternPanel.load(std::memory_order_relaxed) &&
        (!(at == m_drawn) || m_invalid.exchange(false))) {
        DrawPatternPanel(at, channels);
        m_drawn = at;
    }
    // Called every frame, even when its switch is off, so its delay lines and levels keep pace.
    DrawChannelPanel();
}

// Notes, instruments and volumes of the rows heard since the last frame.
void PatternView::FollowPattern(const Position& at) {
    // struck means a note began in this frame only.
    for (Track& t : m_tracks) t.struck = false;
    // Before the first heard position (-1), there is nothing to follow.
    if (at.pattern < 0 || at.row < 0) return;
    int from = 0;
    // Moving forward in the same order and pattern applies only the new rows: followed row 4, now
    // row 6, applies rows 5 and 6. Any other change (jump, loop, next order, seek back) replays
    // the current pattern from row 0.
    if (at.order == m_followed.order && at.pattern == m_followed.pattern &&
        at.row >= m_followed.row)
        from = m_followed.row + 1;
    // Clamped so a row past the pattern's end reads no missing rows.
    const int last = std::min(at.row, PatternRows(at.pattern) - 1);
    for (int row = from; row <= last; ++row) ApplyRow(at.pattern, row);
    m_followed = at;
}

void PatternView::ApplyRow(int pattern, int row) {
    // Capped at 64, the size of m_tracks.
    const int n = std::min(m_info.channels, ModulePlayState::kChannels);
    for (int c = 0; c < n; ++c) {
        Track& t = m_tracks[size_t(c)];
        auto command = [&](int which) {
            return m_module->get_pattern_row_channel_command(pattern, row, c, which);
        };
        const int note = command(openmpt::module::command_note);
        const int instrument = command(openmpt::module::command_instrument);
        const int volumeCommand = command(openmpt::module::command_volumeffect);
        const int effect = command(openmpt::module::command_effect);
        // Taken before Row, which clears the flag for the new row.
        const bool vibrato = t.pitch.vibrato();
        t.pitch.Row(note, effect, volumeCommand, command(openmpt::module::command_parameter),
                    m_state->speed.load(std::memory_order_relaxed));
        // A vibrato that starts on this row begins at phase 0; one that continues keeps its ticks.
        if (!vibrato) t.vibratoTicks = 0;
        // A new instrument resets the volume to 64 before the volume commands below, so a volume
        // on the same row wins.
        if (instrument) {
            t.instrument = instrument;
            t.volume = 64;
        }
        if (note >= 1 && note <= kLastNote) {
            t.note = note;
            t.struck = true;
        } else if (note > kLastNote) {
            t.note = 0;
        }
        if (volumeCommand == kVolumeCommandVolume)
            t.volume = std::min<int>(command(openmpt::module::command_volume), 64);
        // Applied after the volume column, so when a row has both, the effect's volume is kept.
        if (effect == kSetVolume)
            t.volume = std::min<int>(command(openmpt::module::command_parameter), 64);
    }
}

void PatternView::DrawPatternPanel(const Position& at, int channels) {
    D3DRenderer& r = Renderer();
    const ScreenRect& rect = m_patternRect;
    DirtyRects().AddRect(rect);
    r.BlendOpaque();
    r.SetRenderStateCached(kRsColorKeyEnable, 0);
    r.FillRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0x80000000u);
    // Example: 400 px / 8 = 50 rows with middle 25, so the heard row is the 26th line.
    const int shown = (rect.bottom - rect.top) / kRowHeight;
    const int middle = shown / 2;
    const int orders = m_module->get_num_orders();
    // The current order shows the pattern actually heard; other orders take theirs from the order
    // list.
    auto patternOf = [&](int order) {
        return order == at.order ? at.pattern : OrderPattern(order);
    };
    for (int i = 0; i < shown; ++i) {
        int order = at.order, row = at.row + (i - middle);
        bool inSong = true;
        while (inSong && row < 0) {
            if (--order < 0)
                inSong = false;
            else
                row += PatternRows(patternOf(order));
        }
        while (inSong && row >= PatternRows(patternOf(order))) {
            row -= PatternRows(patternOf(order));
            if (++order >= orders) inSong = false;
        }
        if (!inSong) continue;
        DrawPatternRow(rect.top + i * kRowHeight, patternOf(order), row, i == middle, channels);
    }
    // Restores opaque blending, since DrawPatternRow may leave the alpha color-key state on.
    r.BlendOpaque();
    r.SetRenderStateCached(kRsColorKeyEnable, 0);
}

void PatternView::DrawPatternRow(int y, int pattern, int row, bool current, int channels) {
    D3DRenderer& r = Renderer();
    const ScreenRect& rect = m_patternRect;
    // The current row is tested first, then row 0, then every eighth row; other rows get no band.
    uint32_t band = 0;
    if (current)
        band = 0x807F0000u;
    else if (row == 0)
        band = 0x804F4F4Fu;
    else if (row % 8 == 0)
        band = 0x802F2F2Fu;
    if (band) {
        r.FillRect(rect.left, y, rect.right - rect.left, kRowHeight, band);
        // Text over a band uses alpha color-key blending; rows without a band draw opaque.
        r.BlendAlphaColorKey();
    } else {
        r.BlendOpaque();
        r.SetRenderStateCached(kRsColorKeyEnable, 0);
    }
    // Only the low byte is printed, so rows above 255 wrap: row 0x100 shows "00".
    const char number[3] = {Hex(row >> 4), Hex(row), 0};
    const uint32_t colour = current ? 0xFFF04040u : kGrey;
    r.DrawText(Font(), float(rect.left + kRowNumberInset), float(y), colour, number);
    // The same number again at the right edge; 12 is the width of two characters.
    r.DrawText(Font(), float(rect.right - kRowNumberInset - 12), float(y), colour, number);
    // Row numbers are still drawn for patterns the module lacks, but no cells.
    if (pattern < 0 || pattern >= m_module->get_num_patterns()) return;
    // Short modules still show four columns; the missing channels stay empty.
    for (int c = 0; c < channels; ++c) {
        const int x = rect.left + kFirstColumnX + c * m_columnWidth;
        // Stops at the first column that would pass 16 px before the right edge, so narrow panels
        // show fewer columns than channels.
        if (x + m_columnWidth > rect.right - 16) break;
        DrawCell(x, y, pattern, row, c);
    }
}

// Reads the cell, with zeros past the module's channels. It then decides what each enabled place
// shows and draws the places left to right; x advances only for enabled places.
void PatternView::DrawCell(int x, int y, int pattern, int row, int channel) {
    D3DRenderer& r = Renderer();
    auto command = [&](int which) {
        if (channel >= m_info.channels) return 0;
        return int(m_module->get_pattern_row_channel_command(pattern, row, channel, which));
    };
    const Cell cell{
        command(openmpt::module::command_note),        command(openmpt::module::command_instrument),
        command(openmpt::module::command_volumeffect), command(openmpt::module::command_volume),
        command(openmpt::module::command_effect),      command(openmpt::module::command_parameter)};
    int detail = m_detail;
    const CellText volume = VolumeText(cell.volumeCommand, cell.volume, cell.param);
    const CellText effect = EffectText(cell.effect, cell.param);
    CellText volumeSlot = volume, noteSlot;
    bool effectShown = false;
    // Narrow columns move what they would hide into a free place.
    if ((detail & kVolume) && !(detail & kEffect) && cell.volumeCommand == 0 && cell.effect != 0) {
        volumeSlot = effect;
        effectShown = true;
    }
    const bool hasNote = cell.note != 0;
    // At detail 1 (note place only), an empty note place shows the volume command if there is one.
    // Otherwise it shows the effect, unless the effect was already moved into the volume place.
    if ((detail & kNote) && !hasNote) {
        if (!(detail & kVolume) && cell.volumeCommand != 0)
            noteSlot = volume;
        else if (!(detail & kEffect) && cell.effect != 0 && !effectShown)
            noteSlot = effect;
    }

    if (detail & kNote) {
        if (!hasNote && !noteSlot.empty()) {
            DrawCellText(r, x, y, noteSlot);
        } else if (!hasNote) {
            r.DrawText(Font(), float(x), float(y), kGrey, "...");
        } else if (cell.note == kNoteCut) {
            r.DrawText(Font(), float(x), float(y), kLight, "^^^");
        } else if (cell.note > kLastNote) {
            r.DrawText(Font(), float(x), float(y), kLight, "---");  // key off or fade
        } else {
            // The library counts C-0 as 1.
            const int n = cell.note - 1;
            static const char kNames[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
            const char text[4] = {kNames[2 * (n % 12)], kNames[2 * (n % 12) + 1],
                                  static_cast<char>('0' + n / 12), 0};
            // Notes without an instrument are dimmer. Notes under a portamento are green,
            // whichever column starts it.
            uint32_t colour = cell.instrument ? 0xFFC0C0C0u : 0xFFA0A0A0u;
            if (cell.effect == kTonePorta || cell.effect == kTonePortaVol ||
                cell.volumeCommand == kVolumeCommandTonePorta)
                colour = kGreen;
            r.DrawText(Font(), float(x), float(y), colour, text);
        }
        // Places are 20, 12 and 18 px wide, in that order; the effect takes the rest.
        x += 20;
    }
    if (detail & kInstrument) {
        if (cell.instrument) {
            const char text[3] = {Hex(cell.instrument >> 4), Hex(cell.instrument), 0};
            r.DrawText(Font(), float(x), float(y), 0xFFE0E0E0u, text);
        }
        x += 12;
    }
    if (detail & kVolume) {
        DrawCellText(r, x, y, volumeSlot);
        x += 18;
    }
    if (detail & kEffect) DrawCellText(r, x, y, effect);
}

// Channels run down 24-pixel rows, in columns 512 px wide. A rect narrower than 512 px gives 0
// columns, so no channel rows are drawn. Example: 192 px tall and 1024 wide holds 8 rows by 2
// columns, 16 channels.
void PatternView::DrawChannelPanel() {
    const int n = std::min(m_info.channels, ModulePlayState::kChannels);
    const ScreenRect& rect = m_channelRect;
    const int rowsPerColumn = std::max(1, (rect.bottom - rect.top) / kChannelRowHeight);
    const int columns = (rect.right - rect.left) / 512;
    const int shown = columns * rowsPerColumn;
    const bool on = s_channelPanel.load(std::memory_order_relaxed) != 0;
    if (on) {
        DirtyRects().Add(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        BeginPanelDraw();
    }
    for (int c = 0; c < n; ++c) {
        // Each channel's left, right and pan lines follow the order, pattern and row lines. They
        // are pushed every frame, even for hidden channels or with the panel off, so every delay
        // stays aligned.
        DisplayDelayLine* line = VoiceLines(m_lines, kChannelLines, c);
        const int vuLeft =
            line[0].Push(m_state->vuLeft[size_t(c)].load(std::memory_order_relaxed), kDelayLead);
        const int vuRight =
            line[1].Push(m_state->vuRight[size_t(c)].load(std::memory_order_relaxed), kDelayLead);
        const int pan =
            line[2].Push(m_state->pan[size_t(c)].load(std::memory_order_relaxed), kDelayLead);
        Track& t = m_tracks[size_t(c)];
        // Both meters at full scale: 2000 * 255 / 2000 = 255.
        const int meter = std::clamp((vuLeft + vuRight) * 255 / 2000, 0, 255);
        // The peak holds and decays by a quarter a frame: 200 falls to 150 in a silent frame.
        t.level = std::max(meter, t.level - t.level / 4);
        if (!on || c >= shown) continue;

        const int x = rect.left + (c / rowsPerColumn) * 512;
        const int y = rect.top + (c % rowsPerColumn) * kChannelRowHeight;
        const bool sounding = meter > 0;
        // A volume of 64 gives 256, capped at 255. A silent meter shows volume 0.
        const int volume = sounding ? std::min(t.volume * 4, 255) : 0;
        // Octaves from C-5, live where the effect columns slide or shake the
        // note; no marker without a note. Vibrato runs at the song's ticks:
        // tempo x 2 / 5 a second, at about 60 frames a second.
        if (t.pitch.vibrato())
            t.vibratoTicks += m_state->tempo.load(std::memory_order_relaxed) * 0.4 / 60.0;
        const double live = t.pitch.Now(t.vibratoTicks);
        // Example: live 73 gives (73 - 61) / 12 = 1.0 octave. -1000 marks no note.
        const float pitch = t.note && live > 0 ? static_cast<float>((live - 61) / 12.0) : -1000.0f;
        const int key = t.note ? t.note - 1 : -1;
        char text[33] = "--------";
        // Outside 0..238, or past the end of names, the text stays "--------" or empty.
        if (t.instrument >= 0 && t.instrument <= 238) {
            const size_t i = size_t(t.instrument);
            const std::string empty;
            const std::string& name = i < m_info.names.size() ? m_info.names[i] : empty;
            CopyToField(text, sizeof text, name);
        }
        DrawChannelRow(x, y, c, t.level, volume, pitch, pan / 1000.0f, meter / 255.0f, "PCM", key,
                       t.instrument, text, 0xFF40C040u);
        // The keyboard key is drawn only for volumes above 63 and keys 1..107.
        if (volume > 63 && key >= 1 && key <= 107) DrawKeyboardKey(c, x, y, key, volume, t.struck);
    }
}

}  // namespace vorn
