// SPDX-License-Identifier: MIT
#include "formats/midi/midi_song.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "formats/midi/rcp_converter.h"
#include "formats/midi/smf_writer.h"
#include "platform/text.h"

namespace vorn::midi {

namespace {

// Absolute ticks stay below 2^28, so every delta fits a variable-length quantity.
constexpr uint32_t kMaxTick = 0x0FFFFFFF;
constexpr uint32_t kDefaultTempo = 500000;

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

struct Event {
    uint32_t tick;
    uint32_t offset;  // of the data bytes (sysex and meta) in the image
    uint32_t length;
    uint8_t status;  // channel status, 0xF0, 0xF7 or 0xFF
    uint8_t a;       // first data byte, or the meta type
    uint8_t b;       // second data byte
};

struct Track {
    std::vector<Event> events;
    uint32_t endTick = 0;
};

struct Image {
    int format = 1;
    int division = 480;  // ticks per quarter (SMPTE already turned into this)
    bool smpte = false;  // tempo events do not apply
    uint32_t smpteTempo = 0;
    std::vector<Track> tracks;
    size_t events = 0;
    std::vector<std::string> warnings;
};

void Warn(Image& img, std::string line) {
    if (std::find(img.warnings.begin(), img.warnings.end(), line) == img.warnings.end())
        img.warnings.push_back(std::move(line));
}

// Variable-length quantity of at most four bytes; false when cut or longer.
bool ReadVarLen(const uint8_t* d, size_t end, size_t& pos, uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end) return false;
        const uint8_t b = d[pos++];
        out = out << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

int DataBytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Parses one "MTrk" body. False when the event budget ran out.
bool ParseTrack(const uint8_t* d, size_t begin, size_t end, Image& img, Track& track) {
    size_t pos = begin;
    uint64_t tick = 0;
    uint8_t running = 0;
    while (pos < end) {
        uint32_t delta;
        if (!ReadVarLen(d, end, pos, delta)) {
            Warn(img, "a track ends inside an event (truncated file)");
            break;
        }
        tick += delta;
        if (tick > kMaxTick) {
            Warn(img, "events beyond the largest tick are dropped");
            break;
        }
        if (pos >= end) {
            Warn(img, "a track ends inside an event (truncated file)");
            break;
        }
        if (img.events >= kMaxMidiEvents) {
            Warn(img,
                 "more than " + std::to_string(kMaxMidiEvents) + " events: the rest is dropped");
            return false;
        }
        uint8_t status = d[pos];
        if (status < 0x80) {
            if (!running) {
                Warn(img,
                     "a track uses running status before any status byte; the track is cut there");
                break;
            }
            status = running;
        } else {
            ++pos;
        }
        Event ev{static_cast<uint32_t>(tick), 0, 0, status, 0, 0};
        if (status < 0xF0) {
            running = status;
            const int n = DataBytes(status);
            if (pos + n > end) {
                Warn(img, "a track ends inside an event (truncated file)");
                break;
            }
            if (d[pos] >= 0x80 || (n == 2 && d[pos + 1] >= 0x80)) {
                Warn(img, "a track holds a broken channel message; the track is cut there");
                break;
            }
            ev.a = d[pos];
            ev.b = n == 2 ? d[pos + 1] : 0;
            pos += n;
        } else if (status == 0xF0 || status == 0xF7 || status == 0xFF) {
            // System exclusive and meta events cancel running status.
            running = 0;
            if (status == 0xFF) {
                if (pos >= end) {
                    Warn(img, "a track ends inside an event (truncated file)");
                    break;
                }
                ev.a = d[pos++];
            }
            uint32_t len;
            if (!ReadVarLen(d, end, pos, len) || len > end - pos) {
                Warn(img, "a track ends inside an event (truncated file)");
                break;
            }
            ev.offset = static_cast<uint32_t>(pos);
            ev.length = len;
            pos += len;
            if (status == 0xFF && ev.a == 0x2F) {
                track.endTick = std::max(track.endTick, ev.tick);
                return true;
            }
            if (status == 0xFF && ev.a == 0x51) {
                if (len != 3) {
                    Warn(img, "a tempo event of the wrong size is dropped");
                    continue;
                }
                const uint32_t t = uint32_t(d[ev.offset]) << 16 | uint32_t(d[ev.offset + 1]) << 8 |
                                   d[ev.offset + 2];
                if (t == 0) {
                    Warn(img, "a tempo of 0 is dropped");
                    continue;
                }
            }
        } else {
            Warn(img, "a track holds a status byte no file may hold; the track is cut there");
            break;
        }
        track.events.push_back(ev);
        track.endTick = std::max(track.endTick, ev.tick);
        ++img.events;
    }
    return true;
}

// The "MThd" image inside a RIFF "RMID" wrapper, or the image itself.
void Unwrap(const uint8_t*& data, size_t& size) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "RMID", 4) != 0)
        return;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint32_t len = Le32(data + pos + 4);
        if (std::memcmp(data + pos, "data", 4) == 0) {
            data += pos + 8;
            size = std::min<size_t>(len, size - pos - 8);
            return;
        }
        if (len > size - pos - 8) return;
        pos += 8 + len + (len & 1);
    }
}

