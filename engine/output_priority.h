// SPDX-License-Identifier: MIT
// The sound thread's scheduling priority: what the output wants (above
// normal, or the highest while casting asks for it) and what the system
// granted. Want from any thread; Apply and Reset on the sound thread.
#pragma once

#include <atomic>

#include "engine/sound_output.h"

namespace vorn {

class SoundThreadPriority {
public:
    void Want(bool highest) { m_wantHighest = highest; }
    bool Wanted() const { return m_wantHighest.load(); }
    // Applies the wanted level to the calling thread: the highest is SCHED_RR
    // where the limits allow it, else a lower nice value. A refusal is logged
    // once per process.
    void Apply(bool highest);
    // The thread ends: nothing is held any more.
    void Reset() { m_got = SoundPriority::Normal; }
    SoundPriority Got() const { return m_got.load(); }

private:
    std::atomic<bool> m_wantHighest{false};
    std::atomic<SoundPriority> m_got{SoundPriority::Normal};
};

}  // namespace vorn
