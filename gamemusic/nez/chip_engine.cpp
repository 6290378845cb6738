// SPDX-License-Identifier: MIT
#include "gamemusic/nez/chip_engine.h"

#include <gme/gme.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "chips/ill_tone_set.h"
#include "engine/io/debug_log.h"
#include "engine/io/whole_file.h"
#include "gamemusic/nez/chip_image.h"
#include "gamemusic/nez/gbr_image.h"
#include "gamemusic/nez/gbs_player.h"
#include "gamemusic/nez/hes_player.h"
#include "gamemusic/nez/voice_meter.h"
#include "platform/program_folder.h"

namespace vorn {

namespace {

// Scratch rendering works in chunks of this many frames; scratch holds a chunk at the
// multi-channel width, so every chunk fits.
constexpr int kChunkFrames = 512;
constexpr int kPairStride = 2 * kChipMeterVoices;  // samples per multi-channel frame
// The song count used when the file reports none.
constexpr int kDefaultSongCount = 256;
// The meter value a system's loudest square should read.
constexpr int kFullLevel = 480;
constexpr int kDefaultRate = 44100;  // our machines' rate until told otherwise

// RMS of one full-volume square of each system as the emulator renders it,
// so that every system's loudest square reads kFullLevel.
double FullSquareRms(ChipSystem s) {
    // Every case returns; the trailing return covers values outside the enumeration.
    switch (s) {
        case ChipSystem::Nes:
            return 5124.0;
        case ChipSystem::GameBoy:
            return 5815.0;
        case ChipSystem::Other:
        case ChipSystem::Hes:
            return 10608.0;
    }
    return 10608.0;
}

// Clamps the 32-bit mix before narrowing so loud sums clip instead of wrapping.
int16_t Saturate(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

// One open file: either a library emulator (image, type, emu) or one of our machines, plus render
// position, filter memory and meter state.
struct ChipEngine {
    std::vector<uint8_t> image;  // what the emulator loads (a GBR's GBS image)
    gme_type_t type = nullptr;
    Music_Emu* emu = nullptr;
    // HES, GBS and GBR files play on our own machines, not the library.
    std::unique_ptr<ChipMachine> machine;
    ChipSystem system = ChipSystem::Other;
    int rate = kDefaultRate, channels = 2, filter = 0;
    int song = 1, songCount = kDefaultSongCount, voices = 0;
    bool failed = false;
    bool multi = true;     // voice analysis on: the multi-channel emulator
    // Kept so a replacement emulator can be brought back to the same point.
    int64_t position = 0;  // frames rendered since the song started
    std::vector<int16_t> scratch;
    std::array<VoiceMeter, kChipMeterVoices> meter;
    // Meters publish once per window; SetRate and Open set it to rate / 60, e.g. 735 frames at
    // 44100 Hz.
    int windowFrames = 735, windowFill = 0;
    // Not owned; set through ChipEngineSetMeters and may be null.
    ChipVoiceMeters* out = nullptr;
    int32_t lastL = 0, lastR = 0;  // the filters' previous outputs

    ~ChipEngine() { gme_delete(emu); }
};

namespace {

bool IsChipType(gme_type_t t) {
    return t == gme_nsf_type || t == gme_nsfe_type || t == gme_kss_type || t == gme_hes_type ||
           t == gme_gbs_type || t == gme_ay_type;
}

// A multi-channel frame carries a stereo pair per voice; plain output carries one pair.
int FrameWidth(const ChipEngine& e) { return e.multi ? kPairStride : 2; }

// A loaded emulator of the engine's kind at `rate`, or null with the reason.
Music_Emu* CreateEmu(ChipEngine& e, int rate, std::string* error) {
    Music_Emu* emu = e.multi ? gme_new_emu_multi_channel(e.type, rate) : gme_new_emu(e.type, rate);
    if (!emu) {
        if (error) *error = "not enough memory";
        return nullptr;
    }
    // On a load failure the emulator is deleted and the library's message becomes the error.
    if (gme_err_t err = gme_load_data(emu, e.image.data(), long(e.image.size()))) {
        if (error) *error = err;
        gme_delete(emu);
        return nullptr;
    }
    // Turns off the library's silence detection and automatic playback limit so a song plays until
    // the caller stops it.
    gme_ignore_silence(emu, 1);
    gme_set_autoload_playback_limit(emu, 0);
    // The plain stereo emulator needs no multi-channel check.
    if (!e.multi) return emu;
    if (!gme_multi_channel(emu)) {
        if (error) *error = "the emulator has no multi-channel mode for this format";
        gme_delete(emu);
        return nullptr;
    }
    // The library's plain multi-channel mixer puts two frames of one voice
    // side by side; its effects mixer (every effect at zero at this depth)
    // writes one stereo pair per voice per frame, as documented.
    gme_set_stereo_depth(emu, 1e-6);
    return emu;
}

// Brings a freshly started emulator to `frames` into the song. The library
// skips fastest with every voice muted; the last stretch plays unmuted so the
// voices and the output filters have settled when output resumes.
gme_err_t SkipTo(ChipEngine& e, Music_Emu* emu, int64_t frames) {
    const int width = FrameWidth(e);
    // The final stretch plays unmuted, at most a tenth of a second: 4410 frames at 44100 Hz.
    const int64_t settle = std::min<int64_t>(frames, e.rate / 10);
    // Capped so direct * width still fits the int that gme_seek_samples takes.
    const int64_t direct = std::min<int64_t>(frames - settle, INT32_MAX / width);
    if (gme_err_t err = gme_seek_samples(emu, int(direct * width))) return err;
    // Past what one seek can count: play the rest into the scratch buffer.
    gme_mute_voices(emu, -1);
    for (int64_t left = frames - settle - direct; left > 0;) {
        const int n = int(std::min<int64_t>(left, kChunkFrames));
        if (gme_err_t err = gme_play(emu, n * width, e.scratch.data())) return err;
        left -= n;
    }
    // Unmuted for the settling stretch.
    gme_mute_voices(emu, 0);
    for (int64_t left = settle; left > 0;) {
        const int n = int(std::min<int64_t>(left, kChunkFrames));
        if (gme_err_t err = gme_play(emu, n * width, e.scratch.data())) return err;
        left -= n;
    }
    return nullptr;
}

void ClearState(ChipEngine& e) {
    // Clears meters, window fill, filter memory and published readings so a new start shows
    // nothing stale.
    for (VoiceMeter& m : e.meter) m.Reset();
    e.windowFill = 0;
    e.lastL = e.lastR = 0;
    if (e.out) e.out->Clear();
}

void Publish(ChipEngine& e) {
    // Maps this system's full-square RMS to kFullLevel.
    const double scale = kFullLevel / FullSquareRms(e.system);
    for (int v = 0; v < kChipMeterVoices; ++v) {
        const VoiceMeter::Reading r = e.meter[size_t(v)].Take();
        if (!e.out) continue;
        // Capped at 1e6 before the int conversion.
        e.out->level[size_t(v)].store(int(std::min(r.rms * scale, 1e6)), std::memory_order_relaxed);
        // The period is four times the samples per cycle, capped at 1 << 24; PublishRegisters uses
        // the same unit.
        e.out->period[size_t(v)].store(int(std::min(std::lround(4 * r.cycleSamples), 1L << 24)),
                                       std::memory_order_relaxed);
    }
}

// Our machines' voices read level and period straight from the sound chip's
// registers, once per window.
void PublishRegisters(ChipEngine& e, int frames) {
    // Fill carries across calls. With a 735-frame window, 512 frames do nothing and the next 512
    // publish.
    e.windowFill += frames;
    if (e.windowFill < e.windowFrames) return;
    // The modulo keeps the overrun: 1024 % 735 leaves 289 frames toward the next window.
    e.windowFill %= e.windowFrames;
    if (!e.out) return;
    const ChipMachine& m = *e.machine;
    for (int v = 0; v < kChipMeterVoices; ++v) {
        // Meter slots past the machine's voice count publish zero.
        const bool chip = v < m.voiceCount();
        const long level = chip ? std::lround(kFullLevel * m.VoiceLevel(v)) : 0;
        const double hz = chip ? m.VoiceHz(v) : 0;
        // Only positive tones get a period: 440 Hz at 44100 Hz gives 4 * 44100 / 440, about 401.
        // The 1e9 cap bounds lround's input.
        const long period = hz > 0 ? std::lround(std::min(4.0 * e.rate / hz, 1e9)) : 0;
        e.out->level[size_t(v)].store(int(level), std::memory_order_relaxed);
        e.out->period[size_t(v)].store(int(std::min(period, 1L << 24)), std::memory_order_relaxed);
    }
}

}  // namespace

ChipEngine* ChipEngineOpen(const uint8_t* data, size_t size, std::string* error, int rate,
                           bool voiceAnalysis) {
    std::string dummy;
    // With no caller string, messages go to a local so every path can assign `why` freely.
    std::string& why = error ? *error : dummy;
    if (!data || size < 4) {
        why = "file too short";
        return nullptr;
    }
    // Loads the tone files only to check and log them.
    LoadFmToneFiles();
    std::unique_ptr<ChipEngine> e(new (std::nothrow) ChipEngine());
    if (!e) {
        why = "not enough memory";
        return nullptr;
    }
    // Rates outside 8000 to 192000 keep the 44100 default.
    if (rate >= 8000 && rate <= 192000) {
        e->rate = rate;
        e->windowFrames = std::max(1, rate / 60);
    }
    e->multi = voiceAnalysis;
    try {
        // A GBR is converted to a GBS image. HES and GBS files are read directly by our machines
        // and are not copied. Other files are copied as they are.
        if (IsGbrImage(data, size)) {
            if (!ConvertGbrToGbs(data, size, &e->image, &why)) return nullptr;
        } else if (!HesPlayer::Detect(data, size) && !GbsPlayer::Detect(data, size)) {
            e->image.assign(data, data + size);
        }
        // Every path gets a scratch buffer of one multi-channel chunk.
        e->scratch.assign(size_t(kChunkFrames) * kPairStride, 0);
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
        return nullptr;
    }
    // Read by our own machines: the library's run past the end of their memory.
    if (HesPlayer::Detect(data, size)) {
        e->machine = HesPlayer::Open(data, size, &why);
        e->system = ChipSystem::Hes;
    } else if (GbsPlayer::Detect(data, size)) {
        e->machine = GbsPlayer::Open(data, size, &why);
        e->system = ChipSystem::GameBoy;
    } else if (!e->image.empty() && GbsPlayer::Detect(e->image.data(), e->image.size())) {
        e->machine = GbsPlayer::Open(e->image.data(), e->image.size(), &why);  // a GBR's image
        e->system = ChipSystem::GameBoy;
    }
    // Our machines skip the library path entirely.
    if (e->system == ChipSystem::Hes || e->system == ChipSystem::GameBoy) {
        if (!e->machine) return nullptr;
        if (e->rate != kDefaultRate) e->machine->SetRate(e->rate);
        // Swapping with an empty vector releases the image's storage, not just its size.
        std::vector<uint8_t>().swap(e->image);
        const int count = e->machine->songCount();
        e->songCount = count > 0 ? count : kDefaultSongCount;
        e->voices = e->machine->voiceCount();
        return e.release();
    }
    if (!PrepareChipImage(e->image, &why)) return nullptr;
    // The header is read from the prepared image, so its size is checked again.
    if (e->image.size() < 4) {
        why = "file too short";
        return nullptr;
    }
    char header[4];
    std::memcpy(header, e->image.data(), 4);
    // Library types are matched from the first four header bytes.
    e->type = gme_identify_extension(gme_identify_header(header));
    if (!IsChipType(e->type)) {
        why = "not an NSF, NSFe, KSS, HES, GBS, GBR or AY file";
        return nullptr;
    }
    // NSF and NSFe use the NES meter scale; every other library type uses the generic one.
    e->system =
        (e->type == gme_nsf_type || e->type == gme_nsfe_type) ? ChipSystem::Nes : ChipSystem::Other;
    e->emu = CreateEmu(*e, e->rate, &why);
    if (!e->emu) return nullptr;
    const int count = gme_track_count(e->emu);
    e->songCount = count > 0 ? count : kDefaultSongCount;
    // Capped so voice indices stay inside the meter array.
    e->voices = std::min(gme_voice_count(e->emu), kChipMeterVoices);
    if (const char* w = gme_warning(e->emu))
        GlobalLog().Write(std::string("chip music: ") + w + "\n");
    return e.release();
}

void ChipEngineSelectSong(ChipEngine* e, int n) {
    if (!e) return;
    // Song 0 on our machines means the machine's own first song, converted from 0-based to
    // 1-based.
    if (n == 0 && e->machine) n = e->machine->firstSong() + 1;
    // Clamped: 0 on a library file becomes 1, 999 becomes songCount.
    e->song = std::clamp(n, 1, e->songCount);
}

void ChipEngineSetRate(ChipEngine* e, int rate) {
    // Out-of-range rates and the current rate are ignored.
    if (!e || rate < 8000 || rate > 192000 || rate == e->rate) return;
    if (e->machine) {
        e->machine->SetRate(rate);
        e->rate = rate;
        e->windowFrames = std::max(1, rate / 60);
        e->failed = true;  // until the next reset, as with the library
        return;
    }
    std::string why;
    // The new emulator is built before the old one is deleted, so a refusal keeps the old one
    // playing.
    Music_Emu* emu = CreateEmu(*e, rate, &why);
    if (!emu) {
        GlobalLog().Write("chip music: rate " + std::to_string(rate) + " refused: " + why + "\n");
        return;
    }
    gme_delete(e->emu);
    e->emu = emu;
    e->rate = rate;
    e->windowFrames = std::max(1, rate / 60);
    e->failed = true;  // until the next reset starts a song on the new emulator
}

void ChipEngineSetFilter(ChipEngine* e, int mode) {
    if (e && mode >= 0 && mode <= 2) e->filter = mode;
}

void ChipEngineSetChannels(ChipEngine* e, int channels) {
    if (e && (channels == 1 || channels == 2)) e->channels = channels;
}

void ChipEngineSetVoiceAnalysis(ChipEngine* e, bool on) {
    if (!e || on == e->multi) return;
    e->multi = on;
    // Our machines always render stereo pairs, so switching changes only the metering, and the
    // machine needs no rebuild.
    if (e->machine) {
        e->windowFill = 0;
        if (e->out) e->out->Clear();
        return;
    }
    std::string why;
    Music_Emu* emu = CreateEmu(*e, e->rate, &why);
    gme_err_t err = nullptr;
    // A failed engine's new emulator is not started; output stays silent until the next reset.
    if (emu && !e->failed) {
        err = gme_start_track(emu, e->song - 1);
        // The new emulator restarts the song and skips to the frames already played, so playback
        // continues from the same point.
        if (!err) err = SkipTo(*e, emu, e->position);
    }
    if (!emu || err) {
        GlobalLog().Write("chip music: voice analysis " + std::string(on ? "on" : "off") +
                          " refused: " + (err ? err : why) + "\n");
        gme_delete(emu);
        e->multi = !on;  // the running emulator stays
        return;
    }
    gme_delete(e->emu);
    e->emu = emu;
    // The filters keep their previous outputs so the sound continues smoothly.
    for (VoiceMeter& m : e->meter) m.Reset();
    e->windowFill = 0;
    if (e->out) e->out->Clear();
}

bool ChipEngineVoiceAnalysis(const ChipEngine* e) { return e && e->multi; }

void ChipEngineReset(ChipEngine* e) {
    // Does nothing when nothing is loaded.
    if (!e || (!e->emu && !e->machine)) return;
    ClearState(*e);
    e->failed = false;
    e->position = 0;
    if (e->machine) {
        // Songs are 1-based here but 0-based for the players.
        e->machine->Start(e->song - 1);
        return;
    }
    if (gme_err_t err = gme_start_track(e->emu, e->song - 1)) {
        GlobalLog().Write(std::string("chip music: song ") + std::to_string(e->song) + ": " + err +
                          "\n");
        e->failed = true;
    }
}

void ChipEngineRender(ChipEngine* e, int16_t* buffer, int frames) {
    if (!e || !buffer || frames <= 0) return;
    int16_t* dst = buffer;
    while (frames > 0) {
        // Plain stereo output needs no mixing: the emulator writes it in place.
        // (Our machines always render one stereo pair per frame.)
        const bool multi = e->multi && !e->machine;
        // Direct output needs no mixing, no filter and no downmix, so the emulator writes into the
        // caller's buffer.
        const bool direct = !multi && e->filter == 0 && e->channels == 2;
        // Direct chunks stay small enough that n * 2 fits an int. Scratch chunks must fit the
        // scratch buffer.
        const int n = direct ? std::min(frames, INT32_MAX / 2) : std::min(frames, kChunkFrames);
        if (e->failed || (!e->emu && !e->machine)) {
            // Fills n frames at the output channel count.
            std::memset(dst, 0, size_t(n) * size_t(e->channels) * sizeof(int16_t));
        } else {
            const int width = multi ? kPairStride : 2;
            int16_t* pairs = direct ? dst : e->scratch.data();
            if (e->machine) {
                e->machine->Render(pairs, n);
                if (e->multi) PublishRegisters(*e, n);
            } else if (gme_err_t err = gme_play(e->emu, n * width, pairs)) {
                GlobalLog().Write(std::string("chip music: ") + err + "\n");
                e->failed = true;
                // Continues without advancing, so the next pass sees `failed` and writes silence
                // for the same frames.
                continue;  // the rest is silence
            }
            // Counts frames rendered so SkipTo can return a replacement emulator to this point.
            e->position += n;
            if (direct) {
                dst += size_t(n) * 2;
                frames -= n;
                continue;
            }
            // Only library multi-channel output is metered here; our machines publish register
            // readings instead.
            const int metered = multi ? e->voices : 0;
            for (int f = 0; f < n; ++f, pairs += width) {
                int32_t l = pairs[0], r = pairs[1];
                if (multi) {
                    // Voices past the eighth share pairs with the first ones: mix all.
                    for (int v = 1; v < kChipMeterVoices; ++v) {
                        l += pairs[2 * v];
                        r += pairs[2 * v + 1];
                    }
                }
                for (int v = 0; v < metered; ++v)
                    e->meter[size_t(v)].Add((pairs[2 * v] + pairs[2 * v + 1]) / 2);
                // Filter 1 averages with the previous output: 1000 after 0 gives 500. Filter 2
                // weights the new sample 3 to 1: 750.
                if (e->filter == 1) {
                    l = e->lastL = (l + e->lastL) / 2;
                    r = e->lastR = (r + e->lastR) / 2;
                } else if (e->filter == 2) {
                    l = e->lastL = (3 * l + e->lastL) / 4;
                    r = e->lastR = (3 * r + e->lastR) / 4;
                }
                if (e->channels == 2) {
                    dst[2 * f] = Saturate(l);
                    dst[2 * f + 1] = Saturate(r);
                } else {
                    // Mono output is the mean of left and right.
                    dst[f] = Saturate((l + r) / 2);
                }
                // Publishes every windowFrames frames.
                if (multi && ++e->windowFill >= e->windowFrames) {
                    e->windowFill = 0;
                    Publish(*e);
                }
            }
        }
        // Advances by the frames just written, at the output channel count.
        dst += size_t(n) * size_t(e->channels);
        frames -= n;
    }
}

// Deleting the engine runs its destructor, which frees the emulator.
void ChipEngineClose(ChipEngine* e) { delete e; }

int ChipEngineSongCount(const ChipEngine* e) { return e ? e->songCount : 0; }

void ChipEngineSetMeters(ChipEngine* e, ChipVoiceMeters* meters) {
    if (e) e->out = meters;
}

ChipSystem ChipEngineSystem(const ChipEngine* e) { return e ? e->system : ChipSystem::Other; }

int ChipEngineVoiceCount(const ChipEngine* e) { return e ? e->voices : 0; }

std::string ChipEngineDescribe(const ChipEngine* e, int n) {
    // Our machines describe the file without regard to the song number.
    if (e && e->machine) return e->machine->Describe();
    if (!e || !e->emu) return {};
    gme_info_t* info = nullptr;
    // The song number is clamped to the valid range. A library error or missing info gives empty
    // text.
    if (gme_track_info(e->emu, &info, std::clamp(n, 1, e->songCount) - 1) || !info) return {};
    std::string text = std::string(info->game ? info->game : "") + " / " +
                       (info->song ? info->song : "") + " / " + (info->author ? info->author : "") +
                       " / " + (info->copyright ? info->copyright : "");
    gme_free_info(info);
    return text;
}

bool LoadFmToneFile(const std::string& name, int slot) {
    // An asset that cannot be found returns false without a log line.
    const std::string path = FindAsset(name);
    if (path.empty()) return false;
    std::vector<uint8_t> data;
    chips::IllToneSet set = chips::BuiltinIllToneSet();
    const bool valid =
        ReadWholeVFile(path, chips::IllToneSet::kRawSize, chips::IllToneSet::kFullSize, &data) &&
        (data.size() == chips::IllToneSet::kRawSize ||
         data.size() == chips::IllToneSet::kFullSize) &&
        chips::LoadIllToneSet(data.data(), data.size(), set);
    // Logged either way; the set is never handed to the emulator.
    GlobalLog().Write(name + (valid ? ": valid OPLL tone set for slot " + std::to_string(slot) +
                                          "; the chip-music emulator keeps its built-in tones\n"
                                    : ": ignored (not a 120- or 304-byte OPLL tone set)\n"));
    return valid;
}

int LoadFmToneFiles() {
    // Counts the valid files, 0 to 3.
    return int(LoadFmToneFile("vrc7.ill", 1)) + int(LoadFmToneFile("fmpac.ill", 2)) +
           int(LoadFmToneFile("fmunit.ill", 3));
}

}  // namespace vorn
