// SPDX-License-Identifier: MIT
#include "tests/kit/fake_host.h"

namespace vorn::kit {

void FakeHost::PostCommand(int id, intptr_t param) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_commands.emplace_back(id, param);
}

void FakeHost::PostTextCommand(int id, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_textCommands.emplace_back(id, text);
}

void FakeHost::PostTask(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (task) m_tasks.push_back(std::move(task));
}

int FakeHost::RunTasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
}

int FakeHost::PendingTasks() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_tasks.size());
}

void FakeHost::ConsolePrint(const std::string& line, unsigned colour) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.emplace_back(line, colour);
}

void FakeHost::CannotPlay(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_cannotPlay.push_back(path);
}

void FakeHost::ReportFailure(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_failures.push_back(line);
}

std::vector<std::pair<int, intptr_t>> FakeHost::Commands() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_commands;
}

std::vector<std::pair<int, std::string>> FakeHost::TextCommands() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_textCommands;
}

std::vector<std::pair<std::string, unsigned>> FakeHost::Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

std::vector<std::string> FakeHost::CannotPlayPaths() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cannotPlay;
}

std::vector<std::string> FakeHost::Failures() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failures;
}

void FakeHost::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_commands.clear();
    m_textCommands.clear();
    m_lines.clear();
    m_cannotPlay.clear();
    m_failures.clear();
}

std::vector<std::string> FakeHost::TakeLines() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> out;
    for (const auto& line : m_lines) out.push_back(line.first);
    m_lines.clear();
    return out;
}

std::vector<std::string> FakeHost::TakeFailures() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> out;
    out.swap(m_failures);
    return out;
}

}  // namespace vorn::kit
