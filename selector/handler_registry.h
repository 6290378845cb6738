// SPDX-License-Identifier: MIT
// Rows whose activation a sound source handles itself (game titles, sub-songs)
// carry a handler kind: an index into this registry, never a pointer.
//
// Threads: handlers are registered at start or by sources on their own
// threads (one lock); lookups copy the function out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selector/selector_entry.h"

namespace vorn {

// (listing, private copy of the activated row, path) -> flags. `path` holds
// the listing's folder on entry; the handler writes the path of the page it
// built. It rebuilds the listing under SelectorLockListing. Result bits:
// 0x1 re-sort, 0x2 clear the play list, add the row's name and step by one,
// 0x4 set the play list's current title to the row's name.
using SelectorEntryHandler = int (*)(std::vector<SelectorEntry>& listing, SelectorEntry& entry,
                                     std::string& path);

constexpr int32_t kHandlerKindBase = 0x1000;
constexpr int kMaxHandlers = 256;

// Registers `handler` (the same function twice gives the same kind); the
// kind value to put in rows, or -1 when the registry is full or it is null.
int32_t RegisterSelectorHandler(SelectorEntryHandler handler);
// The handler of a kind value; null for the five built-in kinds and unknown values.
SelectorEntryHandler FindSelectorHandler(int32_t kind);

}  // namespace vorn
