// SPDX-License-Identifier: MIT
// The four DSP buses and their slots.
//
// Each bus holds insert slots (effects that process the block in line) and
// send slots (effects that work on a 4410-frame feedback ring mixed back into
// the bus with the two mixer gains). A slot is addressed by a code: bus +
// slot x 16; slot number 255 is the bus's mixer ("MIXER", "FIR-VOL",
// "IIR-VOL").
//
// Threads. The sound thread owns each bus's effects and never takes a lock:
// - Other threads hand it their changes through lock-free mailboxes: an
//   assignment per slot, a queue of parameter calls, the mixer gains. Their
//   writes are serialised among themselves by the bus's mutex, which the
//   sound thread never touches; a parameter read answers from what the
//   sound thread last read from the effect.
// - Effects are made and opened by the thread that assigns them (MakeEffect)
//   and handed over made: the sound thread only swaps them in. Every change
//   of a slot (in, out, replaced) cross-fades the slot's output over a few
//   milliseconds (an effect coming in warms up over the first half); an
//   effect taken out runs until its fade-out ends, then is handed back and
//   closed and deleted by the next other thread that calls the bus (Reap),
//   never on the sound thread.
// - Configure and ChangeRate are not called while a pass runs over the bus.
//   ChangeRate may run on the sound thread itself: it takes no lock, opens
//   nothing and hands the effects it drops to Reap. The effects at the old
//   rate play on until the buses' remaker thread has made them anew at the
//   new one (RemakeAtRate) and handed them over like an assignment.
// - Lock order: the DSP registry's mutex before a bus mutex; never two buses
//   at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/dsp/xdsp.h"

namespace vorn {

enum DspBusId : int {
    kDspBusFinal = 0,   // after the capture mix
    kDspBusMainA = 1,   // around the play list's render
    kDspBusMainB = 2,   // holds assignments, never processed
    kDspBusLineIn = 3,  // the capture input
};
constexpr int kDspBusCount = 4;
constexpr int kDspMixerSlot = 255;
constexpr int DspSlotCode(int bus, int slot) { return bus + slot * 16; }
constexpr int DspCodeBus(int code) { return code & 15; }
constexpr int DspCodeSlot(int code) { return (code >> 4) & 0xFF; }

struct DspSlot {
    // --- the sound thread's own ------------------------------------------------
    XDsp* effect = nullptr;    // the slot's effect (fading in while fadePos >= 0)
    XDsp* outgoing = nullptr;  // the effect it replaces, fading out
    int fadePos = -1;          // frames of the cross-fade done, -1: none

    // --- published by the sound thread ----------------------------------------
    std::atomic<int> index{0};  // registry index of `effect`, 0 when empty
    // The plug-in libraries `effect` and `outgoing` come from (null for
    // built-ins): a library is never released while a slot names it.
    std::atomic<const void*> library{nullptr};
    std::atomic<const void*> outgoingLibrary{nullptr};
    // Where `effect` came from and the rate it was opened at: one at another
    // rate than the bus's is made anew.
    std::atomic<XDspFactory> factory{nullptr};
    std::atomic<int> effectRate{0};
    // Sequence of the last assignment brought in.
    std::atomic<uint32_t> takenSeq{0};
    // The effect's parameters as the sound thread last read them (two ints
    // packed), and a reader's wish for a fresh read.
    std::atomic<int64_t> shown{0};
    std::atomic<bool> readAsked{false};

    // --- the assignment waiting: written under the bus mutex; waiting while
    // seq != takenSeq ----------------------------------------------------------
    std::atomic<uint32_t> seq{0};
    std::atomic<int> pending{0};
    std::atomic<const void*> pendingLibrary{nullptr};

    // A made assignment on its way: a cell is filled under the bus mutex and
    // its number (from 1) put in `mailbox`; the sound thread takes the number
    // and frees the cell once it has read it. An untaken cell is taken back
    // by the next assignment. One cell may be in the mailbox and one being
    // read, so a third is always free.
    struct Made {
        XDsp* effect = nullptr;
        int index = 0;
        const void* library = nullptr;
        XDspFactory factory = nullptr;
        int rate = 0;  // the rate it was opened at
        uint32_t seq = 0;
        std::atomic<bool> busy{false};
    };
    std::array<Made, 3> made;
    std::atomic<int> mailbox{0};
};

class DspBus {
public:
    static constexpr int kRingFrames = 4410;
    static constexpr int kUnityGain = 4096;
    // Slots live in a fixed array, so a code read from another thread never
    // meets storage that Configure is replacing.
    static constexpr int kMaxSlots = 32;
    // A slot's change, and the send stage turning on or off, cross-fades
    // over this long.
    static constexpr int kFadeMs = 10;

