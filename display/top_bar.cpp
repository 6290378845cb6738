// SPDX-License-Identifier: MIT
// Positions, texel rectangles and colours below are those of the bar's skin
// layout: the left half of the bar comes from skin rows 160..191 and the
// right half from rows 192..223; their highlighted images sit at rows
// 256..287 and 224..255.
#include "display/top_bar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "display/analysers.h"
#include "display/display_links.h"
#include "display/display_state.h"
#include "display/frame_input.h"
#include "display/renderer.h"
#include "display/text_canvas.h"
#include "display/text_console.h"
#include "engine/command_ids.h"
#include "engine/host.h"
#include "engine/io/utils.h"
#include "engine/output_rate.h"
#include "engine/recording.h"
#include "engine/sound_output.h"
#include "platform/text.h"

namespace vorn {
namespace {

constexpr float kTexel = 1.0f / 512;
constexpr int kNameGap = 4;  // between the file name and the title after it
constexpr const char* kBuildDate = "20040828";
constexpr const char* kAboutLine =
    "vorn player";  // short: it must end before the about box at x 192

struct PanelFonts {
    CanvasFont title{"MS UI Gothic", 14, true};
    CanvasFont format{"Lucida Console", 12, true};
    CanvasFont label{"Lucida Console", 8, false};
    CanvasFont fileName{"MS ゴシック", 8, true};
    bool made = false;
};

struct BarState {
    PanelFonts fonts;
    int volumeMode = 0;
    int titleOffset = 76;
    int lastStateIndex = -1;
    int lastVisualMode = -1;
    int lastPlayOrder = -1;
    int castCounter = 0;
    int64_t lastBytesSent = 0;
    int fileCounter = 8;
    float level[4] = {};  // smoothed output L, R, input L, R
    float peak[4] = {};
    float inputSmooth[2] = {};
};

BarState& Bar() {
    static BarState s;
    return s;
}

D3DRenderer& R() { return Renderer(); }
void UseParts() { R().SetTexture(Textures().parts.Get(), 0); }

// A textured rectangle from the skin, texel units.
void Skin(float x, float y, float w, float h, float tx, float ty, float tw, float th,
          uint32_t colour = 0xFFFFFFFF) {
    UseParts();
    R().DrawTexturedRect(x, y, w, h, tx * kTexel, ty * kTexel, tw * kTexel, th * kTexel, colour);
}

void DigitCell(float x, float y, int cell, uint32_t colour, bool tall) {
    Skin(x, y, 8, tall ? 10 : 8, float(8 * cell), tall ? 128.0f : 141.0f, 8, tall ? 10 : 8, colour);
}

void Digits(float x, float y, int value, uint32_t colour, bool tall, bool hex) {
    if (value < -1) {
        DigitCell(x, y, 15 - value, colour, tall);
        return;
    }
    int a = 0, b = 0;
    if (value >= 0) {
        a = 1 + (hex ? (value >> 4 & 15) : value / 10 % 10);
        b = 1 + (hex ? (value & 15) : value % 10);
    }
    DigitCell(x, y, a, colour, tall);
    DigitCell(x + 8, y, b, colour, tall);
}

void Glow(float x, float y, uint32_t colour) { Skin(x, y, 16, 16, 256, 64, 16, 16, colour); }

struct Box {
    int x, y, w, h;
};
// The bar's clickable boxes, in the order they take the pointer.
enum BarBox : int {
    kBoxMinimize,
    kBoxClose,
    kBoxSelector,
    kBoxPlayList,
    kBoxPrev,
    kBoxPlay,
    kBoxPause,
    kBoxStop,
    kBoxNext,
    kBoxInfo,
    kBoxVolume,
    kBoxSpeed,
    kBoxPitch,
    kBoxTrayMenu,
    kBoxVisual,
    kBoxRepeat,
    kBoxOrder,
    kBoxSwitch,
    kBoxCount
};
constexpr Box kBoxes[kBoxCount] = {
    {928, 1, 12, 12},  {956, 1, 12, 12},  {762, 16, 40, 16}, {814, 16, 32, 16}, {924, 16, 12, 12},
    {935, 16, 13, 12}, {949, 16, 10, 12}, {962, 16, 13, 12}, {973, 16, 13, 12}, {192, 8, 64, 10},
    {654, 0, 12, 8},   {704, 0, 12, 8},   {754, 0, 12, 8},   {0, 0, 63, 16},    {975, 8, 64, 8},
    {985, 19, 13, 8},  {1000, 19, 11, 8}, {1015, 19, 8, 8},
};

void RunBox(int i, bool left, bool right) {
    PlayList& list = ShownList();
    BarState& b = Bar();
    if (left) switch (i) {
            case kBoxMinimize:
                TheHost().PostCommand(cmd::kFullScreen, 0);
                break;
            case kBoxClose:
                TheHost().PostCommand(cmd::kClose, 0);
                break;
            case kBoxSelector:
                TheHost().PostCommand(cmd::kToggleSelector, 0);
                break;
            case kBoxPlayList:
                TheHost().PostCommand(cmd::kOpenPlayList, 0);
                break;
            case kBoxPrev:
                TheHost().PostCommand(cmd::kPrev, 0);
                break;
            case kBoxPlay:
                if (TheDisplayShell().CtrlHeld()) TheHost().PostCommand(cmd::kRecordToggle, 0);
                TheHost().PostCommand(cmd::kPlay, 0);
                break;
            case kBoxPause:
                TheHost().PostCommand(cmd::kPause, 0);
                break;
            case kBoxStop:
                TheHost().PostCommand(
                    GetPlayState() == PlayState::kStopped ? cmd::kRepeatToggle : cmd::kStop, 0);
                break;
            case kBoxNext:
                TheHost().PostCommand(cmd::kNext, 0);
                break;
            case kBoxInfo:
                TheDisplayShell().OpenInfoPage();
                break;
            case kBoxVolume:
                if (b.volumeMode == 0)
                    SetVolume(256);
                else
                    SetInputGain(kUnitySpeed);
                break;
            case kBoxSpeed:
                SetSpeed(kUnitySpeed);
                break;
            case kBoxPitch:
                SetPitch(kUnitySpeed);
                break;
            case kBoxVisual:
                SetVisualMode(GetVisualMode() + 1);
                break;
            case kBoxRepeat:
                list.SetRepeatMode(list.RepeatMode() + 1);
                break;
            case kBoxOrder:
                list.SetPlayOrder(list.PlayOrder() + 1);
                break;
            case kBoxSwitch:
                list.SetSwitchMode(list.SwitchMode() + 1);
                break;
            default:
                break;
        }
    if (right) switch (i) {
            case kBoxPlayList:
                TheHost().PostCommand(cmd::kRemoveAll, 0);
                break;
            case kBoxStop:
                TheHost().PostCommand(cmd::kOneSongToggle, 0);
                break;
            case kBoxVolume:
                b.volumeMode ^= 1;
                break;
            case kBoxTrayMenu:
                TheHost().PostCommand(cmd::kTrayMessage, cmd::kTrayRightPress);
                break;
            case kBoxVisual:
                SetVisualMode(GetVisualMode() - 1);
                break;
            case kBoxRepeat:
                list.SetRepeatMode(list.RepeatMode() - 1);
                break;
            case kBoxOrder:
                list.SetPlayOrder(list.PlayOrder() - 1);
                break;
            case kBoxSwitch:
                list.SetSwitchMode(list.SwitchMode() - 1);
                break;
            default:
                break;
        }
}

// A four-hex-digit value with its two click halves (+-128 and +-8).
void AdjustableValue(int x, int value, uint32_t colour, void (*set)(int), int scale) {
    DrawHexDigits(float(x), 2, (value >> 8) & 255, colour);
    DrawHexDigits(float(x + 16), 2, value & 255, colour);
    int delta = 0;
    if (TakePointerIn(x, 2, 16, 8)) {
        if (TakeLeftRelease()) delta += 128;
        if (TakeRightRelease()) delta -= 128;
    } else if (TakePointerIn(x + 16, 2, 16, 8)) {
        if (TakeLeftRelease()) delta += 8;
        if (TakeRightRelease()) delta -= 8;
    }
    if (delta != 0) set((value + delta) * scale);
}

void DrawTime(float x0, int ms, bool show, const float xs[5]) {
    (void)x0;
    if (!show) {
        DrawDecimalDigits(xs[0], 2, -1, kDigitColour);
        DrawDecimalDigits(xs[2], 2, -1, kDigitColour);
        DrawDecimalDigits(xs[4], 2, -1, kDigitColour);
        return;
    }
    DrawDecimalDigits(xs[0], 2, ms / 60000, kDigitColour);
    DrawDecimalDigits(xs[1], 2, -2, kDigitColour);
    DrawDecimalDigits(xs[2], 2, ms / 1000 % 60, kDigitColour);
    DrawDecimalDigits(xs[3], 2, -3, kDigitColour);
    DrawDecimalDigits(xs[4], 2, ms / 10, kDigitColour);
}

// One pair of centre-out meters (left channel leftwards, right rightwards).
void MeterPair(int x, int y, const int targets[2], float* level, float* peak) {
    const int fps = Display().fps.load();
    const float k = fps / 60.0f;
    for (int ch = 0; ch < 2; ++ch) {
        float& s = level[ch];
        const float t = float(targets[ch]);
        if (t > s)
            s = std::trunc((t + k * s) / (k + 1));
        else
            s = std::trunc((t + 3 * k * s) / (3 * k + 1));
        const int bar = static_cast<int>(std::min<float>(s * 72 / 32768, 72));
        const int left = ch == 0 ? x + 72 - bar : x + 72;
        if (bar > 0)
            Skin(float(left), float(y), float(bar), 2, float(left - 512), float(y + 224),
                 float(bar), 2);
        float& p = peak[ch];
        uint32_t colour;
        if (bar > p) {
            p = float(bar);
            colour = 0xFFFFFFFF;
        } else {
            // A frame rate of 0 drops the peak at once instead of dividing by zero.
            p = fps > 0 ? std::max(0.0f, p - 14.4f / fps) : 0.0f;
            colour = 0xFF808080;
        }
        if (p != 0)
            Skin(float(x + 72 + (ch == 0 ? -p : p) - 8), 3, 16, 16, 240, 64, 16, 16, colour);
    }
}

// `text` cut to fit `room` pixels, ending in "..." when cut (on a character
// boundary); whole when it fits or cannot be measured.
std::string FitWithEllipsis(TextCanvas& c, const std::string& text, int room) {
    const int full = c.MeasureText(text);
    if (full < 0 || full <= room) return text;
    std::vector<size_t> cuts;  // every character boundary before the end
    for (size_t k = 0; k < text.size(); ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) cuts.push_back(k);
    size_t lo = 0, hi = cuts.size() - 1;  // cuts[lo] fits (an empty start may not)
    while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (c.MeasureText(text.substr(0, cuts[mid]) + "...") <= room)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo == 0 && c.MeasureText("...") > room) return {};
    return text.substr(0, cuts[lo]) + "...";
}

void RepaintTitle(const SoundInfo& info, int stateIndex) {
    BarState& b = Bar();
    TextureRecord& tex = Textures().title;
    if (tex.Get()) tex.Get()->Fill(0xFF000000u);
    TextCanvas c(tex);
    c.SetBackground(true, 0);
    static const char* const kStateText[5] = {"", "now plaing...", "loading...", "cross fading...",
                                              "fading.."};
    static const uint32_t kStateColour[5] = {0, 0xB0B0B0, 0x8080E0, 0x80E080, 0x80E080};
    c.SetFont(b.fonts.label);
    c.SetTextColor(kStateColour[stateIndex]);
    c.DrawText(4, 21, kStateText[stateIndex]);
    c.SetFont(b.fonts.format);
    c.SetTextColor(0xB0B0B0);
    c.DrawText(84, 19, FieldText(info.format, sizeof info.format));
    const std::string name = FieldText(info.name, sizeof info.name);
    const std::string title = FieldText(info.title, sizeof info.title);
    c.SetFont(b.fonts.fileName);
    const int nameWidth = c.MeasureText(name);
    const int w1 = nameWidth >= 0 ? nameWidth + 170 : 242;
    // The name runs from x 166 to the strip's end, or to the title drawn
    // over the strip from 242 + the title offset, less a small gap.
    int nameRoom = 512 - 166 - kNameGap;
    if (!title.empty()) {
        c.SetFont(b.fonts.title);
        c.SetTextColor(0xFFC0C0);
        c.DrawText(0, 40, title);
        const int measured = c.MeasureText(title);
        const int w2 = measured >= 0 ? measured : 128;
        b.titleOffset = w1 - 242;
        if (w2 + w1 > 760) b.titleOffset = 518 - w2;
        if (b.titleOffset < 0) b.titleOffset = 0;
        if (b.titleOffset > 270) b.titleOffset = 272;
        nameRoom = std::min(nameRoom, 242 + b.titleOffset - 166 - kNameGap);
    }
    c.SetFont(b.fonts.fileName);
    c.SetTextColor(0xB0B0B0);
    c.DrawText(166, 20, FitWithEllipsis(c, name, nameRoom));
    SoundInfoCopy() = info;
}

void DrawVisualLabel() {
    BarState& b = Bar();
    const int mode = GetVisualMode();
    const int order = ShownList().PlayOrder();
    if (mode == b.lastVisualMode && order == b.lastPlayOrder) return;
    b.lastVisualMode = mode;
    b.lastPlayOrder = order;
    TextCanvas c(Textures().parts);
    c.SetFont(b.fonts.label);
    c.SetBackground(true, 0);
    c.SetTextColor(0xB0B0B0);
    c.DrawText(463, 202, VisualModeLabel(mode));
    c.SetTextColor(0xF0F0F0);
    c.DrawText(463, 234, VisualModeLabel(mode));
}

void MessageLog() {
    std::atomic<int>& frames = ConsoleShowFrames();
    int v = frames.load();
    bool hide = false;
    if (v != 0) {
        if (TakePointerIn(512, 648, 300, 120)) {
            if (TakeLeftRelease()) {
                hide = true;
            } else if (v < 8) {
                v = 7;  // stays while the pointer rests on it
            } else {
                --v;
            }
        } else if (v > 0) {
            --v;
        }
    } else if (TakePointerIn(512, 752, 120, 16)) {
        v = TakeLeftRelease() ? 511 : 15;
    }
    if (hide) v = 0;
    frames.store(v);
    if (v != 0) DrawConsole(R(), Console());
}

}  // namespace

