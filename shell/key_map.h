// SPDX-License-Identifier: MIT
// The key-sequence language of the main window.
//
// Every key press is written as text: the modifier prefixes "A-" (Alt), "C-"
// (Ctrl) and "S-" (Shift), in that order and each only when held, then the
// key's virtual-key code as one byte ("C-XC-C" is Ctrl+X, Ctrl+C). Bindings
// for the selector begin "f-", for the DSP editor "d-". A sequence that is
// the beginning of a longer binding waits for the next key.
//
// The Insert key's code is the byte '-', so "A" followed by Insert would read
// like the Alt prefix "A-". Insert is therefore written with a 0x01 marker
// before it, which keeps modifier prefixes and key codes apart.
//
// Toolkit-free: the Qt window translates its keys to virtual-key codes first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vorn {

constexpr int kWmCommand = 0x0111;

struct KeyBinding {
    int message = kWmCommand;
    int wParam = 0;  // the command id
    int lParam = 0;  // its parameter
};

class KeyBindingMap {
public:
    // Inserts, replacing the binding of an equal text.
    void Add(const std::string& keyText, const KeyBinding& binding) { m_map[keyText] = binding; }
    // 1: exact binding (copied out); 2: a proper beginning of a binding (an
    // empty text when the map is not empty); 0: neither.
    int Match(const std::string& text, KeyBinding* out) const;
    size_t Size() const { return m_map.size(); }
    void Clear() { m_map.clear(); }

private:
    std::map<std::string, KeyBinding> m_map;
};

// The text of one key press.
std::string KeyText(uint8_t virtualKey, bool alt, bool ctrl, bool shift);

// Adds the default bindings.
void AddDefaultKeyBindings(KeyBindingMap& map);

// A key text as people read it, for the log: "Shift+Q", "Ctrl+X, Ctrl+C",
// "selector: Esc" (a "f-" binding), "DSP: Alt+1" (a "d-" binding).
std::string DescribeKeyText(const std::string& keyText);

// The key sequence typed so far and the incremental-search state.
class KeySequence {
public:
    struct Modes {
        bool dspEdit = false;          // "d-" bindings first
        bool selectorVisible = false;  // "f-" bindings first
    };
    enum class Result {
        Command,       // `binding` is to be sent (to the mini window)
        Waiting,       // a proper beginning: wait for the next key
        NoMatch,       // nothing bound: buffer emptied
        PassToDefault  // the key belongs to the search or overflowed the buffer
    };

    // One key press (modifier keys alone are not passed here). While the
    // search state is 2, `searchStep` is called with the key (the search-step command).
    Result HandleKey(const KeyBindingMap& map, uint8_t vk, bool alt, bool ctrl, bool shift,
                     Modes modes, KeyBinding* binding,
                     const std::function<void(int vk)>& searchStep = {});

    int SearchState() const { return m_searchState; }
    void SetSearchState(int state) { m_searchState = state; }
    const std::string& Buffer() const { return m_buffer; }
    // The text of the binding the last Command answer matched (with its mode prefix).
    const std::string& Matched() const { return m_matched; }
    std::string& MutableBuffer() { return m_buffer; }
    void Clear() { m_buffer.clear(); }

    static constexpr size_t kBufferLimit = 254;

private:
    std::string m_buffer;
    std::string m_matched;
    int m_searchState = 0;
};

// Virtual-key codes the bindings and the Qt translation use.
namespace vk {
constexpr uint8_t kBack = 0x08, kReturn = 0x0D, kShift = 0x10, kControl = 0x11, kMenu = 0x12,
                  kEscape = 0x1B, kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24,
                  kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28, kInsert = 0x2D,
                  kDelete = 0x2E, kF1 = 0x70, kF4 = 0x73, kF9 = 0x78, kF10 = 0x79, kF12 = 0x7B,
                  kOemComma = 0xBC, kOemPeriod = 0xBE, kOem2 = 0xBF, kOem3 = 0xC0, kOem5 = 0xDC,
                  kOem102 = 0xE2;
}

}  // namespace vorn
