// SPDX-License-Identifier: MIT
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vorn {

int Utf8SequenceLength(unsigned char b) {
    if (b < 0xC2) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 1;
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n = Utf8SequenceLength(c);
        if (n == 1 || i + n > s.size()) return false;
        uint32_t cp = c & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

namespace {

// `s` in `charset` -> UTF-8 through iconv; bytes that do not convert become
// U+FFFD.
std::string IconvToUtf8(const char* charset, std::string_view s) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter: keep ASCII, mark the rest.
        for (char c : s)
            out += (static_cast<unsigned char>(c) < 0x80) ? std::string(1, c) : "\xEF\xBF\xBD";
        return out;
    }
    std::string in(s);
    char* ip = in.data();
    size_t il = in.size();
    char buf[1024];
    while (il > 0) {
        char* op = buf;
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, static_cast<size_t>(op - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // Invalid or truncated sequence: replace one byte and go on.
            out += "\xEF\xBF\xBD";
            ++ip;
            --il;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsAsciiLetter(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }

// A letter of the text's own script next to an ASCII letter of the same word.
bool BesideAsciiLetter(std::string_view s, size_t i, size_t n) {
    return (i > 0 && IsAsciiLetter(static_cast<unsigned char>(s[i - 1]))) ||
           (i + n < s.size() && IsAsciiLetter(static_cast<unsigned char>(s[i + n])));
}

// Each score adds what the bytes look like in one encoding: plus for what
// texts in it are made of, minus for what they seldom hold. Bytes that do not
// convert cost most, and are counted from the converted text.
constexpr int kUnconverted = -3;

int CountStray(const std::string& utf8) {
    int n = 0;
    for (size_t i = 0; i + 2 < utf8.size(); ++i) {
        const auto a = static_cast<unsigned char>(utf8[i]);
        const auto b = static_cast<unsigned char>(utf8[i + 1]);
        const auto c = static_cast<unsigned char>(utf8[i + 2]);
        // U+FFFD, and the private-use area U+E000-U+F8FF (CP932's user rows).
        if ((a == 0xEF && b == 0xBF && c == 0xBD) || a == 0xEE || (a == 0xEF && b < 0xA4)) ++n;
    }
    return n;
}

bool IsHalfWidthKana(unsigned char b) { return b >= 0xA6 && b <= 0xDF; }

int ScoreCp932(std::string_view s) {
    int score = 0;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xA1 && b <= 0xDF) {
            // Half-width katakana: Japanese in runs of their own; inside a
            // Latin word they are accented letters of another code page.
            if (!IsHalfWidthKana(b) || BesideAsciiLetter(s, i, 1))
                score += IsHalfWidthKana(b) ? -2 : 0;
            else if ((b == 0xDE || b == 0xDF || b == 0xB0) && i > 0 &&
                     IsHalfWidthKana(static_cast<unsigned char>(s[i - 1])))
                score += 2;  // sound marks and the long vowel follow a kana
            else
                score += 1;
            ++i;
        } else if (IsCp932LeadByte(b) && i + 1 < s.size()) {
            if (b == 0x81)
                score += 1;  // punctuation
            else if (b == 0x82 || b == 0x83)
                score += 2;  // kana, full-width letters
            else if (b >= 0x88 && b <= 0x9F)
                score += 2;  // kanji, level 1
            else if (b >= 0xE0 && b <= 0xEA)
                score += 2;  // kanji, level 2
            else if (b == 0x87 || b == 0xED || b == 0xEE || b >= 0xFA)
                score -= 1;  // extensions
            i += 2;
        } else {
            ++i;
        }
    }
    return score;
}

int ScoreGbk(std::string_view s) {
    int score = 0;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80 || i + 1 >= s.size()) {
            ++i;
            continue;
        }
        const auto t = static_cast<unsigned char>(s[i + 1]);
        const bool gb2312 = t >= 0xA1 && t <= 0xFE;
        if (gb2312 && b >= 0xB0 && b <= 0xD7)
            score += 3;  // the common hanzi
        else if (gb2312 && ((b >= 0xA1 && b <= 0xA9) || (b >= 0xD8 && b <= 0xF7)))
            score += 1;  // punctuation, the rarer hanzi
        else
            score -= 1;  // GBK's extension rows
        i += 2;
    }
    return score;
}