    DspBus();
    virtual ~DspBus();
    DspBus(const DspBus&) = delete;
    DspBus& operator=(const DspBus&) = delete;

    // Closes and deletes every effect, sets inserts + sends empty slots (at
    // most kMaxSlots in all) and a zeroed ring; gains 4096 (bus) and 2048
    // (ring); inactive. Not called while the sound thread runs a pass over
    // this bus.
    void Configure(int inserts, int sends, int rate = 44100, int bits = 16, int channels = 2);

    // The output's rate changed: the slots, gains and ring stay; every
    // effect is made anew at `rate` by RemakeAtRate (the remaker is woken)
    // and plays on at the old rate until then. A cross-fade under way ends;
    // the effect fading out goes to Reap. Not called while the sound thread
    // runs a pass over this bus; may be called by the sound thread between
    // passes (takes no lock, runs no effect code).
    void ChangeRate(int rate);
    // Grows the scratch blocks for blocks of up to `frames` frames, so that
    // no pass of that size grows them. Not while a pass runs over this bus.
    void Reserve(int frames);

    // True from the first assignment to the bus until the next Configure.
    bool IsActive() const { return m_active.load(std::memory_order_acquire) != 0; }
    int InsertCount() const { return m_insertCount.load(std::memory_order_acquire); }
    int SendCount() const { return m_sendCount.load(std::memory_order_acquire); }
    int SlotCount() const { return InsertCount() + SendCount(); }
    int Rate() const { return m_rate.load(std::memory_order_relaxed); }

    // --- Sound thread (lock-free) ---------------------------------------------

    // One whole pass (FINAL and LINEIN pass the same block as dst and src):
    // applies the parameter calls handed over, brings in pending effects,
    // counts the active sends, runs the inserts in slot order (insert i
    // writes the frame count of slot i-1, the block's frames for the first)
    // and the send stage. Answers the frames of the send stage, 0 when it
    // does not run (no send holds an effect and none is fading out).
    int Process(int16_t* dst, int dstBytes, const int16_t* src, int srcBytes);

    // Sets every slot's frame count (FINAL and LINEIN: the block's frames).
    void SetFrameCounts(int frames);

    // MAIN-A around the play list. `render` fills exactly `frames` frames of
    // source PCM (silence where the source has nothing). Brings in pending
    // effects, asks the inserts for the source frames they need (each slot
    // records the count it leaves; answers are kept within 0..4 x the
    // block), renders them, chains the inserts from the last active one
    // (nearest the source) to the first, which writes dst, and runs the send
    // stage over dst. With no insert effect the rendered block is copied.
    using RenderFn = void (*)(void* context, int16_t* buffer, int frames);
    void ProcessSource(int16_t* dst, int frames, RenderFn render, void* context);
    template <class F>
    void ProcessSource(int16_t* dst, int frames, F&& render) {
        using Fn = std::remove_reference_t<F>;
        ProcessSource(
            dst, frames, [](void* c, int16_t* b, int n) { (*static_cast<Fn*>(c))(b, n); },
            static_cast<void*>(&render));
    }
    int FrameCount(int slot) const;

    // --- Any other thread ------------------------------------------------------

