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

// Sources of songs cut short in a change that still fade out under what
// plays (the tail), at most this many at once.
constexpr int kMaxTail = 4;
// A change asked during a change fades what sounds out over the fade time,
// never faster than this; a cut ramps the old song out over kCutRampMs.
constexpr int kMinTailMs = 20;
constexpr int kCutRampMs = 5;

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
    int preparedRate = 0;  // output rate the prepared song asks for (0: any)
    // The tail: sources that fade out from the weight they sounded at when
    // their change was cut short, each falling to silence over tailFrames.
    XSoundFile* tail[kMaxTail] = {};
    uint64_t tailId[kMaxTail] = {};
    int tailCount = 0;
    int tailFrames = 0;
    // The current song came in by a change that was cut short: it fades out
    // with the tail, and the change after it starts from silence.
    bool currentFades = false;
    // The repeat mode at the end of a song: the song again, or the exact end
    // (the block comes back short); anything else is the worker's to decide.
    int repeat = kRepeatNone;
    // The new song's block during a cross-fade: sized by the worker, written
    // only by the sound thread.
    mutable std::vector<int16_t> scratch;
};

}  // namespace vorn
