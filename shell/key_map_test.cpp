// SPDX-License-Identifier: MIT
#include "shell/key_map.h"

#include <gtest/gtest.h>

#include <vector>

#include "shell/hot_keys.h"
#include "shell/mini_logic.h"

namespace vorn {
namespace {

class KeyMapTest : public ::testing::Test {
protected:
    void SetUp() override { AddDefaultKeyBindings(m_map); }

    struct Press {
        uint8_t vk;
        bool alt = false, ctrl = false, shift = false;
    };
    // Feeds presses; returns the command of the last one (0 when none).
    int Feed(std::vector<Press> presses, KeySequence::Modes modes = {}, int* param = nullptr) {
        int command = 0;
        for (const Press& p : presses) {
            KeyBinding b;
            command = 0;
            if (m_seq.HandleKey(m_map, p.vk, p.alt, p.ctrl, p.shift, modes, &b) ==
                KeySequence::Result::Command) {
                command = b.wParam;
                if (param) *param = b.lParam;
            }
        }
        return command;
    }
    KeyBindingMap m_map;
    KeySequence m_seq;
};

TEST_F(KeyMapTest, DefaultTableHasEveryBinding) { EXPECT_EQ(m_map.Size(), 157u); }

TEST_F(KeyMapTest, KeyTextsAndMatching) {
    EXPECT_EQ(KeyText(vk::kF4, true, false, false), "A-s");
    EXPECT_EQ(KeyText('X', false, true, false) + KeyText('C', false, true, false), "C-XC-C");
    EXPECT_EQ(KeyText(vk::kPrior, false, true, true), "C-S-!");
    KeyBinding b;
    EXPECT_EQ(m_map.Match("C-XC-C", &b), 1);
    EXPECT_EQ(b.wParam, 40001);
    EXPECT_EQ(m_map.Match("C-X", &b), 2);
    EXPECT_EQ(m_map.Match("", &b), 2);
    EXPECT_EQ(m_map.Match("C-XQ", &b), 0);
    KeyBindingMap empty;
    EXPECT_EQ(empty.Match("", &b), 0);
}

TEST_F(KeyMapTest, SequencesAndModes) {
    struct Case {
        const char* what;
        std::vector<Press> presses;
        KeySequence::Modes modes;
        int command;
        int param;
    };
    const std::vector<Case> cases = {
        {"Ctrl+X, Ctrl+C fades out and exits",
         {{'X', false, true}, {'C', false, true}},
         {},
         40001,
         0},
        {"Ctrl+X then Q does nothing", {{'X', false, true}, {'Q'}}, {}, 0, 0},
        {"Down lowers the volume", {{vk::kDown}}, {}, 144, -16},
        {"Down in the selector moves the cursor", {{vk::kDown}}, {false, true}, 134, 0},
        {"S then E in the selector sorts by extension", {{'S'}, {'E'}}, {false, true}, 140, 1},
        {"S then X in the selector does nothing", {{'S'}, {'X'}}, {false, true}, 0, 0},
        {"Esc in the DSP editor leaves it", {{vk::kEscape}}, {true, false}, 155, 0},
        {"Z in the DSP editor falls back to previous", {{'Z'}}, {true, false}, 107, 0},
        {"Alt+V then 3 picks visual mode 65539", {{'V', true}, {'3'}}, {}, 158, 65539},
        {"Ctrl+Shift+PageUp raises the pitch a little",
         {{vk::kPrior, false, true, true}},
         {},
         142,
         16},
    };
    for (const auto& c : cases) {
        m_seq.Clear();
        int param = 0;
        EXPECT_EQ(Feed(c.presses, c.modes, &param), c.command) << c.what;
        if (c.command) {
            EXPECT_EQ(param, c.param) << c.what;
        }
        EXPECT_TRUE(m_seq.Buffer().empty()) << c.what;
    }
}

TEST(DescribeKeyTextTest, NamesKeysAsPeopleReadThem) {
    const struct {
        std::string text;
        const char* name;
    } cases[] = {
        {KeyText('Q', false, false, true), "Shift+Q"},
        {KeyText(vk::kEscape, false, false, false), "Esc"},
        {KeyText('X', false, true, false) + KeyText('C', false, true, false), "Ctrl+X, Ctrl+C"},
        {KeyText(vk::kF4, true, false, false), "Alt+F4"},
        {"f-" + KeyText(vk::kEscape, false, false, false), "selector: Esc"},
        {"d-" + KeyText('1', true, false, false), "DSP: Alt+1"},
        {KeyText(vk::kPrior, false, true, true), "Ctrl+Shift+PageUp"},
        {KeyText('A', false, false, false) + KeyText(vk::kInsert, false, false, false),
         "A, Insert"},
        {KeyText(vk::kOem2, false, false, false), "VK_BF"},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeKeyText(c.text), c.name);
}

TEST_F(KeyMapTest, ModifierPrefixCannotBeFakedByInsert) {
    // A followed by Insert must not read as the Alt prefix: A, Insert, L is not Alt+L.
    m_map.Add("A" + KeyText(vk::kInsert, false, false, false) + "L", {kWmCommand, 999, 0});
    EXPECT_EQ(Feed({{'L', true}}), 159);
    m_seq.Clear();
    KeyBinding b;
    EXPECT_EQ(m_map.Match(KeyText('A', false, false, false) +
                              KeyText(vk::kInsert, false, false, false) + "L",
                          &b),
              1);
    EXPECT_EQ(b.wParam, 999);
    EXPECT_NE(KeyText('A', false, false, false) + KeyText(vk::kInsert, false, false, false),
              std::string("A-"));
}

TEST_F(KeyMapTest, FullBufferIsEmptiedAndSearchKeysPassThrough) {
    m_map.Add(std::string(300, 'B'), {kWmCommand, 1, 0});  // lets the buffer grow
    for (int i = 0; i < 254; ++i) Feed({{'B'}});
    EXPECT_EQ(m_seq.Buffer().size(), 254u);
    KeyBinding b;
    EXPECT_EQ(m_seq.HandleKey(m_map, 'B', false, false, false, {}, &b),
              KeySequence::Result::PassToDefault);
    EXPECT_TRUE(m_seq.Buffer().empty());

    std::vector<int> steps;
    m_seq.SetSearchState(2);
    EXPECT_EQ(m_seq.HandleKey(m_map, 'A', false, true, false, {}, &b,
                              [&](int key) { steps.push_back(key); }),
              KeySequence::Result::PassToDefault);
    EXPECT_EQ(steps, std::vector<int>{'A'});
    EXPECT_EQ(m_seq.Buffer(), "A");  // no modifier prefix while searching
}

// A key that a menu item names runs that item: "(F9)" and "(Ctrl+R)" through
// the key map, "Win+Q" through the hot keys.
TEST_F(KeyMapTest, MenuItemsNameTheKeysThatRunThem) {
    for (const KeyedMenuItem& item : kKeyedMenuItems) {
        SCOPED_TRACE(item.text);
        std::string text = item.text;
        if (size_t tab = text.find("\tWin+"); tab != std::string::npos) {
            const char key = static_cast<char>(tolower(text[tab + 5]));
            bool bound = false;
            for (const HotKey& h : DefaultHotKeys())
                bound |= h.keysym == static_cast<uint32_t>(key) && h.command == item.id;
            EXPECT_TRUE(bound);
            continue;
        }
        const size_t open = text.rfind('('), close = text.rfind(')');
        ASSERT_TRUE(open != std::string::npos && close == text.size() - 1);
        std::string name = text.substr(open + 1, close - open - 1);
        bool ctrl = name.rfind("Ctrl+", 0) == 0;
        if (ctrl) name = name.substr(5);
        uint8_t code = name.size() == 1
                           ? static_cast<uint8_t>(name[0])
                           : static_cast<uint8_t>(vk::kF1 + std::stoi(name.substr(1)) - 1);
        KeyBinding b;
        ASSERT_EQ(m_map.Match(KeyText(code, false, ctrl, false), &b), 1) << name;
        EXPECT_EQ(b.wParam, item.id);
    }
}

}  // namespace
}  // namespace vorn
