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

// Texts without a declared encoding are read in the likeliest one: Latin-1
// letters inside Latin words are no half-width katakana, Japanese stays
// CP932, common hanzi make GBK, and UTF-8 is left alone.
TEST(Text, LegacyTextsAreReadInTheirLikeliestEncoding) {
    using E = LegacyEncoding;
    struct Case {
        std::string stored;
        E encoding;  // what GuessLegacyEncoding answers (UTF-8: never asked)
        std::string shown;
    } cases[] = {
        // Latin-1 / Windows-1252
        {"Die \xC4rzte", E::kCp1252, "Die Ärzte"},
        {"F\xFCr Elise", E::kCp1252, "Für Elise"},
        {"\xDC"
         "ber",
         E::kCp1252, "Über"},
        {"\xD1"
         "and\xFA",
         E::kCp1252, "Ñandú"},
        {"M\xF6tley Cr\xFC"
         "e",
         E::kCp1252, "Mötley Crüe"},
        {"Beyonc\xE9 \x96 Halo", E::kCp1252, "Beyoncé – Halo"},
        // CP932: kana, kanji, punctuation, and half-width katakana with sound marks
        {"\x83\x65\x83\x58\x83\x67", E::kCp932, "テスト"},
        {"\x89\xB9\x8A\x79", E::kCp932, "音楽"},
        {"\x93\x8C\x95\xFB\x8D\x67\x96\x82\x8B\xBD", E::kCp932, "東方紅魔郷"},
        {"\x81\x79Live\x81\x7A Song", E::kCp932, "【Live】 Song"},
        {"\xB9\xDE\xB0\xD1", E::kCp932, "ｹﾞｰﾑ"},
        {"\xC3\xDE\xB0\xC0", E::kCp932, "ﾃﾞｰﾀ"},
        // GBK
        {"\xD6\xD0\xCE\xC4", E::kGbk, "中文"},
        {"\xCE\xD2\xB5\xC4\xB8\xE8", E::kGbk, "我的歌"},
        {"\xD6\xDC\xBD\xDC\xC2\xD7 Jay", E::kGbk, "周杰伦 Jay"},
        // UTF-8
        {"Die \xC3\x84rzte", E::kCp932, "Die Ärzte"},
        {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", E::kCp932, "テスト"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        if (!IsValidUtf8(c.stored)) EXPECT_EQ(GuessLegacyEncoding(c.stored), c.encoding);
        EXPECT_EQ(LegacyToUtf8(c.stored), c.shown);
    }
    // Bytes no encoding reads still give valid UTF-8 that keeps the rest.
    const std::string odd = LegacyToUtf8("ok \x81\x20 ok");
    EXPECT_TRUE(IsValidUtf8(odd));
    EXPECT_EQ(odd.substr(0, 3), "ok ");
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
