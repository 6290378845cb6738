// SPDX-License-Identifier: MIT
// The DSP buses. Threads are described in dsp_bus.h: the sound thread takes
// no lock; other threads hand it their changes through mailboxes.
#include "engine/dsp/dsp_bus.h"

#include <algorithm>
#include <cstring>

#include "engine/dsp/dsp_math.h"

namespace vorn {

namespace {

// A plug-in that asks for absurd source counts gets at most this many times
// the block, so the scratch blocks stay bounded.
constexpr int kMaxSourceFactor = 4;
// Scratch blocks are made this large at once, so a usual pass never grows them.
constexpr int kScratchFrames = 8192;

void DestroyEffect(XDsp*& effect) {
    if (!effect) return;
    try {
        effect->Close();
    } catch (...) {
    }
    delete effect;
    effect = nullptr;
}

XDsp* CreateEffect(XDspFactory factory, int rate, int bits, int channels) {
    XDsp* effect = nullptr;
    try {
        effect = factory();
        if (effect) {
            effect->SetFormat(rate, bits, channels);
            effect->Open();
        }
    } catch (...) {
        // An effect that throws while starting is dropped; nothing crosses
        // into the sound thread.
        if (effect) DestroyEffect(effect);
        effect = nullptr;
    }
    return effect;
}

void CopyFrames(int16_t* dst, const int16_t* src, int frames, int srcFrames) {
    int n = src ? std::clamp(srcFrames, 0, frames) : 0;
    if (n > 0 && dst != src) std::memmove(dst, src, static_cast<size_t>(n) * 4);
    if (frames > n) std::memset(dst + 2 * n, 0, static_cast<size_t>(frames - n) * 4);
}

int64_t Pack(int a, int b) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) |
                                static_cast<uint32_t>(b));
}
int High(int64_t v) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
int Low(int64_t v) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

std::atomic<DspBuses*> s_installed{nullptr};

}  // namespace

DspBus::DspBus() = default;

DspBus::~DspBus() {
    DeleteEffects();
    Reap();
}

void DspBus::Grow(std::vector<int16_t>& v, int frames) {
    const size_t need = static_cast<size_t>(std::max(frames, 0)) * 2 + 2;
    if (v.size() < need) v.resize(std::max(need, static_cast<size_t>(kScratchFrames) * 2));
}

int DspBus::FadeFrames() const {
    return std::max(1, m_rate.load(std::memory_order_relaxed) * kFadeMs / 1000);
}

void DspBus::DeleteEffects() {
    for (DspSlot& s : m_slots) {
        DestroyEffect(s.effect);
        DestroyEffect(s.outgoing);
        s.fadePos = -1;
        s.index.store(0);
        s.library.store(nullptr);
        s.outgoingLibrary.store(nullptr);
        s.factory.store(nullptr);
        s.effectRate.store(0);
        s.shown.store(0);
        s.mailbox.store(0);
        for (DspSlot::Made& c : s.made) {
            DestroyEffect(c.effect);
            c.busy.store(false);
        }
    }
}

// Under m_lock, not while a pass runs: nothing waits any more.
void DspBus::ClearPendingLocked() {
    for (DspSlot& s : m_slots) {
        s.takenSeq.store(s.seq.load() & ~1u);
        s.pending.store(0, std::memory_order_relaxed);
        s.pendingLibrary.store(nullptr);
    }
    m_callTail.store(m_callHead.load());
}

void DspBus::Configure(int inserts, int sends, int rate, int bits, int channels) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        DeleteEffects();
        ClearPendingLocked();
        ++m_configured;
        int ins = std::clamp(inserts, 0, kMaxSlots);
        int snd = std::clamp(sends, 0, kMaxSlots - ins);
        m_insertCount.store(ins, std::memory_order_release);
        m_sendCount.store(snd, std::memory_order_release);
        m_rate.store(rate, std::memory_order_relaxed);
        m_bits = bits;
        m_channels = channels;
        m_frameCounts.fill(0);
        m_ringFrames = kRingFrames;
        m_ring.assign(static_cast<size_t>(m_ringFrames) * 2, 0);
        m_ringPos = 0;
        m_gains.store((int64_t{kUnityGain} << 32) | (kUnityGain / 2));
        m_active.store(0, std::memory_order_release);
        m_activeSends = 0;
        m_sendLevel = 0;
        Reserve(kScratchFrames);
    }
    Reap();
}

