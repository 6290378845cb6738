// SPDX-License-Identifier: MIT
#include "shell/key_map.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "engine/command_ids.h"

namespace vorn {

int KeyBindingMap::Match(const std::string& text, KeyBinding* out) const {
    auto it = m_map.lower_bound(text);
    if (it == m_map.end()) return 0;
    if (it->first == text) {
        if (out) *out = it->second;
        return 1;
    }
    if (it->first.size() >= text.size() && it->first.compare(0, text.size(), text) == 0) return 2;
    return 0;
}

std::string KeyText(uint8_t virtualKey, bool alt, bool ctrl, bool shift) {
    std::string t;
    if (alt) t += "A-";
    if (ctrl) t += "C-";
    if (shift) t += "S-";
    if (virtualKey == vk::kInsert) t += '\x01';
    t += static_cast<char>(virtualKey);
    return t;
}

namespace {

// One key of a default binding.
struct K {
    uint8_t code;
    bool alt = false, ctrl = false, shift = false;
    std::string text() const { return KeyText(code, alt, ctrl, shift); }
};
K Alt(uint8_t c) { return {c, true, false, false}; }
K Ctrl(uint8_t c) { return {c, false, true, false}; }
K Shift(uint8_t c) { return {c, false, false, true}; }
K CtrlShift(uint8_t c) { return {c, false, true, true}; }

}  // namespace

void AddDefaultKeyBindings(KeyBindingMap& map) {
    auto bind = [&](const std::string& prefix, std::initializer_list<K> keys, int id,
                    int param = 0) {
        std::string text = prefix;
        for (const K& k : keys) text += k.text();
        map.Add(text, {kWmCommand, id, param});
    };
    auto plain = [&](std::initializer_list<K> keys, int id, int param = 0) {
        bind("", keys, id, param);
    };
    auto sel = [&](std::initializer_list<K> keys, int id, int param = 0) {
        bind("f-", keys, id, param);
    };
    auto dsp = [&](std::initializer_list<K> keys, int id, int param = 0) {
        bind("d-", keys, id, param);
    };
    using namespace vk;

    plain({Alt(kF4)}, cmd::kClose);
    plain({Shift('Q')}, cmd::kClose);
    plain({{kEscape}}, cmd::kFadeAndExit);
    plain({Ctrl('X'), Ctrl('C')}, cmd::kFadeAndExit);
    sel({{kEscape}}, cmd::kShowOrHideSelector);
    plain({{'W'}}, cmd::kShowOrHideSelector);
    plain({{kOem102}}, cmd::kShowOrHideSelector);
    plain({{kOem2}}, cmd::kShowOrHideSelector);
    plain({{kReturn}}, cmd::kShowOrHideSelector);
    plain({{'Q'}}, cmd::kFullScreen);
    plain({Alt(kReturn)}, cmd::kFullScreen);
    plain({Shift(kOem102)}, cmd::kFullScreen);
    plain({Shift(kOem2)}, cmd::kFullScreen);
    plain({{kOemPeriod}}, cmd::kShowConsole);
    plain({Shift(kOemComma)}, cmd::kWaterfall);
    plain({{kOemComma}}, cmd::kSourceParam, -1);
    plain({Ctrl('R')}, cmd::kRecordToggle);
    plain({{kF9}}, cmd::kCastToggle);
    plain({Ctrl(kF9)}, cmd::kCastToIcecast);
    plain({{kF10}}, cmd::kCaptureToggle);
    plain({{'T'}}, cmd::kStreamTitleDialog);
    plain({{kF12}}, cmd::kSettingsSheet);
    plain({{'U'}}, cmd::kUrlDialog);
    sel({Ctrl('N')}, cmd::kCursorDown);
    sel({{kDown}}, cmd::kCursorDown);
    sel({Ctrl('P')}, cmd::kCursorUp);
    sel({{kUp}}, cmd::kCursorUp);
    sel({Ctrl('B')}, cmd::kPrevDrive);
    sel({{kLeft}}, cmd::kPrevDrive);
    sel({Ctrl('F')}, cmd::kNextDrive);
    sel({{kRight}}, cmd::kNextDrive);
    sel({{kReturn}}, cmd::kSelectorPlay);
    sel({Ctrl('M')}, cmd::kSelectorPlay);
    sel({Ctrl(kReturn)}, cmd::kSelectorEnqueue);
    sel({{kDelete}}, cmd::kRemoveEntry);
    plain({Ctrl('D')}, cmd::kRemoveEntry);
    plain({Alt('J')}, cmd::kAddFavorite);
    sel({{kEnd}}, cmd::kRefresh);
    sel({{kBack}}, cmd::kFolderUp);
    sel({{kOem5}}, cmd::kToTop);
    sel({{kPrior}}, cmd::kCursorBy, -32);
    sel({{kNext}}, cmd::kCursorBy, 32);
    sel({Ctrl(kPrior)}, cmd::kCursorBy, -65536);
    sel({Ctrl(kNext)}, cmd::kCursorBy, 65536);
    sel({{'S'}, {'N'}}, cmd::kSortMode, 0);
    sel({{'S'}, {'E'}}, cmd::kSortMode, 1);
    sel({{'S'}, {'F'}}, cmd::kSortMode, 2);
    sel({{'S'}, {'A'}}, cmd::kSortMode, 3);
    sel({{'S'}, {'T'}}, cmd::kSortMode, 4);
    sel({{'S'}, {'S'}}, cmd::kSortMode, 5);
    sel({{'F'}}, cmd::kSearchStep);
    sel({Ctrl('G')}, cmd::kSearchStep, 27);
    plain({{kOem3}}, cmd::kOpenRoot);
    plain({{'P'}}, cmd::kOpenPlayList);
    plain({{'H'}}, cmd::kOpenHistory);
    plain({{'O'}}, cmd::kOpenBookmarks);
    plain({{'I'}}, cmd::kOpenProgramFolder);
    plain({{'J'}}, cmd::kOpenFavorites);
    plain({{'K'}}, cmd::kShowPlaying);
    plain({{'Z'}}, cmd::kPrev);
    plain({{'X'}}, cmd::kPlay);
    plain({{'C'}}, cmd::kPause);
    plain({{'V'}}, cmd::kNext);
    plain({{'S'}}, cmd::kStop);
    plain({{'M'}}, cmd::kMute);
    plain({{'D'}}, cmd::kClearList);
    plain({Ctrl('C')}, cmd::kCopyTitle);
    plain({Shift('C')}, cmd::kCopyPath);
    plain({Ctrl('L')}, cmd::kLyricsSearch);
    plain({Alt('L')}, cmd::kLyricsSearch, 1);
    plain({{kRight}}, cmd::kSeekBy, 5000);
    plain({{kLeft}}, cmd::kSeekBy, -5000);
    plain({Ctrl(kRight)}, cmd::kSeekBy, 30000);
    plain({Ctrl(kLeft)}, cmd::kSeekBy, -30000);
    plain({{kDown}}, cmd::kVolumeBy, -16);
    plain({{kUp}}, cmd::kVolumeBy, 16);
    plain({Ctrl(kDown)}, cmd::kVolumeBy, -1);
    plain({Ctrl(kUp)}, cmd::kVolumeBy, 1);
    plain({Alt(kDown)}, cmd::kSystemVolume, 213);
    plain({Alt(kUp)}, cmd::kSystemVolume, 307);
    plain({{'R'}}, cmd::kEffectDefault);
    plain({{kHome}}, cmd::kEffectDefault);
    plain({{kPrior}}, cmd::kSpeedBy, 256);
    plain({{kNext}}, cmd::kSpeedBy, -256);
    plain({Ctrl(kPrior)}, cmd::kSpeedBy, 16);
    plain({Ctrl(kNext)}, cmd::kSpeedBy, -16);
    plain({Shift(kPrior)}, cmd::kPitchBy, 256);
    plain({Shift(kNext)}, cmd::kPitchBy, -256);
    plain({CtrlShift(kPrior)}, cmd::kPitchBy, 16);
    plain({CtrlShift(kNext)}, cmd::kPitchBy, -16);
    plain({{'B'}, {'N'}}, cmd::kRepeatOff);
    plain({{'B'}, {'R'}}, cmd::kRepeatToggle);
    plain({Ctrl('A'), Ctrl('A')}, cmd::kRepeatToggle);
    plain({{'B'}, {'O'}}, cmd::kOneSongToggle);
    plain({Ctrl('A'), Ctrl('S')}, cmd::kOneSongToggle);
    plain({{'B'}, {'Q'}}, cmd::kSequence);
    plain({Ctrl('A'), Ctrl('Z')}, cmd::kSequence);
    plain({{'B'}, {'S'}}, cmd::kShuffle);
    plain({Ctrl('A'), Ctrl('X')}, cmd::kShuffle);
    plain({{'B'}, {'V'}}, cmd::kReverse);
    plain({Ctrl('A'), Ctrl('C')}, cmd::kReverse);
    for (int n = 0; n <= 9; ++n) plain({Alt(static_cast<uint8_t>('0' + n))}, cmd::kPaletteRow, n);
    plain({Ctrl(kOem102)}, cmd::kDspEdit);
    plain({Alt('D')}, cmd::kDspEdit);
    plain({Ctrl('X'), Ctrl('D')}, cmd::kDspEdit, 1);
    dsp({{kEscape}}, cmd::kDspEdit);
    for (int n = 0; n <= 9; ++n) dsp({Alt(static_cast<uint8_t>('0' + n))}, cmd::kSelectDspBus, n);
    for (int n = 0; n <= 9; ++n) dsp({{static_cast<uint8_t>('0' + n)}}, cmd::kDspAssign, n);
    dsp({Ctrl('D')}, cmd::kDspPlugins);
    dsp({Ctrl('S')}, cmd::kDspPlugins, 1);
    for (int n = 0; n <= 9; ++n) plain({{static_cast<uint8_t>('0' + n)}}, cmd::kVisualMode, n);
    for (int n = 0; n <= 9; ++n)
        plain({Alt('V'), {static_cast<uint8_t>('0' + n)}}, cmd::kVisualMode, 65536 + n);
}

namespace {

std::string KeyName(uint8_t code) {
    static const struct {
        uint8_t code;
        const char* name;
    } kNames[] = {{vk::kBack, "Backspace"}, {vk::kReturn, "Enter"},  {vk::kEscape, "Esc"},
                  {vk::kPrior, "PageUp"},   {vk::kNext, "PageDown"}, {vk::kEnd, "End"},
                  {vk::kHome, "Home"},      {vk::kLeft, "Left"},     {vk::kUp, "Up"},
                  {vk::kRight, "Right"},    {vk::kDown, "Down"},     {vk::kInsert, "Insert"},
                  {vk::kDelete, "Delete"},  {0x20, "Space"}};
    for (const auto& n : kNames)
        if (n.code == code) return n.name;
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return std::string(1, code);
    if (code >= vk::kF1 && code < vk::kF1 + 24) return "F" + std::to_string(code - vk::kF1 + 1);
    char hex[8];
    snprintf(hex, sizeof hex, "VK_%02X", code);
    return hex;
}

}  // namespace

std::string DescribeKeyText(const std::string& keyText) {
    std::string out;
    size_t i = 0;
    if (keyText.rfind("f-", 0) == 0) {
        out = "selector: ";
        i = 2;
    } else if (keyText.rfind("d-", 0) == 0) {
        out = "DSP: ";
        i = 2;
    }
    bool first = true;
    while (i < keyText.size()) {
        std::string key;
        for (const auto& [prefix, name] :
             {std::pair{"A-", "Alt+"}, std::pair{"C-", "Ctrl+"}, std::pair{"S-", "Shift+"}}) {
            if (keyText.compare(i, 2, prefix) == 0 && i + 2 < keyText.size()) {
                key += name;
                i += 2;
            }
        }
        if (keyText[i] == '\x01' && i + 1 < keyText.size()) ++i;  // the Insert marker
        key += KeyName(static_cast<uint8_t>(keyText[i++]));
        out += (first ? "" : ", ") + key;
        first = false;
    }
    return out;
}

KeySequence::Result KeySequence::HandleKey(const KeyBindingMap& map, uint8_t vk, bool alt,
                                           bool ctrl, bool shift, Modes modes, KeyBinding* binding,
                                           const std::function<void(int)>& searchStep) {
    std::string key =
        m_searchState == 0 ? KeyText(vk, alt, ctrl, shift) : KeyText(vk, false, false, false);
    if (m_buffer.size() + key.size() > kBufferLimit) {
        m_buffer.clear();
        return Result::PassToDefault;
    }
    m_buffer += key;
    if (m_searchState == 2 && searchStep) searchStep(vk);
    if (m_searchState != 0) return Result::PassToDefault;

    std::string looked;
    auto lookup = [&](const std::string& text) {
        looked = text;
        return map.Match(text, binding);
    };
    std::string prefix = modes.dspEdit ? "d-" : (modes.selectorVisible ? "f-" : "");
    int r = lookup(prefix + m_buffer);
    if (r == 0 && !prefix.empty()) r = lookup(m_buffer);
    if (r == 1) {
        m_matched = looked;
        m_buffer.clear();
        return Result::Command;
    }
    if (r == 2) return Result::Waiting;
    m_buffer.clear();
    return Result::NoMatch;
}

}  // namespace vorn
