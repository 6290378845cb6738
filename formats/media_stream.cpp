// SPDX-License-Identifier: MIT
#include "formats/media_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "formats/media_file.h"

namespace vorn::formats {

// Kept as a named constant so that callers outside this file can compare an open's error code with
// it without including FFmpeg headers.
const int kMediaStreamNotFound = AVERROR_STREAM_NOT_FOUND;

namespace {

// Packets that may fail or give nothing before a read gives up for this call:
// damaged files then cost one bounded step per render, not a scan of the file.
constexpr int kMaxIdlePackets = 256;

std::string ErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// The error may be null. A failed open is then shown only by the null result it returns.
void Fail(MediaError* error, int code, const std::string& text) {
    if (!error) return;
    error->code = code;
    error->text = text;
}

}  // namespace

// One demuxer and the decoder of one of its streams.
class MediaInput {
public:
    // The packet and decoder are freed first, then the demuxer, and the MemberIo last, because the
    // demuxer's reads go through it. The FFmpeg free calls accept null, so a half-built MediaInput
    // left by a failed Open is released the same way.
    ~MediaInput() {
        av_packet_free(&m_packet);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
        m_io.reset();  // after the demuxer that reads through it
    }

    // The open runs these steps in order: open the file, probe the streams, pick the best stream
    // of `type`, check its size, discard the other streams, then build and open the decoder. Each
    // failure fills `error` and returns null, and `in` frees whatever was built so far.
    static std::unique_ptr<MediaInput> Open(const std::string& path, AVMediaType type,
                                            MediaError* error) {
        // Damaged files make FFmpeg talk a lot; our own log line says what failed.
        static std::once_flag s_quiet;
        std::call_once(s_quiet, [] { av_log_set_level(AV_LOG_QUIET); });
        std::unique_ptr<MediaInput> in(new MediaInput());
        AVDictionary* options = nullptr;
        int r = OpenMediaFile(path, nullptr, &options, &in->m_format, &in->m_io);
        // The options start empty, and whatever OpenMediaFile leaves in them is freed here.
        av_dict_free(&options);
        if (r < 0) {
            Fail(error, r,
                 "cannot read the file: " +
                     (r == AVERROR(EBADMSG)
                          ? std::string("the archive member does not match its CRC")
                          : ErrorText(r)));
            return nullptr;
        }
        // With this flag the demuxer drops packets it marks as corrupt instead of handing them to
        // the decoder.
        in->m_format->flags |= AVFMT_FLAG_DISCARD_CORRUPT;
        {
            // Probing decodes a little too: no picture beyond the limit gets memory there either.
            std::vector<AVDictionary*> probe(in->m_format->nb_streams, nullptr);
            // avformat_find_stream_info takes one options dictionary per stream, indexed like the
            // streams. A file with no streams passes null instead.
            for (AVDictionary*& d : probe) {
                av_dict_set_int(&d, "max_pixels", kMaxVideoPixels, 0);
                av_dict_set(&d, "threads", "1", 0);
            }
            // The stream probe is bounded in time like the open.
            in->m_io->StartProbe(kMediaProbeMs);
            r = avformat_find_stream_info(in->m_format, probe.empty() ? nullptr : probe.data());
            // The probe's deadline ends here on success and on failure alike, so it does not bind
            // the packet reads that follow.
            in->m_io->EndProbe();
            for (AVDictionary*& d : probe) av_dict_free(&d);
        }
        if (r < 0) {
            Fail(error, r, "cannot read the streams: " + ErrorText(r));
            return nullptr;
        }
        const AVCodec* codec = nullptr;
        r = av_find_best_stream(in->m_format, type, -1, -1, &codec, 0);
        // A stream may be found without a decoder for it. That case is reported as
        // AVERROR_DECODER_NOT_FOUND.
        if (r < 0 || !codec) {
            Fail(error, r < 0 ? r : AVERROR_DECODER_NOT_FOUND,
                 type == AVMEDIA_TYPE_AUDIO ? "no decodable audio stream"
                                            : "no decodable video stream");
            return nullptr;
        }
        in->m_index = r;
        AVStream* st = in->m_format->streams[r];
        // The product is taken in 64 bits so that sizes such as 65536x65536 cannot overflow an
        // int. It is checked before any decoder is built.
        if (type == AVMEDIA_TYPE_VIDEO &&
            int64_t(st->codecpar->width) * st->codecpar->height > kMaxVideoPixels) {
            Fail(error, AVERROR_PATCHWELCOME,
                 "video of " + std::to_string(st->codecpar->width) + "x" +
                     std::to_string(st->codecpar->height) + " is too large to show");
            return nullptr;
        }
        // The demuxer need not hand out packets of the other streams.
        for (unsigned i = 0; i < in->m_format->nb_streams; ++i)
            if (int(i) != r) in->m_format->streams[i]->discard = AVDISCARD_ALL;
        in->m_codec = avcodec_alloc_context3(codec);
        in->m_packet = av_packet_alloc();
        if (!in->m_codec || !in->m_packet) {
            Fail(error, AVERROR(ENOMEM), "out of memory");
            return nullptr;
        }
        r = avcodec_parameters_to_context(in->m_codec, st->codecpar);
        if (r >= 0) {
            // Giving the decoder the stream's time base keeps best_effort_timestamp in that time
            // base, which is what FrameMs rescales from.
            in->m_codec->pkt_timebase = st->time_base;
            // One thread: the decoder runs on the sound thread or the pump.
            in->m_codec->thread_count = 1;
            // The decoder gets the same pixel limit as the probe, so no oversized picture is given
            // memory in either.
            in->m_codec->max_pixels = kMaxVideoPixels;
            r = avcodec_open2(in->m_codec, codec, nullptr);
        }
        if (r < 0) {
            Fail(error, r,
                 std::string("cannot start the ") + codec->name + " decoder: " + ErrorText(r));
            return nullptr;
        }
        return in;
    }