void DspBus::Reserve(int frames) {
    for (auto* v : {&m_source, &m_between[0], &m_between[1], &m_x, &m_in, &m_new, &m_old})
        Grow(*v, frames);
}

// Runs on the sound thread (between passes) or while it is stopped: the
// slots' effects are its own, so no lock is taken, no effect is opened and
// nothing is deleted here; an effect that leaves goes to Reap, and the
// remaker makes the others anew at the new rate.
void DspBus::ChangeRate(int rate) {
    if (rate == m_rate.load(std::memory_order_relaxed)) return;
    m_rate.store(rate, std::memory_order_relaxed);
    bool any = false;
    for (DspSlot& s : m_slots) {
        // A cross-fade under way ends here. Handed back before the slot lets
        // go of its library.
        if (s.outgoing) {
            Retire(s.outgoing, s.outgoingLibrary.load());
            s.outgoing = nullptr;
        }
        s.outgoingLibrary.store(nullptr);
        s.fadePos = -1;
        any = any || s.effect;
    }
    if (any) AskRemake();
}

void DspBus::AskRemake() {
    if (!m_remakeAsk) return;
    m_remakeAsk->store(true);
    m_remakeAsk->notify_one();
}

// --- Sound thread -------------------------------------------------------------

// Also called by an assignment (under m_lock) for an effect never taken in:
// a cell is claimed before it is filled.
void DspBus::Retire(XDsp* effect, const void* library) {
    if (!effect) return;
    for (Retired& r : m_retired) {
        int free = 0;
        if (!r.state.compare_exchange_strong(free, 3, std::memory_order_acquire)) continue;
        r.effect.store(effect, std::memory_order_relaxed);
        r.library.store(library);
        r.state.store(1, std::memory_order_release);
        return;
    }
    // Nobody has reaped for a long time: the effect goes here, as a last resort.
    DestroyEffect(effect);
}

void DspBus::ApplyParamCalls() {
    uint32_t tail = m_callTail.load(std::memory_order_relaxed);
    const uint32_t head = m_callHead.load(std::memory_order_acquire);
    for (; tail != head; ++tail) {
        const ParamCall& c = m_calls[tail % kParamCalls];
        DspSlot& s = m_slots[static_cast<size_t>(c.slot)];
        if (!s.effect) continue;
        s.effect->SetParam(c.mode, c.hasValues ? c.values : nullptr);
        s.readAsked.store(true, std::memory_order_relaxed);
    }
    m_callTail.store(tail, std::memory_order_release);
}

void DspBus::BringInPendingEffects() {
    const int rate = m_rate.load(std::memory_order_relaxed);
    for (int i = 0; i < SlotCount(); ++i) {
        DspSlot& s = m_slots[static_cast<size_t>(i)];
        // One change at a time: a later one waits for the fade under way.
        if (s.fadePos >= 0) continue;
        const int number = s.mailbox.exchange(0, std::memory_order_acq_rel);
        if (number <= 0 || number > static_cast<int>(s.made.size())) continue;
        DspSlot::Made& cell = s.made[static_cast<size_t>(number - 1)];
        XDsp* made = cell.effect;
        const int index = cell.index;
        const void* library = cell.library;
        const XDspFactory factory = cell.factory;
        const int madeRate = cell.rate;
        const uint32_t seq = cell.seq;
        cell.effect = nullptr;
        cell.busy.store(false, std::memory_order_release);
        if (s.effect || made) {
            // The library moves ahead of the effect, so a reader never misses it.
            s.outgoingLibrary.store(s.library.load());
            s.outgoing = s.effect;
            s.library.store(made ? library : nullptr);
            s.effect = made;
            s.fadePos = 0;
        }
        s.factory.store(made ? factory : nullptr);
        s.effectRate.store(made ? madeRate : 0);
        // Made before the rate changed: it plays until made anew.
        if (made && madeRate != rate) AskRemake();
        s.index.store(made ? index : 0, std::memory_order_release);
        if (made) {
            int p[2] = {0, 0};
            made->GetParam(0, p);
            s.shown.store(Pack(p[0], p[1]));
        }
        s.takenSeq.store(seq);
    }
}

