// SPDX-License-Identifier: MIT
// The deck renderer: what the play list's sound thread plays. The loader
// worker publishes a deck whole (the current and the prepared source, the
// kind of change, the fade's length, the tail of songs cut short) and never
// changes it afterwards; Render takes it with one atomic load, mixes cuts,
// cross-fades, fade-outs and gapless joins, and posts what the worker must
// know (a change made, a song's end, a preparation due) to its queue without
// a lock. A deck or source taken out of play is deleted only once the render
// that began before has returned (the render gate).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/app_state.h"
#include "engine/sound_file.h"
#include "engine/switch_queue.h"
#include "platform/audio_output.h"

namespace vorn {

// Sources of songs cut short in a change that still fade out under what
// plays (the tail), at most this many at once.
constexpr int kMaxTail = 4;
// A change asked during a change fades what sounds out over the fade time,
// never faster than this; a cut ramps the old song out over kCutRampMs.
constexpr int kMinTailMs = 20;
constexpr int kCutRampMs = 5;

enum RepeatMode : int { kRepeatNone = 0, kRepeatSong = 1, kStopAfterSong = 2 };
// The way the list changes songs, chosen by the user.
enum class SwitchMode : int { Cut = 0, CrossFade = 1, FadeOut = 2 };

// What becomes of the prepared source: nothing is prepared, it follows the
// current song at its end without a gap, or the change runs now.
enum class DeckChange { None, Join, Now };

struct Deck {
    uint64_t serial = 0;
    XSoundFile* current = nullptr;
    XSoundFile* prepared = nullptr;
    // Ids the worker gives each source it loads, never reused: the sound
    // thread knows the source that ended by it.
    uint64_t currentId = 0;
    uint64_t preparedId = 0;
    DeckChange change = DeckChange::None;
    SwitchMode mode = SwitchMode::Cut;  // how a change that runs now sounds
    int fadeFrames = 0;
    int currentLengthMs = 0;
    int preparedLengthMs = 0;
    // Output rates the current and the prepared song ask for (0: any): a
    // song is rendered only while the output runs at its rate.
    int currentRate = 0;
    int preparedRate = 0;
    // The tail: sources that fade out from the weight they sounded at when
    // their change was cut short, each falling to silence over tailFrames.
    XSoundFile* tail[kMaxTail] = {};
    uint64_t tailId[kMaxTail] = {};
    int tailCount = 0;
    int tailFrames = 0;
    // The current song came in by a change that was cut short: it fades out
    // with the tail, and the change after it starts from silence.
    bool currentFades = false;
    // The new song's block during a cross-fade: sized by the worker, written
    // only by the sound thread.
    mutable std::vector<int16_t> scratch;
};

class DeckRenderer {
public:
    // Frames of a deck's scratch block: longer blocks are mixed in pieces,
    // so the sound thread never allocates.
    static constexpr int kScratchFrames = 4096;

    explicit DeckRenderer(SwitchQueue& reports) : m_reports(reports) {}

    // --- the worker's side ---------------------------------------------
    // Puts `deck` in play (nullptr: nothing plays); answers the deck it
    // replaces, which is the caller's to delete once WaitRenderReturned.
    const Deck* Publish(const Deck* deck);
    // True once a render that was running when called has returned; false
    // when it still runs after a bounded wait (stalled in a source): what it
    // may reach must then be kept for a later try.
    bool WaitRenderReturned() const;
    // The repeat mode the sound thread applies at a song's end, read there
    // live, so a change reaches a song whose next one is prepared already.
    void SetRepeat(int mode) { m_repeat.store(mode, std::memory_order_relaxed); }

    // --- any thread ----------------------------------------------------
    // The source that is heard: the deck's current one, or its prepared one
    // once the sound thread made the change. Valid while the caller keeps
    // the worker from deleting sources (the list's source lock).
    XSoundFile* Sounding() const;
    // The fade being rendered.
    Transition TransitionState() const;

    // --- the sound thread's ------------------------------------------------
    // One block of the published deck; takes no lock, allocates nothing.
    // Fewer bytes only at the exact end of a song in stop-after-song.
    int Render(void* buffer, int bytes);
    // Inside a Render on this thread (a list nested in the list it renders).
    static bool InRender();
    // The output dropped the last `frames` frames this renderer gave, unheard:
    // the song that sounds plays them again from its kept frames, so it goes
    // on from the frame heard (a change then fades it out from there). At
    // most what is kept of that song since it began sounding.
    void PutBack(int frames);
    // Frames of the sounding song kept for PutBack: more than the output
    // holds ahead at its highest rate.
    static constexpr int kKeptFrames = 2 * OutputBufferBytes(kMaxOutputRate) / 4;

private:
    static constexpr int kMaxVoices = kMaxTail + 1;  // the tail and a fading current song
    struct RenderState {
        uint64_t deck = 0;     // the deck the fields below belong to
        bool changed = false;  // its change is made: the prepared source sounds
        bool fading = false;
        bool crossFade = false;     // the fade mixes the new song in
        int progress = 0;           // frames of the fade
        uint64_t endedId = 0;       // the source that rendered short
        uint64_t askedPrepare = 0;  // the deck a preparation was asked for
        uint64_t askedEnd = 0;      // the deck whose song's end was reported
        uint64_t askedLength = 0;   // the deck whose song's length was reported
        uint64_t askedRepeat = 0;   // the source whose start was asked in repeat-one
        int pastLength = 0;         // full blocks rendered at or past the length
        bool cut = false;           // the fade is a cut's short ramp
        // What the last block sounded, outside the tail: source ids and their
        // weights, where a tail voice of a cut-short change starts from.
        uint64_t soundId[2] = {0, 0};
        int soundWeight[2] = {0, 0};
        struct Voice {
            uint64_t id = 0;
            int64_t gain = 0;  // 1/4096 << 16
        } voices[kMaxVoices];
        int voiceCount = 0;
        uint64_t askedTail = 0;  // the deck whose silent tail was reported
        // The current song fading with the tail (a change cut short), and a
        // current song that comes back up once that change found nothing to
        // play: its gain (1/4096 << 16) rises from where its fade had it.
        uint64_t fadingId = 0;
        uint64_t riseId = 0;
        int64_t riseGain = 0;
        // What Show publishes.
        Transition transition = Transition::None;
        uint64_t soundingDeck = 0;  // the deck whose change was made
        int rate = 0;               // the output rate of the last block
    };

