// SPDX-License-Identifier: MIT
#include "shell/settings_pages.h"

#include <gtest/gtest.h>

#include <climits>

#include "engine/settings.h"

namespace vorn {
namespace {

TEST(SettingsPagesTest, NumbersAreReadAsAtoiAndClamped) {
    struct {
        const char* text;
        int number, capture, interval, crossFade;
    } cases[] = {
        {"", 0, 500, 1024, 0},
        {"abc", 0, 500, 1024, 0},
        {"500", 500, 500, 1024, 500},
        {"1024", 1024, 1024, 1024, 1024},
        {"8192 bytes", 8192, 8192, 8192, 8192},
        {"-250", -250, -250, 1024, 0},
        {"  42", 42, 42, 1024, 42},
        // Only the first 31 characters count.
        {"0000000000000000000000000000000123", 0, 500, 1024, 0},
        // Beyond the int range: the nearest int, never a wrapped value.
        {"999999999999", INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {"-999999999999", INT_MIN, INT_MIN, 1024, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadNumberText(c.text), c.number);
        EXPECT_EQ(CaptureBufferFromText(c.text), c.capture);
        EXPECT_EQ(SendIntervalFromText(c.text), c.interval);
        EXPECT_EQ(CrossFadeFromText(c.text), c.crossFade);
    }
}

TEST(SettingsPagesTest, ComboChoicesForStoredValues) {
    struct {
        int stored, choice;
    } capture[] = {{0, 0}, {50, 0}, {51, 1}, {500, 5}, {600, 6}, {2000, 9}, {3000, 9}};
    for (auto c : capture) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(CaptureBufferChoice(c.stored), c.choice);
    }
    EXPECT_STREQ(CaptureBufferTexts()[CaptureBufferChoice(3000)], "2000ms");

    EXPECT_STREQ(EncodeRateTexts()[EncodeRateChoice(22050)], "22050");
    EXPECT_STREQ(EncodeRateTexts()[EncodeRateChoice(44000)], "44100");  // unlisted
    EXPECT_STREQ(EncodeBitrateTexts()[EncodeBitrateChoice(320)], "320");
    EXPECT_STREQ(EncodeBitrateTexts()[EncodeBitrateChoice(129)], "128");
    EXPECT_EQ(EncodeQualityChoice(7), 7);
    EXPECT_EQ(EncodeQualityChoice(-3), 0);
    EXPECT_EQ(EncodeQualityChoice(12), 9);
    // What OK reads back from each choice is the number it starts with.
    for (size_t i = 0; i < EncodeQualityTexts().size(); ++i)
        EXPECT_EQ(ReadNumberText(EncodeQualityTexts()[i]), static_cast<int>(i));
}

TEST(SettingsPagesTest, CastPageOwnsItsFlagsOnly) {
    struct {
        uint32_t stored, checked, result;
    } cases[] = {
        {0x11D, 0, 0},
        {0x11D | kCastRememberAddress, 0x1, 0x81},
        {0xFFFFFFFF, 0, ~kCastPageMask},
        {0, 0xFFFFFFFF, kCastPageMask},  // 0x80 is never set by the boxes
        {0x400, 0x240, 0x640},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ApplyCastPageFlags(c.stored, c.checked), c.result);
    }
}

TEST(SettingsPagesTest, StreamTitleLosesOneTrailingLineBreak) {
    struct {
        std::string typed, title;
    } cases[] = {
        {"", ""},           {"Song", "Song"},
        {"Song\n", "Song"}, {"Song\r\n", "Song"},
        {"Song\r", "Song"}, {"Song\n\n", "Song\n"},
        {"\r\n", ""},       {std::string(300, 'a'), std::string(255, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(StreamTitleFromText(c.typed), c.title);
    // Cut on a character boundary: 127 two-byte characters fit in 255 bytes.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(StreamTitleFromText(accents), accents.substr(0, 254));
    EXPECT_EQ(CastingAddress("10.0.0.2", 8888, "vorn"), "http://10.0.0.2:8888/vorn");
}

}  // namespace
}  // namespace vorn
