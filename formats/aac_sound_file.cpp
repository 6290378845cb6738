// SPDX-License-Identifier: MIT
#include "formats/aac_sound_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "formats/adapter_common.h"
#include "formats/pcm_s16.h"
#include "platform/text.h"

namespace vorn {

namespace {

using formats::AacSpeaker;

constexpr int kRingBytes = 65536;
// The longest ADTS frame (13-bit length).
constexpr int kWindowBytes = 8192;
constexpr int kMaxFrameSamples = 2048;  // per channel, with SBR
constexpr int kDoubledLag = 930;        // output frames
// Frames that decode to nothing (the decoder's first frame, for one) before a
// render gives up on a stream that makes no progress.
constexpr int kMaxEmptyDecodes = 64;
// How far a lost ADTS frame start is looked for.
constexpr int kSyncSearchBytes = 768;
// ADIF marks no frame boundaries: the stream goes to the decoder whole.
constexpr int64_t kMaxAdifBytes = int64_t{64} << 20;

AacSpeaker SpeakerOf(AVChannel c) {
    switch (c) {
        case AV_CHAN_FRONT_LEFT:
        case AV_CHAN_FRONT_LEFT_OF_CENTER:
            return AacSpeaker::Left;
        case AV_CHAN_FRONT_RIGHT:
        case AV_CHAN_FRONT_RIGHT_OF_CENTER:
            return AacSpeaker::Right;
        case AV_CHAN_FRONT_CENTER:
        case AV_CHAN_BACK_CENTER:
            return AacSpeaker::Centre;
        case AV_CHAN_SIDE_LEFT:
        case AV_CHAN_BACK_LEFT:
            return AacSpeaker::SurroundLeft;
        case AV_CHAN_SIDE_RIGHT:
        case AV_CHAN_BACK_RIGHT:
            return AacSpeaker::SurroundRight;
        default:
            return AacSpeaker::Other;
    }
}

// An ADTS frame start at or after `p`, at most kSyncSearchBytes on; -1 when none.
int FindAdtsFrame(const uint8_t* p, int size) {
    const int limit = std::min(size - 1, kSyncSearchBytes);
    for (int i = 0; i < limit; ++i)
        if (p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0) return i;
    return -1;
}

}  // namespace

int FindAacTrack(const formats::Mp4Reader& mp4) {
    for (int i = 0; i < mp4.NumberOfTracks(); ++i) {
        int id = mp4.FindTrackId(i);
        if (mp4.TrackType(id) != "soun") continue;
        std::vector<uint8_t> cfg = mp4.TrackEsConfiguration(id);
        if (cfg.empty()) continue;
        formats::AacStreamInfo info;
        return formats::ParseAudioSpecificConfig(cfg.data(), cfg.size(), &info) ? id : -1;
    }
    return -1;
}

XSoundFile* CreateAacSoundFile() { return new (std::nothrow) AacSoundFile(); }

AacSoundFile::AacSoundFile() = default;

AacSoundFile::~AacSoundFile() { Close(); }

bool AacSoundFile::Init(int rate, int bits, int channels) {
    if (!m_ring.buffer && !m_ring.Allocate(kRingBytes, true)) return false;
    m_scratch.assign(4 * kMaxFrameSamples + 2 * kDoubledLag, 0);
    m_mixed.assign(2 * kMaxFrameSamples, 0.0f);
    m_doubled.assign(4 * kMaxFrameSamples, 0.0f);
    m_lengthMs = -1;
    m_seekRequest = -1;
    m_ended = false;
    ResetClock(rate);
    m_outBits = bits;
    m_outChannels = channels;
    return true;
}

bool AacSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = static_cast<int>(m_decoderRate);
    bits = 16;
    channels = 2;
    SetClockRate(rate);
    return true;
}

void AacSoundFile::CloseStreams() {
    avcodec_free_context(&m_decoder);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    m_file.reset();
    m_mp4.reset();
    m_valid = m_consumed = 0;
    m_track = -1;
    m_adif = false;
}

void AacSoundFile::Close() {
    std::lock_guard lock(m_mutex);
    CloseStreams();
    m_input = {};
    m_ring.Free();
}