    // Stores the fade and the deck whose change was made as one word the
    // other threads read.
    void Show();
    void SetTransition(Transition t) {
        m_render.transition = t;
        Show();
    }
    // The deck's change is made (the prepared source sounds from here on);
    // true when the output restarts at the new song's rate.
    bool TakeChange(const Deck& deck);
    // True when the output runs at `rate` (0: any).
    static bool AtOutputRate(int rate);
    // Asks the output for `rate` (0: any); true when it runs at another, so
    // the block is silence until the output has changed.
    static bool ApplyWantedRate(int rate);
    // The new song mixed into `out` (the old song's block), frame by frame
    // from `progress` of a fade of `total` frames, in pieces of the deck's
    // scratch block.
    static void MixCrossFade(const Deck& deck, int16_t* out, int frames, int progress, int total);
    void MaybeAskPreparation(const Deck& deck);
    void MaybeReportLength(const Deck& deck, XSoundFile* cur, uint64_t curId);
    // The main part of a block (the songs and their change; the tail voices
    // are added on top), by the kind of change it renders: a change that
    // runs now (StartChange, then RenderCut or RenderFade), the song that
    // sounds (RenderSounding), its end (RenderSongEnd: repeat, the gapless
    // join, stop).
    int RenderSongs(const Deck& deck, int16_t* out, int bytes);
    // What a step of a change left: the block is rendered, or the song that
    // sounds plays it (Silence: the output is to change its rate first).
    enum class Step { Rendered, Sound, Silence };
    Step RenderChangeNow(const Deck& deck, int16_t* out, int bytes);
    // Sets the change up (or makes it at once, or waits for the tail).
    Step StartChange(const Deck& deck, int16_t* out, int bytes);
    Step RenderFade(const Deck& deck, int16_t* out, int bytes);
    // The current song the change fades out: none when it fades with the
    // tail or asks for another rate.
    XSoundFile* CurrentToFade(const Deck& deck) const;
    int RenderSounding(const Deck& deck, int16_t* out, int bytes, bool silent);
    int RenderSongEnd(const Deck& deck, XSoundFile* cur, uint64_t curId, int16_t* out, int got,
                      int bytes);
    void AdoptVoices(const Deck& deck);
    // A new deck: a current song that faded and no longer does rises again.
    void ReclaimCurrent(const Deck& deck);
    // Applies the rise to `frames` of source `id` in `out`; answers the
    // weight the block ends at.
    int Rise(const Deck& deck, uint64_t id, int16_t* out, int frames);
    bool VoicesSound() const { return m_render.voiceCount > 0; }
    bool WaitsForTail(const Deck& deck) const;
    void MixVoices(const Deck& deck, int16_t* out, int frames);
    // A cut's ramp, in the block and the next ones if short.
    void RenderCut(const Deck& deck, int16_t* out, int frames);
    void NoteSounding(uint64_t idA, int weightA, uint64_t idB = 0, int weightB = 0);
    static void FinishRest(int16_t* out, int fromByte, int bytes);
    // Renders the sounding song `id` from `src`: first what was put back,
    // then the source, whose frames are kept; answers the bytes it gave.
    int RenderKept(XSoundFile* src, uint64_t id, int16_t* out, int bytes);
    // As RenderKept, padding what it leaves short with silence.
    int RenderKeptPadded(XSoundFile* src, uint64_t id, int16_t* out, int bytes);

    SwitchQueue& m_reports;
    std::atomic<const Deck*> m_deck{nullptr};
    // The repeat mode at the end of a song: the song again, or the exact end
    // (the block comes back short); anything else is the worker's to decide.
    std::atomic<int> m_repeat{kRepeatNone};
    // Odd while Render runs.
    std::atomic<uint32_t> m_renderGate{0};
    // See Show: the transition in bits 32-33, the low 30 bits of the
    // sounding deck's serial above.
    std::atomic<uint64_t> m_shown{0};
    RenderState m_render;  // the sound thread's own
    // The sounding song's last frames: made by the worker before the first
    // deck it publishes, then the sound thread's own.
    std::unique_ptr<int16_t[]> m_kept;
    struct Kept {
        uint64_t id = 0;  // the source they are of
        int end = 0;      // where the next frame goes in m_kept
        int count = 0;    // frames held
        int back = 0;     // of those, put back: played again before the source
    } m_keptState;
};

}  // namespace vorn