    // A new effect from `factory` (null: none), set to the bus's format and
    // opened on the calling thread at the rate it writes to `rate`; null when
    // the factory gives none or the effect throws. Runs the effect's code:
    // call it with no lock held.
    XDsp* MakeEffect(XDspFactory factory, int* rate) const;
    // Hands `made` (an effect from MakeEffect, or null to empty the slot) to
    // the slot; the bus owns it from here. False when `slot` is beyond the
    // bus's slots (the effect then goes to Reap). The change is brought in at
    // the next pass (after a cross-fade under way in the slot ends); the bus
    // turns active for good. Runs no effect code and deletes nothing (no
    // Reap), so it may be called under the registry's mutex.
    // `factory` is where `made` came from: it makes the effect anew at
    // another rate.
    bool HandMade(int slot, int registryIndex, XDsp* made, int rate, const void* library,
                  XDspFactory factory);
    // MakeEffect, then HandMade.
    bool SetPending(int slot, int registryIndex, XDspFactory factory, const void* library);
    // Registry index of the effect in `slot`, or 0 (lock-free).
    int SlotIndex(int slot) const;
    // True when the slot holds or awaits a non-empty assignment.
    bool SlotInUse(int slot);
    // Handed to the sound thread, which calls the effect's SetParam before its
    // next Process; answers 0. Mode 0 values are the pad's 0..0x10000 and
    // read back at once.
    int SetParam(int slot, int mode, const int* values);
    // Mode 0: the parameters the sound thread last read from the effect
    // (refreshed at its next pass); nothing for an empty slot. Answers 0.
    int GetParam(int slot, int mode, int* out);
    // Mixer gains in 1/4096 units (bus signal, ring signal).
    void SetGains(int firVol, int iirVol);
    void GetGains(int* firVol, int* iirVol) const;
    // Closes and deletes the effects the sound thread has finished with.
    void Reap();
    // Every effect at another rate than the bus's (after ChangeRate, or made
    // just before it) is made anew from its factory at the bus's rate, with
    // the parameters it had, and handed over like an assignment (the slot
    // cross-fades to it); one that cannot be made leaves its slot. A slot
    // whose new assignment waits to be taken is left to it. Runs the
    // effects' code: call it with no lock held.
    void RemakeAtRate();
    // `ask` is set and notified (from any thread, the sound thread's
    // ChangeRate included) when an effect is to be made anew.
    void SetRemakeAsk(std::atomic<bool>* ask) { m_remakeAsk = ask; }
    // Calls `f(library)` for every library an effect or pending assignment of
    // this bus comes from, effects still fading out or not yet deleted included.
    // Deletes nothing (no Reap), so it may be called under the registry's mutex.
    template <class F>
    void ForEachLibrary(F&& f) {
        std::lock_guard<std::mutex> hold(m_lock);
        // In the order a library moves through a slot, so one on the move is
        // never missed.
        for (const DspSlot& s : m_slots) {
            const uint32_t seq = s.seq.load();
            if (seq != s.takenSeq.load())
                if (const void* lib = s.pendingLibrary.load()) f(lib);
            if (const void* lib = s.library.load()) f(lib);
            if (const void* lib = s.outgoingLibrary.load()) f(lib);
        }
        for (const Retired& r : m_retired)
            if (const void* lib = r.library.load()) f(lib);
        if (const void* lib = m_remaking.load()) f(lib);
    }
    // Copy of the ring, for tests (not while a pass runs).
    std::vector<int16_t> RingSnapshot();

private:
    // An effect the sound thread (or an assignment that replaced it before
    // it was taken) has finished with, waiting for Reap (state 0 free, 1
    // waiting, 2 being deleted, 3 being filled).
    struct Retired {
        std::atomic<int> state{0};
        std::atomic<XDsp*> effect{nullptr};
        std::atomic<const void*> library{nullptr};
    };
    // A parameter call on its way to the sound thread.
    struct ParamCall {
        int slot = 0;
        int mode = 0;
        bool hasValues = false;
        int values[2] = {0, 0};
    };
    static constexpr int kRetiredCount = 2 * kMaxSlots;
    static constexpr uint32_t kParamCalls = 256;

    void DeleteEffects();
    void ClearPendingLocked();
    bool HandMadeLocked(int slot, int registryIndex, XDsp* made, int rate, const void* library,
                        XDspFactory factory);
    void AskRemake();
    void ApplyParamCalls();
    void BringInPendingEffects();
    void CountActiveSends();
    void AnswerReads();
    int InputFrames(int frames);
    void RunSlot(DspSlot& s, int16_t* dst, const int16_t* src, int dstFrames, int srcFrames);
    void FadeSlot(DspSlot& s, int16_t* dst, const int16_t* src, int dstFrames, int srcFrames);
    void ProcessInserts(int16_t* dst, const int16_t* src, int dstFrames, int srcFrames);
    bool SendStageRuns() const { return m_activeSends > 0 || m_sendLevel > 0; }
    int ProcessSends(int16_t* block, int frames);
    void Retire(XDsp* effect, const void* library);
    int FadeFrames() const;
    static void Grow(std::vector<int16_t>& v, int frames);