bool ParseImage(const uint8_t* data, size_t size, Image& img, std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    Unwrap(data, size);
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return fail("not a Standard MIDI File");
    const uint32_t headerLength = Be32(data + 4);
    if (headerLength < 6 || headerLength > size - 8) return fail("the file header is broken");
    img.format = Be16(data + 8);
    const int declared = Be16(data + 10);
    const uint16_t division = Be16(data + 12);
    if (division & 0x8000) {
        // SMPTE time: ticks per second = frames per second x ticks per frame.
        // Played as quarters of half a second (or a whole one) at a fixed tempo.
        int fps = -static_cast<int8_t>(division >> 8);
        if (fps == 29) fps = 30;
        const int perSecond = fps * (division & 0xFF);
        if (perSecond <= 0) return fail("the file header gives no time division");
        img.smpte = true;
        if (perSecond % 2 == 0 && perSecond / 2 <= 0x7FFF) {
            img.division = perSecond / 2;
            img.smpteTempo = 500000;
        } else {
            img.division = std::min(perSecond, 0x7FFF);
            img.smpteTempo = 1000000;
        }
    } else {
        if (division == 0) return fail("the file header gives a time division of 0");
        img.division = division;
    }
    size_t pos = 8 + headerLength;
    while (pos < size) {
        if (size - pos < 8) {
            Warn(img, "the file ends inside a chunk header (truncated file)");
            break;
        }
        uint32_t length = Be32(data + pos + 4);
        const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
        if (length > size - pos - 8) {
            Warn(img, "a track length reaches past the end of the file");
            length = static_cast<uint32_t>(size - pos - 8);
        }
        if (isTrack) {
            if (img.tracks.size() >= 0xFFFF) break;
            img.tracks.emplace_back();
            if (!ParseTrack(data, pos + 8, pos + 8 + length, img, img.tracks.back())) break;
        }
        pos += 8 + length;
    }
    if (img.tracks.empty())
        return fail(declared ? "the file holds no readable track" : "the file holds no track");
    return true;
}

std::string MetaText(const uint8_t* data, const Event& ev) {
    std::string raw(reinterpret_cast<const char*>(data + ev.offset), ev.length);
    while (!raw.empty() &&
           (raw.back() == '\0' || raw.back() == ' ' || raw.back() == '\r' || raw.back() == '\n'))
        raw.pop_back();
    std::string text = LegacyToUtf8(raw);
    return text.substr(0, Utf8CutLength(text, 255));
}

// What one kind of event may still hand the synthesiser: `max` at once,
// refilled by `perInstant` each instant.
class Allowance {
public:
    Allowance(int max, int perInstant) : m_max(max), m_per(perInstant), m_left(max) {}
    void Pass(int64_t instants) {
        m_left = int(std::min<int64_t>(m_max, m_left + instants * m_per));
    }
    bool Take() {
        if (m_left == 0) return m_cut = true, false;
        --m_left;
        return true;
    }
    bool Cut() const { return m_cut; }

private:
    int m_max, m_per, m_left;
    bool m_cut = false;
};