void DspBus::CountActiveSends() {
    int n = 0;
    for (int i = InsertCount(); i < SlotCount(); ++i)
        if (m_slots[static_cast<size_t>(i)].effect) ++n;
    m_activeSends = n;
}

void DspBus::AnswerReads() {
    for (int i = 0; i < SlotCount(); ++i) {
        DspSlot& s = m_slots[static_cast<size_t>(i)];
        if (!s.readAsked.load(std::memory_order_relaxed)) continue;
        s.readAsked.store(false, std::memory_order_relaxed);
        if (!s.effect) continue;
        int p[2] = {0, 0};
        s.effect->GetParam(0, p);
        s.shown.store(Pack(p[0], p[1]));
    }
}

void DspBus::SetFrameCounts(int frames) {
    // The counts are the sound thread's own.
    m_frameCounts.fill(frames);
}

int DspBus::FrameCount(int slot) const {
    if (slot < 0 || slot >= kMaxSlots) return 0;
    return m_frameCounts[static_cast<size_t>(slot)];
}

int DspBus::InputFrames(int frames) {
    int limit = frames > 0 ? frames * kMaxSourceFactor : 0;
    int n = frames;
    for (int i = 0; i < InsertCount(); ++i) {
        DspSlot& s = m_slots[static_cast<size_t>(i)];
        if (s.effect) n = dsp::ClampInt(s.effect->InputFrames(n), 0, limit);
        m_frameCounts[static_cast<size_t>(i)] = n;
    }
    for (int i = InsertCount(); i < SlotCount(); ++i)
        m_frameCounts[static_cast<size_t>(i)] = frames;
    return n;
}

// A slot in a cross-fade: what it held (the old effect, or the input itself
// when it held none) fades out while what comes (the new effect, or the
// input) fades in, with equal gains on their outputs. A new effect first
// warms up over half the fade, fed its input faded in from silence while the
// slot still sounds as before, so what it keeps (an echo's line) starts
// without a step; then it gets the whole input and its output is faded in.
// A non-linear effect (a distortion) fed a faded input gives no faded output.
void DspBus::FadeSlot(DspSlot& s, int16_t* dst, const int16_t* src, int dstFrames, int srcFrames) {
    const int total = FadeFrames();
    const int warm = s.effect ? total / 2 : 0;
    const int n = std::max(dstFrames, 0);
    const int m = src ? std::max(srcFrames, 0) : 0;
    const int span = std::max(n, m);
    Grow(m_x, span);
    Grow(m_in, span);
    Grow(m_new, span);
    Grow(m_old, span);
    CopyFrames(m_x.data(), src, span, m);
    // Called as the bus calls it: in place when the bus works in place.
    const bool inPlace = dst == src && n == m;
    auto run = [&](XDsp* effect, const int16_t* in, std::vector<int16_t>& out) {
        if (inPlace) {
            std::memcpy(out.data(), in, static_cast<size_t>(n) * 4);
            effect->Process(out.data(), out.data(), n, n);
        } else {
            std::memset(out.data(), 0, static_cast<size_t>(n) * 4);
            effect->Process(out.data(), m ? in : nullptr, n, m);
        }
        return out.data();
    };
    const int16_t* incoming = m_x.data();
    if (s.effect) {
        for (int j = 0; j < span; ++j) {
            const int64_t g = std::min<int64_t>(s.fadePos + j + 1, warm + 1);
            for (int c = 0; c < 2; ++c) {
                const size_t k = static_cast<size_t>(j * 2 + c);
                m_in[k] = static_cast<int16_t>(m_x[k] * g / (warm + 1));
            }
        }
        incoming = run(s.effect, m_in.data(), m_new);
    }
    const int16_t* outgoing = s.outgoing ? run(s.outgoing, m_x.data(), m_old) : m_x.data();
    const int64_t steps = total - warm + 1;
    for (int j = 0; j < n; ++j) {
        const int64_t g = std::clamp<int64_t>(s.fadePos + j - warm + 1, 0, steps);
        for (int c = 0; c < 2; ++c) {
            const size_t k = static_cast<size_t>(j * 2 + c);
            // Both sides rounded alike, so a change that leaves the sound as
            // it is leaves every sample as it is.
            const int64_t o = outgoing[k], in = incoming[k];
            dst[k] = dsp::Saturate16(o - o * g / steps + in * g / steps);
        }
    }
    s.fadePos += n;
    if (s.fadePos >= total) {
        s.fadePos = -1;
        XDsp* done = s.outgoing;
        s.outgoing = nullptr;
        // Handed back before the slot lets go of its library.
        Retire(done, s.outgoingLibrary.load());
        s.outgoingLibrary.store(nullptr);
    }
}

