// SPDX-License-Identifier: MIT
#include "engine/engine_hooks.h"

#include <atomic>

#include "engine/output_rate.h"
#include "platform/program_host.h"

namespace vorn {

EngineHooks& Hooks() {
    VORN_CALL_PROGRAM(kEngineHooks, Hooks);
    static EngineHooks s_hooks;
    return s_hooks;
}
VORN_SHARE(kEngineHooks, Hooks);

namespace {
std::atomic<int> s_rate{44100};
std::atomic<int (*)(int, int, int)> s_restart{nullptr};
}  // namespace

int GetOutputRate() {
    VORN_CALL_PROGRAM(kGetOutputRate, GetOutputRate);
    return s_rate.load();
}
VORN_SHARE(kGetOutputRate, GetOutputRate);

void SetOutputRate(int rate, int bits, int channels) {
    VORN_CALL_PROGRAM(kSetOutputRate, SetOutputRate, rate, bits, channels);
    if (rate <= 0 || rate == s_rate.load()) return;
    auto restart = s_restart.load();
    s_rate.store(restart ? restart(rate, bits, channels) : rate);
}
VORN_SHARE(kSetOutputRate, SetOutputRate);

void InstallOutputRateHandler(int (*restart)(int, int, int), int currentRate) {
    s_restart.store(restart);
    if (currentRate > 0) s_rate.store(currentRate);
}

}  // namespace vorn
