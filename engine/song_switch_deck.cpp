// SPDX-License-Identifier: MIT
// The song switcher's deck and what left play: the deck it publishes for the
// sound thread, and the sources and decks it retires and frees once no render
// and no caller can use them. Threads and locks: see song_switcher.h.
#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/io/debug_log.h"
#include "engine/song_switcher.h"
#include "engine/transition_mixer.h"

namespace vorn {

bool SongSwitcher::NothingFollows() const {
    return m_entries.Count() < 2 || m_entries.PrepareBlockedAt(m_entries.CurrentIndex());
}

void SongSwitcher::PublishDeck() {
    const ListModes modes = m_entries.Modes();
    auto* deck = new Deck;
    deck->serial = ++m_deckSerial;
    deck->current = m_current;
    deck->currentId = m_currentId;
    deck->prepared = m_prepared;
    deck->preparedId = m_preparedId;
    deck->change = !deck->prepared          ? DeckChange::None
                   : m_role == Role::Change ? DeckChange::Now
                   : m_role == Role::Ahead  ? DeckChange::Join
                                            : DeckChange::None;
    deck->mode = modes.switchMode;
    deck->fadeFrames =
        TransitionMixer::FadeFrames(modes.fadeMs, m_currentRate > 0 ? m_currentRate : m_rate);
    deck->currentLengthMs = m_currentLengthMs;
    {
        std::lock_guard<std::mutex> g(m_recordLock);
        deck->preparedLengthMs = m_preparedEntry.info.lengthMs;
    }
    deck->currentRate = m_currentRate;
    deck->preparedRate = m_preparedRate;
    // The tail, without what the sound thread has faded out already.
    for (auto it = m_tail.begin(); it != m_tail.end();) {
        if (it->second <= m_tailFadedTag) {
            Retire(it->first, true);
            it = m_tail.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [src, id] : m_tail) {
        deck->tail[deck->tailCount] = src;
        deck->tailId[deck->tailCount++] = id;
    }
    deck->currentFades = m_currentFades && deck->current;
    const int rate = m_currentRate > 0 ? m_currentRate : m_rate;
    deck->tailFrames =
        deck->mode == SwitchMode::Cut
            ? TransitionMixer::FadeFrames(kMinTailMs, rate)
            : std::max(deck->fadeFrames, TransitionMixer::FadeFrames(kMinTailMs, rate));
    if (deck->change == DeckChange::Now || deck->tailCount > 0 || deck->currentFades)
        deck->scratch.assign(static_cast<size_t>(DeckRenderer::kScratchFrames) * 2, 0);
    m_publishedStop = deck->change == DeckChange::None && NothingFollows();
    m_publishedRepeat = modes.repeat;
    m_renderer.SetRepeat(modes.repeat);
    const Deck* old = m_renderer.Publish(deck);
    if (old) RetireDeck(old);
    std::lock_guard<std::mutex> g(m_recordLock);
    // A deck that brings a song, or that follows a song not yet ended, plays on.
    if (deck->change != DeckChange::None || !m_currentEnded) m_shown.ended = false;
    m_shown.changePending = deck->change != DeckChange::None && m_role == Role::Change;
    m_shown.preparedAhead = deck->change != DeckChange::None && m_role == Role::Ahead;
}

void SongSwitcher::Retire(XSoundFile* src, bool replaced) {
    std::lock_guard<std::mutex> g(m_retireLock);
    m_retired.sources.push_back({src, replaced});
}

void SongSwitcher::RetireDeck(const Deck* deck) {
    std::lock_guard<std::mutex> g(m_retireLock);
    m_retired.decks.push_back(deck);
}

void SongSwitcher::FreeRetired() {
    Retired batch;
    {
        std::lock_guard<std::mutex> g(m_retireLock);
        std::swap(batch, m_retired);
    }
    FreeBatch(std::move(batch));
}

void SongSwitcher::FreeBatch(Retired batch) {
    if (batch.empty()) return;
    // Everything here left the published deck before: a render that began
    // after that cannot reach it. One that began before and has not
    // returned (stalled in a source) may still: all of it waits for a
    // later pass.
    if (!m_renderer.WaitRenderReturned()) {
        GlobalLog().Write("render does not return: what left play is kept\n");
        std::lock_guard<std::mutex> g(m_retireLock);
        m_retired.decks.insert(m_retired.decks.end(), batch.decks.begin(), batch.decks.end());
        m_retired.sources.insert(m_retired.sources.end(), batch.sources.begin(),
                                 batch.sources.end());
        return;
    }
    for (const auto& [src, replaced] : batch.sources)
        if (replaced) src->Control(kReplaced, 0, 0);
    // Callers on other threads use a source they took from the published
    // deck under the source lock: once it is free, none still holds one of
    // these. It is not held while they close.
    { std::lock_guard<std::mutex> g(m_sourceLock); }
    {
        // A freed source's address may come back with another source: its
        // rate asks go with it.
        std::lock_guard<std::mutex> g(m_recordLock);
        for (const auto& [src, replaced] : batch.sources)
            std::erase_if(m_rateAsks, [s = src](const auto& ask) { return ask.first == s; });
    }
    for (const auto& [src, replaced] : batch.sources) {
        src->Close();
        delete src;
    }
    for (const Deck* deck : batch.decks) delete deck;
}

}  // namespace vorn
