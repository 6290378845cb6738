// SPDX-License-Identifier: MIT
// A host that records every upward call, for tests of the engine, display
// and selector. Installed for the fixture's lifetime; calls may come from the
// engine's threads, so the records are taken under a lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/host.h"

namespace vorn::kit {

class FakeHost final : public Host {
public:
    FakeHost() { InstallHost(this); }
    ~FakeHost() override { InstallHost(nullptr); }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    void PostCommand(int id, intptr_t param) override;
    void PostTextCommand(int id, const std::string& text) override;
    // Kept until the test runs them, as the GUI thread would (RunTasks).
    void PostTask(std::function<void()> task) override;
    void ConsolePrint(const std::string& line, unsigned colour) override;
    void CannotPlay(const std::string& path) override;
    void ReportFailure(const std::string& line) override;

    // Copies of what arrived so far.
    std::vector<std::pair<int, intptr_t>> Commands() const;
    std::vector<std::pair<int, std::string>> TextCommands() const;
    std::vector<std::pair<std::string, unsigned>> Lines() const;
    std::vector<std::string> CannotPlayPaths() const;
    std::vector<std::string> Failures() const;
    void Clear();
    // Runs the tasks posted so far on the calling thread (the test's GUI
    // thread); answers how many ran.
    int RunTasks();
    int PendingTasks() const;
    // The lines printed (or failures reported) since the last take.
    std::vector<std::string> TakeLines();
    std::vector<std::string> TakeFailures();

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<int, intptr_t>> m_commands;
    std::vector<std::pair<int, std::string>> m_textCommands;
    std::vector<std::pair<std::string, unsigned>> m_lines;
    std::vector<std::string> m_cannotPlay;
    std::vector<std::string> m_failures;
    std::vector<std::function<void()>> m_tasks;
};

}  // namespace vorn::kit