void DspBus::RunSlot(DspSlot& s, int16_t* dst, const int16_t* src, int dstFrames, int srcFrames) {
    if (s.fadePos >= 0)
        FadeSlot(s, dst, src, dstFrames, srcFrames);
    else if (s.effect)
        s.effect->Process(dst, src, dstFrames, srcFrames);
}

void DspBus::ProcessInserts(int16_t* dst, const int16_t* src, int dstFrames, int srcFrames) {
    for (int i = 0; i < InsertCount(); ++i) {
        DspSlot& s = m_slots[static_cast<size_t>(i)];
        if (!s.effect && s.fadePos < 0) continue;
        int d = i == 0 ? dstFrames : m_frameCounts[static_cast<size_t>(i - 1)];
        // A count left from another block never makes an effect write past dst.
        d = std::clamp(d, 0, dstFrames);
        RunSlot(s, dst, src, d, srcFrames);
    }
}

int DspBus::ProcessSends(int16_t* block, int frames) {
    if (m_ring.empty() || frames <= 0) return 0;
    const int total = FadeFrames();
    if (m_sendLevel == 0) {
        // The stage turns on: nothing from when it last ran comes back.
        std::fill(m_ring.begin(), m_ring.end(), int16_t{0});
    }
    const int64_t packed = m_gains.load(std::memory_order_relaxed);
    const int64_t firVol = High(packed), iirVol = Low(packed);
    const int target = m_activeSends > 0 ? total : 0;
    int done = 0;
    while (done < frames) {
        int g = std::min(frames - done, m_ringFrames - m_ringPos);
        int16_t* chunk = m_ring.data() + 2 * m_ringPos;
        for (int i = InsertCount(); i < SlotCount(); ++i) {
            DspSlot& s = m_slots[static_cast<size_t>(i)];
            if (s.effect || s.fadePos >= 0) RunSlot(s, chunk, chunk, g, g);
        }
        int16_t* b = block + 2 * done;
        for (int f = 0; f < g; ++f) {
            // The stage's level moves a frame's step toward on or off.
            if (m_sendLevel < target)
                ++m_sendLevel;
            else if (m_sendLevel > target)
                --m_sendLevel;
            const int64_t level = std::min(m_sendLevel, total);
            for (int c = 0; c < 2; ++c) {
                const int j = 2 * f + c;
                const int64_t mix = (chunk[j] * iirVol + b[j] * firVol) >> 12;
                if (level >= total) {
                    const int16_t out = dsp::Saturate16(mix);
                    b[j] = out;
                    chunk[j] = out;
                } else {
                    // Fading: the ring takes the mix at the stage's level, the
                    // block goes from itself to the mix.
                    const int64_t v = mix * level / total;
                    chunk[j] = dsp::Saturate16(v);
                    b[j] = dsp::Saturate16(b[j] + (mix - b[j]) * level / total);
                }
            }
        }
        m_ringPos += g;
        if (m_ringPos >= m_ringFrames) m_ringPos = 0;
        done += g;
    }
    return frames;
}

int DspBus::Process(int16_t* dst, int dstBytes, const int16_t* src, int srcBytes) {
    if (!dst) return 0;
    int dstFrames = std::max(dstBytes, 0) / 4;
    int srcFrames = src ? std::max(srcBytes, 0) / 4 : 0;
    ApplyParamCalls();
    BringInPendingEffects();
    CountActiveSends();
    ProcessInserts(dst, src, dstFrames, srcFrames);
    int answer = 0;
    if (SendStageRuns()) answer = ProcessSends(dst, dstFrames);
    AnswerReads();
    return answer;
}

