// SPDX-License-Identifier: MIT
#include "formats/media_stream_sound_file.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "display/display_state.h"
#include "display/video_textures.h"
#include "engine/io/debug_log.h"
#include "engine/sound_file_base.h"
#include "engine/sound_output.h"
#include "formats/adapter_common.h"

namespace vorn {

namespace {

constexpr int kOpenWaitMs = 100;
constexpr int kSeekWaitMs = 500;
// The pump's longest nap: how soon it sees a stop request or a seek.
constexpr int kPumpNapMs = 10;
// While nothing is shown or played yet, the pump looks again this often.
constexpr int kPumpIdleMs = 50;
// A seek of the picture starts this much before the sound's place, so that
// the picture due there is decoded too.
constexpr int64_t kSeekLeadMs = 500;
// A fresh decoder within this much of the start reads on without a seek.
constexpr int64_t kFreshStartMs = 100;
// A picture whose successor is also due is dropped unless none was shown for this long.
constexpr int64_t kLateShowMs = 250;

void LogCode(const char* prefix, int code) {
    char line[32];
    std::snprintf(line, sizeof line, "%s%08x\n", prefix, static_cast<unsigned>(code));
    GlobalLog().Write(line);
}

void LogReason(const std::string& path, const std::string& why) {
    GlobalLog().Write("media: " + path + ": " + why + "\n");
}

void Nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The full-screen display is up and shows its screen (not the desktop).
bool DisplayShown() { return DisplayState().load() == DisplayMode::kShown && VideoTexturesReady(); }

}  // namespace

XSoundFile* CreateMediaStreamSoundFile() { return new (std::nothrow) MediaStreamSoundFile(); }

MediaStreamSoundFile::MediaStreamSoundFile() : SoundFileBase(Overlap::kNever) {
    SetClockRate(kOutputRate);
}

MediaStreamSoundFile::~MediaStreamSoundFile() { Close(); }

bool MediaStreamSoundFile::Init(int, int, int) {
    SetClockFrames(0);
    return true;
}

bool MediaStreamSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = kOutputRate;
    bits = 16;
    channels = 2;
    return true;
}

void MediaStreamSoundFile::StopPump(bool forgetFile) {
    std::lock_guard guard(m_pumpLock);
    if (m_pump.joinable()) {
        m_stopPump = true;
        m_pump.join();
        m_stopPump = false;
    }
    if (forgetFile) {
        m_path.clear();
        m_hasVideoStream = false;
    }
}

void MediaStreamSoundFile::Close() {
    StopPump(true);
    ForgetVideoPicture(this);
    std::lock_guard lock(m_mutex);
    m_stream.reset();
}

bool MediaStreamSoundFile::Open(const char* fullPath) {
    if (!fullPath) return false;
    StopPump(true);
    bool hasVideo = false;
    {
        TimedLock lock(m_mutex, kOpenWaitMs);
        if (!lock) return false;
        formats::MediaError error;
        m_stream = formats::MediaStream::Open(fullPath, kOutputRate, &error);
        if (!m_stream) {
            LogCode("dshowerr", error.code);
            LogReason(fullPath, error.text);
            return false;
        }
        m_sourceRate = m_stream->SourceRate();
        m_sourceChannels = m_stream->SourceChannels();
        m_sourceBits = m_stream->SourceBits();
        m_durationMs = m_stream->DurationMs();
        hasVideo = m_stream->HasVideo();
        m_videoWidth = m_stream->VideoWidth();
        m_videoHeight = m_stream->VideoHeight();
        SetClockFrames(0);
        m_shownMs = -1;
        m_videoEnded = false;
        RequestRedraw();
    }
    {
        // The pump lock is never taken inside the instance lock.
        std::lock_guard guard(m_pumpLock);
        m_path = fullPath;
        m_hasVideoStream = hasVideo;
    }
    if (!VideoTexturesReady())
        LogCode("dshowerr:", 0);  // the desktop mode: sound only until the display starts
    else if (!hasVideo)
        LogCode("dshowerr:", formats::kMediaStreamNotFound);
    else
        StartPump();
    return true;
}

void MediaStreamSoundFile::StartPump() {
    std::lock_guard guard(m_pumpLock);
    if (m_pump.joinable() || m_path.empty() || !m_hasVideoStream) return;
    m_stopPump = false;
    m_videoEnded = false;
    try {
        m_pumpRunning = true;
        m_pump = std::thread(&MediaStreamSoundFile::PumpMain, this, m_path);
    } catch (const std::system_error&) {
        m_pumpRunning = false;
        LogReason(m_path, "the video thread did not start; playing the sound only");
    }
}

