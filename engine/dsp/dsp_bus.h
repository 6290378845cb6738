// SPDX-License-Identifier: MIT
// The four DSP buses and their slots.
//
// Each bus holds insert slots (effects that process the block in line) and
// send slots (effects that work on a 4410-frame feedback ring mixed back into
// the bus with the two mixer gains). A slot is addressed by a code: bus +
// slot x 16; slot number 255 is the bus's mixer ("MIXER", "FIR-VOL",
// "IIR-VOL").
//
// Threads and locks. Each bus has one mutex guarding its slots, its ring and
// its gains:
// - The sound thread only ever tries it (DspBus::Pass). When another thread
//   holds it, that part of the pass runs dry (the block is left as it is), so
//   the sound thread never waits.
// - Other threads (shell, display, editor) take it for short steps: setting a
//   pending assignment, a parameter or a gain, reading one back, configuring.
//   So a parameter never reaches an effect the sound thread is deleting, and
//   never runs at the same time as the effect's Process.
// - Lock order: the DSP registry's mutex before a bus mutex; never two buses
//   at once except in the registry's library release, which takes them in bus
//   order.
// Effects are created, opened and deleted on the sound thread inside a pass,
// or by Configure while the sound thread is not running.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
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
    XDsp* effect = nullptr;
    std::atomic<int> index{0};      // registry index of `effect`, 0 when empty
    int pending = -1;               // registry index waiting to replace it, -1 none
    XDspFactory factory = nullptr;  // the pending entry's factory
    // The plug-in library the effect and the pending factory come from (null
    // for built-ins): a library is never released while a slot names it.
    const void* library = nullptr;
    const void* pendingLibrary = nullptr;
};

class DspBus {
public:
    static constexpr int kRingFrames = 4410;
    static constexpr int kUnityGain = 4096;
    // Slots live in a fixed array, so a code read from another thread never
    // meets storage that Configure is replacing.
    static constexpr int kMaxSlots = 32;

    DspBus();
    virtual ~DspBus();
    DspBus(const DspBus&) = delete;
    DspBus& operator=(const DspBus&) = delete;

    // Closes and deletes every effect, sets inserts + sends empty slots (at
    // most kMaxSlots in all) and a zeroed ring; gains 4096 (bus) and 2048 (ring); inactive. Not
    // called while the sound thread runs a pass over this bus.
    void Configure(int inserts, int sends, int rate = 44100, int bits = 16, int channels = 2);

    // The output's rate changed: every effect is reopened at `rate` with the
    // parameters it had; the slots, gains and ring stay. Not called while the
    // sound thread runs a pass over this bus.
    void ChangeRate(int rate);

    // True from the first assignment to the bus until the next Configure.
    bool IsActive() const { return m_active.load(std::memory_order_acquire) != 0; }
    int InsertCount() const { return m_insertCount.load(std::memory_order_acquire); }
    int SendCount() const { return m_sendCount.load(std::memory_order_acquire); }
    int SlotCount() const { return InsertCount() + SendCount(); }
    int Rate() const { return m_rate; }

    // --- Sound thread -------------------------------------------------------

    // Holds the bus for one pass when it is free at once; check it before use.
    class Pass {
    public:
        explicit Pass(DspBus& bus) : m_hold(bus.m_lock, std::try_to_lock) {}
        explicit operator bool() const { return m_hold.owns_lock(); }

    private:
        std::unique_lock<std::mutex> m_hold;
    };

    // One whole pass (FINAL and LINEIN pass the same block as dst and src):
    // brings in pending effects, counts the active sends, runs the inserts in
    // slot order (insert i writes the frame count of slot i-1, the block's
    // frames for the first) and the send stage. Answers the frames of the send
    // stage, 0 when no send holds an effect or the bus was busy (then the
    // block is left as it is).
    int Process(int16_t* dst, int dstBytes, const int16_t* src, int srcBytes);

    // Sets every slot's frame count (FINAL and LINEIN: the block's frames).
    void SetFrameCounts(int frames);

    // MAIN-A around the play list. `render` fills exactly `frames` frames of
    // source PCM (silence where the source has nothing). Asks the inserts
    // for the source frames they need (each slot records the count it leaves;
    // answers are kept within 0..4 x the block), renders them, brings in
    // pending effects, chains the inserts from the last active one (nearest
    // the source) to the first, which writes dst, and runs the send stage
    // over dst. With no insert effect the rendered block is copied. When the
    // bus is busy the source is rendered straight into dst.
    using RenderFn = void (*)(void* context, int16_t* buffer, int frames);
    void ProcessSource(int16_t* dst, int frames, RenderFn render, void* context);
    template <class F>
    void ProcessSource(int16_t* dst, int frames, F&& render) {
        using Fn = std::remove_reference_t<F>;
        ProcessSource(
            dst, frames, [](void* c, int16_t* b, int n) { (*static_cast<Fn*>(c))(b, n); },
            static_cast<void*>(&render));
    }

