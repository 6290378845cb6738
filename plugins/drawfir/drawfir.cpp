// SPDX-License-Identifier: MIT
// drawfir: one effect, "FIR", a 128-tap FIR filter per channel. The pad's x
// picks a tap, its y sets the tap's value (top positive, bottom negative);
// the editor's trail, fed by GetParam, sweeps over the drawn taps. It opens
// passing its input as it is (tap 0 at unity) until taps are drawn.
//
// All memory comes from whole pages of our own (the object and its two
// arrays), so the plug-in needs no allocator of the host.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "engine/dsp/xdsp.h"

namespace {

void* AllocPages(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;  // anonymous pages come zeroed
}

// Every block we hand out is smaller than one page.
void FreePages(void* p, size_t size) {
    if (p) munmap(p, size);
}

constexpr int kTaps = 128;
constexpr int16_t kUnity = 4096;  // taps are in 1/4096
constexpr size_t kArrayBytes = 512;

struct Frame {
    int16_t left, right;
};

int16_t Saturate(int64_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

class FirEffect final : public vorn::XDsp {
public:
    // A null answer makes `new` yield null, which the host treats as no effect.
    static void* operator new(size_t size) noexcept { return AllocPages(size); }
    static void operator delete(void* p) noexcept { FreePages(p, sizeof(FirEffect)); }

    bool Open() override {
        Close();
        m_history = static_cast<Frame*>(AllocPages(kArrayBytes));
        m_taps = static_cast<int16_t*>(AllocPages(kArrayBytes));
        if (!m_history || !m_taps) {
            Close();
            return false;
        }
        // A unit impulse: the sound passes unchanged until taps are drawn.
        m_taps[0] = kUnity;
        m_writeCounter = 0;
        m_readOutCounter = 0;
        return true;
    }
    ~FirEffect() override { Close(); }
    void Close() override {
        FreePages(m_history, kArrayBytes);
        FreePages(m_taps, kArrayBytes);
        m_history = nullptr;
        m_taps = nullptr;
    }
    bool GetInfo(int what, int* out) override {
        if (what != 1 || !out) return false;
        *out = 2;
        return true;
    }
    bool SetFormat(int, int, int) override { return true; }
    int SetParam(int mode, const int* values) override {
        if (mode != 0 || !values || !m_taps) return 0;
        const int k = values[0] / 512;
        if (k >= 0 && k < kTaps) {
            // 64-bit difference: a value outside the pad's range cannot overflow.
            const int64_t tap = (int64_t{0x8000} - values[1]) >> 5;
            m_taps[k] = Saturate(tap);
        }
        return 0;
    }
    int GetParam(int mode, int* out) override {
        if (mode != 0 || !out) return 0;
        m_readOutCounter += 1;
        const uint32_t t = m_readOutCounter & 127;
        out[0] = static_cast<int>(t << 9);
        // A tap beyond the pad's reach (the unit tap) shows at its edge.
        const int y = 0x8000 - (m_taps ? m_taps[t] : 0) * 32;
        out[1] = y < 0 ? 0 : y > 0x10000 ? 0x10000 : y;
        return 0;
    }
    int Process(int16_t* dst, const int16_t* src, int dstFrames, int) override {
        if (!dst || dstFrames <= 0) return 0;
        for (int i = 0; i < dstFrames; ++i) {
            const int16_t inLeft = src ? src[2 * i] : 0;
            const int16_t inRight = src ? src[2 * i + 1] : 0;
            if (!m_history || !m_taps) {
                dst[2 * i] = dst[2 * i + 1] = 0;
                continue;
            }
            const uint32_t w = m_writeCounter;
            m_history[w & 127].left = inLeft;
            m_history[w & 127].right = inRight;
            int64_t left = 0, right = 0;  // 64-bit sums: 128 full-scale taps overflow 32 bits
            for (uint32_t k = 0; k < kTaps; ++k) {
                const Frame& h = m_history[(w - k) & 127];
                left += int64_t{h.left} * m_taps[k];
                right += int64_t{h.right} * m_taps[k];
            }
            dst[2 * i] = Saturate(left >> 12);
            dst[2 * i + 1] = Saturate(right >> 12);
            m_writeCounter = w + 1;
        }
        return dstFrames;
    }

private:
    Frame* m_history = nullptr;
    int16_t* m_taps = nullptr;
    uint32_t m_writeCounter = 0;  // wraps freely: only its low 7 bits index
    uint32_t m_readOutCounter = 0;
};

vorn::XDsp* CreateFirEffect() { return new FirEffect; }

vorn::XDspInformation s_information[] = {
    {CreateFirEffect, 0, "FIR\0TIME\0LEVEL"},
    {nullptr, 0, nullptr},
};

}  // namespace

VORN_XDSP_EXPORT vorn::XDspInformation* GetXDspInformation(int) { return s_information; }