    std::mutex m_lock;  // other threads' writes only
    std::array<DspSlot, kMaxSlots> m_slots;
    std::array<int, kMaxSlots> m_frameCounts{};
    std::array<Retired, kRetiredCount> m_retired;
    std::array<ParamCall, kParamCalls> m_calls;
    std::atomic<uint32_t> m_callHead{0};  // written under m_lock
    std::atomic<uint32_t> m_callTail{0};  // written by the sound thread
    // Written only while no pass runs; read by the sound thread and by Rate().
    std::atomic<int> m_rate{44100};
    int m_bits = 16;
    int m_channels = 2;
    std::vector<int16_t> m_ring;
    int m_ringFrames = kRingFrames;
    int m_ringPos = 0;
    // (firVol << 32) | iirVol
    std::atomic<int64_t> m_gains{(int64_t{kUnityGain} << 32) | (kUnityGain / 2)};
    std::atomic<int> m_insertCount{0};
    std::atomic<int> m_sendCount{0};
    std::atomic<int> m_active{0};
    // The library an effect is being made anew from (RemakeAtRate), and
    // the Configure calls so far (m_lock).
    std::atomic<const void*> m_remaking{nullptr};
    uint32_t m_configured = 0;
    std::atomic<bool>* m_remakeAsk = nullptr;
    int m_activeSends = 0;
    // The send stage's level in frames of its fade: 0 off, FadeFrames() on.
    int m_sendLevel = 0;
    // Scratch blocks of the sound thread; grown only when a larger block than
    // ever before comes, so the steady state allocates nothing.
    std::vector<int16_t> m_source;
    std::vector<int16_t> m_between[2];
    std::vector<int16_t> m_x, m_in, m_new, m_old;
};

// The four buses, indexed by DspBusId, and the slot the editor selected.
// The remaker thread (started by the first Configure, ended by the
// destructor) makes the effects anew after a change of rate.
class DspBuses {
public:
    DspBuses();
    ~DspBuses();
    DspBuses(const DspBuses&) = delete;
    DspBuses& operator=(const DspBuses&) = delete;
    DspBus& Bus(int bus) { return m_buses[bus & 3]; }
    bool IsActive(int bus) const {
        return bus >= 0 && bus < kDspBusCount && m_buses[bus].IsActive();
    }
    // Four inserts and four sends each at `rate` (empties all slots).
    void Configure(int rate);
    void ChangeRate(int rate);
    void Reserve(int frames);
    int SlotEffect(int code);
    int SetSlotParam(int code, int mode, const int* values);
    int GetSlotParam(int code, int mode, int* out);
    void Select(int value);
    int SelectedCode() const { return m_selectedCode.load(); }
    void SetSelectedCode(int code) { m_selectedCode.store(code); }

private:
    void RemakerMain();

    DspBus m_buses[kDspBusCount];
    std::atomic<int> m_selectedCode{0};
    std::atomic<bool> m_remakeAsked{false};
    std::atomic<bool> m_quit{false};
    std::thread m_remaker;
};

// The set the functions below act on. The library makes none: its user (the
// output) installs its own when it is made. With none installed the
// functions act as on a bad bus.
void InstallDspBuses(DspBuses* buses);
DspBuses* InstalledDspBuses();

// Slot functions by code (any thread but the sound thread).
// False when the bus number is not 0-3; a slot beyond the bus (the mixer
// included) changes nothing and answers true.
bool SetDspSlotEffect(int code, int registryIndex, XDspFactory factory);
// 0 for a bad bus or a slot beyond the bus's slots; -1 for the mixer.
int GetDspSlotEffect(int code);
// Mixer (slot 255), mode 0: gains = values >> 3 (values clamped to 0..0x10000).
int SetDspSlotParam(int code, int mode, const int* values);
int GetDspSlotParam(int code, int mode, int* out);
// The selected slot code: a negative value selects 3, one above 3 selects 0.
void SelectDspBus(int value);
int GetSelectedDspCode();
void SetSelectedDspCode(int code);
// Code -1 stands for the selected code; a valid registry index is assigned.
void AssignDspEffect(int code, int registryIndex);

}  // namespace vorn