void DspBus::ProcessSource(int16_t* dst, int frames, RenderFn render, void* context) {
    if (!dst || frames <= 0) return;
    ApplyParamCalls();
    BringInPendingEffects();
    CountActiveSends();
    const int n = InputFrames(frames);

    int active[kMaxSlots];
    int count = 0;
    for (int i = 0; i < InsertCount(); ++i) {
        const DspSlot& s = m_slots[static_cast<size_t>(i)];
        if (s.effect || s.fadePos >= 0) active[count++] = i;
    }

    const int16_t* src = nullptr;
    int srcFrames = 0;
    if (n >= 1) {
        Grow(m_source, n);
        render(context, m_source.data(), n);
        src = m_source.data();
        srcFrames = n;
    }
    // Otherwise the inserts want no source: they play from what they hold.

    if (count == 0) {
        CopyFrames(dst, src, frames, srcFrames);
    } else {
        // Chain from the insert nearest the source (the last one) to the
        // first, which writes dst: insert i produces what slot i-1 asked for.
        int flip = 0;
        for (int k = count - 1; k >= 0; --k) {
            int slot = active[k];
            DspSlot& s = m_slots[static_cast<size_t>(slot)];
            if (k == 0) {
                int d = slot == 0
                            ? frames
                            : std::clamp(m_frameCounts[static_cast<size_t>(slot - 1)], 0, frames);
                if (d < frames) std::memset(dst + 2 * d, 0, static_cast<size_t>(frames - d) * 4);
                RunSlot(s, dst, src, d, srcFrames);
            } else {
                int d = std::clamp(m_frameCounts[static_cast<size_t>(slot - 1)], 0,
                                   frames * kMaxSourceFactor);
                std::vector<int16_t>& out = m_between[flip];
                Grow(out, d);
                std::memset(out.data(), 0, static_cast<size_t>(d) * 4);
                RunSlot(s, out.data(), src, d, srcFrames);
                src = out.data();
                srcFrames = d;
                flip ^= 1;
            }
        }
    }
    if (SendStageRuns()) ProcessSends(dst, frames);
    AnswerReads();
}

// --- Any other thread ---------------------------------------------------------------

void DspBus::Reap() {
    for (Retired& r : m_retired) {
        int waiting = 1;
        if (!r.state.compare_exchange_strong(waiting, 2, std::memory_order_acquire)) continue;
        XDsp* effect = r.effect.exchange(nullptr);
        DestroyEffect(effect);
        // The library goes after its effect is gone.
        r.library.store(nullptr);
        r.state.store(0, std::memory_order_release);
    }
}

XDsp* DspBus::MakeEffect(XDspFactory factory, int* rate) const {
    *rate = m_rate.load(std::memory_order_relaxed);
    return factory ? CreateEffect(factory, *rate, m_bits, m_channels) : nullptr;
}

bool DspBus::HandMade(int slot, int registryIndex, XDsp* made, int rate, const void* library,
                      XDspFactory factory) {
    std::lock_guard<std::mutex> hold(m_lock);
    return HandMadeLocked(slot, registryIndex, made, rate, library, factory);
}

bool DspBus::HandMadeLocked(int slot, int registryIndex, XDsp* made, int rate, const void* library,
                            XDspFactory factory) {
    if (slot < 0 || slot >= SlotCount()) {
        Retire(made, library);
        return false;
    }
    DspSlot& s = m_slots[static_cast<size_t>(slot)];
    // An assignment the sound thread has not taken is replaced; its effect
    // goes to Reap.
    if (const int old = s.mailbox.exchange(0, std::memory_order_acq_rel)) {
        DspSlot::Made& c = s.made[static_cast<size_t>(old - 1)];
        Retire(c.effect, c.library);
        c.effect = nullptr;
        c.busy.store(false, std::memory_order_relaxed);
    }
    int number = 0;
    for (size_t i = 0; i < s.made.size() && number == 0; ++i)
        if (!s.made[i].busy.load(std::memory_order_acquire)) number = static_cast<int>(i) + 1;
    DspSlot::Made& cell = s.made[static_cast<size_t>(number - 1)];
    const uint32_t seq = (s.seq.load(std::memory_order_relaxed) | 1) + 1;
    cell.effect = made;
    cell.index = made ? std::max(registryIndex, 0) : 0;
    cell.library = library;
    cell.factory = factory;
    cell.rate = rate;
    cell.seq = seq;
    cell.busy.store(true, std::memory_order_relaxed);
    s.pending.store(std::max(registryIndex, 0), std::memory_order_relaxed);
    s.pendingLibrary.store(library);
    s.seq.store(seq, std::memory_order_release);
    s.mailbox.store(number, std::memory_order_release);
    m_active.store(1, std::memory_order_release);
    return true;
}