int& VolumeBoxMode() { return Bar().volumeMode; }
void ResetTopBar() { Bar() = BarState{}; }
int TitleOffset() { return Bar().titleOffset; }

void DrawHexDigits(float x, float y, int value, uint32_t colour) {
    Digits(x, y, value, colour, false, true);
}
void DrawDecimalDigits(float x, float y, int value, uint32_t colour) {
    Digits(x, y, value, colour, false, false);
}
void DrawHexDigitsTall(float x, float y, int value, uint32_t colour) {
    Digits(x, y, value, colour, true, true);
}

void DrawLamp(float x, float y, uint32_t dot, uint32_t glow) {
    R().FillRect(int(x) - 1, int(y) - 1, 2, 2, dot);
    Skin(x - 6, y - 6, 11, 11, 256, 64, 16, 16, glow);
}

void DeletePanelFonts() { Bar().fonts.made = false; }

void DrawStaticPanel() {
    BarState& b = Bar();
    DeletePanelFonts();
    TextureRecord* font = &Textures().glyphFonts[1];
    {
        TextConsole& con = Console();
        std::unique_lock<std::mutex> lock(con.Lock());
        if (!con.HasCells()) {
            con.Create(font, 512, 648, 50, 15, 6, 8);
            lock.unlock();
            ConsolePrint(std::string("vorn/") + kBuildDate + " display launching...\n", 0xFFFFFF);
        } else {
            con.SetFont(font);  // made early by a print before the display
        }
    }
    b.fonts.made = true;
    TextCanvas c(Textures().parts);
    c.SetBackground(false);
    c.SetFont(b.fonts.label);
    c.SetTextColor(0xB0B0B0);
    c.DrawText(64, 160, std::string("version ") + kBuildDate + " " + __TIME__);
    c.SetTextColor(0xC0C0C0);
    c.DrawText(64, 168, kAboutLine);
    c.SetTextColor(0xF0F0F0);
    c.DrawText(64, 264, kAboutLine);
    struct Label {
        int x, y;
        const char* text;
        uint32_t colour;
    };
    static const Label kLabels[] = {
        {265, 162, "time", 0xB0B0B0}, {358, 162, "pos", 0xB0B0B0}, {2, 194, "freq", 0xB0B0B0},
        {74, 194, "bits", 0xB0B0B0},  {112, 194, "ch", 0xB0B0B0},  {142, 194, "amp", 0xB0B0B0},
        {192, 194, "tmp", 0xB0B0B0},  {242, 194, "pch", 0xB0B0B0}, {292, 194, "net", 0xB0B0B0},
        {142, 226, "amp", 0xF0F0F0},  {192, 226, "tmp", 0xF0F0F0}, {242, 226, "pch", 0xF0F0F0},
        {482, 194, "fps", 0xB0B0B0},
    };
    for (const Label& l : kLabels) {
        c.SetTextColor(l.colour);
        c.DrawText(l.x, l.y, l.text);
    }
    b.lastVisualMode = -1;
    b.lastPlayOrder = -1;
}