// Marks what the song may not hand the synthesiser (see kMidiInstantMs):
// events of all tracks are walked in playing order; `drop[t][i]` is set for
// event i of track t.
std::vector<std::vector<bool>> BoundInstants(Image& img, const TempoMap& tempo) {
    std::vector<std::vector<bool>> drop(img.tracks.size());
    struct Ref {
        uint32_t tick, track, index;
    };
    std::vector<Ref> order;
    order.reserve(img.events);
    for (size_t t = 0; t < img.tracks.size(); ++t) {
        drop[t].assign(img.tracks[t].events.size(), false);
        for (size_t i = 0; i < img.tracks[t].events.size(); ++i) {
            const Event& e = img.tracks[t].events[i];
            if (e.status != 0xFF) order.push_back({e.tick, uint32_t(t), uint32_t(i)});
        }
    }
    std::sort(order.begin(), order.end(), [](const Ref& x, const Ref& y) {
        if (x.tick != y.tick) return x.tick < y.tick;
        return x.track != y.track ? x.track < y.track : x.index < y.index;
    });
    Allowance notes(kMaxNotesAtOnce, kNotesPerInstant);
    Allowance sysex(kMaxSysExAtOnce, kSysExPerInstant);
    Allowance messages(kMaxMessagesAtOnce, kMessagesPerInstant);
    std::vector<bool> sounding(16 * 128, false);
    int64_t instant = 0;
    uint32_t lastTick = 0;
    for (const Ref& r : order) {
        const Event& e = img.tracks[r.track].events[r.index];
        if (e.tick != lastTick) {
            const int64_t now = tempo.TickToUs(e.tick) / (kMidiInstantMs * 1000);
            notes.Pass(now - instant);
            sysex.Pass(now - instant);
            messages.Pass(now - instant);
            instant = now;
            lastTick = e.tick;
        }
        bool keep = true;
        const uint8_t kind = e.status & 0xF0;
        const size_t key = size_t(e.status & 0x0F) * 128 + e.a;
        if (e.status >= 0xF0) {
            keep = sysex.Take();
        } else if (kind == 0x90 && e.b > 0) {
            keep = notes.Take();
            if (keep) sounding[key] = true;
        } else if (kind == 0x80 || kind == 0x90) {
            // The synthesiser releases every voice of a key at its note-off:
            // a second one, or one of a note never struck, changes nothing.
            keep = sounding[key];
            sounding[key] = false;
        } else {
            keep = messages.Take();
        }
        if (!keep) drop[r.track][r.index] = true;
    }
    const std::string tail = " at once than the synthesiser can take: the rest are dropped";
    if (notes.Cut()) Warn(img, "more notes" + tail);
    if (sysex.Cut()) Warn(img, "more system exclusive messages" + tail);
    if (messages.Cut()) Warn(img, "more channel messages" + tail);
    return drop;
}

}  // namespace

TempoMap::TempoMap(int division, std::vector<std::pair<uint32_t, uint32_t>> changes)
    : m_division(division > 0 ? division : 480) {
    std::stable_sort(changes.begin(), changes.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [tick, tempo] : changes) {
        if (tempo == 0) continue;
        Point& last = m_points.back();
        const int64_t at = last.usAt + int64_t(tick - last.tick) * last.usPerQuarter / m_division;
        if (tick == last.tick) {
            last.usPerQuarter = tempo;
        } else {
            m_points.push_back({tick, tempo, at});
        }
    }
}

int64_t TempoMap::TickToUs(uint32_t tick) const {
    auto it = std::upper_bound(m_points.begin(), m_points.end(), tick,
                               [](uint32_t t, const Point& p) { return t < p.tick; });
    const Point& p = *(it - 1);
    return p.usAt + int64_t(tick - p.tick) * p.usPerQuarter / m_division;
}

uint32_t TempoMap::UsToTick(int64_t us) const {
    if (us <= 0) return 0;
    auto it = std::upper_bound(m_points.begin(), m_points.end(), us,
                               [](int64_t t, const Point& p) { return t < p.usAt; });
    const Point& p = *(it - 1);
    const int64_t ticks = ((us - p.usAt) * m_division + p.usPerQuarter - 1) / p.usPerQuarter;
    return static_cast<uint32_t>(std::min<int64_t>(int64_t(p.tick) + ticks, kMaxTick));
}

