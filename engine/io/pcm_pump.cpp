// SPDX-License-Identifier: MIT
#include "engine/io/pcm_pump.h"

#include <algorithm>
#include <cstring>

namespace vorn {

bool PcmPump::Start(int32_t ringBytes, Take take, Tick tick, int pollMs) {
    Stop();
    constexpr size_t kScratch = sizeof(PieceHead) + kPieceFrames * 4;
    m_feedScratch.reset(new (std::nothrow) uint8_t[kScratch]);
    m_piece.reset(new (std::nothrow) int16_t[kPieceFrames * 2]);
    if (!m_feedScratch || !m_piece || !m_ring.Allocate(ringBytes)) return false;
    m_pieces.store(0);
    m_lost.store(0);
    m_take = std::move(take);
    m_tick = std::move(tick);
    m_pollMs = std::max(1, pollMs);
    m_stop.store(false);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void PcmPump::Stop() {
    if (!m_thread.joinable()) return;
    m_stop.store(true);
    m_wake.Set();
    m_thread.join();
    m_ring.Clear();
    m_pieces.store(0);
}

bool PcmPump::Push(const void* pcm, int32_t bytes, int rate) {
    if (!pcm || bytes < 4 || !m_feedScratch) return true;
    const auto* from = static_cast<const uint8_t*>(pcm);
    int32_t left = bytes & ~3;
    while (left > 0) {
        const int32_t n = std::min(left, kPieceFrames * 4);
        const PieceHead head{rate, n};
        memcpy(m_feedScratch.get(), &head, sizeof head);
        memcpy(m_feedScratch.get() + sizeof head, from, static_cast<size_t>(n));
        if (!m_ring.Write(m_feedScratch.get(), static_cast<int32_t>(sizeof head) + n)) {
            m_lost.fetch_add(left / 4, std::memory_order_relaxed);
            return false;
        }
        m_pieces.fetch_add(1);
        from += n;
        left -= n;
    }
    return true;
}

bool PcmPump::ReadPiece(PieceHead* head) {
    if (!m_ring.Read(head, sizeof *head)) return false;
    // The head and its sound were written at once: both are there.
    m_ring.Read(m_piece.get(), head->bytes);
    m_pieces.fetch_sub(1);
    return true;
}

int32_t PcmPump::WaitingBytes() const {
    return std::max(
        0, m_ring.BufferedBytes() - m_pieces.load() * static_cast<int32_t>(sizeof(PieceHead)));
}

int PcmPump::DropOldest(int32_t keepBytes) {
    int frames = 0;
    PieceHead head{};
    while (WaitingBytes() > keepBytes && ReadPiece(&head)) frames += head.bytes / 4;
    return frames;
}

void PcmPump::Run() {
    while (!m_stop.load()) {
        if (m_tick) m_tick();
        // What was there at the look: a feed that outpaces the taker still
        // lets the tick come round.
        PieceHead head{};
        for (int32_t n = m_pieces.load(); n > 0 && !m_stop.load() && ReadPiece(&head); --n)
            if (m_take) m_take(m_piece.get(), head.bytes / 4, head.rate);
        m_wake.Wait(m_pollMs);
    }
}

}  // namespace vorn