bool AacSoundFile::Open(const char* fullPath) {
    TimedLock lock(m_mutex, 100);
    if (!lock || !fullPath || !m_ring.buffer) return false;
    // Files that are not MP4 and damaged streams make FFmpeg talk; a failed
    // open or an early end says enough.
    static std::once_flag s_quiet;
    std::call_once(s_quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    CloseStreams();
    m_ring.Clear();
    m_lengthMs = -1;
    m_lastFrames = 0;
    bool ok = OpenMp4(fullPath);
    if (!ok && !m_mp4) ok = OpenRaw(fullPath);  // not an MP4 file: try a raw stream
    if (!ok) {
        CloseStreams();
        return false;
    }
    m_ended = false;
    m_seekRequest = -1;
    ResetClock(ClockRate());
    return true;
}

bool AacSoundFile::OpenDecoder(const formats::AacStreamInfo& info,
                               const std::vector<uint8_t>& config) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    m_decoder = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_decoder || !m_packet || !m_frame) return false;
    if (!config.empty()) {
        const size_t size = config.size();
        auto* extra = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extra) return false;
        memcpy(extra, config.data(), size);
        m_decoder->extradata = extra;
        m_decoder->extradata_size = static_cast<int>(size);
    }
    m_decoder->sample_rate = info.coreRate;
    m_decoder->thread_count = 1;
    if (avcodec_open2(m_decoder, codec, nullptr) < 0) return false;
    m_info = info;
    m_decoderRate = static_cast<unsigned long>(formats::AacOutputRate(info));
    m_upsampler[0] = formats::Upsampler2x();
    m_upsampler[1] = formats::Upsampler2x();
    m_skipFrame = true;
    return m_decoderRate > 0;
}

bool AacSoundFile::OpenMp4(const char* path) {
    m_mp4 = formats::Mp4Reader::Read(path);
    if (!m_mp4) return false;
    m_track = FindAacTrack(*m_mp4);
    if (m_track < 0) return false;
    std::vector<uint8_t> cfg = m_mp4->TrackEsConfiguration(m_track);
    formats::AacStreamInfo info;
    if (!formats::ParseAudioSpecificConfig(cfg.data(), cfg.size(), &info) ||
        !OpenDecoder(info, cfg))
        return false;
    m_lengthMs = m_mp4->ConvertFromTrackTimestamp(m_track, m_mp4->TrackDuration(m_track), 1000);
    m_sampleCount = m_mp4->TrackNumberOfSamples(m_track);
    m_nextSample = 1;
    m_input.clear();
    return true;
}

// Reads into the free end of the window; the bytes read (0 at the end).
int AacSoundFile::FillWindow() {
    int got = 0;
    while (m_valid < kWindowBytes) {
        int n = m_file->Read(m_input.data() + m_valid, kWindowBytes - m_valid);
        if (n <= 0) break;
        m_valid += n;
        got += n;
    }
    return got;
}

bool AacSoundFile::OpenRaw(const char* path) {
    m_file = formats::OpenByteInput(path);
    if (!m_file) return false;
    m_input.assign(kWindowBytes, 0);
    m_valid = m_consumed = 0;
    FillWindow();
    if (m_valid >= 10 && memcmp(m_input.data(), "ID3", 3) == 0) {
        const uint8_t* h = m_input.data();
        int64_t tag = 10 + ((int64_t{h[6]} & 0x7F) << 21 | (h[7] & 0x7F) << 14 |
                            (h[8] & 0x7F) << 7 | (h[9] & 0x7F));
        if (!m_file->SeekAbsolute(tag)) return false;
        m_valid = 0;
        FillWindow();
    }
    if (m_valid <= 0) return false;

    formats::AacStreamInfo info;
    std::vector<uint8_t> config;
    size_t header = 0;
    int length = 0;
    if (formats::ParseAdifHeader(m_input.data(), static_cast<size_t>(m_valid), &info, &config,
                                 &header)) {
        if (!OpenDecoder(info, config)) return false;
        // The rest of the stream as one packet, the decoder taking a frame at a time.
        std::vector<uint8_t> all(m_input.begin() + static_cast<std::ptrdiff_t>(header),
                                 m_input.begin() + m_valid);
        m_valid = 0;
        while (static_cast<int64_t>(all.size()) < kMaxAdifBytes) {
            if (FillWindow() <= 0) break;
            all.insert(all.end(), m_input.begin(), m_input.begin() + m_valid);
            m_valid = 0;
        }
        m_file.reset();
        m_adif = true;
        if (all.empty()) return false;
        m_packet->data = all.data();
        m_packet->size = static_cast<int>(all.size());
        const int sent = avcodec_send_packet(m_decoder, m_packet);
        av_packet_unref(m_packet);
        return sent >= 0 && DecodeRawFrame();
    }
    if (!formats::ParseAdtsHeader(m_input.data(), static_cast<size_t>(m_valid), &info, &length) ||
        !OpenDecoder(info, config))
        return false;
    // A first frame the decoder cannot take means this is no AAC stream.
    return DecodeRawFrame();
}

