// SPDX-License-Identifier: MIT
// Media files through FFmpeg (WAV, MPEG, AVI, WMV, WMA, ASF): the primary
// audio stream resampled to 48000 Hz stereo, and, while the full-screen
// display runs, the primary video stream shown on it.
//
// Plain local files only. The source is never prepared ahead or cross-faded
// (Control 768 answers 0).
//
// Video: when the display's video textures exist at Open, or when the display
// mode turns to full screen later (Control 513 with 0), a pump thread opens
// the video stream with a demuxer of its own, decodes pictures, times them by
// the audio position, scales them to fit 512 x 512 and publishes them into
// the display's video textures. While the display is not shown the pump
// decodes nothing.
//
// Threads and locks: the instance lock guards the audio stream; Render (sound
// thread) only tries it and renders silence when it is busy; Open (loader
// thread, 100 ms), seeks (Control 4, any thread, 500 ms) and Close wait for
// it. The pump lock guards starting and stopping the pump thread; it is taken
// before the instance lock, never inside it. The pump reads only atomics of
// the source and owns its video stream. Close is idempotent: it stops and
// joins the pump first, then releases the audio stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/sound_file_base.h"
#include "formats/media_stream.h"
#include "platform/sync.h"

namespace vorn {

class MediaStreamSoundFile final : public SoundFileBase {
public:
    static constexpr int kOutputRate = 48000;

    MediaStreamSoundFile();
    ~MediaStreamSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    // Always 48000 Hz, 16 bits, 2 channels.
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    // Writes only the length (-1 when the file does not say).
    bool GetInfo(SoundInfo* info) override;
    void Draw() override;
    int DrawView(int viewCode) override;

    // A pump thread runs for this source's video.
    bool HasVideo() const { return m_pumpRunning.load(); }
    // The picture's own size (0 before the pump opened the video).
    int VideoWidth() const { return m_videoWidth.load(); }
    int VideoHeight() const { return m_videoHeight.load(); }
    // Time of the newest published picture; -1 before the first.
    int64_t ShownVideoMs() const { return m_shownMs.load(); }
    // The pump has no more pictures to give (end of the video or failure).
    bool VideoEnded() const { return m_videoEnded.load(); }

private:
    void StartPump();
    // Stops and joins the pump; with forgetFile the file no longer offers a picture.
    void StopPump(bool forgetFile);
    void PumpMain(std::string path);
    // Answers 0 whether or not the stream moved.
    int OnSeek(int ms) override;
    // kReplaced closes; kSetDisplayMode to full screen starts the picture.
    int OnControl(int code, int a, int b) override;
    void PaintInfo();

    TimedMutex m_mutex;
    std::unique_ptr<formats::MediaStream> m_stream;
    // Written by Open before the source is shared; read by GetInfo and the views.
    int m_sourceRate = 0, m_sourceChannels = 0, m_sourceBits = 0;
    int64_t m_durationMs = -1;

    std::mutex m_pumpLock;  // guards the pump thread, the path and the video flag
    std::string m_path;
    bool m_hasVideoStream = false;
    std::thread m_pump;
    std::atomic<bool> m_stopPump{false};
    std::atomic<bool> m_pumpRunning{false};
    std::atomic<bool> m_videoEnded{false};
    std::atomic<int> m_videoWidth{0}, m_videoHeight{0};
    std::atomic<int64_t> m_shownMs{-1};
    std::atomic<uint32_t> m_seekGeneration{0};
};

XSoundFile* CreateMediaStreamSoundFile();

}  // namespace vorn
