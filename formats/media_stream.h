// SPDX-License-Identifier: MIT
// A small media layer on FFmpeg for the media adapter: a file's primary audio
// stream as 16-bit stereo PCM at a chosen rate (MediaStream), and its primary
// video stream as pictures scaled to fit a box (MediaVideo). Each half has a
// demuxer of its own, so the sound thread and the video pump never share one.
//
// Local files and archive members (formats/media_file.h): the reader reads
// the file or member it was given and nothing that file names.
//
// Times are milliseconds from the start of the file (its first timestamp).
// One thread uses an object at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFrame;
struct SwrContext;
struct SwsContext;

namespace vorn::formats {

class MediaInput;

// Why an open failed: an FFmpeg error code (negative) and a line for the log.
struct MediaError {
    int code = 0;
    std::string text;
};

// The error code of a missing stream.
extern const int kMediaStreamNotFound;

// Audio below this rate is refused: nothing real is sampled slower, and the
// conversion would multiply every sample many thousand times.
constexpr int kMinSourceRate = 1000;
// Output frames converted at a time.
constexpr int kPieceFrames = 8192;

// Video larger than this (in pixels) is not decoded: the picture is left out.
constexpr int64_t kMaxVideoPixels = 4096 * 4096;

class MediaStream {
public:
    // Opens `path` and its primary audio stream, decoded to stereo 16-bit PCM
    // at `outRate`. Null with the reason in `error` when the file cannot be
    // read or holds no decodable audio.
    static std::unique_ptr<MediaStream> Open(const std::string& path, int outRate,
                                             MediaError* error);
    ~MediaStream();
    MediaStream(const MediaStream&) = delete;
    MediaStream& operator=(const MediaStream&) = delete;

    // The audio stream as the file describes it.
    int SourceRate() const { return m_sourceRate; }
    int SourceChannels() const { return m_sourceChannels; }
    int SourceBits() const { return m_sourceBits; }
    // -1 when the file does not say.
    int64_t DurationMs() const { return m_durationMs; }
    // The file also holds a video stream (not decoded here).
    bool HasVideo() const { return m_hasVideo; }
    int VideoWidth() const { return m_videoWidth; }
    int VideoHeight() const { return m_videoHeight; }

    // Writes up to `frames` interleaved stereo frames; fewer when the stream
    // ended (Ended() turns true) or when damaged data gave nothing this time
    // (the caller fills silence and asks again).
    int ReadAudio(int16_t* out, int frames);
    bool Ended() const { return m_ended; }
    // Goes to `ms` (clamped at 0); the next frame read is the one at that time.
    bool SeekMs(int64_t ms);

private:
    MediaStream() = default;
    bool Convert(const AVFrame* frame);
    bool ConvertPiece(const AVFrame* frame);
    void DropFrame();
    bool Flush();
    bool SetUpResampler(const AVFrame* frame);

    std::unique_ptr<MediaInput> m_in;
    AVFrame* m_frame = nullptr;
    SwrContext* m_swr = nullptr;
    int m_swrRate = 0, m_swrFormat = -1, m_swrChannels = 0;
    uint64_t m_swrMask = 0;
    int m_outRate = 48000;
    std::vector<int16_t> m_pcm;  // converted frames waiting to be read
    // The decoded frame being converted piece by piece (m_frame holds it).
    int m_inFrames = 0, m_inPos = 0;
    std::vector<const uint8_t*> m_inPlanes;
    int m_pcmFrames = 0, m_pcmPos = 0;
    int64_t m_skipFrames = 0;     // output frames to drop after a seek
    int64_t m_seekTargetMs = -1;  // set until the first frame after a seek
    bool m_ended = false;
    bool m_swrFlushed = false;
    int m_sourceRate = 0, m_sourceChannels = 0, m_sourceBits = 0;
    int64_t m_durationMs = -1;
    bool m_hasVideo = false;
    int m_videoWidth = 0, m_videoHeight = 0;
};

class MediaVideo {
public:
    // Opens `path` and its primary video stream; pictures are scaled down to
    // fit `box` x `box` (never up). Null with the reason in `error`.
    static std::unique_ptr<MediaVideo> Open(const std::string& path, int box, MediaError* error);
    ~MediaVideo();
    MediaVideo(const MediaVideo&) = delete;
    MediaVideo& operator=(const MediaVideo&) = delete;

    int SourceWidth() const { return m_sourceWidth; }
    int SourceHeight() const { return m_sourceHeight; }
    // Milliseconds from one picture to the next (the stream's frame rate; 40 when unknown).
    int64_t FrameIntervalMs() const { return m_intervalMs; }

    enum class Result { Picture, End, Nothing };
    // Decodes the next picture and gives its time. Nothing: damaged data gave
    // no picture this time (ask again).
    Result Decode(int64_t* ms);
    // Scales the last decoded picture into `dst` (rows of `stride` pixels,
    // 32-bit ARGB) and answers its size, at most box x box. False when there
    // is no picture or it cannot be converted.
    bool Scale(uint32_t* dst, int stride, int* width, int* height);
    bool SeekMs(int64_t ms);

private:
    MediaVideo() = default;

    std::unique_ptr<MediaInput> m_in;
    AVFrame* m_frame = nullptr;
    bool m_haveFrame = false;
    SwsContext* m_sws = nullptr;
    int m_box = 512;
    int m_sourceWidth = 0, m_sourceHeight = 0;
    int64_t m_intervalMs = 40;
};

// The size of a width x height picture scaled down to fit box x box with its
// shape kept (at least 1 x 1); smaller pictures keep their size.
void FitPicture(int width, int height, int box, int* outWidth, int* outHeight);

}  // namespace vorn::formats