bool AacSoundFile::Decode(const uint8_t* data, int size) {
    if (data) {
        m_packet->data = const_cast<uint8_t*>(data);
        m_packet->size = size;
        int r = avcodec_send_packet(m_decoder, m_packet);
        av_packet_unref(m_packet);
        if (r < 0) return false;
    }
    m_lastFrames = 0;
    m_gotFrame = false;
    for (;;) {
        int r = avcodec_receive_frame(m_decoder, m_frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        m_gotFrame = true;
        PushFrame(*m_frame);
        av_frame_unref(m_frame);
        // One frame per packet; an ADIF stream gives one per call.
        if (!data) return true;
    }
}

void AacSoundFile::PushFrame(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    const int n = frame.nb_samples;
    const bool doubled = 2 * frame.sample_rate == static_cast<int>(m_decoderRate);
    int sbr = 0;
    if (m_decoder->profile == FF_PROFILE_AAC_HE || m_decoder->profile == FF_PROFILE_AAC_HE_V2)
        sbr = frame.sample_rate > m_info.coreRate ? 1 : 2;
    else if (doubled)
        sbr = 3;
    m_shownRate.store(m_decoderRate, std::memory_order_relaxed);
    // Mono comes out as stereo, as do the five- and six-channel mixes.
    m_shownChannels.store(channels == 1 || channels == 5 || channels == 6 ? 2 : channels,
                          std::memory_order_relaxed);
    m_shownSbr.store(sbr, std::memory_order_relaxed);
    // The first frame is the encoder's start-up delay: not played, but a
    // doubled one feeds the filter and the lag.
    const bool play = !m_skipFrame;
    m_skipFrame = false;
    if (!play && !doubled) return;
    if (channels <= 0 || n <= 0 || n > kMaxFrameSamples || frame.format != AV_SAMPLE_FMT_FLTP)
        return;
    if (!doubled && frame.sample_rate != static_cast<int>(m_decoderRate)) return;
    const auto* const* planes = reinterpret_cast<const float* const*>(frame.extended_data);
    const float* left = planes[0];
    const float* right = channels > 1 ? planes[1] : planes[0];
    if (channels > 2) {
        AacSpeaker roles[64];
        const int used = std::min(channels, 64);
        for (int c = 0; c < used; ++c)
            roles[c] = SpeakerOf(av_channel_layout_channel_from_index(&frame.ch_layout, c));
        float* l = m_mixed.data();
        float* r = l + kMaxFrameSamples;
        formats::MixToStereo(planes, roles, used, n, l, r);
        left = l;
        right = r;
    }
    int frames = n;
    if (doubled) {
        float* l = m_doubled.data();
        float* r = l + 2 * kMaxFrameSamples;
        m_upsampler[0].Run(left, n, l);
        if (right == left)
            memcpy(r, l, static_cast<size_t>(2 * n) * sizeof(float));
        else
            m_upsampler[1].Run(right, n, r);
        left = l;
        right = r;
        frames = 2 * n;
    }
    if (frames > kMaxFrameSamples) return;
    int16_t* pcm = m_scratch.data();
    formats::InterleaveToS16(left, right, frames, pcm);
    if (doubled) {
        // Doubled streams have always come out kDoubledLag frames later: the
        // last of each frame waits for the next one.
        int16_t* carry = pcm + 4 * kMaxFrameSamples;
        const int keep = std::min(kDoubledLag, frames);
        int16_t* tail = pcm + 2 * (frames - keep);
        std::swap_ranges(tail, tail + 2 * keep, carry);
        std::rotate(pcm, tail, tail + 2 * keep);
        if (!play) return;
    }
    m_ring.Write(pcm, frames * 4);  // refused whole when full
    m_lastFrames = frames;
}

bool AacSoundFile::DecodeRawFrame() {
    if (m_adif) return Decode(nullptr, 0) && m_gotFrame;
    if (m_consumed > 0) {
        memmove(m_input.data(), m_input.data() + m_consumed,
                static_cast<size_t>(m_valid - m_consumed));
        m_valid -= m_consumed;
        m_consumed = 0;
    }
    FillWindow();
    // Only the bytes that hold data: at the end the window is not full.
    const int at = FindAdtsFrame(m_input.data(), m_valid);
    if (at < 0) return false;
    formats::AacStreamInfo info;
    int length = 0;
    if (!formats::ParseAdtsHeader(m_input.data() + at, static_cast<size_t>(m_valid - at), &info,
                                  &length) ||
        length < 7 || length > m_valid - at)
        return false;  // a cut last frame ends the stream
    m_consumed = at + length;
    return Decode(m_input.data() + at, length);
}

void AacSoundFile::ApplySeek() {
    int request = m_seekRequest.exchange(-1);
    if (request < 0 || !m_mp4) return;
    int64_t ts = m_mp4->ConvertToTrackTimestamp(m_track, request, 1000);
    m_nextSample = m_mp4->SampleIdFromTime(m_track, ts);
    SetPositionMs(request, ClockRate());
    m_ring.Clear();  // what was decoded before the seek is not heard
}

bool AacSoundFile::DecodeMp4Sample() {
    if (m_nextSample == 0 || !m_mp4->ReadSample(m_track, m_nextSample, &m_input) ||
        m_input.empty()) {
        m_ended = true;
        return false;
    }
    ++m_nextSample;
    if (!Decode(m_input.data(), static_cast<int>(m_input.size()))) {
        m_ended = true;
        return false;
    }
    if (m_nextSample > m_sampleCount) m_ended = true;
    return true;
}

int AacSoundFile::Render(void* buffer, int bytes) {
    if (bytes <= 0) return 0;
    if (m_seekRequest.load() >= 0) {
        if (m_mp4)
            m_ended = false;
        else
            m_seekRequest = -1;  // raw streams do not seek
    }
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    if (m_ended || (!m_file && !m_mp4 && !m_adif) || !m_decoder) {
        memset(buffer, 0, static_cast<size_t>(bytes));
        return 0;
    }
    ApplySeek();
    auto* out = static_cast<uint8_t*>(buffer);
    const int whole = formats::WholeFrameBytes(bytes);
    int wanted = whole;
    int empty = 0;
    for (;;) {
        int take = std::min(m_ring.BufferedBytes() & ~3, wanted);
        if (take > 0) {
            m_ring.Read(out, take);
            out += take;
            wanted -= take;
        }
        if (wanted <= 0) break;
        if (m_mp4) {
            // The last sample was decoded into the ring above.
            if (m_ended) break;
            if (!DecodeMp4Sample()) break;
        } else if (!DecodeRawFrame()) {
            m_ended = true;
            break;
        }
        empty = m_lastFrames == 0 ? empty + 1 : 0;
        if (empty > kMaxEmptyDecodes) break;
    }
    const int produced = formats::FinishRender(out, bytes, whole, wanted);
    AdvanceClock(produced / 4);
    return produced;
}

bool AacSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return true;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, m_mp4 ? "MP4(AAC)" : "AAC");
    info->title[0] = '\0';
    info->lengthMs = m_mp4 ? static_cast<int32_t>(static_cast<uint32_t>(m_lengthMs)) : -1;
    return true;
}

int AacSoundFile::OnSeek(int ms) {
    m_seekRequest = ms < 0 ? 0 : ms;
    return 1;
}

}  // namespace vorn
