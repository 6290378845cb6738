// SPDX-License-Identifier: MIT
// The DSP buses. Locking is described in dsp_bus.h: one mutex per bus, only
// tried by the sound thread.
#include "engine/dsp/dsp_bus.h"

#include <algorithm>
#include <cstring>

#include "engine/dsp/dsp_math.h"

namespace vorn {

namespace {

// A plug-in that asks for absurd source counts gets at most this many times
// the block, so the scratch blocks stay bounded.
constexpr int kMaxSourceFactor = 4;
// An insert brought in fades in over this long.
constexpr int kFadeInMs = 8;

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
    int n = std::clamp(srcFrames, 0, frames);
    if (n > 0 && dst != src) std::memmove(dst, src, static_cast<size_t>(n) * 4);
    if (frames > n) std::memset(dst + 2 * n, 0, static_cast<size_t>(frames - n) * 4);
}

}  // namespace

DspBus::DspBus() = default;

DspBus::~DspBus() { DeleteEffects(); }

void DspBus::DeleteEffects() {
    for (DspSlot& s : m_slots) {
        DestroyEffect(s.effect);
        s.index.store(0, std::memory_order_relaxed);
        s.pending = -1;
        s.factory = nullptr;
        s.library = nullptr;
        s.pendingLibrary = nullptr;
    }
}

void DspBus::Configure(int inserts, int sends, int rate, int bits, int channels) {
    std::lock_guard<std::mutex> hold(m_lock);
    DeleteEffects();
    int ins = std::clamp(inserts, 0, kMaxSlots);
    int snd = std::clamp(sends, 0, kMaxSlots - ins);
    m_insertCount.store(ins, std::memory_order_release);
    m_sendCount.store(snd, std::memory_order_release);
    m_rate = rate;
    m_bits = bits;
    m_channels = channels;
    m_frameCounts.fill(0);
    m_ringFrames = kRingFrames;
    m_ring.assign(static_cast<size_t>(m_ringFrames) * 2, 0);
    m_ringPos = 0;
    m_firVol = kUnityGain;
    m_iirVol = kUnityGain / 2;
    m_active.store(0, std::memory_order_release);
    m_activeSends = 0;
}

void DspBus::ChangeRate(int rate) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (rate == m_rate) return;
    m_rate = rate;
    for (DspSlot& s : m_slots) {
        if (!s.effect) continue;
        try {
            int params[2] = {0, 0};
            s.effect->GetParam(0, params);
            s.effect->Close();
            s.effect->SetFormat(m_rate, m_bits, m_channels);
            s.effect->Open();
            s.effect->SetParam(0, params);
        } catch (...) {
            // An effect that cannot follow the new rate leaves its slot.
            DestroyEffect(s.effect);
            s.index.store(0, std::memory_order_release);
            s.library = nullptr;
        }
    }
}

// --- Sound thread -------------------------------------------------------------

void DspBus::BringInPendingEffects(const Pass&) {
    for (DspSlot& s : m_slots) {
        if (s.pending < 0) continue;
        DestroyEffect(s.effect);
        s.library = nullptr;
        if (s.pending != 0 && s.factory)
            s.effect = CreateEffect(s.factory, m_rate, m_bits, m_channels);
        if (s.effect) s.library = s.pendingLibrary;
        if (s.effect && &s - m_slots.data() < InsertCount()) m_fadePos = 0;
        s.index.store(s.effect ? s.pending : 0, std::memory_order_release);
        s.pending = -1;
        s.factory = nullptr;
        s.pendingLibrary = nullptr;
    }
}

int DspBus::CountActiveSends(const Pass&) {
    int n = 0;
    for (int i = InsertCount(); i < SlotCount(); ++i)
        if (m_slots[static_cast<size_t>(i)].effect) ++n;
    m_activeSends = n;
    return n;
}

void DspBus::SetFrameCounts(int frames) {
    // The counts are the sound thread's own; no lock needed against others.
    m_frameCounts.fill(frames);
}

int DspBus::FrameCount(int slot) const {
    if (slot < 0 || slot >= kMaxSlots) return 0;
    return m_frameCounts[static_cast<size_t>(slot)];
}

