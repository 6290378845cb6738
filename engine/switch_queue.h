// SPDX-License-Identifier: MIT
// The loader worker's queue: song requests from any thread, and the sound
// thread's reports, carried out in the order they were posted.
//
// Requests go into a deque under a short lock. Reports go into a ring the
// sound thread writes without a lock and never waits on; a request records
// how many reports were posted before it, which orders the two. The ring
// holds far more than can be due at once: the sound thread reports at most a
// few times per deck (a change, an end, a length, a tail, a preparation for
// the song before and after a change), and only the worker publishes decks.
//
// Threads: Post on the thread that renders the list (one at a time); Ask
// and Edited on any other; Take and Done on the worker; Drop once the worker
// has ended.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <semaphore>

namespace vorn {

enum class ReportKind : uint8_t {
    Change,   // the deck's change was made (tag: the deck's serial)
    End,      // the song ended with nothing to follow (tag: its source id)
    Length,   // the song plays on past its known length
    Tail,     // the tail faded out up to this source id
    Prepare,  // the song nears its end: the next one may be prepared
    Repeat,   // the song ended in repeat-one: it starts again (tag: its source id)
};

enum class RequestKind {
    Step,    // next / previous by a number of entries
    Entry,   // a chosen entry (-1: the current one again)
    Added,   // an entry added to play
    Next,    // the user's next or previous: a step or a walk of the selector
    Edited,  // the entries or the repeat mode changed
    Rate,    // a source asked for another output rate after its load
    Seek,    // a seek of the song that sounds (the switcher holds how far)
};

struct Report {
    ReportKind kind = ReportKind::Change;
    uint64_t tag = 0;
};

struct Request {
    RequestKind kind = RequestKind::Step;
    int arg = 0;
    bool whileBusy = false;  // asked while the worker had work in hand
    uint64_t after = 0;      // reports posted before it
};

// One job as the worker takes it.
struct SwitchJob {
    bool isReport = false;
    Report report;
    Request request;
    // A chosen entry asked later waits behind this request.
    bool laterEntry = false;
};

class SwitchQueue {
public:
    // Sound thread: never blocks nor allocates.
    void Post(ReportKind kind, uint64_t tag);
    // Any thread but the sound thread.
    void Ask(RequestKind kind, int arg);
    // A notice of an edit: one waiting at a time is enough.
    void Edited();
    // Worker: sleeps until something was posted, then takes every wake-up.
    void WaitPosted();
    void Wake() { m_wake.release(); }
    // Worker: the first job in posting order, now in hand; false when none
    // waits. Steps asked one after another come as one.
    bool Take(SwitchJob& job);
    void Done();
    // Nothing waits and nothing is in hand.
    bool Idle() const;
    // Everything posted goes (the worker has ended).
    void Drop();

private:
    static constexpr uint64_t kRing = 1024;
    bool BusyLocked() const;

    mutable std::mutex m_lock;
    std::deque<Request> m_requests;
    bool m_inJob = false;
    std::array<Report, kRing> m_ring{};
    std::atomic<uint64_t> m_head{0};  // reports posted (the sound thread's)
    std::atomic<uint64_t> m_tail{0};  // reports taken (the worker's)
    std::counting_semaphore<0x7fff> m_wake{0};
};

}  // namespace vorn
