// SPDX-License-Identifier: MIT
#include "platform/text.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Text, Utf8Validation) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"曲名", true},
        {"\xF0\x9F\x8E\xB5", true},           // U+1F3B5
        {"\x83\x65\x83\x58\x83\x67", false},  // CP932 "テスト"
        {"\xC0\xAF", false},                  // overlong '/'
        {"\xED\xA0\x80", false},              // surrogate
        {"\xE3\x81", false},                  // truncated
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(Text, LegacyTextsConvertFromCp932) {
    EXPECT_EQ(Cp932ToUtf8("\x83\x65\x83\x58\x83\x67"), "テスト");
    EXPECT_EQ(Cp932ToUtf8("\x82\xA0"), "あ");
    EXPECT_EQ(LegacyToUtf8("\x83\x65\x83\x58\x83\x67"), "テスト");
    EXPECT_EQ(LegacyToUtf8("already ユニコード"), "already ユニコード");
    // A lone lead byte at the end does not throw away what came before.
    std::string cut = Cp932ToUtf8("ab\x83");
    EXPECT_EQ(cut.substr(0, 2), "ab");
    EXPECT_TRUE(IsValidUtf8(cut));
    EXPECT_TRUE(IsCp932LeadByte(0x83));
    EXPECT_TRUE(IsCp932LeadByte(0xE0));
    EXPECT_FALSE(IsCp932LeadByte(0xA0));  // half-width katakana is one byte
    EXPECT_FALSE(IsCp932LeadByte('a'));
}

TEST(Text, FieldsAreCutOnCharacterBoundaries) {
    char field[5];
    EXPECT_EQ(CopyToField(field, sizeof field, "abcdef"), 4u);
    EXPECT_STREQ(field, "abcd");
    EXPECT_EQ(CopyToField(field, sizeof field, "aあい"), 4u);  // 'a' + 3 bytes
    EXPECT_STREQ(field, "aあ");
    EXPECT_EQ(CopyToField(field, sizeof field, "abあ"), 2u);  // "あ" would not fit whole
    EXPECT_STREQ(field, "ab");
    EXPECT_EQ(CopyToField(field, 1, "abc"), 0u);
    EXPECT_STREQ(field, "");
    const char raw[4] = {'a', 'b', 'c', 'd'};  // no NUL
    EXPECT_EQ(FieldText(raw, sizeof raw), "abcd");
}

}  // namespace
}  // namespace vorn
