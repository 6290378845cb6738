// SPDX-License-Identifier: MIT
// The play list's deck: the worker publishes it whole, the sound thread
// renders it. Render takes the deck with one atomic load, mixes cuts,
// cross-fades, fade-outs and gapless joins, and reports a change it made, a
// song's end or a preparation due back to the worker without a lock. It
// allocates nothing and logs nothing; what left play is freed by the worker
// once the render that may still use it has returned.
#include "engine/sound_list_deck.h"

#include <algorithm>
#include <cstring>

#include "engine/output_rate.h"
#include "engine/sound_list.h"
#include "engine/transition_mixer.h"

namespace vorn {

extern thread_local int t_renderDepth;

namespace {

constexpr int kPrepareAheadMs = 7500;

// Renders from `src` into out, padding what it leaves short with silence;
// answers the bytes the source gave.
int RenderPadded(XSoundFile* src, int16_t* out, int bytes) {
    int got = src ? src->Render(out, bytes) : 0;
    if (got < 0 || got > bytes) got = got < 0 ? 0 : bytes;
    got &= ~3;
    if (got < bytes)
        memset(reinterpret_cast<uint8_t*>(out) + got, 0, static_cast<size_t>(bytes - got));
    return got;
}

// Odd while a render runs (see WaitRenderReturned).
class RenderScope {
public:
    explicit RenderScope(std::atomic<uint32_t>& gate) : m_gate(gate) {
        ++t_renderDepth;
        m_gate.fetch_add(1, std::memory_order_seq_cst);
    }
    ~RenderScope() {
        m_gate.fetch_add(1, std::memory_order_seq_cst);
        --t_renderDepth;
    }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

private:
    std::atomic<uint32_t>& m_gate;
};

}  // namespace

// --- the worker's side ------------------------------------------------------------

bool SoundList::NothingFollows() const {
    return GetCount() < 2 || m_prepareBlockedIndex.load() == m_currentIndex.load();
}

void SoundList::PublishDeck() {
    auto* deck = new Deck;
    deck->serial = ++m_deckSerial;
    deck->current = m_current.load();
    deck->currentId = m_currentId;
    deck->prepared = m_prepared.load();
    deck->preparedId = m_preparedId;
    deck->change = !deck->prepared          ? DeckChange::None
                   : m_role == Role::Change ? DeckChange::Now
                   : m_role == Role::Ahead  ? DeckChange::Join
                                            : DeckChange::None;
    deck->mode = m_switchMode.load();
    deck->fadeFrames =
        TransitionMixer::FadeFrames(m_fadeMs.load(), m_currentRate > 0 ? m_currentRate : m_rate);
    deck->currentLengthMs = m_currentLengthMs.load();
    {
        std::lock_guard<std::mutex> g(m_entriesLock);
        deck->preparedLengthMs = m_preparedEntry.info.lengthMs;
    }
    deck->preparedRate = m_preparedRate;
    deck->stopAtEnd = deck->change == DeckChange::None && NothingFollows();
    deck->stopAfterPrepared =
        GetCount() < 2 || (m_preparedIndex >= 0 && m_prepareBlockedIndex.load() == m_preparedIndex);
    if (deck->change == DeckChange::Now && deck->mode == SwitchMode::CrossFade)
        deck->scratch.assign(static_cast<size_t>(kScratchFrames) * 2, 0);
    m_publishedStop = deck->stopAtEnd;
    const Deck* old = m_deck.exchange(deck, std::memory_order_seq_cst);
    if (old) m_retiredDecks.push_back(old);
    m_shownRole = deck->change == DeckChange::None ? Role::None : m_role;
}

void SoundList::FreeRetired() {
    if (m_retiredDecks.empty() && m_retiredSources.empty()) return;
    // Everything here left the published deck before: a render that began
    // after that cannot reach it.
    WaitRenderReturned();
    for (const auto& [src, replaced] : m_retiredSources)
        if (replaced) src->Control(kReplaced, 0, 0);
    // Callers on other threads use the sounding source (and the deck that
    // names it) under this lock.
    std::lock_guard<std::mutex> g(m_preparedLock);
    for (const auto& [src, replaced] : m_retiredSources) {
        src->Close();
        delete src;
    }
    m_retiredSources.clear();
    for (const Deck* deck : m_retiredDecks) delete deck;
    m_retiredDecks.clear();
}

bool SoundList::ApplyWantedRate(int rate) {
    if (rate <= 0 || rate == GetOutputRate()) return false;
    // On the sound thread the restart is queued until the pass ends.
    SetOutputRate(rate, 16, 2);
    return true;
}

// --- the sound thread's side ------------------------------------------------------

bool SoundList::TakeChange(const Deck& deck) {
    m_render.changed = true;
    m_render.fading = false;
    m_transition = Transition::None;
    m_transitionProgress = 0;
    m_soundingDeck.store(deck.serial, std::memory_order_release);
    PostNotice(m_changeDue, deck.serial);
    return ApplyWantedRate(deck.preparedRate);
}

void SoundList::MixCrossFade(const Deck& deck, int16_t* out, int frames, int weight) {
    // The new song in pieces of the scratch block: the sound thread never
    // grows a buffer.
    const int piece = static_cast<int>(deck.scratch.size() / 2);
    if (piece <= 0) return;
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, piece);
        RenderPadded(deck.prepared, deck.scratch.data(), n * 4);
        TransitionMixer::Mix(MixKind::CrossFade, weight, out + done * 2, deck.scratch.data(),
                             n * 2);
        done += n;
    }
}