    AVFormatContext* Format() const { return m_format; }
    AVStream* Stream() const { return m_format->streams[m_index]; }
    AVCodecContext* Codec() const { return m_codec; }

    // 0 with a frame, AVERROR_EOF at the end, AVERROR(EAGAIN) when damaged
    // data gave nothing within the step's budget.
    int NextFrame(AVFrame* frame) {
        // Each turn either returns a frame or feeds the decoder at most one packet. After
        // kMaxIdlePackets turns without a frame the call returns EAGAIN. The decoder's buffers and
        // m_draining carry over, so the next call resumes where this one stopped.
        for (int idle = 0; idle < kMaxIdlePackets; ++idle) {
            int r = avcodec_receive_frame(m_codec, frame);
            if (r == 0) return 0;
            if (r == AVERROR_EOF) return AVERROR_EOF;
            // Any other receive error, such as data the decoder rejects, costs one idle turn and
            // is otherwise passed over.
            if (r != AVERROR(EAGAIN)) continue;  // a broken frame: go on with the next packet
            // Once the null packet has been sent, no more packets are read, so a decoder that
            // still asks for input is treated as finished.
            if (m_draining) return AVERROR_EOF;
            // Each packet read is held to kMediaReadBytes, so the search for the next packet
            // cannot walk the whole rest of a file.
            m_io->StartRead(kMediaReadBytes);
            r = av_read_frame(m_format, m_packet);
            m_io->EndRead();
            if (r < 0) {
                // End of file or an unreadable rest: let the decoder give what it holds.
                avcodec_send_packet(m_codec, nullptr);
                m_draining = true;
                continue;
            }
            // A packet the decoder refuses shows up only as one more idle turn. The unref frees
            // its data so m_packet can be reused.
            if (m_packet->stream_index == m_index) avcodec_send_packet(m_codec, m_packet);
            av_packet_unref(m_packet);
        }
        return AVERROR(EAGAIN);
    }

    // Milliseconds of a frame from the start of the file; -1 when unknown.
    int64_t FrameMs(const AVFrame* frame) const {
        const int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) return -1;
        // Example: a pts of 88200 in a 1/44100 time base is 2,000,000 microseconds. With a
        // start_time of 1,000,000 the result is 1000 ms. A frame before the file's start time
        // gives a negative value.
        const int64_t us = av_rescale_q(pts, Stream()->time_base, AV_TIME_BASE_Q);
        const int64_t start = m_format->start_time == AV_NOPTS_VALUE ? 0 : m_format->start_time;
        return (us - start) / 1000;
    }