namespace {

// Where the bar's values sit (x of the first cell; digits are 8 pixels wide).
constexpr int kSelectorLampX = 766, kSelectorGlowX = 759, kListLampX = 810, kListGlowX = 802;
constexpr int kLampTop = 16;
constexpr int kIndexX = 848, kListCountX = 888, kListDigitsTop = 18;
constexpr int kRepeatX = 985, kOrderX = 1000, kSwitchX = 1015, kModesTop = 19;
constexpr int kClockX = 288, kValuesTop = 2;
constexpr int kSeekBarX = 248, kSeekBarSpan = 256;
constexpr float kPositionX[5] = {376, 392, 400, 416, 424};
constexpr float kLengthX[5] = {448, 464, 472, 488, 496};
constexpr int kRateX = 535, kBitsX = 606, kChannelsX = 636;
constexpr int kVolumeX = 670, kSpeedX = 720, kPitchX = 770, kFpsX = 976;
constexpr int kNetworkLampX = 825, kListenersX = 838, kCastLampX = 882;
constexpr int kCaptureLampX = 890, kFileLampX = 898, kLampsTop = 6;
constexpr int kOutputMeterX = 520, kInputMeterX = 667, kMetersTop = 10;

// The bar's images, then its boxes: at most one reacts per frame, since the
// first hit takes the pointer.
void DrawBackgroundAndBoxes() {
    DirtyRects().Add(0, 0, 1024, 32);
    R().BlendOpaque();
    Skin(0, 0, 512, 32, 0, 160, 512, 32);
    Skin(512, 0, 512, 32, 0, 192, 512, 32);
    for (int i = 0; i < kBoxCount; ++i) {
        const Box& bx = kBoxes[i];
        if (!TakePointerIn(bx.x, bx.y, bx.w, bx.h)) continue;
        if (bx.x < 512)
            Skin(float(bx.x), float(bx.y), float(bx.w), float(bx.h), float(bx.x), float(bx.y + 256),
                 float(bx.w), float(bx.h));
        else
            Skin(float(bx.x), float(bx.y), float(bx.w), float(bx.h),
                 float(bx.x > 512 ? bx.x - 512 : bx.x), float(bx.y + 224), float(bx.w),
                 float(bx.h));
        const bool left = TakeLeftRelease();
        const bool right = TakeRightRelease();
        RunBox(i, left, right);
    }
}

// A green or red bar lamp with its glow.
void DrawBarLamp(int x, int glowX, bool on) {
    R().FillRect(float(x), kLampTop, 2, 10, on ? 0x00FF00 : 0xFF0000);
    Glow(float(glowX), 13, on ? 0x003F00 : 0x3F0000);
}

// Selector and list lamps, the transport glow, the list position and modes.
void DrawListState() {
    PlayList& list = ShownList();
    const int count = list.Count();
    DrawBarLamp(kSelectorLampX, kSelectorGlowX, Display().selectorVisible.load());
    DrawBarLamp(kListLampX, kListGlowX, count >= 2);

    const PlayState playState = GetPlayState();
    if (playState != PlayState::kStopped) {
        const Box& bx = kBoxes[playState == PlayState::kPlaying ? kBoxPlay : kBoxPause];
        const bool recording = IsRecording();
        Glow(float(bx.x + bx.w / 2 - 8), float(bx.y + bx.h / 2 - 8),
             recording ? 0x7F0000 : 0x006F00);
    }

    const int index = list.CurrentIndex() + 1;
    DrawHexDigits(kIndexX, kListDigitsTop, (index >> 8) & 255, kDigitColour);
    DrawHexDigits(kIndexX + 16, kListDigitsTop, index & 255, kDigitColour);
    DrawHexDigits(kIndexX + 32, kListDigitsTop, -4, kDigitColour);
    DrawHexDigits(kListCountX, kListDigitsTop, (count >> 8) & 255, kDigitColour);
    DrawHexDigits(kListCountX + 16, kListDigitsTop, count & 255, kDigitColour);

    Skin(kRepeatX, kModesTop, 13, 8, 408, float(280 + 8 * std::clamp(list.RepeatMode(), 0, 2)), 13,
         8, 0xB0B0B0);
    Skin(kOrderX, kModesTop, 13, 8, 421, float(280 + 8 * std::clamp(list.PlayOrder(), 0, 2)), 13, 8,
         0xB0B0B0);
    Skin(kSwitchX, kModesTop, 8, 8, 434, float(280 + 8 * std::clamp(list.SwitchMode(), 0, 2)), 8, 8,
         0xB0B0B0);
}

void DrawClock() {
    int hh = 0, mm = 0, ss = 0, ms = 0;
    if (Clock().localTime) {
        Clock().localTime(&hh, &mm, &ss, &ms);
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        hh = tm.tm_hour;
        mm = tm.tm_min;
        ss = tm.tm_sec;
        ms = int(TickMs() % 1000);
    }
    DrawDecimalDigits(kClockX, kValuesTop, hh, kDigitColour);
    DrawDecimalDigits(kClockX + 16, kValuesTop, -2, kDigitColour);
    DrawDecimalDigits(kClockX + 24, kValuesTop, mm, kDigitColour);
    DrawDecimalDigits(kClockX + 40, kValuesTop, (ms / 100) % 2 ? -3 : -5, kDigitColour);
    DrawDecimalDigits(kClockX + 48, kValuesTop, ss, kDigitColour);
}

// The seek bar (a click seeks), then position and length.
void DrawSeekAndTimes(const SoundInfo* info, const PlayPosition* position) {
    const int pos = position ? position->positionMs : -1;
    const int length = info ? info->lengthMs : 0;
    const bool seekable = length > 0 && pos != 0 && position;
    const float marker =
        seekable ? float(std::min<int64_t>(int64_t(pos) * kSeekBarSpan / length, kSeekBarSpan))
                 : 0.0f;
    Skin(kSeekBarX + marker, 3, 16, 16, 224, 64, 16, 16);
    int rx = 0;
    if (TakePointerIn(kSeekBarX, 9, kSeekBarSpan + 16, 7, &rx)) {
        const int o = std::clamp(rx - 8, 0, kSeekBarSpan);
        Skin(float(kSeekBarX + o), 4.5f, 16, 16, 240, 64, 16, 16);
        if (TakeLeftRelease() && seekable)
            ShownList().SeekTo(MulDivRounded(length, o, kSeekBarSpan));
    }
    DrawTime(kPositionX[0], pos, position && pos != -1, kPositionX);
    DrawDecimalDigits(kLengthX[0] - 8, kValuesTop, -4, kDigitColour);
    // A song without a known length (-1) shows that value's digits, as any
    // other length; only a zero length leaves the field blank.
    DrawTime(kLengthX[0], length, info && length != 0, kLengthX);
}

// Output format, volume or input gain, speed, pitch and frame rate.
void DrawOutputValues() {
    const int rate = GetOutputRate();
    DrawDecimalDigits(kRateX, kValuesTop, rate / 10000, kDigitColour);
    DrawDecimalDigits(kRateX + 16, kValuesTop, rate / 100, kDigitColour);
    DrawDecimalDigits(kRateX + 32, kValuesTop, rate, kDigitColour);
    DrawDecimalDigits(kBitsX, kValuesTop, GetOutputBits(), kDigitColour);
    DrawDecimalDigits(kChannelsX, kValuesTop, GetOutputChannels(), kDigitColour);
    if (Bar().volumeMode == 0) {
        AdjustableValue(kVolumeX, GetVolume(), IsMuted() ? 0x0080FF : kDigitColour, SetVolume, 1);
    } else {
        AdjustableValue(kVolumeX, GetInputGain() / 16, 0x00FF00, SetInputGain, 16);
    }
    AdjustableValue(kSpeedX, GetSpeed(), kDigitColour, SetSpeed, 1);
    AdjustableValue(kPitchX, GetPitch(), kDigitColour, SetPitch, 1);
    DrawHexDigits(kFpsX, kValuesTop, Display().fps.load() & 255, kDigitColour);
}

// Network, listeners and casting, capture and file lamps.
void DrawActivityLamps(bool capturing) {
    BarState& b = Bar();
    int sockets = 0, received = 0, zero = 0;
    TakeNetworkCounters(&sockets, &received, &zero);
    DrawLamp(kNetworkLampX, kLampsTop, sockets > 0 ? 0x00EF00 : 0xEF0000,
             received > 0  ? 0x00FF00
             : sockets > 0 ? 0x007F00
                           : 0x7F0000);

    const CastStatusView cast = TheDisplayShell().CastStatus();
    DrawDecimalDigits(kListenersX, kValuesTop, cast.casting ? cast.listeners : -1, kDigitColour);
    DrawDecimalDigits(kListenersX + 16, kValuesTop, -4, kDigitColour);
    DrawDecimalDigits(kListenersX + 24, kValuesTop, cast.maxListeners, kDigitColour);
    if (cast.casting) {
        const bool sent = cast.bytesSent != b.lastBytesSent;
        b.castCounter = sent && b.castCounter < 5 ? b.castCounter + 1 : 0;
        const uint32_t glow = cast.externalEncoder ? (b.castCounter ? 0xA0A0FF : 0x4040A0)
                                                   : (b.castCounter ? 0x00FF00 : 0x007F00);
        DrawLamp(kCastLampX, kLampsTop, 0x00EF00, glow);
    } else {
        DrawLamp(kCastLampX, kLampsTop, 0xEF0000, 0x7F0000);
    }
    b.lastBytesSent = cast.bytesSent;

    DrawLamp(kCaptureLampX, kLampsTop, capturing ? 0x00EF00 : 0xEF0000,
             capturing ? 0x007F00 : 0x7F0000);

    int readBytes = 0, z1 = 0, z2 = 0;
    TakeFileCounters(&readBytes, &z1, &z2);
    uint32_t fileGlow = 0x7F2000;
    if (readBytes > 0 && b.fileCounter > 0) {
        --b.fileCounter;
        fileGlow = 0xF00000;
    } else {
        b.fileCounter = 8;
    }
    DrawLamp(kFileLampX, kLampsTop, 0xEF0000, fileGlow);
}

void DrawLevelMeters() {
    BarState& b = Bar();
    const int outTargets[2] = {ChannelLevel(0) * 8, ChannelLevel(1) * 8};
    MeterPair(kOutputMeterX, kMetersTop, outTargets, &b.level[0], &b.peak[0]);
    int peaks[2] = {0, 0};
    GetInputPeaks(peaks);
    for (int ch = 0; ch < 2; ++ch)
        b.inputSmooth[ch] = std::trunc((peaks[ch] + 3 * b.inputSmooth[ch]) / 4);
    const int inTargets[2] = {int(b.inputSmooth[0]), int(b.inputSmooth[1])};
    MeterPair(kInputMeterX, kMetersTop, inTargets, &b.level[2], &b.peak[2]);
}

// The title strip (repainted when the song or its state changes) and the
// message log, or a line saying why there is no sound.
void DrawTitleOrNoSound(const SoundInfo* info, bool capturing) {
    PlayList& list = ShownList();
    BarState& b = Bar();
    D3DRenderer& r = R();
    if (!info) {
        const char* text = list.IsBusy() ? "loading..."
                           : capturing   ? "sound capturing..."
                                         : "no sound";
        r.DrawText(Textures().glyphFonts[1], 0, 20, 0xFFD09090, text);
        return;
    }
    int stateIndex = 1;
    if (list.IsBusy())
        stateIndex = 2;
    else if (const Transition t = list.TransitionState(); t == Transition::CrossFade)
        stateIndex = 3;
    else if (t == Transition::FadeOut)
        stateIndex = 4;
    if (stateIndex != b.lastStateIndex ||
        std::memcmp(info, &SoundInfoCopy(), sizeof(SoundInfo)) != 0) {
        b.lastStateIndex = stateIndex;
        RepaintTitle(*info, stateIndex);
    }
    r.SetTexture(Textures().title.Get(), 0);
    r.DrawTexturedRect(0, 16, 512, 16, 0, 16 * kTexel, 1, 16 * kTexel, 0xFFFFFFFF);
    r.DrawTexturedRect(float(242 + b.titleOffset), 16, float(512 - b.titleOffset), 16, 0,
                       40 * kTexel, float(512 - b.titleOffset) * kTexel, 16 * kTexel, 0xFFFFFFFF);
    MessageLog();
}

}  // namespace

void DrawMainPanel(int /*x*/, int /*y*/, const SoundInfo* info, const PlayPosition* position) {
    if (info && info->size != kSoundInfoSize) info = nullptr;
    DrawBackgroundAndBoxes();
    R().BlendAdditive();  // everything else adds light
    DrawListState();
    DrawClock();
    DrawSeekAndTimes(info, position);
    DrawOutputValues();
    const bool capturing = IsCapturing();
    DrawActivityLamps(capturing);
    DrawLevelMeters();
    DrawVisualLabel();
    R().FillRect(0, 30, 1024, 1, 0xFF808080);  // the grey line under the bar
    DrawTitleOrNoSound(info, capturing);
    UseParts();
}

}  // namespace vorn