int DspBus::InputFrames(const Pass&, int frames) {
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

bool DspBus::ProcessInserts(int16_t* dst, const int16_t* src, int dstFrames, int srcFrames) {
    bool any = false;
    for (int i = 0; i < InsertCount(); ++i) {
        DspSlot& s = m_slots[static_cast<size_t>(i)];
        if (!s.effect) continue;
        int d = i == 0 ? dstFrames : m_frameCounts[static_cast<size_t>(i - 1)];
        // A count left from another block never makes an effect write past dst.
        d = std::clamp(d, 0, dstFrames);
        s.effect->Process(dst, src, d, srcFrames);
        any = true;
    }
    return any;
}

void DspBus::FadeIn(int16_t* dst, const int16_t* dry, int frames) {
    const int total = std::max(1, m_rate * kFadeInMs / 1000);
    int i = 0;
    for (; i < frames && m_fadePos < total; ++i, ++m_fadePos) {
        const int64_t g = m_fadePos + 1;
        for (int c = 0; c < 2; ++c) {
            const int64_t d = dry[i * 2 + c];
            dst[i * 2 + c] = dsp::Saturate16(d + (dst[i * 2 + c] - d) * g / (total + 1));
        }
    }
    if (m_fadePos >= total) m_fadePos = -1;
}

int DspBus::ProcessSends(const Pass&, int16_t* block, int frames) {
    if (m_ring.empty() || frames <= 0) return 0;
    int done = 0;
    while (done < frames) {
        int g = std::min(frames - done, m_ringFrames - m_ringPos);
        int16_t* chunk = m_ring.data() + 2 * m_ringPos;
        for (int i = InsertCount(); i < SlotCount(); ++i) {
            DspSlot& s = m_slots[static_cast<size_t>(i)];
            if (s.effect) s.effect->Process(chunk, chunk, g, g);
        }
        int16_t* b = block + 2 * done;
        for (int j = 0; j < 2 * g; ++j) {
            int64_t v = (static_cast<int64_t>(chunk[j]) * m_iirVol +
                         static_cast<int64_t>(b[j]) * m_firVol) >>
                        12;
            int16_t out = dsp::Saturate16(v);
            b[j] = out;
            chunk[j] = out;
        }
        m_ringPos += g;
        if (m_ringPos >= m_ringFrames) m_ringPos = 0;
        done += g;
    }
    return frames;
}

int DspBus::Process(int16_t* dst, int dstBytes, const int16_t* src, int srcBytes) {
    Pass pass(*this);
    if (!pass || !dst) return 0;
    int dstFrames = std::max(dstBytes, 0) / 4;
    int srcFrames = src ? std::max(srcBytes, 0) / 4 : 0;
    BringInPendingEffects(pass);
    CountActiveSends(pass);
    // Only a block the inserts keep the length of can fade between the two.
    const bool fade = m_fadePos >= 0 && src && srcFrames == dstFrames;
    if (fade) {
        if (m_dry.size() < static_cast<size_t>(dstFrames) * 2)
            m_dry.resize(static_cast<size_t>(dstFrames) * 2);
        std::memcpy(m_dry.data(), src, static_cast<size_t>(dstFrames) * 4);
    }
    ProcessInserts(dst, src, dstFrames, srcFrames);
    if (fade)
        FadeIn(dst, m_dry.data(), dstFrames);
    else
        m_fadePos = -1;
    if (m_activeSends == 0) return 0;
    return ProcessSends(pass, dst, dstFrames);
}

void DspBus::ProcessSource(int16_t* dst, int frames, RenderFn render, void* context) {
    if (!dst || frames <= 0) return;
    int n;
    {
        Pass pass(*this);
        if (!pass) {
            render(context, dst, frames);
            return;
        }
        n = InputFrames(pass, frames);
    }
    if (n < 1) {
        // The inserts want no source: they play from what they hold.
        std::memset(dst, 0, static_cast<size_t>(frames) * 4);
        Process(dst, frames * 4, nullptr, 0);
        return;
    }
    // The source is rendered outside the lock, so a slow source never keeps
    // the editor waiting; effects are only deleted by this thread meanwhile.
    if (m_source.size() < static_cast<size_t>(n) * 2) m_source.resize(static_cast<size_t>(n) * 2);
    render(context, m_source.data(), n);

    Pass pass(*this);
    if (!pass) {
        CopyFrames(dst, m_source.data(), frames, n);
        return;
    }
    BringInPendingEffects(pass);
    CountActiveSends(pass);

    int active[kMaxSlots];
    int count = 0;
    for (int i = 0; i < InsertCount(); ++i)
        if (m_slots[static_cast<size_t>(i)].effect) active[count++] = i;

    if (count == 0) {
        CopyFrames(dst, m_source.data(), frames, n);
    } else {
        // Chain from the insert nearest the source (the last one) to the
        // first, which writes dst: insert i produces what slot i-1 asked for.
        const int16_t* src = m_source.data();
        int srcFrames = n;
        int flip = 0;
        for (int k = count - 1; k >= 0; --k) {
            int slot = active[k];
            XDsp* effect = m_slots[static_cast<size_t>(slot)].effect;
            if (k == 0) {
                int d = slot == 0
                            ? frames
                            : std::clamp(m_frameCounts[static_cast<size_t>(slot - 1)], 0, frames);
                if (d < frames) std::memset(dst + 2 * d, 0, static_cast<size_t>(frames - d) * 4);
                effect->Process(dst, src, d, srcFrames);
            } else {
                int d = std::clamp(m_frameCounts[static_cast<size_t>(slot - 1)], 0,
                                   frames * kMaxSourceFactor);
                std::vector<int16_t>& out = m_between[flip];
                if (out.size() < static_cast<size_t>(d) * 2 + 2)
                    out.resize(static_cast<size_t>(d) * 2 + 2);
                std::memset(out.data(), 0, static_cast<size_t>(d) * 4);
                effect->Process(out.data(), src, d, srcFrames);
                src = out.data();
                srcFrames = d;
                flip ^= 1;
            }
        }
    }
    if (m_fadePos >= 0 && n == frames)
        FadeIn(dst, m_source.data(), frames);
    else
        m_fadePos = -1;
    if (m_activeSends > 0) ProcessSends(pass, dst, frames);
}

// --- Any thread ------------------------------------------------------------------

bool DspBus::SetPending(int slot, int registryIndex, XDspFactory factory, const void* library) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (slot < 0 || slot >= SlotCount()) return false;
    DspSlot& s = m_slots[static_cast<size_t>(slot)];
    s.pending = std::max(registryIndex, 0);
    s.factory = factory;
    s.pendingLibrary = library;
    m_active.store(1, std::memory_order_release);
    return true;
}

