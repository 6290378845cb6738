// SPDX-License-Identifier: MIT
#include "formats/midi/midi_synth_glue.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/io/debug_log.h"
#include "engine/io/ring_buffer.h"
#include "formats/midi/midi_config.h"
#include "formats/midi/midi_limiter.h"
#include "formats/midi/midi_synth_tables.h"
#include "platform/sync.h"

namespace vorn {

namespace {

constexpr int kBlockFrames = 512;
constexpr int kRingMargin = 32;  // bytes the reader leaves in the ring while the song runs
constexpr int kMaxTailFrames = 5 * kMidiRate;
// Output gain of the synthesiser (its own default is 0.2); the limiter
// (midi_limiter.h) catches the peaks of dense passages.
constexpr double kMidiGain = 0.5;
// What the player may hand the synthesiser per block, beyond what the song's
// reader let through (midi_song.h): after a seek the player sends at once
// every controller and system exclusive before the target, where a song's
// set-up blocks must not be cut.
constexpr int kSysExPerBlock = midi::kMaxSysExAtOnce;
constexpr int kSysExAfterSeek = 4096;

enum SynthState : int { kRunning = 0, kStopRequested = 1, kNoThread = -1 };

struct Glue {
    std::mutex control;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    bool loaded = false;
    std::thread thread;
    int lastSession = 0;

    std::atomic<int> state{kNoThread};
    std::atomic<int> session{0};
    std::atomic<int> seekMs{-1};
    std::atomic<int64_t> totalSamples{-1};
    std::atomic<bool> ended{false};

    TimedMutex ringMutex;
    RingBuffer ring;  // MidiRing
    Event dataWritten, spaceFreed;

