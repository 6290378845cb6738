// SPDX-License-Identifier: MIT
#include "engine/engine_hooks.h"

#include <atomic>

#include "engine/output_rate.h"

namespace vorn {

EngineHooks& Hooks() {
    static EngineHooks s_hooks;
    return s_hooks;
}

namespace {
std::atomic<int> s_rate{44100};
std::atomic<int (*)(int, int, int)> s_restart{nullptr};
}  // namespace

int GetOutputRate() { return s_rate.load(); }

void SetOutputRate(int rate, int bits, int channels) {
    if (rate <= 0 || rate == s_rate.load()) return;
    auto restart = s_restart.load();
    s_rate.store(restart ? restart(rate, bits, channels) : rate);
}

void InstallOutputRateHandler(int (*restart)(int, int, int), int currentRate) {
    s_restart.store(restart);
    if (currentRate > 0) s_rate.store(currentRate);
}

}  // namespace vorn