int DspBus::SlotIndex(int slot) const {
    if (slot < 0 || slot >= SlotCount()) return 0;
    return m_slots[static_cast<size_t>(slot)].index.load(std::memory_order_acquire);
}

bool DspBus::SlotInUse(int slot) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (slot < 0 || slot >= SlotCount()) return false;
    const DspSlot& s = m_slots[static_cast<size_t>(slot)];
    return s.index.load(std::memory_order_relaxed) != 0 || s.pending > 0;
}

int DspBus::SetParam(int slot, int mode, const int* values) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (slot < 0 || slot >= SlotCount()) return 0;
    XDsp* effect = m_slots[static_cast<size_t>(slot)].effect;
    return effect ? effect->SetParam(mode, values) : 0;
}

int DspBus::GetParam(int slot, int mode, int* out) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (slot < 0 || slot >= SlotCount()) return 0;
    XDsp* effect = m_slots[static_cast<size_t>(slot)].effect;
    return effect ? effect->GetParam(mode, out) : 0;
}

void DspBus::SetGains(int firVol, int iirVol) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_firVol = firVol;
    m_iirVol = iirVol;
}

void DspBus::GetGains(int* firVol, int* iirVol) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (firVol) *firVol = m_firVol;
    if (iirVol) *iirVol = m_iirVol;
}

std::vector<int16_t> DspBus::RingSnapshot() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ring;
}

// --- The four buses ----------------------------------------------------------------

void DspBuses::Configure(int rate) {
    for (DspBus& bus : m_buses) bus.Configure(4, 4, rate, 16, 2);
}

void DspBuses::ChangeRate(int rate) {
    for (DspBus& bus : m_buses) bus.ChangeRate(rate);
}

int DspBuses::SlotEffect(int code) {
    int bus = DspCodeBus(code);
    int slot = DspCodeSlot(code);
    if (code < 0 || bus >= kDspBusCount) return 0;
    if (slot == kDspMixerSlot) return -1;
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

}  // namespace vorn
