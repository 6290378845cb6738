// SPDX-License-Identifier: MIT
// Feeds a caster a sine tone at real time (50 ms blocks, as the sound thread
// does) and, when a title is set, hands it the title every 300 ms as the mini
// window does. Stops and joins when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/stream_caster.h"

namespace vorn::kit {

class ToneFeeder {
public:
    ToneFeeder(StreamCaster& caster, double hz, std::string title = {})
        : m_title(std::move(title)), m_thread([this, &caster, hz] { Run(caster, hz); }) {}
    ~ToneFeeder() { Stop(); }
    ToneFeeder(const ToneFeeder&) = delete;
    ToneFeeder& operator=(const ToneFeeder&) = delete;

    void SetTitle(std::string title) {
        std::lock_guard g(m_lock);
        m_title = std::move(title);
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void Run(StreamCaster& caster, double hz) {
        std::vector<int16_t> block(2 * 2205);
        int64_t t = 0;
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; !m_stop; ++n) {
            if (n % 6 == 0) {
                std::lock_guard g(m_lock);
                if (!m_title.empty()) caster.SetTitle(m_title, false);
            }
            for (size_t i = 0; i < block.size() / 2; ++i, ++t) {
                auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * t / 44100));
                block[2 * i] = block[2 * i + 1] = v;
            }
            caster.FeedPcm(block.data(), static_cast<int>(block.size() * 2), 44100);
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
        }
    }

    std::mutex m_lock;
    std::string m_title;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;  // last: starts after the members it uses
};

}  // namespace vorn::kit
