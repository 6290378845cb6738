// SPDX-License-Identifier: MIT
#include "broadcast/web_template.h"

namespace vorn {

namespace {

constexpr size_t kMaxNameLength = 64;

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string EscapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string ExpandTemplate(const std::string& text, const StatusVariables& variables) {
    std::string out;
    out.reserve(text.size() + 1024);
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        char c = text[i];
        if (c != '$') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= n) break;  // a '$' at the very end is dropped
        std::string name;
        char next = text[i + 1];
        if (next == '{') {
            size_t close = text.find('}', i + 2);
            if (close == std::string::npos) break;  // the name runs to the end
            name = text.substr(i + 2, close - i - 2);
            i = close + 1;
        } else if (IsNameStart(next)) {
            size_t e = i + 1;
            while (e < n && IsNameChar(text[e])) ++e;
            name = text.substr(i + 1, e - i - 1);
            i = e;
        } else {
            out.push_back(c);
            out.push_back(next);
            i += 2;
            continue;
        }
        if (!name.empty() && name[0] == '?') {
            auto it = variables.find(name.substr(1, kMaxNameLength));
            if (it != variables.end() && !it->second.empty()) continue;
            const size_t lineEnd = text.find('\n', i);
            i = lineEnd == std::string::npos ? n : lineEnd + 1;
            continue;
        }
        if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
        if (auto it = variables.find(name); it != variables.end()) out += EscapeHtml(it->second);
    }
    return out;
}

void AssignDecimal(std::string& out, long long value) { out = std::to_string(value); }

}  // namespace vorn