    // The tables the synthesiser thread writes must outlive the glue, which
    // stops that thread when it is destroyed at exit.
    Glue() { SynthTables(); }
    ~Glue();
};

Glue& G() {
    static Glue s_glue;
    return s_glue;
}

void LogLine(const std::string& line) { GlobalLog().Write(line + "\n"); }

// A line repeated (a flood of events makes the synthesiser warn once per
// event) is counted, not written again.
void FluidLog(int level, const char* message, void*) {
    if (level > FLUID_WARN) return;
    static std::mutex s_mutex;
    static std::string s_last;
    static int s_repeats = 0;
    std::lock_guard lock(s_mutex);
    const std::string text = message ? message : "";
    if (text == s_last) {
        ++s_repeats;
        return;
    }
    if (s_repeats > 0)
        LogLine("fluidsynth: the line before came " + std::to_string(s_repeats) + " times more");
    s_repeats = 0;
    s_last = text;
    LogLine("fluidsynth: " + text);
}
void FluidQuiet(int, const char*, void*) {}

// Stops the thread; the control lock is held.
void StopLocked(Glue& g) {
    if (g.thread.joinable()) {
        int running = kRunning;
        g.state.compare_exchange_strong(running, kStopRequested);
        g.spaceFreed.Set();
        g.thread.join();
    }
    g.state = kNoThread;
}

void FreeLocked(Glue& g) {
    StopLocked(g);
    if (g.synth) delete_fluid_synth(g.synth);
    if (g.settings) delete_fluid_settings(g.settings);
    g.synth = nullptr;
    g.settings = nullptr;
    g.loaded = false;
}

Glue::~Glue() {
    std::lock_guard lock(control);
    FreeLocked(*this);
}

// Which of our 256 view slots each synthesiser voice fills, kept by the
// synthesiser thread (voice objects live as long as the synthesiser).
class VoiceSlots {
public:
    VoiceSlots() { m_slot.reserve(2 * kMidiViewVoices); }
    void Clear() {
        m_slot.clear();
        m_ids.fill(0);
        m_next = 0;
    }
    // The slot of `v`, or -1 when all are taken.
    int Of(fluid_voice_t* v) {
        auto it = m_slot.find(v);
        if (it != m_slot.end()) return it->second;
        if (m_next >= kMidiViewVoices) return -1;
        m_slot.emplace(v, m_next);
        return m_next++;
    }
    // True when the voice started another note since it was last seen.
    bool NewNote(int slot, unsigned id) {
        const bool changed = m_ids[size_t(slot)] != id;
        m_ids[size_t(slot)] = id;
        return changed;
    }

private:
    std::unordered_map<fluid_voice_t*, int> m_slot;
    std::array<unsigned, kMidiViewVoices> m_ids{};
    int m_next = 0;
};

void PublishTables(fluid_synth_t* synth, VoiceSlots& slots) {
    MidiSynthTables& t = SynthTables();
    std::array<fluid_voice_t*, kMidiViewVoices> list{};
    fluid_synth_get_voicelist(synth, list.data(), kMidiViewVoices, -1);
    std::array<bool, kMidiViewVoices> seen{};
    std::array<int, kMidiChannels> volume{};
    for (int k = 0; k < kMidiChannels; ++k) {
        MidiChannelState c;
        fluid_synth_get_cc(synth, k, 7, &c.volume);
        fluid_synth_get_cc(synth, k, 10, &c.panning);
        int font = 0;
        fluid_synth_get_program(synth, k, &font, &c.bank, &c.program);
        fluid_synth_get_pitch_bend(synth, k, &c.pitchBend);
        volume[size_t(k)] = c.volume;
        t.SetChannel(k, c);
    }
    for (fluid_voice_t* v : list) {
        if (!v) break;
        const int slot = slots.Of(v);
        if (slot < 0) continue;
        seen[size_t(slot)] = true;
        MidiVoiceState s;
        s.status = fluid_voice_is_on(v) ? kMidiVoiceOn
                   : fluid_voice_is_sustained(v) || fluid_voice_is_sostenuto(v)
                       ? kMidiVoiceSustained
                       : kMidiVoiceOff;
        s.channel = fluid_voice_get_channel(v) & 15;
        s.note = fluid_voice_get_key(v);
        s.loudness = fluid_voice_get_velocity(v) * 4 * volume[size_t(s.channel)] / 127;
        t.SetVoice(slot, s, slots.NewNote(slot, fluid_voice_get_id(v)));
    }
    for (int i = 0; i < kMidiViewVoices; ++i)
        if (!seen[size_t(i)]) {
            MidiVoiceState s = t.Voice(i);
            if (s.status != kMidiVoiceFree) {
                s.status = kMidiVoiceFree;
                t.SetVoice(i, s, false);
            }
        }
}

// Writes a block into the ring, waiting while it is full. False when a stop
// was requested meanwhile.
bool MidiOutputData(Glue& g, const uint8_t* data, int length) {
    while (length > 0) {
        if (g.state.load() != kRunning) return false;
        if (TimedLock lock(g.ringMutex, 1); lock) {
            int room = std::max(0, g.ring.FreeBytes() - 1 - kRingMargin) & ~3;
            const int n = std::min(room, length);
            if (n > 0 && g.ring.Write(data, n)) {
                data += n;
                length -= n;
                g.dataWritten.Set();
                continue;
            }
        }
        g.spaceFreed.Wait(10);
    }
    return true;
}

// What the player may still hand the synthesiser in the block being rendered.
struct BlockBudget {
    fluid_synth_t* synth = nullptr;
    int notes = 0;
    int sysex = 0;
    void Renew(bool afterSeek) {
        notes = midi::kMaxNotesAtOnce;
        sysex = afterSeek ? kSysExAfterSeek : kSysExPerBlock;
    }
};

// The player's events on their way to the synthesiser: note-ons and system
// exclusives past the block's budget are dropped.
int HandEvent(void* data, fluid_midi_event_t* event) {
    auto& budget = *static_cast<BlockBudget*>(data);
    const int type = fluid_midi_event_get_type(event);
    int* left = type == 0xF0                                               ? &budget.sysex
                : type == 0x90 && fluid_midi_event_get_velocity(event) > 0 ? &budget.notes
                                                                           : nullptr;
    if (left) {
        if (*left == 0) return FLUID_OK;
        --*left;
    }
    return fluid_synth_handle_midi_event(budget.synth, event);
}

fluid_player_t* NewPlayer(fluid_synth_t* synth, const midi::MidiSong& song, uint32_t startTick,
                          BlockBudget* budget) {
    fluid_player_t* p = new_fluid_player(synth);
    if (!p) return nullptr;
    if (fluid_player_set_playback_callback(p, HandEvent, budget) != FLUID_OK ||
        fluid_player_add_mem(p, song.smf.data(), song.smf.size()) != FLUID_OK ||
        (startTick > 0 && fluid_player_seek(p, int(startTick)) != FLUID_OK) ||
        fluid_player_play(p) != FLUID_OK) {
        delete_fluid_player(p);
        return nullptr;
    }
    return p;
}

void MidiSynthThread(std::shared_ptr<const midi::MidiSong> song) {
    Glue& g = G();
    fluid_synth_t* synth = g.synth;
    VoiceSlots slots;
    BlockBudget budget;
    budget.synth = synth;
    bool seeked = true;
    uint32_t startTick = 0;
    if (int ms = g.seekMs.exchange(-1); ms > 0)
        startTick = song->tempo.UsToTick(int64_t(ms) * 1000);
    fluid_player_t* player = NewPlayer(synth, *song, startTick, &budget);
    if (!player) {
        LogLine("midi: the synthesiser's player refused the song");
        g.ended = true;
        int running = kRunning;
        g.state.compare_exchange_strong(running, kNoThread);
        return;
    }
    std::array<float, 2 * kBlockFrames> mix{};
    std::array<int16_t, 2 * kBlockFrames> block{};
    midi::PeakLimiter limiter;
    int tailFrames = -1;
    while (g.state.load() == kRunning) {
        if (int ms = g.seekMs.exchange(-1); ms >= 0) {
            const uint32_t tick = ms == 0 ? 0 : song->tempo.UsToTick(int64_t(ms) * 1000);
            fluid_synth_all_sounds_off(synth, -1);
            if (fluid_player_get_status(player) == FLUID_PLAYER_PLAYING) {
                fluid_player_seek(player, int(tick));
            } else {
                // A finished player does not take seeks: play the song afresh.
                fluid_player_stop(player);
                delete_fluid_player(player);
                player = NewPlayer(synth, *song, tick, &budget);
                if (!player) break;
            }
            tailFrames = -1;
            seeked = true;
            limiter.Clear();
            std::lock_guard lock(g.ringMutex);
            g.ring.Clear();
        }
        budget.Renew(seeked);
        seeked = false;
        fluid_synth_write_float(synth, kBlockFrames, mix.data(), 0, 2, mix.data(), 1, 2);
        limiter.Process(mix.data(), block.data(), kBlockFrames);
        PublishTables(synth, slots);
        bool last = false;
        if (fluid_player_get_status(player) == FLUID_PLAYER_DONE) {
            if (tailFrames < 0) {
                fluid_synth_all_notes_off(synth, -1);
                tailFrames = 0;
            }
            tailFrames += kBlockFrames;
            last = fluid_synth_get_active_voice_count(synth) == 0 || tailFrames >= kMaxTailFrames;
        }
        if (!MidiOutputData(g, reinterpret_cast<const uint8_t*>(block.data()), int(sizeof block)))
            break;
        if (last) {
            g.ended = true;
            g.dataWritten.Set();
            break;
        }
    }
    if (player) {
        fluid_player_stop(player);
        delete_fluid_player(player);
    }
    fluid_synth_all_sounds_off(synth, -1);
    if (!player) g.ended = true;
    int running = kRunning;
    g.state.compare_exchange_strong(running, kNoThread);
}

}  // namespace

int LoadMidiConfig(const std::string& path) {
    LogLine("loadcfg:" + path);
    Glue& g = G();
    std::lock_guard lock(g.control);
    if (g.loaded) return 1;
    static std::once_flag s_logs;
    std::call_once(s_logs, [] {
        fluid_set_log_function(FLUID_PANIC, FluidLog, nullptr);
        fluid_set_log_function(FLUID_ERR, FluidLog, nullptr);
        fluid_set_log_function(FLUID_WARN, FluidLog, nullptr);
        fluid_set_log_function(FLUID_INFO, FluidQuiet, nullptr);
        fluid_set_log_function(FLUID_DBG, FluidQuiet, nullptr);
    });
    g.settings = new_fluid_settings();
    if (g.settings) {
        fluid_settings_setnum(g.settings, "synth.sample-rate", kMidiRate);
        // The synthesiser's default gain (0.2) leaves MIDI about 10-15 dB below
        // the other sources of a play list; 0.6 still keeps headroom for a
        // full arrangement.
        fluid_settings_setnum(g.settings, "synth.gain", kMidiGain);
        g.synth = new_fluid_synth(g.settings);
    }
    if (!g.synth) {
        LogLine("midi: the synthesiser cannot be created; MIDI files stay silent");
        return 1;
    }
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    midi::MidiConfig config;
    const bool read = midi::ReadMidiConfig(path, folder, &config);
    if (!read) LogLine("midi: no configuration at " + path);
    for (const std::string& m : config.messages) LogLine("midi: " + m);
    int loaded = 0;
    for (const std::string& sf : config.soundFonts) {
        if (fluid_synth_sfload(g.synth, sf.c_str(), 1) >= 0)
            ++loaded;
        else
            LogLine("midi: cannot load the SoundFont " + sf);
    }
    if (loaded == 0) {
        if (read)
            LogLine("midi: the configuration loads no SoundFont; using " +
                    std::string(midi::kDefaultSoundFont));
        if (fluid_synth_sfload(g.synth, midi::kDefaultSoundFont, 1) < 0)
            LogLine("midi: no SoundFont could be loaded; MIDI files stay silent");
    }
    g.loaded = true;
    return 1;
}

bool MidiConfigLoaded() {
    Glue& g = G();
    std::lock_guard lock(g.control);
    return g.loaded;
}

int StartMidiPlayback(std::shared_ptr<const midi::MidiSong> song, int startMs) {
    Glue& g = G();
    std::lock_guard lock(g.control);
    StopLocked(g);
    if (!g.synth || !song) return 0;
    fluid_synth_system_reset(g.synth);
    {
        std::lock_guard ring(g.ringMutex);
        if (!g.ring.buffer && !g.ring.Allocate(kMidiRingBytes, true)) return 0;
        g.ring.Clear();
    }
    SynthTables().Reset();
    g.seekMs = startMs > 0 ? startMs : -1;
    g.totalSamples = song->lengthMs * kMidiRate / 1000;
    g.ended = false;
    g.session = ++g.lastSession;
    g.state = kRunning;
    g.thread = std::thread(MidiSynthThread, std::move(song));
    return g.session;
}

void StopMidiPlayback() {
    Glue& g = G();
    std::lock_guard lock(g.control);
    StopLocked(g);
}

int ReleaseMidiPlayback(int session) {
    Glue& g = G();
    std::lock_guard lock(g.control);
    if (session != 0 && session == g.session.load()) {
        StopLocked(g);
        g.session = 0;
        g.totalSamples = -1;
    }
    return 1;
}

void FreeMidiSoundFonts() {
    Glue& g = G();
    std::lock_guard lock(g.control);
    FreeLocked(g);
    g.session = 0;
}

int64_t GetMidiTotalSamples() { return G().totalSamples.load(); }

void SeekMidiPlayback(int session, int ms) {
    Glue& g = G();
    if (session == g.session.load() && ms >= 0) g.seekMs = ms;
}

bool MidiSynthesisIdle() {
    Glue& g = G();
    if (g.session.load() == 0) return true;
    if (!g.ended.load()) return false;
    TimedLock lock(g.ringMutex, 10);
    return lock && g.ring.BufferedBytes() < 4;
}

int ReadMidiPcm(int session, void* dst, int bytes) {
    Glue& g = G();
    auto* out = static_cast<uint8_t*>(dst);
    bytes &= ~3;
    int moved = 0;
    // Eight tries in a row without new data end the wait; a synthesiser that
    // keeps delivering is waited for, so rendering faster than real time
    // loses nothing.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (session == 0 || session != g.session.load()) return -1;
        const int state = g.state.load();
        if (state == kStopRequested) return 0;
        const bool ended = g.ended.load();
        if (TimedLock lock(g.ringMutex, 1); lock) {
            const int reserve = ended ? 0 : kRingMargin;
            const int take = std::min(g.ring.BufferedBytes() - reserve, bytes - moved) & ~3;
            if (take > 0 && g.ring.Read(out + moved, take)) {
                moved += take;
                attempt = -1;
                g.spaceFreed.Set();
            }
            if (moved == bytes) return moved;
            if (ended && g.ring.BufferedBytes() < 4) break;
        }
        g.dataWritten.Wait(10);
    }
    if (moved == 0 && g.ended.load()) return -1;
    return moved;
}

}  // namespace vorn