    bool Seek(int64_t ms) {
        const int64_t start = m_format->start_time == AV_NOPTS_VALUE ? 0 : m_format->start_time;
        // The stream index passed is -1, so the target is in AV_TIME_BASE microseconds and counted
        // from the file's first timestamp.
        const int64_t ts = start + ms * 1000;
        m_io->StartRead(kMediaReadBytes);
        // With the maximum set at ts, the seek lands at or before the target. ReadAudio then drops
        // the frames before it.
        int r = avformat_seek_file(m_format, -1, INT64_MIN, ts, ts, 0);
        if (r < 0) {
            // The fallback seek gets a fresh read budget of its own.
            m_io->StartRead(kMediaReadBytes);
            r = av_seek_frame(m_format, -1, ts, AVSEEK_FLAG_BACKWARD);
        }
        m_io->EndRead();
        // The decoder is flushed and draining is cleared even when both seeks failed, so decoding
        // starts over from wherever the demuxer now is.
        avcodec_flush_buffers(m_codec);
        m_draining = false;
        return r >= 0;
    }

    int64_t DurationMs() const {
        // The container's duration is in microseconds. The stream's duration is in its own time
        // base, so 441000 at 1/44100 gives 10000 ms.
        if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
            return m_format->duration / 1000;
        const AVStream* st = Stream();
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            return av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
        return -1;
    }

private:
    MediaInput() = default;
    AVFormatContext* m_format = nullptr;
    std::unique_ptr<MemberIo> m_io;  // the reads of the file or member
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    int m_index = -1;
    bool m_draining = false;
};

// --- audio -----------------------------------------------------------------

