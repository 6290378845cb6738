// SPDX-License-Identifier: MIT
// A small MP4/M4A reader on libavformat: tracks, their types and durations,
// decoder configurations and samples by id, the way an MP4 library offers
// them. Sample ids count from 1 in file order (edit lists are not applied);
// timestamps are in the track's own time scale.
//
// Local files and archive members (formats/media_file.h). One thread uses a
// reader at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;

namespace vorn::formats {

class MemberIo;

class Mp4Reader {
public:
    // Null when `path` is not a readable MP4 file.
    static std::unique_ptr<Mp4Reader> Read(const std::string& path);
    ~Mp4Reader();
    Mp4Reader(const Mp4Reader&) = delete;
    Mp4Reader& operator=(const Mp4Reader&) = delete;

    int NumberOfTracks() const;
    // Track id of the track at `index` (0-based), -1 when there is none.
    int FindTrackId(int index) const;
    // "soun", "vide", "text" or "data"; empty for an unknown id.
    std::string TrackType(int trackId) const;
    // The decoder configuration (for AAC the AudioSpecificConfig); empty when
    // the track has none.
    std::vector<uint8_t> TrackEsConfiguration(int trackId) const;
    // In track time-scale units; 0 when unknown.
    int64_t TrackDuration(int trackId) const;
    uint32_t TrackTimeScale(int trackId) const;
    uint32_t TrackNumberOfSamples(int trackId) const;
    // Converts between the track's time scale and `timeScale` (1000: ms).
    int64_t ConvertFromTrackTimestamp(int trackId, int64_t timestamp, uint32_t timeScale) const;
    int64_t ConvertToTrackTimestamp(int trackId, int64_t timestamp, uint32_t timeScale) const;
    // The sample that holds `timestamp` (the last one starting at or before
    // it); 0 when there is none.
    uint32_t SampleIdFromTime(int trackId, int64_t timestamp) const;
    // Reads sample `sampleId` into `out` (resized). False for a bad id, a
    // sample larger than kMaxSampleBytes, or a short read.
    bool ReadSample(int trackId, uint32_t sampleId, std::vector<uint8_t>* out);

    static constexpr int kMaxSampleBytes = 1 << 20;

private:
    Mp4Reader(AVFormatContext* ctx, std::unique_ptr<MemberIo> io);
    int StreamIndex(int trackId) const;
    AVFormatContext* m_ctx;
    std::unique_ptr<MemberIo> m_io;
};

}  // namespace vorn::formats
