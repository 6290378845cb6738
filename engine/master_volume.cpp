// SPDX-License-Identifier: MIT
#include "engine/master_volume.h"

#include <cstdint>

#include "platform/master_volume.h"

namespace vorn {

void SetSystemVolume(int value) { MasterVolume::Set(value); }

int GetSystemVolume() { return MasterVolume::Get(); }

int ScaledSystemVolume(int v, int p) {
    if (v < 0) return -1;
    if (v > 999 || p < 257) {
        int64_t scaled = static_cast<int64_t>(p) * v / 256;
        if (scaled < 0) scaled = 0;
        if (scaled > 65535) scaled = 65535;
        return static_cast<int>(scaled);
    }
    return 1000;
}

}  // namespace vorn
