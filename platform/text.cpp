// SPDX-License-Identifier: MIT
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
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

std::string Cp932ToUtf8(std::string_view s) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "CP932");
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

std::string LegacyToUtf8(std::string_view s) {
    if (IsValidUtf8(s)) return std::string(s);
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
