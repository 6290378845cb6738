// SPDX-License-Identifier: MIT
#include "formats/mp4_reader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include "engine/io/vfile.h"
#include "formats/media_file.h"

namespace vorn::formats {

// Opening fails unless libavformat has an "mp4" demuxer. A path with no archive separator
// (negative result) must also name a regular file. Edit lists are ignored, so the index lists
// every stored sample in file order.
std::unique_ptr<Mp4Reader> Mp4Reader::Read(const std::string& path) {
    const AVInputFormat* mp4 = av_find_input_format("mp4");
    // A FIFO or a device would block the open.
    if (!mp4 || (FindArchiveSeparator(path.c_str()) < 0 && !IsRegularFile(path))) return nullptr;
    AVDictionary* opts = nullptr;
    // The sample table as stored: no edit list applied.
    av_dict_set(&opts, "ignore_editlist", "1", 0);
    AVFormatContext* ctx = nullptr;
    std::unique_ptr<MemberIo> io;
    int r = OpenMediaFile(path, mp4, &opts, &ctx, &io);
    // Both results frees the dictionary, including any options the open left unused.
    av_dict_free(&opts);
    if (r < 0) return nullptr;
    // The constructor is private, so std::make_unique cannot reach it. The reader takes ownership
    // of both the context and the member I/O.
    return std::unique_ptr<Mp4Reader>(new Mp4Reader(ctx, std::move(io)));
}

Mp4Reader::Mp4Reader(AVFormatContext* ctx, std::unique_ptr<MemberIo> io)
    : m_ctx(ctx), m_io(std::move(io)) {}

Mp4Reader::~Mp4Reader() {
    avformat_close_input(&m_ctx);
    m_io.reset();  // after the demuxer that reads through it
}

int Mp4Reader::NumberOfTracks() const { return static_cast<int>(m_ctx->nb_streams); }

// Track ids are stream indices plus one. With three streams, index 0 gives id 1, and index 3 gives
// -1.
int Mp4Reader::FindTrackId(int index) const {
    return index >= 0 && index < NumberOfTracks() ? index + 1 : -1;
}

// Every per-track accessor goes through this mapping, so an id outside 1..NumberOfTracks() makes
// it return its empty value.
int Mp4Reader::StreamIndex(int trackId) const {
    return trackId >= 1 && trackId <= NumberOfTracks() ? trackId - 1 : -1;
}

std::string Mp4Reader::TrackType(int trackId) const {
    int i = StreamIndex(trackId);
    if (i < 0) return {};
    // Maps libavformat's media type to the four-character MP4 handler type names.
    switch (m_ctx->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            return "soun";
        case AVMEDIA_TYPE_VIDEO:
            return "vide";
        case AVMEDIA_TYPE_SUBTITLE:
            return "text";
        default:
            return "data";
    }
}

std::vector<uint8_t> Mp4Reader::TrackEsConfiguration(int trackId) const {
    int i = StreamIndex(trackId);
    if (i < 0) return {};
    const AVCodecParameters* par = m_ctx->streams[i]->codecpar;
    if (!par->extradata || par->extradata_size <= 0) return {};
    return std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size);
}

int64_t Mp4Reader::TrackDuration(int trackId) const {
    int i = StreamIndex(trackId);
    if (i < 0) return 0;
    int64_t d = m_ctx->streams[i]->duration;
    // Both AV_NOPTS_VALUE and negative durations are reported as 0.
    return d == AV_NOPTS_VALUE || d < 0 ? 0 : d;
}

uint32_t Mp4Reader::TrackTimeScale(int trackId) const {
    int i = StreamIndex(trackId);
    if (i < 0) return 0;
    // A time base of 1/44100 gives 44100. Any other shape gives 0, which also makes both timestamp
    // conversions return 0.
    AVRational tb = m_ctx->streams[i]->time_base;
    // The demuxer keeps each track's time base at 1 / time scale.
    return tb.num == 1 && tb.den > 0 ? static_cast<uint32_t>(tb.den) : 0;
}

uint32_t Mp4Reader::TrackNumberOfSamples(int trackId) const {
    int i = StreamIndex(trackId);
    if (i < 0) return 0;
    // The sample count is the number of index entries in the stream.
    int n = avformat_index_get_entries_count(m_ctx->streams[i]);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int64_t Mp4Reader::ConvertFromTrackTimestamp(int trackId, int64_t timestamp,
                                             uint32_t timeScale) const {
    uint32_t own = TrackTimeScale(trackId);
    if (own == 0 || timeScale == 0) return 0;
    // av_rescale computes timestamp * timeScale / own, rounded to nearest. For example, 88200 at
    // 44100 converted to 1000 gives 2000.
    return av_rescale(timestamp, timeScale, own);
}

int64_t Mp4Reader::ConvertToTrackTimestamp(int trackId, int64_t timestamp,
                                           uint32_t timeScale) const {
    uint32_t own = TrackTimeScale(trackId);
    if (own == 0 || timeScale == 0) return 0;
    return av_rescale(timestamp, own, timeScale);
}

uint32_t Mp4Reader::SampleIdFromTime(int trackId, int64_t timestamp) const {
    int i = StreamIndex(trackId);
    if (i < 0) return 0;
    // BACKWARD picks the last entry at or before the timestamp. ANY lets it land on a
    // non-keyframe. Entry k becomes sample id k+1.
    int k = av_index_search_timestamp(m_ctx->streams[i], timestamp,
                                      AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    return k < 0 ? 0 : static_cast<uint32_t>(k) + 1;
}

bool Mp4Reader::ReadSample(int trackId, uint32_t sampleId, std::vector<uint8_t>* out) {
    int i = StreamIndex(trackId);
    if (i < 0 || sampleId == 0 || sampleId > TrackNumberOfSamples(trackId)) return false;
    const AVIndexEntry* e =
        avformat_index_get_entry(m_ctx->streams[i], static_cast<int>(sampleId - 1));
    // This rejects entries above kMaxSampleBytes (1 MiB) or with a negative file position before
    // anything is allocated.
    if (!e || e->size <= 0 || e->size > kMaxSampleBytes || e->pos < 0) return false;
    out->resize(static_cast<size_t>(e->size));
    // avio_seek returns the new position, so any other value means the seek failed. Because `out`
    // was already resized, a failed seek or short read leaves it at full size with unspecified
    // contents.
    if (avio_seek(m_ctx->pb, e->pos, SEEK_SET) != e->pos) return false;
    return avio_read(m_ctx->pb, out->data(), e->size) == e->size;
}

}  // namespace vorn::formats