int ScoreCp1252(std::string_view s) {
    int score = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) continue;
        // A symbol pressed against another high byte is half of a double-byte
        // character far more often than Latin text.
        const bool inRun = (i > 0 && static_cast<unsigned char>(s[i - 1]) >= 0x80) ||
                           (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80);
        if (b == 0xFF)
            ;  // 'ÿ' is all but unused, and no byte of CP932 or GBK text
        else if (b >= 0xC0 && b != 0xD7 && b != 0xF7)
            score += BesideAsciiLetter(s, i, 1) ? 2 : 0;  // accented letters inside words
        else if (inRun)
            score -= 2;
        else if (b == 0x80 || b == 0x85 || (b >= 0x91 && b <= 0x97) || b == 0x99 || b == 0xA0 ||
                 b == 0xA9 || b == 0xAE || b == 0xB0 || b == 0xB4)
            ;  // quotes, dashes, the euro, (c), degrees: plausible anywhere
        else
            score -= 1;  // other symbols
    }
    return score;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view s) { return IconvToUtf8("CP932", s); }

std::string GbkToUtf8(std::string_view s) { return IconvToUtf8("GBK", s); }

std::string Cp1252ToUtf8(std::string_view s) {
    // 0x80-0x9F; 0 where Windows-1252 leaves the byte unused.
    static constexpr uint16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        const uint32_t c = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
        AppendUtf8(out, c != 0 ? c : 0xFFFD);
    }
    return out;
}

LegacyEncoding GuessLegacyEncoding(std::string_view s) {
    const LegacyEncoding order[] = {LegacyEncoding::kCp932, LegacyEncoding::kGbk,
                                    LegacyEncoding::kCp1252};
    LegacyEncoding best = LegacyEncoding::kCp932;
    int bestScore = 0;
    bool first = true;
    // Ties go to the earlier: CP932 was the only reading before.
    for (LegacyEncoding e : order) {
        int score = 0;
        switch (e) {
            case LegacyEncoding::kCp932:
                score = ScoreCp932(s) + kUnconverted * CountStray(Cp932ToUtf8(s));
                break;
            case LegacyEncoding::kGbk:
                score = ScoreGbk(s) + kUnconverted * CountStray(GbkToUtf8(s));
                break;
            case LegacyEncoding::kCp1252:
                score = ScoreCp1252(s) + kUnconverted * CountStray(Cp1252ToUtf8(s));
                break;
        }
        if (first || score > bestScore) {
            best = e;
            bestScore = score;
            first = false;
        }
    }
    return best;
}

std::string Cp932TextToUtf8(std::string_view s) {
    return IsValidUtf8(s) ? std::string(s) : Cp932ToUtf8(s);
}

std::string LegacyToUtf8(std::string_view s) {
    if (IsValidUtf8(s)) return std::string(s);
    switch (GuessLegacyEncoding(s)) {
        case LegacyEncoding::kGbk:
            return GbkToUtf8(s);
        case LegacyEncoding::kCp1252:
            return Cp1252ToUtf8(s);
        case LegacyEncoding::kCp932:
            break;
    }
    return Cp932ToUtf8(s);
}

size_t Utf8CutLength(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s.size();
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

size_t CopyToField(char* dst, size_t size, std::string_view src) {
    if (size == 0) return 0;
    size_t nul = src.find('\0');
    if (nul != std::string_view::npos) src = src.substr(0, nul);
    size_t n = Utf8CutLength(src, size - 1);
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
    return n;
}

std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace vorn