bool DspBus::SetPending(int slot, int registryIndex, XDspFactory factory, const void* library) {
    int rate = 0;
    XDsp* made = registryIndex != 0 ? MakeEffect(factory, &rate) : nullptr;
    return HandMade(slot, registryIndex, made, rate, library, factory);
}

void DspBus::RemakeAtRate() {
    for (int i = 0; i < SlotCount(); ++i) {
        DspSlot& s = m_slots[static_cast<size_t>(i)];
        XDspFactory factory = nullptr;
        const void* library = nullptr;
        int index = 0;
        uint32_t taken = 0, configured = 0;
        int64_t shown = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            index = s.index.load(std::memory_order_acquire);
            if (index == 0 || s.effectRate.load() == m_rate.load(std::memory_order_relaxed))
                continue;
            taken = s.takenSeq.load();
            // A new assignment replaces it; taken at another rate, it asks
            // for its own remake.
            if (s.seq.load() != taken) continue;
            factory = s.factory.load();
            library = s.library.load();
            shown = s.shown.load();
            configured = m_configured;
            // Not released while its code runs below.
            m_remaking.store(library);
        }
        int rate = 0;
        XDsp* made = MakeEffect(factory, &rate);
        if (made) {
            int params[2] = {High(shown), Low(shown)};
            try {
                made->SetParam(0, params);
            } catch (...) {
                DestroyEffect(made);
            }
        }
        std::lock_guard<std::mutex> hold(m_lock);
        // Assigned meanwhile (that assignment wins), the rate changed again
        // (which asked for another remake), or the bus was set up anew.
        if (s.seq.load() != taken || rate != m_rate.load(std::memory_order_relaxed) ||
            configured != m_configured)
            Retire(made, library);
        else
            HandMadeLocked(i, index, made, rate, library, factory);
        m_remaking.store(nullptr);
    }
    Reap();
}

int DspBus::SlotIndex(int slot) const {
    if (slot < 0 || slot >= SlotCount()) return 0;
    return m_slots[static_cast<size_t>(slot)].index.load(std::memory_order_acquire);
}

bool DspBus::SlotInUse(int slot) {
    Reap();
    std::lock_guard<std::mutex> hold(m_lock);
    if (slot < 0 || slot >= SlotCount()) return false;
    const DspSlot& s = m_slots[static_cast<size_t>(slot)];
    const bool waiting = s.seq.load() != s.takenSeq.load();
    return s.index.load() != 0 || (waiting && s.pending.load() > 0);
}

int DspBus::SetParam(int slot, int mode, const int* values) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (slot < 0 || slot >= SlotCount()) return 0;
        DspSlot& s = m_slots[static_cast<size_t>(slot)];
        const uint32_t head = m_callHead.load(std::memory_order_relaxed);
        // A full queue (the sound thread stalled) drops the call.
        if (head - m_callTail.load(std::memory_order_acquire) >= kParamCalls) return 0;
        ParamCall& c = m_calls[head % kParamCalls];
        c.slot = slot;
        c.mode = mode;
        c.hasValues = values != nullptr;
        if (values) {
            const bool pad = mode == 0;
            c.values[0] = pad ? dsp::ClampParam(values[0]) : values[0];
            c.values[1] = pad ? dsp::ClampParam(values[1]) : values[1];
            // Read back as set until the sound thread reads the effect again.
            if (pad && s.index.load() != 0) s.shown.store(Pack(c.values[0], c.values[1]));
        }
        m_callHead.store(head + 1, std::memory_order_release);
    }
    Reap();
    return 0;
}

int DspBus::GetParam(int slot, int mode, int* out) {
    Reap();
    if (slot < 0 || slot >= SlotCount() || mode != 0 || !out) return 0;
    DspSlot& s = m_slots[static_cast<size_t>(slot)];
    if (s.index.load(std::memory_order_acquire) == 0) return 0;
    const int64_t v = s.shown.load();
    out[0] = High(v);
    out[1] = Low(v);
    s.readAsked.store(true, std::memory_order_relaxed);
    return 0;
}

