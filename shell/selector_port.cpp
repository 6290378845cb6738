// SPDX-License-Identifier: MIT
#include "shell/selector_port.h"

#include <strings.h>
#include <sys/stat.h>

#include "shell/player_ports.h"

namespace vorn {
namespace {

bool EndsWithNoCase(const std::string& s, const char* tail) {
    size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

class FallbackSelector final : public SelectorPort {
public:
    int AddPath(const std::string& path, const PlayRequest&) override {
        return m_list ? FallbackAddPath(*m_list, path) : -1;
    }
    PlayList* m_list = nullptr;
};

FallbackSelector s_fallback;
SelectorPort* s_port = nullptr;

}  // namespace

SelectorPort& Selector() { return s_port ? *s_port : s_fallback; }
void SetSelectorPort(SelectorPort* port) { s_port = port; }
void SetFallbackSelectorList(PlayList* list) { s_fallback.m_list = list; }

int FallbackAddPath(PlayList& list, const std::string& path) {
    if (path.empty()) return -1;
    if (path.rfind("http://", 0) == 0) return list.Add(path, nullptr, 0);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (EndsWithNoCase(path, ".m3u") || EndsWithNoCase(path, ".pls")) {
        int before = list.Count();
        if (!list.Open(path) || list.Count() <= before) return -1;
        return before;
    }
    return list.Add(path, nullptr, 0);
}

}  // namespace vorn