    // Steps of a pass, for callers that drive a bus themselves; each needs a
    // Pass that holds this bus.
    // Walks the inserts: each one with an effect turns n into its
    // InputFrames(n); every insert records the n it leaves. Answers the last n.
    int InputFrames(const Pass& pass, int frames);
    // Swaps pending assignments in: the old effect is closed and deleted, the
    // new one created, formatted and opened.
    void BringInPendingEffects(const Pass& pass);
    int CountActiveSends(const Pass& pass);
    // The send stage over `frames` frames of `block`; answers the frames.
    int ProcessSends(const Pass& pass, int16_t* block, int frames);
    int FrameCount(int slot) const;

    // --- Any thread (takes the bus lock) ---------------------------------------

    // False when `slot` is beyond the bus's slots. A pending change takes
    // effect at the next pass; the bus turns active for good.
    bool SetPending(int slot, int registryIndex, XDspFactory factory, const void* library);
    // Registry index of the effect in `slot`, or 0 (lock-free).
    int SlotIndex(int slot) const;
    // True when the slot holds or awaits a non-empty assignment.
    bool SlotInUse(int slot);
    int SetParam(int slot, int mode, const int* values);
    int GetParam(int slot, int mode, int* out);
    // Mixer gains in 1/4096 units (bus signal, ring signal).
    void SetGains(int firVol, int iirVol);
    void GetGains(int* firVol, int* iirVol);
    // Calls `f(library)` for every library an effect or pending assignment of
    // this bus comes from.
    template <class F>
    void ForEachLibrary(F&& f) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const DspSlot& s : m_slots) {  // unused slots are empty
            if (s.library) f(s.library);
            if (s.pending >= 0 && s.pendingLibrary) f(s.pendingLibrary);
        }
    }
    // Copy of the ring, for tests.
    std::vector<int16_t> RingSnapshot();

private:
    void DeleteEffects();
    bool ProcessInserts(int16_t* dst, const int16_t* src, int dstFrames, int srcFrames);
    // An insert effect just brought in takes over from the block it was
    // given over a few milliseconds: `dry` is that block, dst the chain's.
    void FadeIn(int16_t* dst, const int16_t* dry, int frames);

    std::mutex m_lock;
    std::array<DspSlot, kMaxSlots> m_slots;
    std::array<int, kMaxSlots> m_frameCounts{};
    int m_rate = 44100;
    int m_bits = 16;
    int m_channels = 2;
    std::vector<int16_t> m_ring;
    int m_ringFrames = kRingFrames;
    int m_ringPos = 0;
    int m_firVol = kUnityGain;
    int m_iirVol = kUnityGain / 2;
    std::atomic<int> m_insertCount{0};
    std::atomic<int> m_sendCount{0};
    std::atomic<int> m_active{0};
    int m_activeSends = 0;
    // Scratch blocks of the MAIN-A pass; grown on the sound thread only when a
    // larger block than ever before comes, so the steady state allocates nothing.
    std::vector<int16_t> m_source;
    std::vector<int16_t> m_between[2];
    std::vector<int16_t> m_dry;
    // The fade from the dry block into the inserts' (frames done, -1: none).
    int m_fadePos = -1;
};

// The four buses, indexed by DspBusId, and the slot the editor selected.
// The output owns the one set (OutputDspBuses); the functions after it act on
// that set.
class DspBuses {
public:
    DspBus& Bus(int bus) { return m_buses[bus & 3]; }
    bool IsActive(int bus) const {
        return bus >= 0 && bus < kDspBusCount && m_buses[bus].IsActive();
    }
    // Four inserts and four sends each at `rate` (empties all slots).
    void Configure(int rate);
    void ChangeRate(int rate);
    int SlotEffect(int code);
    int SetSlotParam(int code, int mode, const int* values);
    int GetSlotParam(int code, int mode, int* out);
    void Select(int value);
    int SelectedCode() const { return m_selectedCode.load(); }
    void SetSelectedCode(int code) { m_selectedCode.store(code); }

private:
    DspBus m_buses[kDspBusCount];
    std::atomic<int> m_selectedCode{0};
};

// The output's buses (defined by the output).
DspBuses& OutputDspBuses();

// The output's buses by DspBusId.
DspBus& GetDspBus(int bus);
bool IsDspBusActive(int bus);
// Configures all four buses with four inserts and four sends at `rate`, 16
// bits, 2 channels (every output (re)creation; empties all slots).
void ConfigureDspBuses(int rate);
// The output's rate changed: all four buses keep their effects (ChangeRate).
void ChangeDspBusesRate(int rate);

// Slot functions by code (any thread).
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
