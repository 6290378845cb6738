// SPDX-License-Identifier: MIT
#include "selector/handler_registry.h"

#include <mutex>

namespace vorn {
namespace {

std::mutex s_lock;
std::vector<SelectorEntryHandler>& Handlers() {
    static std::vector<SelectorEntryHandler> s_handlers;
    return s_handlers;
}

}  // namespace

int32_t RegisterSelectorHandler(SelectorEntryHandler handler) {
    if (!handler) return -1;
    std::lock_guard<std::mutex> g(s_lock);
    auto& h = Handlers();
    for (size_t i = 0; i < h.size(); ++i)
        if (h[i] == handler) return kHandlerKindBase + int32_t(i);
    if (h.size() >= kMaxHandlers) return -1;
    h.push_back(handler);
    return kHandlerKindBase + int32_t(h.size() - 1);
}

SelectorEntryHandler FindSelectorHandler(int32_t kind) {
    if (kind < kHandlerKindBase || kind >= kHandlerKindBase + kMaxHandlers) return nullptr;
    std::lock_guard<std::mutex> g(s_lock);
    const auto& h = Handlers();
    size_t i = size_t(kind - kHandlerKindBase);
    return i < h.size() ? h[i] : nullptr;
}

}  // namespace vorn
