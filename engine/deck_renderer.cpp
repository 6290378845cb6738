// SPDX-License-Identifier: MIT
// The deck renderer: the sound thread's side of the play list. It allocates
// nothing and logs nothing; what left play is freed by the worker once the
// render that may still use it has returned.
#include "engine/deck_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/list_output.h"
#include "engine/transition_mixer.h"

namespace vorn {

namespace {

// Inside DeckRenderer::Render on this thread.
thread_local int t_renderDepth = 0;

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

// --- the worker's side and the getters ----------------------------------------

const Deck* DeckRenderer::Publish(const Deck* deck) {
    // Made before the first deck the sound thread can see, never again.
    if (deck && !m_kept) m_kept.reset(new int16_t[static_cast<size_t>(kKeptFrames) * 2]());
    return m_deck.exchange(deck, std::memory_order_seq_cst);
}

bool DeckRenderer::WaitRenderReturned() const {
    const uint32_t gate = m_renderGate.load(std::memory_order_seq_cst);
    if (!(gate & 1)) return true;
    // A render takes milliseconds; the bound only keeps the worker from
    // waiting for good on a sound thread stalled in a source.
    for (int i = 0; i < 20000; ++i) {
        if (m_renderGate.load(std::memory_order_seq_cst) != gate) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return m_renderGate.load(std::memory_order_seq_cst) != gate;
}

bool DeckRenderer::InRender() { return t_renderDepth > 0; }

void DeckRenderer::PutBack(int frames) {
    Kept& k = m_keptState;
    // The kept frames are made before the first deck: none, nothing kept.
    if (frames <= 0 || !m_deck.load(std::memory_order_acquire) || !m_kept) return;
    const int n = std::min(frames, k.count - k.back);
    k.back += n;
    // A fade under way goes back with the song it fades.
    if (m_render.fading) m_render.progress = std::max(0, m_render.progress - n);
}

int DeckRenderer::RenderKept(XSoundFile* src, uint64_t id, int16_t* out, int bytes) {
    Kept& k = m_keptState;
    if (!m_kept) return src->Render(out, bytes);
    if (k.id != id) k = Kept{id, 0, 0, 0};
    const int frames = bytes / 4;
    int done = 0;
    while (k.back > 0 && done < frames) {
        const int from = (k.end - k.back + kKeptFrames) % kKeptFrames;
        const int n = std::min({frames - done, k.back, kKeptFrames - from});
        memcpy(out + done * 2, m_kept.get() + from * 2, static_cast<size_t>(n) * 4);
        k.back -= n;
        done += n;
    }
    if (done == frames) return bytes;
    int got = src->Render(out + done * 2, (frames - done) * 4);
    got = got < 0 ? 0 : std::min(got, (frames - done) * 4) & ~3;
    // Only the last kKeptFrames of what the source gave are kept.
    const int gotFrames = got / 4;
    const int keep = std::min(gotFrames, kKeptFrames);
    for (int i = gotFrames - keep; i < gotFrames;) {
        const int n = std::min(gotFrames - i, kKeptFrames - k.end);
        memcpy(m_kept.get() + k.end * 2, out + (done + i) * 2, static_cast<size_t>(n) * 4);
        k.end = (k.end + n) % kKeptFrames;
        i += n;
    }
    k.count = std::min(kKeptFrames, k.count + keep);
    return done * 4 + got;
}

int DeckRenderer::RenderKeptPadded(XSoundFile* src, uint64_t id, int16_t* out, int bytes) {
    if (!src) return RenderPadded(src, out, bytes);
    const int got = RenderKept(src, id, out, bytes);
    FinishRest(out, got, bytes);
    return got;
}

bool DeckRenderer::AtOutputRate(int rate) { return rate <= 0 || rate == ListOutputRate(); }

bool DeckRenderer::ApplyWantedRate(int rate) {
    if (rate <= 0) return false;
    const bool other = rate != ListOutputRate();
    // On the sound thread the output is asked for the rate, and changes it
    // once the pass is over; asking for the rate in force takes back a
    // change asked before (a change the worker took back).
    SetListOutputRate(rate, 16, 2);
    return other;
}

namespace {
constexpr uint64_t kShownSerialMask = (uint64_t{1} << 30) - 1;

int TransitionCode(Transition t) {
    return t == Transition::CrossFade ? 1 : t == Transition::FadeOut ? 2 : 0;
}
}  // namespace

void DeckRenderer::Show() {
    const RenderState& rs = m_render;
    const uint64_t word =
        uint64_t(TransitionCode(rs.transition)) << 32 | (rs.soundingDeck & kShownSerialMask) << 34;
    m_shown.store(word, std::memory_order_release);
}

XSoundFile* DeckRenderer::Sounding() const {
    // The song the sound thread made current before the worker took the
    // change in: what is heard is what callers ask about.
    const Deck* deck = m_deck.load(std::memory_order_acquire);
    if (!deck) return nullptr;
    const uint64_t sounding = m_shown.load(std::memory_order_acquire) >> 34;
    if (deck->prepared && sounding == (deck->serial & kShownSerialMask)) return deck->prepared;
    return deck->current;
}

Transition DeckRenderer::TransitionState() const {
    const int code = static_cast<int>(m_shown.load(std::memory_order_acquire) >> 32) & 3;
    return code == 1 ? Transition::CrossFade : code == 2 ? Transition::FadeOut : Transition::None;
}

// --- the sound thread's side ------------------------------------------------------

bool DeckRenderer::TakeChange(const Deck& deck) {
    m_render.changed = true;
    m_render.fading = false;
    m_render.pastLength = 0;
    m_render.transition = Transition::None;
    m_render.soundingDeck = deck.serial;
    Show();
    m_reports.Post(ReportKind::Change, deck.serial);
    return ApplyWantedRate(deck.preparedRate);
}

void DeckRenderer::MixCrossFade(const Deck& deck, int16_t* out, int frames, int progress,
                                int total) {
    // The new song in pieces of the scratch block: the sound thread never
    // grows a buffer.
    const int piece = static_cast<int>(deck.scratch.size() / 2);
    if (piece <= 0) return;
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, piece);
        RenderPadded(deck.prepared, deck.scratch.data(), n * 4);
        TransitionMixer::Ramp(MixKind::CrossFade, TransitionMixer::Advance(progress, done), total,
                              out + done * 2, deck.scratch.data(), n);
        done += n;
    }
}

void DeckRenderer::MaybeAskPreparation(const Deck& deck) {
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
    m_reports.Post(ReportKind::Prepare, rs.changed ? deck.preparedId : deck.currentId);
}

int DeckRenderer::Render(void* buffer, int bytes) {
    if (!buffer || bytes <= 0) return 0;
    RenderScope scope(m_renderGate);
    bytes &= ~3;
    auto* out = static_cast<int16_t*>(buffer);
    RenderState& rs = m_render;
    const Deck* deck = m_deck.load(std::memory_order_seq_cst);
    if (!deck) {
        rs.fading = false;
        rs.voiceCount = 0;
        SetTransition(Transition::None);
        memset(out, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    if (const int rate = ListOutputRate(); rs.rate != rate) {
        // What sounded before was at the old rate: no voice of it is heard
        // at this one.
        rs.rate = rate;
        rs.voiceCount = 0;
        rs.soundId[0] = rs.soundId[1] = 0;
    }
    if (rs.deck != deck->serial) {
        rs.deck = deck->serial;
        rs.changed = false;
        rs.fading = false;
        rs.cut = false;
        rs.progress = 0;
        rs.pastLength = 0;
        SetTransition(Transition::None);
        ReclaimCurrent(*deck);
    }
    // Voices start from what the last block sounded, before this one
    // overwrites that record.
    AdoptVoices(*deck);
    rs.soundId[0] = rs.soundId[1] = 0;
    rs.soundWeight[0] = rs.soundWeight[1] = 0;
    const int got = RenderSongs(*deck, out, bytes);
    MixVoices(*deck, out, bytes / 4);
    return got;
}

void DeckRenderer::NoteSounding(uint64_t idA, int weightA, uint64_t idB, int weightB) {
    m_render.soundId[0] = idA;
    m_render.soundWeight[0] = weightA;
    m_render.soundId[1] = idB;
    m_render.soundWeight[1] = weightB;
}

int DeckRenderer::RenderSongs(const Deck& deck, int16_t* out, int bytes) {
    Step step = Step::Sound;
    if (deck.change == DeckChange::Now && !m_render.changed) {
        step = RenderChangeNow(deck, out, bytes);
        if (step == Step::Rendered) return bytes;
    }
    return RenderSounding(deck, out, bytes, step == Step::Silence);
}

XSoundFile* DeckRenderer::CurrentToFade(const Deck& deck) const {
    // A current song that came in by a change cut short sounds only as a
    // voice of the tail; one at another rate is never heard at this one.
    if (deck.currentFades || !AtOutputRate(deck.currentRate)) return nullptr;
    return deck.current;
}

DeckRenderer::Step DeckRenderer::RenderChangeNow(const Deck& deck, int16_t* out, int bytes) {
    RenderState& rs = m_render;
    if (!rs.fading) {
        const Step started = StartChange(deck, out, bytes);
        if (started != Step::Sound || !rs.fading) return started;
    }
    if (rs.cut) {
        RenderCut(deck, out, bytes / 4);
        return Step::Rendered;
    }
    return RenderFade(deck, out, bytes);
}

DeckRenderer::Step DeckRenderer::StartChange(const Deck& deck, int16_t* out, int bytes) {
    RenderState& rs = m_render;
    XSoundFile* cur = CurrentToFade(deck);
    XSoundFile* next = deck.prepared;
    const bool otherRate = !AtOutputRate(deck.preparedRate);
    // Without a song, or at its end, there is nothing to fade.
    const bool atEnd = !cur || rs.endedId == deck.currentId ||
                       (deck.currentLengthMs > 0 && cur->Control(kLengthIsEstimate, 0, 0) != 1 &&
                        cur->Control(kGetPosition, 0, 0) >= deck.currentLengthMs);
    const bool overlap = !((cur ? cur->Control(kCanOverlap, 0, 0) == 0 : true) &&
                           next->Control(kCanOverlap, 0, 0) == 0);
    if (atEnd && VoicesSound() &&
        (otherRate || deck.mode == SwitchMode::FadeOut || next->Control(kCanOverlap, 0, 0) == 0)) {
        // The new song waits for the tail: at another rate it could not
        // sound beside it, a fade-out starts it after silence, and a song
        // that cannot overlap never renders beside another.
        SetTransition(Transition::FadeOut);
        memset(out, 0, static_cast<size_t>(bytes));
        return Step::Rendered;
    }
    if (atEnd && !(deck.currentFades && deck.mode == SwitchMode::CrossFade && !otherRate))
        return TakeChange(deck) ? Step::Silence : Step::Sound;
    rs.fading = true;
    rs.progress = 0;
    if (atEnd) {
        // After a change cut short the new song comes in while the tail
        // fades out.
        rs.crossFade = true;
        rs.cut = false;
        SetTransition(Transition::CrossFade);
    } else if (deck.mode == SwitchMode::Cut) {
        // A cut ramps the old song out in a few milliseconds; the new song
        // comes in under it when both can sound at once.
        rs.crossFade = !otherRate && overlap;
        rs.cut = true;
    } else {
        // A song at another rate never sounds at this one: the old song
        // fades out alone and the new one starts at its own rate from its
        // beginning; so do two songs that cannot overlap.
        rs.crossFade = deck.mode == SwitchMode::CrossFade && !otherRate && overlap;
        rs.cut = false;
        SetTransition(rs.crossFade ? Transition::CrossFade : Transition::FadeOut);
    }
    return Step::Sound;
}

DeckRenderer::Step DeckRenderer::RenderFade(const Deck& deck, int16_t* out, int bytes) {
    RenderState& rs = m_render;
    const int frames = bytes / 4;
    const int total = deck.fadeFrames;
    if (TransitionMixer::Done(rs.progress, total)) {
        if (WaitsForTail(deck)) {
            memset(out, 0, static_cast<size_t>(bytes));
            return Step::Rendered;
        }
        return TakeChange(deck) ? Step::Silence : Step::Sound;
    }
    // The weights move at every frame, however long the block: the fade
    // sounds the same whatever the output asks at once.
    const int n = std::min(frames, total - rs.progress);
    XSoundFile* cur = CurrentToFade(deck);
    if (RenderKeptPadded(cur, deck.currentId, out, n * 4) < n * 4 && cur)
        rs.endedId = deck.currentId;
    const int rise = cur ? Rise(deck, deck.currentId, out, n) : 0;
    if (rs.crossFade)
        MixCrossFade(deck, out, n, rs.progress, total);
    else
        TransitionMixer::Ramp(MixKind::FadeOut, rs.progress, total, out, nullptr, n);
    rs.progress += n;
    const int e = TransitionMixer::Weight(rs.progress, total);
    const int old = (TransitionMixer::kUnity - e) * rise / TransitionMixer::kUnity;
    if (rs.crossFade)
        NoteSounding(cur ? deck.currentId : 0, old, deck.preparedId, e);
    else
        NoteSounding(cur ? deck.currentId : 0, old);
    int16_t* rest = out + n * 2;
    const int restBytes = (frames - n) * 4;
    if (!TransitionMixer::Done(rs.progress, total)) {
        // A song that ended while fading out is not waited for in silence:
        // the new one starts with the next block.
        if (!rs.crossFade && rs.endedId == deck.currentId) TakeChange(deck);
        return Step::Rendered;
    }
    if (WaitsForTail(deck)) {
        FinishRest(rest, 0, restBytes);
        return Step::Rendered;
    }
    // The fade is over within the block: the rest is the new song (from
    // where the mix left it, or from its beginning after a fade-out), or
    // silence until the output runs at its rate.
    if (TakeChange(deck) || restBytes <= 0) {
        FinishRest(rest, 0, restBytes);
        return Step::Rendered;
    }
    RenderKeptPadded(deck.prepared, deck.preparedId, rest, restBytes);
    NoteSounding(deck.preparedId, TransitionMixer::kUnity);
    return Step::Rendered;
}

int DeckRenderer::RenderSounding(const Deck& deck, int16_t* out, int bytes, bool silent) {
    RenderState& rs = m_render;
    const bool curFades = deck.currentFades && !rs.changed;
    XSoundFile* cur = rs.changed ? deck.prepared : (curFades ? nullptr : deck.current);
    const uint64_t curId = rs.changed ? deck.preparedId : deck.currentId;
    // A song is rendered only at its own rate: at another the output is
    // asked for it, and the song starts once the output runs there.
    if (!cur || silent || ApplyWantedRate(rs.changed ? deck.preparedRate : deck.currentRate)) {
        memset(out, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    int got = RenderKept(cur, curId, out, bytes);
    const int rise = Rise(deck, curId, out, std::clamp(got, 0, bytes) / 4);
    if (got >= bytes) {
        rs.askedRepeat = 0;
        NoteSounding(curId, rise);
        MaybeAskPreparation(deck);
        MaybeReportLength(deck, cur, curId);
        return bytes;
    }
    return RenderSongEnd(deck, cur, curId, out, got < 0 ? 0 : got & ~3, bytes);
}

int DeckRenderer::RenderSongEnd(const Deck& deck, XSoundFile* cur, uint64_t curId, int16_t* out,
                                int got, int bytes) {
    RenderState& rs = m_render;
    rs.endedId = curId;
    const uint64_t asked = deck.serial * 2 + (rs.changed ? 1 : 0);
    const int repeat = m_repeat.load(std::memory_order_relaxed);
    if (repeat == kRepeatSong) {
        // The worker starts the song again (a stream opens its URL anew):
        // silence until then, asked once per end.
        if (got > 0 || rs.askedRepeat != curId) {
            rs.askedRepeat = curId;
            m_reports.Post(ReportKind::Repeat, curId);
        }
        rs.endedId = 0;
        FinishRest(out, got, bytes);
        return bytes;
    }
    if (repeat != kStopAfterSong && !rs.changed && deck.change == DeckChange::Join) {
        // The gapless change: the rest of this block comes from the next song.
        if (TakeChange(deck))
            FinishRest(out, got, bytes);
        else
            RenderKeptPadded(deck.prepared, deck.preparedId,
                             reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(out) + got),
                             bytes - got);
        NoteSounding(deck.preparedId, TransitionMixer::kUnity);
        return bytes;
    }
    if (rs.askedEnd != asked) {
        rs.askedEnd = asked;
        m_reports.Post(ReportKind::End, curId);
    }
    // Stop after the song: the block ends at the song's exact end, and the
    // worker stops playback. Otherwise the output runs on with silence until
    // the worker has decided what follows.
    if (repeat == kStopAfterSong) return got;
    FinishRest(out, got, bytes);
    return bytes;
}

void DeckRenderer::RenderCut(const Deck& deck, int16_t* out, int frames) {
    RenderState& rs = m_render;
    const int total = TransitionMixer::FadeFrames(kCutRampMs, ListOutputRate());
    const int n = std::min(frames, std::max(0, total - rs.progress));
    // The ramp fits the scratch block (a few milliseconds at any rate).
    if (RenderKeptPadded(deck.current, deck.currentId, out, n * 4) < n * 4)
        rs.endedId = deck.currentId;
    Rise(deck, deck.currentId, out, n);
    int16_t* scratch = deck.scratch.data();
    if (rs.crossFade) RenderPadded(deck.prepared, scratch, n * 4);
    TransitionMixer::Ramp(rs.crossFade ? MixKind::CrossFade : MixKind::FadeOut, rs.progress, total,
                          out, rs.crossFade ? scratch : nullptr, n);
    rs.progress += n;
    const int w = TransitionMixer::Weight(rs.progress, total);
    NoteSounding(deck.currentId, TransitionMixer::kUnity - w, deck.preparedId,
                 rs.crossFade ? w : 0);
    if (rs.progress < total) return;
    int16_t* rest = out + n * 2;
    const int restBytes = (frames - n) * 4;
    if (WaitsForTail(deck)) {
        if (restBytes > 0) memset(rest, 0, static_cast<size_t>(restBytes));
        return;
    }
    // The old song is silent: the change is made, and the rest of the block
    // is the new song (from where the ramp left it, or from its beginning
    // after a fade-out), or silence until the output runs at its rate.
    const bool restart = TakeChange(deck);
    if (restBytes <= 0) return;
    if (restart)
        memset(rest, 0, static_cast<size_t>(restBytes));
    else
        RenderKeptPadded(deck.prepared, deck.preparedId, rest, restBytes);
    NoteSounding(deck.preparedId, TransitionMixer::kUnity);
}

bool DeckRenderer::WaitsForTail(const Deck& deck) const {
    // The output restarts at another rate only once the tail is silent.
    return VoicesSound() && deck.preparedRate > 0 && deck.preparedRate != ListOutputRate();
}

void DeckRenderer::AdoptVoices(const Deck& deck) {
    // A source named in the deck's tail (or a current song that fades) that
    // sounded in the last block becomes a voice at the weight it had there;
    // one that did not sound is silent already.
    RenderState& rs = m_render;
    auto adopt = [&](uint64_t id) {
        for (int v = 0; v < rs.voiceCount; ++v)
            if (rs.voices[v].id == id) return;
        int weight = 0;
        for (int k = 0; k < 2; ++k)
            if (rs.soundId[k] == id) weight = rs.soundWeight[k];
        if (weight <= 0 || rs.voiceCount >= kMaxVoices) return;
        rs.voices[rs.voiceCount++] = {id, static_cast<int64_t>(weight) << 16};
    };
    for (int t = 0; t < deck.tailCount; ++t) adopt(deck.tailId[t]);
    if (deck.currentFades && !rs.changed) adopt(deck.currentId);
}

void DeckRenderer::ReclaimCurrent(const Deck& deck) {
    RenderState& rs = m_render;
    const uint64_t id = deck.currentId;
    const bool faded = rs.fadingId != 0 && rs.fadingId == id;
    rs.fadingId = deck.currentFades ? id : 0;
    if (deck.currentFades || id == 0) return;
    // The song goes on from the weight it last sounded at: its voice hands
    // over to the main part, or the block before had it part way into a
    // fade (the worker took a change back before this thread saw it).
    int64_t gain = int64_t{TransitionMixer::kUnity} << 16;
    bool found = false;
    int kept = 0;
    for (int v = 0; v < rs.voiceCount; ++v) {
        if (rs.voices[v].id == id) {
            gain = rs.voices[v].gain;
            found = true;
        } else {
            rs.voices[kept++] = rs.voices[v];
        }
    }
    rs.voiceCount = kept;
    for (int k = 0; k < 2 && !found; ++k) {
        if (rs.soundId[k] == id) {
            gain = int64_t{rs.soundWeight[k]} << 16;
            found = true;
        }
    }
    // A song that faded out whole starts again from silence.
    if (!found && faded) gain = 0;
    if (gain >= int64_t{TransitionMixer::kUnity} << 16) return;
    rs.riseId = id;
    rs.riseGain = gain;
}

int DeckRenderer::Rise(const Deck& deck, uint64_t id, int16_t* out, int frames) {
    RenderState& rs = m_render;
    if (id == 0 || id != rs.riseId) return TransitionMixer::kUnity;
    const int64_t step =
        (static_cast<int64_t>(TransitionMixer::kUnity) << 16) / std::max(1, deck.tailFrames);
    rs.riseGain = TransitionMixer::ScaleRising(out, frames, rs.riseGain, step);
    const int weight = static_cast<int>(rs.riseGain >> 16);
    if (weight >= TransitionMixer::kUnity) rs.riseId = 0;
    return weight;
}

void DeckRenderer::MixVoices(const Deck& deck, int16_t* out, int frames) {
    RenderState& rs = m_render;
    const int64_t step =
        (static_cast<int64_t>(TransitionMixer::kUnity) << 16) / std::max(1, deck.tailFrames);
    int kept = 0;
    for (int v = 0; v < rs.voiceCount; ++v) {
        RenderState::Voice voice = rs.voices[v];
        XSoundFile* src = nullptr;
        for (int t = 0; t < deck.tailCount; ++t)
            if (deck.tailId[t] == voice.id) src = deck.tail[t];
        if (!src && deck.currentId == voice.id) src = deck.current;
        if (!src && deck.preparedId == voice.id) src = deck.prepared;
        // Gone from the deck: the worker let it go.
        if (!src || deck.scratch.empty()) continue;
        const int piece = static_cast<int>(deck.scratch.size() / 2);
        int16_t* scratch = deck.scratch.data();
        for (int done = 0; done < frames && voice.gain > 0;) {
            const int n = std::min(frames - done, piece);
            RenderPadded(src, scratch, n * 4);
            voice.gain = TransitionMixer::AddFalling(out + done * 2, scratch, n, voice.gain, step);
            done += n;
        }
        if (voice.gain > 0) rs.voices[kept++] = voice;
    }
    rs.voiceCount = kept;
    if (kept > 0 || deck.tailCount == 0 || rs.askedTail == deck.serial) return;
    rs.askedTail = deck.serial;
    uint64_t last = 0;
    for (int t = 0; t < deck.tailCount; ++t) last = std::max(last, deck.tailId[t]);
    m_reports.Post(ReportKind::Tail, last);
}

void DeckRenderer::MaybeReportLength(const Deck& deck, XSoundFile* cur, uint64_t curId) {
    // A source that plays on past its known length (a looping tune) has
    // ended by its length. A source that ends by itself renders short in the
    // block after its last full one, so only a second full block at or past
    // the length counts: a gapless join is never taken for an end by length.
    RenderState& rs = m_render;
    if (m_repeat.load(std::memory_order_relaxed) != kRepeatNone ||
        (!rs.changed && deck.change == DeckChange::Now))
        return;
    const uint64_t asked = deck.serial * 2 + (rs.changed ? 1 : 0);
    if (rs.askedLength == asked) return;
    const int length = rs.changed ? deck.preparedLengthMs : deck.currentLengthMs;
    if (length == 0 || length == -1 || cur->Control(kLengthIsEstimate, 0, 0) == 1 ||
        cur->Control(kGetPosition, 0, 0) < length) {
        rs.pastLength = 0;
        return;
    }
    if (++rs.pastLength < 2) return;
    rs.askedLength = asked;
    m_reports.Post(ReportKind::Length, curId);
}

void DeckRenderer::FinishRest(int16_t* out, int fromByte, int bytes) {
    if (fromByte < bytes)
        memset(reinterpret_cast<uint8_t*>(out) + fromByte, 0,
               static_cast<size_t>(bytes - fromByte));
}

}  // namespace vorn