int MediaStreamSoundFile::Render(void* buffer, int bytes) {
    if (bytes <= 0) return 0;
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_stream) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    const int whole = formats::WholeFrameBytes(bytes);
    const int frames = whole / 4;
    auto* out = static_cast<int16_t*>(buffer);
    const int got = m_stream->ReadAudio(out, frames);
    std::memset(out + size_t(got) * 2, 0, static_cast<size_t>(bytes - got * 4));
    // Damaged data that gave nothing this time plays as silence; the end is short.
    const int produced = m_stream->Ended() ? got * 4 : bytes;
    AdvanceClock(produced / 4);
    return produced;
}

bool MediaStreamSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return true;
    info->lengthMs =
        m_durationMs < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(m_durationMs, INT32_MAX));
    return true;
}

int MediaStreamSoundFile::OnSeek(int ms) {
    ms = std::max(ms, 0);
    TimedLock lock(m_mutex, kSeekWaitMs);
    if (!lock || !m_stream) return 0;
    m_stream->SeekMs(ms);
    SetPositionMs(ms, kOutputRate);
    m_seekGeneration.fetch_add(1);
    return 0;
}

int MediaStreamSoundFile::OnControl(int code, int a, int) {
    if (code == kReplaced) {
        Close();
    } else if (code == kSetDisplayMode) {
        // Full screen started while this file plays: show its picture too.
        if (a == 0 && VideoTexturesReady()) StartPump();
    }
    return 0;
}

void MediaStreamSoundFile::PumpMain(std::string path) {
    formats::MediaError error;
    std::unique_ptr<formats::MediaVideo> video =
        formats::MediaVideo::Open(path, kVideoTextureSize, &error);
    if (!video) {
        LogCode("dshowerr:", error.code);
        LogReason(path, error.text + "; playing the sound only");
        m_videoEnded = true;
        m_pumpRunning = false;
        return;
    }
    m_videoWidth = video->SourceWidth();
    m_videoHeight = video->SourceHeight();
    // One picture's room, allocated once: a scaled picture never exceeds it.
    std::vector<uint32_t> picture(size_t(kVideoTextureSize) * kVideoTextureSize);
    bool pending = false, inStep = false, stepped = false, ended = false;
    int64_t pendingMs = 0;
    uint32_t generation = m_seekGeneration.load();
    auto lastShown = std::chrono::steady_clock::now();

    while (!m_stopPump.load()) {
        if (!DisplayShown() || ElapsedFrames() == 0) {
            inStep = false;  // catch up with the sound when the picture is shown again
            Nap(kPumpIdleMs);
            continue;
        }
        const int64_t clock =
            std::max<int64_t>(0, FramesToMs(PositionFrames(), kOutputRate) - GetOutputLatency());
        if (!inStep || generation != m_seekGeneration.load()) {
            generation = m_seekGeneration.load();
            // A fresh decoder at the start reads on; elsewhere it goes to the sound's place.
            if (stepped || clock > kFreshStartMs) video->SeekMs(clock - kSeekLeadMs);
            inStep = stepped = true;
            pending = ended = false;
            m_videoEnded = false;
        }
        if (!pending) {
            if (ended) {
                Nap(kPumpIdleMs);
                continue;
            }
            switch (video->Decode(&pendingMs)) {
                case formats::MediaVideo::Result::Picture:
                    pending = true;
                    break;
                case formats::MediaVideo::Result::End:
                    ended = true;
                    m_videoEnded = true;
                    continue;
                case formats::MediaVideo::Result::Nothing:
                    continue;
            }
            if (pendingMs < 0) pendingMs = clock;  // no time stamp: show it now
        }
        if (pendingMs > clock) {
            Nap(static_cast<int>(std::min<int64_t>(pendingMs - clock, kPumpNapMs)));
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool overdue = now - lastShown > std::chrono::milliseconds(kLateShowMs);
        pending = false;
        // Its successor is due as well: skip its scaling.
        if (pendingMs + video->FrameIntervalMs() <= clock && !overdue) continue;
        int w = 0, h = 0;
        if (video->Scale(picture.data(), kVideoTextureSize, &w, &h) &&
            PublishVideoPicture(this, picture.data(), w, h, kVideoTextureSize)) {
            m_shownMs = pendingMs;
            lastShown = now;
        }
    }
    m_pumpRunning = false;
}

}  // namespace vorn
