// SPDX-License-Identifier: MIT
#include "engine/output_fades.h"

#include <cstdlib>
#include <cstring>

#include "platform/audio_output.h"

namespace vorn::output_fill {

bool Quiet(const int16_t* v) {
    return std::abs(v[0]) <= kQuietLevel && std::abs(v[1]) <= kQuietLevel;
}

bool AllQuiet(const void* data, int32_t bytes) {
    const auto* p = static_cast<const int16_t*>(data);
    for (int32_t i = 0; i + 1 < bytes / 2; i += 2)
        if (!Quiet(p + i)) return false;
    return true;
}

void ZeroDevice(AudioOutputDevice* dev, int32_t offset, int32_t bytes) {
    if (bytes <= 0) return;
    void *p1 = nullptr, *p2 = nullptr;
    int32_t n1 = 0, n2 = 0;
    dev->Lock(offset, bytes, &p1, &n1, &p2, &n2);
    if (p1) memset(p1, 0, static_cast<size_t>(n1));
    if (p2) memset(p2, 0, static_cast<size_t>(n2));
    dev->Unlock(p1, n1, p2, n2);
}

void FadeOut(const Region& r, int frames) {
    for (int i = 0; i < frames; ++i) {
        const int64_t g = frames - i;  // (frames - i) / (frames + 1)
        int16_t* f = r.Frame(i);
        f[0] = static_cast<int16_t>(f[0] * g / (frames + 1));
        f[1] = static_cast<int16_t>(f[1] * g / (frames + 1));
    }
}

void FadeDeviceOut(AudioOutputDevice* dev, int32_t offset, int frames) {
    if (frames <= 0) return;
    void *p1 = nullptr, *p2 = nullptr;
    int32_t n1 = 0, n2 = 0;
    dev->Lock(offset, frames * 4, &p1, &n1, &p2, &n2);
    FadeOut(Region{static_cast<uint8_t*>(p1), n1, static_cast<uint8_t*>(p2), n2}, frames);
    dev->Unlock(p1, n1, p2, n2);
}

}  // namespace vorn::output_fill