void DspBus::SetGains(int firVol, int iirVol) { m_gains.store(Pack(firVol, iirVol)); }

void DspBus::GetGains(int* firVol, int* iirVol) const {
    const int64_t v = m_gains.load();
    if (firVol) *firVol = High(v);
    if (iirVol) *iirVol = Low(v);
}

std::vector<int16_t> DspBus::RingSnapshot() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ring;
}

// --- The four buses ----------------------------------------------------------------

DspBuses::DspBuses() {
    for (DspBus& bus : m_buses) bus.SetRemakeAsk(&m_remakeAsked);
}

DspBuses::~DspBuses() {
    if (!m_remaker.joinable()) return;
    m_quit = true;
    m_remakeAsked = true;
    m_remakeAsked.notify_one();
    m_remaker.join();
}

void DspBuses::Configure(int rate) {
    for (DspBus& bus : m_buses) bus.Configure(4, 4, rate, 16, 2);
    if (!m_remaker.joinable()) m_remaker = std::thread([this] { RemakerMain(); });
}

void DspBuses::RemakerMain() {
    while (!m_quit.load()) {
        m_remakeAsked.wait(false);
        m_remakeAsked = false;
        if (m_quit.load()) return;
        for (DspBus& bus : m_buses) bus.RemakeAtRate();
    }
}

void DspBuses::ChangeRate(int rate) {
    for (DspBus& bus : m_buses) bus.ChangeRate(rate);
}

void DspBuses::Reserve(int frames) {
    for (DspBus& bus : m_buses) bus.Reserve(frames);
}

int DspBuses::SlotEffect(int code) {
    int bus = DspCodeBus(code);
    int slot = DspCodeSlot(code);
    if (code < 0 || bus >= kDspBusCount) return 0;
    if (slot == kDspMixerSlot) return -1;
    m_buses[bus].Reap();
    return m_buses[bus].SlotIndex(slot);
}

int DspBuses::SetSlotParam(int code, int mode, const int* values) {
    int bus = DspCodeBus(code);
    int slot = DspCodeSlot(code);
    if (code < 0 || bus >= kDspBusCount) return 0;
    if (slot == kDspMixerSlot) {
        if (mode == 0 && values)
            m_buses[bus].SetGains(dsp::ClampParam(values[0]) >> 3, dsp::ClampParam(values[1]) >> 3);
        return 0;
    }
    return m_buses[bus].SetParam(slot, mode, values);
}

int DspBuses::GetSlotParam(int code, int mode, int* out) {
    int bus = DspCodeBus(code);
    int slot = DspCodeSlot(code);
    if (code < 0 || bus >= kDspBusCount) return 0;
    if (slot == kDspMixerSlot) {
        if (mode == 0 && out) {
            int fir = 0, iir = 0;
            m_buses[bus].GetGains(&fir, &iir);
            out[0] = fir << 3;
            out[1] = iir << 3;
        }
        return 0;
    }
    return m_buses[bus].GetParam(slot, mode, out);
}

void DspBuses::Select(int value) {
    if (value < 0)
        value = 3;
    else if (value > 3)
        value = 0;
    m_selectedCode.store(value);
}

// --- The installed set ------------------------------------------------------------

void InstallDspBuses(DspBuses* buses) { s_installed.store(buses); }
DspBuses* InstalledDspBuses() { return s_installed.load(); }

int GetDspSlotEffect(int code) {
    DspBuses* b = InstalledDspBuses();
    return b ? b->SlotEffect(code) : 0;
}
int SetDspSlotParam(int code, int mode, const int* values) {
    DspBuses* b = InstalledDspBuses();
    return b ? b->SetSlotParam(code, mode, values) : 0;
}
int GetDspSlotParam(int code, int mode, int* out) {
    DspBuses* b = InstalledDspBuses();
    return b ? b->GetSlotParam(code, mode, out) : 0;
}
void SelectDspBus(int value) {
    if (DspBuses* b = InstalledDspBuses()) b->Select(value);
}
int GetSelectedDspCode() {
    DspBuses* b = InstalledDspBuses();
    return b ? b->SelectedCode() : 0;
}
void SetSelectedDspCode(int code) {
    if (DspBuses* b = InstalledDspBuses()) b->SetSelectedCode(code);
}

}  // namespace vorn