std::optional<MidiSong> ReadSmf(const uint8_t* data, size_t size, std::string* error) {
    Image img;
    if (!ParseImage(data, size, img, error)) return std::nullopt;
    // ParseImage may have looked inside a RIFF wrapper: offsets are relative to the SMF.
    Unwrap(data, size);

    std::vector<std::pair<uint32_t, uint32_t>> changes;
    if (img.smpte) {
        changes.emplace_back(0, img.smpteTempo);
    } else {
        for (const Track& t : img.tracks)
            for (const Event& e : t.events)
                if (e.status == 0xFF && e.a == 0x51)
                    changes.emplace_back(e.tick, uint32_t(data[e.offset]) << 16 |
                                                     uint32_t(data[e.offset + 1]) << 8 |
                                                     data[e.offset + 2]);
    }
    MidiSong song;
    song.tempo = TempoMap(img.division, std::move(changes));
    uint32_t capTick = song.tempo.UsToTick(kMaxSongMs * 1000);
    if (capTick > 0 && song.tempo.TickToUs(capTick) > kMaxSongMs * 1000) --capTick;

    const std::vector<std::vector<bool>> drop = BoundInstants(img, song.tempo);
    std::vector<std::string> chunks;
    chunks.reserve(img.tracks.size());
    bool cut = false;
    for (size_t i = 0; i < img.tracks.size(); ++i) {
        const Track& t = img.tracks[i];
        SmfTrackWriter w;
        if (img.smpte && i == 0) w.Tempo(0, img.smpteTempo);
        for (size_t k = 0; k < t.events.size(); ++k) {
            const Event& e = t.events[k];
            if (e.tick > capTick) {
                cut = true;
                break;
            }
            if (drop[i][k]) continue;
            if (e.status < 0xF0) {
                w.Message(e.tick, e.status, e.a, e.b);
            } else if (e.status == 0xFF) {
                if (e.a == 0x51 && img.smpte) continue;
                if (song.title.empty() && (e.a == 0x01 || e.a == 0x03))
                    song.title = MetaText(data, e);
                w.Meta(e.tick, e.a, data + e.offset, e.length);
            } else {
                w.SysEx(e.tick, e.status, data + e.offset, e.length);
            }
        }
        const uint32_t end = std::min(t.endTick, capTick);
        song.endTick = std::max(song.endTick, end);
        song.events += w.Events();
        chunks.push_back(w.Finish(end));
    }
    if (cut) Warn(img, "the song is cut after " + std::to_string(kMaxSongMs / 3600000) + " hours");
    song.smf = JoinSmf(img.division, chunks);
    song.lengthMs = song.tempo.TickToUs(song.endTick) / 1000;
    song.warnings = std::move(img.warnings);
    return song;
}

std::optional<MidiSong> ReadMidiSong(const uint8_t* data, size_t size, std::string* error) {
    if (IsRecomposerFile(data, size)) {
        std::string converted;
        std::vector<std::string> notes;
        if (!ConvertRecomposerToSmf(data, size, &converted, &notes, error)) return std::nullopt;
        auto song =
            ReadSmf(reinterpret_cast<const uint8_t*>(converted.data()), converted.size(), error);
        if (song) song->warnings.insert(song->warnings.begin(), notes.begin(), notes.end());
        return song;
    }
    return ReadSmf(data, size, error);
}

std::vector<MidiNote> ListMidiNotes(const MidiSong& song) {
    Image img;
    const auto* data = reinterpret_cast<const uint8_t*>(song.smf.data());
    std::vector<MidiNote> notes;
    if (!ParseImage(data, song.smf.size(), img, nullptr)) return notes;
    std::vector<const Event*> all;
    for (const Track& t : img.tracks)
        for (const Event& e : t.events)
            if (e.status < 0xA0) all.push_back(&e);
    std::stable_sort(all.begin(), all.end(),
                     [](const Event* x, const Event* y) { return x->tick < y->tick; });
    std::map<int, std::deque<size_t>> open;  // channel * 128 + key -> notes sounding
    for (const Event* e : all) {
        const int channel = e->status & 0x0F;
        const int slot = channel * 128 + e->a;
        if ((e->status & 0xF0) == 0x90 && e->b > 0) {
            MidiNote n;
            n.tick = e->tick;
            n.startMs = song.tempo.TickToUs(e->tick) / 1000;
            n.channel = channel;
            n.key = e->a;
            n.velocity = e->b;
            open[slot].push_back(notes.size());
            notes.push_back(n);
        } else {
            auto it = open.find(slot);
            if (it == open.end() || it->second.empty()) continue;
            MidiNote& n = notes[it->second.front()];
            n.lengthTicks = e->tick - n.tick;
            it->second.pop_front();
        }
    }
    for (auto& [slot, list] : open)
        for (size_t i : list) notes[i].lengthTicks = song.endTick - notes[i].tick;
    std::stable_sort(notes.begin(), notes.end(), [](const MidiNote& x, const MidiNote& y) {
        if (x.tick != y.tick) return x.tick < y.tick;
        if (x.channel != y.channel) return x.channel < y.channel;
        return x.key < y.key;
    });
    return notes;
}

}  // namespace vorn::midi
