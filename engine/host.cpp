// SPDX-License-Identifier: MIT
#include "engine/host.h"

#include <atomic>

#include "engine/command_ids.h"
#include "engine/dsp/dsp_registry.h"

namespace vorn {

namespace {

class QuietHost final : public Host {
public:
    void PostCommand(int, intptr_t) override {}
    void PostTextCommand(int, const std::string&) override {}
    void ConsolePrint(const std::string&, unsigned) override {}
    void CannotPlay(const std::string&) override {}
    void ReportFailure(const std::string&) override {}
};

QuietHost s_quiet;
std::atomic<Host*> s_host{&s_quiet};

}  // namespace

void Host::WalkSelector(int direction) { PostCommand(cmd::kNextAtEnd, direction); }

void Host::PostTask(std::function<void()> task) {
    if (task) task();
}

Host& TheHost() { return *s_host.load(std::memory_order_acquire); }

void PrintStatus(const std::string& line) { TheHost().ConsolePrint(line, 0xFFFFFF); }

void PrintFailure(const std::string& line) {
    PrintStatus(line);
    TheHost().ReportFailure(line);
}

void InstallHost(Host* host) {
    s_host.store(host ? host : &s_quiet, std::memory_order_release);
    // The DSP registry sits below the engine: its status lines come up here.
    SetDspRegistryPrinter(
        [](const std::string& line, unsigned colour) { TheHost().ConsolePrint(line, colour); });
}

}  // namespace vorn