void SoundList::MaybeAskPreparation(const Deck& deck) {
    // Once per deck and song: the worker decides, and publishes a new deck
    // when the list or the repeat mode changes what it would decide. A song
    // the sound thread made current is asked for before the worker's deck
    // names it: the report names the song.
    RenderState& rs = m_render;
    const uint64_t asked = deck.serial * 2 + (rs.changed ? 1 : 0);
    if ((!rs.changed && deck.change != DeckChange::None) || rs.askedPrepare == asked) return;
    XSoundFile* cur = rs.changed ? deck.prepared : deck.current;
    const int length = rs.changed ? deck.preparedLengthMs : deck.currentLengthMs;
    if (length == 0 || length == -1) return;
    const int64_t position = cur->Control(kGetPosition, 0, 0);
    if (length > position + kPrepareAheadMs) return;
    if (cur->Control(kCanOverlap, 0, 0) == 0) return;
    rs.askedPrepare = asked;
    PostNotice(m_prepareDue, rs.changed ? deck.preparedId : deck.currentId);
}

int SoundList::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    RenderScope scope(m_renderGate);
    bytes &= ~3;
    auto* out = static_cast<int16_t*>(buffer);
    const int frames = bytes / 4;
    RenderState& rs = m_render;
    const Deck* deck = m_deck.load(std::memory_order_seq_cst);
    if (!deck) {
        rs.fading = false;
        m_transition = Transition::None;
        memset(out, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    if (rs.deck != deck->serial) {
        rs.deck = deck->serial;
        rs.changed = false;
        rs.fading = false;
        rs.progress = 0;
        m_transition = Transition::None;
    }

    bool silenceRest = false;
    if (deck->change == DeckChange::Now && !rs.changed) {
        XSoundFile* cur = deck->current;
        XSoundFile* next = deck->prepared;
        if (!rs.fading) {
            // Without a song, or at its end, there is nothing to fade.
            const bool atEnd = !cur || rs.endedId == deck->currentId ||
                               (deck->currentLengthMs > 0 &&
                                cur->Control(kGetPosition, 0, 0) >= deck->currentLengthMs);
            if (deck->mode == SwitchMode::Cut || atEnd) {
                silenceRest = TakeChange(*deck);
            } else {
                // A song at another rate never sounds at this one: the old
                // song fades out alone and the new one starts at its own
                // rate from its beginning; so do two songs that cannot overlap.
                const bool otherRate =
                    deck->preparedRate > 0 && deck->preparedRate != GetOutputRate();
                rs.crossFade = deck->mode == SwitchMode::CrossFade && !otherRate &&
                               !(cur->Control(kCanOverlap, 0, 0) == 0 &&
                                 next->Control(kCanOverlap, 0, 0) == 0);
                rs.fading = true;
                rs.progress = 0;
                m_transition = rs.crossFade ? Transition::CrossFade : Transition::FadeOut;
            }
        }
        if (rs.fading) {
            rs.progress = TransitionMixer::Advance(rs.progress, frames);
            m_transitionProgress = rs.progress;
            if (TransitionMixer::Done(rs.progress, deck->fadeFrames)) {
                silenceRest = TakeChange(*deck);
            } else {
                const int e = TransitionMixer::Weight(rs.progress, deck->fadeFrames);
                if (RenderPadded(cur, out, bytes) < bytes) rs.endedId = deck->currentId;
                if (rs.crossFade) {
                    MixCrossFade(*deck, out, frames, e);
                } else {
                    // The new song is not rendered during a fade-out, so it
                    // starts from its beginning after the change.
                    TransitionMixer::Mix(MixKind::FadeOut, e, out, nullptr, frames * 2);
                    // A song that ended while fading out is not waited for
                    // in silence: the new one starts with the next block.
                    if (rs.endedId == deck->currentId) TakeChange(*deck);
                }
                return bytes;
            }
        }
    }

    XSoundFile* cur = rs.changed ? deck->prepared : deck->current;
    const uint64_t curId = rs.changed ? deck->preparedId : deck->currentId;
    if (!cur || silenceRest) {
        // A new rate restarts the output after this pass; the new song
        // starts at its own rate then.
        memset(out, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    int got = cur->Render(out, bytes);
    if (got >= bytes) {
        MaybeAskPreparation(*deck);
        return bytes;
    }
    got = got < 0 ? 0 : got & ~3;

    // The song has ended.
    rs.endedId = curId;
    const int repeat = m_repeatMode.load();
    if (repeat == kStopAfterSong) return got;
    if (repeat == kRepeatSong) {
        cur->Control(kSeek, 0, 0);
        rs.endedId = 0;
        FinishRest(out, got, bytes);
        return bytes;
    }
    if (!rs.changed && deck->change == DeckChange::Join) {
        // The gapless change: the rest of this block comes from the next song.
        if (TakeChange(*deck))
            FinishRest(out, got, bytes);
        else
            RenderPadded(deck->prepared,
                         reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(out) + got),
                         bytes - got);
        return bytes;
    }
    FinishRest(out, got, bytes);
    const uint64_t asked = deck->serial * 2 + (rs.changed ? 1 : 0);
    if (rs.askedEnd != asked) {
        rs.askedEnd = asked;
        PostNotice(m_endDue, curId);
    }
    // Nothing can follow: playback stops with the clock.
    return (rs.changed ? deck->stopAfterPrepared : deck->stopAtEnd) ? got : bytes;
}

void SoundList::FinishRest(int16_t* out, int fromByte, int bytes) {
    if (fromByte < bytes)
        memset(reinterpret_cast<uint8_t*>(out) + fromByte, 0,
               static_cast<size_t>(bytes - fromByte));
}

}  // namespace vorn
