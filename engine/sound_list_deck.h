// SPDX-License-Identifier: MIT
// The deck: what the play list's sound thread plays, made whole by the
// loader worker and never changed once published.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sound_list.h"

namespace vorn {

// A report slot holds (serial << kDeckTagBits) | tag: the deck's serial (a
// change made) or the song's source id (an end, a preparation due), masked.
constexpr int kDeckTagBits = 20;
constexpr uint64_t kDeckTagMask = (uint64_t{1} << kDeckTagBits) - 1;

// What becomes of the prepared source: nothing is prepared, it follows the
// current song at its end without a gap, or the change runs now.
enum class DeckChange { None, Join, Now };

struct SoundList::Deck {
    uint64_t serial = 0;
    XSoundFile* current = nullptr;
    XSoundFile* prepared = nullptr;
    // Ids the worker gives each source it loads, never reused: the sound
    // thread knows the source that ended by it.
    uint64_t currentId = 0;
    uint64_t preparedId = 0;
    DeckChange change = DeckChange::None;
    SwitchMode mode = SwitchMode::Cut;  // how a change that runs now sounds
    int fadeFrames = 0;
    int currentLengthMs = 0;
    int preparedLengthMs = 0;
    int preparedRate = 0;            // output rate the prepared song asks for (0: any)
    bool stopAtEnd = false;          // nothing can follow: the output stops at the end
    bool stopAfterPrepared = false;  // so for the prepared song once it is current
    // The new song's block during a cross-fade: sized by the worker, written
    // only by the sound thread.
    mutable std::vector<int16_t> scratch;
};

}  // namespace vorn