std::unique_ptr<MediaStream> MediaStream::Open(const std::string& path, int outRate,
                                               MediaError* error) {
    std::unique_ptr<MediaStream> s(new MediaStream());
    s->m_in = MediaInput::Open(path, AVMEDIA_TYPE_AUDIO, error);
    if (!s->m_in) return nullptr;
    s->m_frame = av_frame_alloc();
    if (!s->m_frame) {
        Fail(error, AVERROR(ENOMEM), "out of memory");
        return nullptr;
    }
    const AVCodecParameters* par = s->m_in->Stream()->codecpar;
    const AVCodecContext* c = s->m_in->Codec();
    s->m_outRate = outRate;
    s->m_sourceRate = par->sample_rate;
    s->m_sourceChannels = par->ch_layout.nb_channels;
    // The bit depth comes from the raw sample bits, else the coded sample bits, else the decoder's
    // sample format: planar float, for example, gives 4 * 8 = 32.
    s->m_sourceBits = par->bits_per_raw_sample > 0     ? par->bits_per_raw_sample
                      : par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample
                                                       : av_get_bytes_per_sample(c->sample_fmt) * 8;
    if (s->m_sourceRate <= 0 || s->m_sourceChannels <= 0) {
        Fail(error, AVERROR_INVALIDDATA, "the audio stream has no rate or channels");
        return nullptr;
    }
    if (s->m_sourceRate < kMinSourceRate) {
        Fail(error, AVERROR_INVALIDDATA,
             "the audio stream's rate of " + std::to_string(s->m_sourceRate) + " Hz is below " +
                 std::to_string(kMinSourceRate) + " Hz");
        return nullptr;
    }
    s->m_durationMs = s->m_in->DurationMs();
    const AVFormatContext* fmt = s->m_in->Format();
    // This second lookup only reports whether a video stream exists. This demuxer discards that
    // stream's packets, so only its parameters are read.
    const int video = av_find_best_stream(const_cast<AVFormatContext*>(fmt), AVMEDIA_TYPE_VIDEO, -1,
                                          -1, nullptr, 0);
    // A cover picture attached to an audio file is not counted as video.
    if (video >= 0 && !(fmt->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        s->m_hasVideo = true;
        s->m_videoWidth = fmt->streams[video]->codecpar->width;
        s->m_videoHeight = fmt->streams[video]->codecpar->height;
    }
    return s;
}

MediaStream::~MediaStream() {
    swr_free(&m_swr);
    av_frame_free(&m_frame);
}

bool MediaStream::SetUpResampler(const AVFrame* f) {
    // The resampler is rebuilt from scratch for the format, rate and layout of frame `f`.
    swr_free(&m_swr);
    const int channels = f->ch_layout.nb_channels;
    if (channels <= 0 || f->sample_rate <= 0) return false;
    AVChannelLayout in{};
    // A layout with no channel order gets FFmpeg's default layout for its channel count.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, channels);
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
        return false;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int r = swr_alloc_set_opts2(&m_swr, &stereo, AV_SAMPLE_FMT_S16, m_outRate, &in,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
    // Mono goes to both sides unchanged (the library's own mix lowers it 3 dB).
    const double both[2] = {1.0, 1.0};
    // swr_set_matrix gets one row per output channel with a stride of one input channel, so {1, 1}
    // sends the single channel to left and right at full level.
    if (r >= 0 && channels == 1) r = swr_set_matrix(m_swr, both, 1);
    if (r >= 0) r = swr_init(m_swr);
    // The fallback runs only after an allocated resampler failed to set up. Row 0 of the matrix is
    // the left output and row 1 the right, each `channels` wide. Example with 5 channels: left = 3
    // and right = 2, so channels 0, 2 and 4 reach the left at 1/3 each, and channels 1 and 3 reach
    // the right at 1/2 each.
    if (r < 0 && m_swr) {
        // Channels without known places (a 16-channel WAV): even ones to the
        // left, odd ones to the right, each side averaged.
        std::vector<double> matrix(size_t(2) * channels, 0.0);
        const int left = (channels + 1) / 2, right = channels / 2;
        for (int i = 0; i < channels; ++i) {
            if (channels == 1)
                matrix[i] = matrix[channels + i] = 1.0;
            else if (i % 2 == 0)
                matrix[i] = 1.0 / left;
            else
                matrix[channels + i] = 1.0 / right;
        }
        swr_free(&m_swr);
        AVChannelLayout unspec{};
        // The copied layout is released before `in` is overwritten, so any channel map it owned is
        // not leaked.
        av_channel_layout_uninit(&in);
        in.order = AV_CHANNEL_ORDER_UNSPEC;
        in.nb_channels = channels;
        unspec = in;
        r = swr_alloc_set_opts2(&m_swr, &stereo, AV_SAMPLE_FMT_S16, m_outRate, &unspec,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        if (r >= 0) r = swr_set_matrix(m_swr, matrix.data(), channels);
        if (r >= 0) r = swr_init(m_swr);
    }
    av_channel_layout_uninit(&in);
    if (r < 0) {
        swr_free(&m_swr);
        return false;
    }
    // These fields are the key that Convert compares each frame against to decide whether the
    // resampler must be rebuilt.
    m_swrRate = f->sample_rate;
    m_swrFormat = f->format;
    m_swrChannels = channels;
    m_swrMask = f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f->ch_layout.u.mask : 0;
    return true;
}

bool MediaStream::Convert(const AVFrame* f) {
    // Layouts that are not in native order count as mask 0, so they compare equal from frame to
    // frame.
    const uint64_t mask = f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f->ch_layout.u.mask : 0;
    // A damaged stream may change its rate or layout from one frame to the next.
    if (f->sample_rate < kMinSourceRate) return false;
    if (!m_swr || f->sample_rate != m_swrRate || f->format != m_swrFormat ||
        f->ch_layout.nb_channels != m_swrChannels || mask != m_swrMask) {
        if (!SetUpResampler(f)) return false;
    }
    // A new decoded frame restarts the piece position. ReadAudio calls ConvertPiece for the rest
    // of the frame.
    m_inFrames = f->nb_samples;
    m_inPos = 0;
    return ConvertPiece(f);
}

// Up to kPieceFrames output frames from the frame's next input samples, so a
// low input rate never sizes a buffer for a whole frame at once.
bool MediaStream::ConvertPiece(const AVFrame* f) {
    const int left = m_inFrames - m_inPos;
    if (left <= 0) return false;
    // `take` is the number of input samples that yield about kPieceFrames output frames. For
    // example, 8192 * 44100 / 48000 = 7526 at 44.1 kHz into 48 kHz, or 170 at 1000 Hz. It is at
    // least 1 and at most what is left of the frame.
    const int take =
        int(std::clamp<int64_t>(int64_t(kPieceFrames) * f->sample_rate / m_outRate, 1, left));
    const AVSampleFormat format = AVSampleFormat(f->format);
    const int channels = f->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // In a planar format each plane advances by one sample per position. In an interleaved format
    // the single plane advances by one sample for every channel.
    const size_t step = size_t(av_get_bytes_per_sample(format)) * (planar ? 1 : size_t(channels));
    m_inPlanes.resize(planar ? size_t(channels) : 1);
    for (size_t i = 0; i < m_inPlanes.size(); ++i)
        m_inPlanes[i] = f->extended_data[i] + size_t(m_inPos) * step;
    m_inPos += take;
    // swr_get_out_samples gives an upper bound for `take` inputs, counting what the resampler
    // already buffers. m_pcm holds two int16 values per stereo frame and only ever grows.
    const int room = swr_get_out_samples(m_swr, take);
    if (room < 0) return false;
    if (m_pcm.size() < size_t(room) * 2) m_pcm.resize(size_t(room) * 2);
    uint8_t* out = reinterpret_cast<uint8_t*>(m_pcm.data());
    const int got = swr_convert(m_swr, &out, room, m_inPlanes.data(), take);
    if (got < 0) return false;
    m_pcmFrames = got;
    m_pcmPos = 0;
    return true;
}

void MediaStream::DropFrame() {
    av_frame_unref(m_frame);
    m_inFrames = m_inPos = 0;
    m_pcmFrames = m_pcmPos = 0;
}

// The resampler's buffered tail is drained once per end of stream. It answers true only when
// samples came out, so ReadAudio plays them before the stream is marked ended.
bool MediaStream::Flush() {
    m_pcmFrames = m_pcmPos = 0;
    if (!m_swr || m_swrFlushed) return false;
    m_swrFlushed = true;
    const int room = swr_get_out_samples(m_swr, 0);
    if (room <= 0) return false;
    if (m_pcm.size() < size_t(room) * 2) m_pcm.resize(size_t(room) * 2);
    uint8_t* out = reinterpret_cast<uint8_t*>(m_pcm.data());
    const int got = swr_convert(m_swr, &out, room, nullptr, 0);
    m_pcmFrames = std::max(got, 0);
    return m_pcmFrames > 0;
}

// Each turn of the loop uses the first source that has data: converted PCM waiting, then the rest
// of the current decoded frame, then a new frame from the decoder.
int MediaStream::ReadAudio(int16_t* out, int frames) {
    int produced = 0;
    while (produced < frames) {
        if (m_pcmPos < m_pcmFrames) {
            // Frames before a seek's target are dropped, not played.
            if (m_skipFrames > 0) {
                // The frames skipped after a seek are counted in output frames and are taken out
                // of the converted PCM before anything is copied.
                const int drop = int(std::min<int64_t>(m_skipFrames, m_pcmFrames - m_pcmPos));
                m_pcmPos += drop;
                m_skipFrames -= drop;
                continue;
            }
            const int n = std::min(frames - produced, m_pcmFrames - m_pcmPos);
            // Each stereo frame is two int16 values, which is 4 bytes.
            std::memcpy(out + size_t(produced) * 2, m_pcm.data() + size_t(m_pcmPos) * 2,
                        size_t(n) * 4);
            produced += n;
            m_pcmPos += n;
            continue;
        }
        if (m_inPos < m_inFrames) {
            if (!ConvertPiece(m_frame)) DropFrame();
            continue;
        }
        if (m_ended) break;
        DropFrame();
        const int r = m_in->NextFrame(m_frame);
        // EAGAIN ends this call with a short count. The caller fills silence, and the next call
        // picks up where this one stopped.
        if (r == AVERROR(EAGAIN)) break;
        if (r < 0) {
            // At the end of the file, the first time round flushes the resampler's tail, which the
            // loop then plays. The next time round, Flush answers false and the stream is marked
            // ended.
            if (!Flush()) m_ended = true;
            continue;
        }
        if (m_seekTargetMs >= 0) {
            const int64_t at = m_in->FrameMs(m_frame);
            if (at >= 0 && at < m_seekTargetMs)
                m_skipFrames = (m_seekTargetMs - at) * m_outRate / 1000;
            m_seekTargetMs = -1;
        }
        // An unusable frame is left out.
        if (!Convert(m_frame)) DropFrame();
    }
    return produced;
}

bool MediaStream::SeekMs(int64_t ms) {
    ms = std::max<int64_t>(ms, 0);
    const bool ok = m_in->Seek(ms);
    // Samples the resampler still holds belong to the old place.
    swr_free(&m_swr);
    DropFrame();
    m_skipFrames = 0;
    m_seekTargetMs = ms;
    m_ended = false;
    m_swrFlushed = false;
    return ok;
}

// --- video -----------------------------------------------------------------

void FitPicture(int width, int height, int box, int* outWidth, int* outHeight) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width <= box && height <= box) {
        *outWidth = width;
        *outHeight = height;
        return;
    }
    // Example: 1920x1080 in a box of 512 scales by min(0.267, 0.474), giving 512x288.
    const double scale = std::min(double(box) / width, double(box) / height);
    *outWidth = std::clamp(int(std::lround(width * scale)), 1, box);
    *outHeight = std::clamp(int(std::lround(height * scale)), 1, box);
}

std::unique_ptr<MediaVideo> MediaVideo::Open(const std::string& path, int box, MediaError* error) {
    std::unique_ptr<MediaVideo> v(new MediaVideo());
    v->m_in = MediaInput::Open(path, AVMEDIA_TYPE_VIDEO, error);
    if (!v->m_in) return nullptr;
    v->m_frame = av_frame_alloc();
    if (!v->m_frame) {
        Fail(error, AVERROR(ENOMEM), "out of memory");
        return nullptr;
    }
    v->m_box = std::max(box, 1);
    v->m_sourceWidth = v->m_in->Stream()->codecpar->width;
    v->m_sourceHeight = v->m_in->Stream()->codecpar->height;
    AVRational rate = v->m_in->Stream()->avg_frame_rate;
    // The average frame rate is tried first, then r_frame_rate. 30000/1001 gives 1001 * 1000 /
    // 30000 = 33 ms. Without a usable rate the interval stays at 40 ms.
    if (rate.num <= 0 || rate.den <= 0) rate = v->m_in->Stream()->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        v->m_intervalMs = std::clamp<int64_t>(int64_t(rate.den) * 1000 / rate.num, 1, 1000);
    return v;
}

MediaVideo::~MediaVideo() {
    sws_freeContext(m_sws);
    av_frame_free(&m_frame);
}

MediaVideo::Result MediaVideo::Decode(int64_t* ms) {
    // The previous picture is released first, so after Nothing or End, m_haveFrame is false and
    // Scale refuses.
    av_frame_unref(m_frame);
    m_haveFrame = false;
    const int r = m_in->NextFrame(m_frame);
    if (r == AVERROR(EAGAIN)) return Result::Nothing;
    if (r < 0) return Result::End;
    m_haveFrame = true;
    *ms = m_in->FrameMs(m_frame);
    return Result::Picture;
}

bool MediaVideo::Scale(uint32_t* dst, int stride, int* width, int* height) {
    // Each frame's own size is checked, because a decoded frame's size need not match the stream's
    // parameters that were checked at open.
    if (!m_haveFrame || m_frame->width <= 0 || m_frame->height <= 0 ||
        int64_t(m_frame->width) * m_frame->height > kMaxVideoPixels)
        return false;
    int w = 0, h = 0;
    FitPicture(m_frame->width, m_frame->height, m_box, &w, &h);
    // sws_getCachedContext reuses the context while the source size, format and target size stay
    // the same, and builds a new one when any of them changes.
    m_sws =
        sws_getCachedContext(m_sws, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format),
                             w, h, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws) return false;
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(dst), nullptr, nullptr, nullptr};
    // `stride` is in pixels, but swscale takes bytes, so it is multiplied by 4 for 32-bit pixels.
    int strides[4] = {stride * 4, 0, 0, 0};
    if (sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides) <=
        0)
        return false;
    *width = w;
    *height = h;
    return true;
}

bool MediaVideo::SeekMs(int64_t ms) {
    // The last picture is dropped, so Scale fails until the next Decode after the seek.
    av_frame_unref(m_frame);
    m_haveFrame = false;
    return m_in->Seek(std::max<int64_t>(ms, 0));
}

}  // namespace vorn::formats
