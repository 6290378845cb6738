// SPDX-License-Identifier: MIT
// AAC audio through libavcodec's decoder: the first usable sound track of an
// MP4/M4A file (plain local files, read with Mp4Reader), or a raw ADTS/ADIF
// stream read through the file layer (local file, archive member or URL),
// framed here. Decoded PCM waits in a ring until Render takes it; streams of
// more than two channels are mixed down to stereo. The decoder's first frame
// is not played (it holds the encoder's start-up delay), and streams whose
// core runs at 24 kHz or less play at twice that rate (aac_frames.h).
//
// Threads: Open runs on the loader thread and waits up to 100 ms for the
// instance lock; Render runs on the sound thread and only tries it (silence
// when busy). Control stores a seek request in an atomic, which the next
// Render carries out (MP4 only; a raw stream ignores it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/io/ring_buffer.h"
#include "engine/sound_file_base.h"
#include "formats/aac_frames.h"
#include "formats/byte_input.h"
#include "formats/mp4_reader.h"
#include "platform/sync.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vorn {

// The first sound track with a decoder configuration: its id when it is an
// AAC configuration the adapter decodes, else -1 (later tracks are not tried
// then).
int FindAacTrack(const formats::Mp4Reader& mp4);

class AacSoundFile final : public SoundFileBase {
public:
    AacSoundFile();
    ~AacSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    bool Open(const char* fullPath) override;
    int Render(void* buffer, int bytes) override;
    // "MP4(AAC)" with the track's length, or "AAC" with -1; empty title.
    bool GetInfo(SoundInfo* info) override;
    // The information strip, then the visualizer below it.
    void Draw() override;

    bool IsMp4() const { return m_mp4 != nullptr; }

private:
    // Stores the request for the next Render (MP4 only; 1 taken).
    int OnSeek(int ms) override;
    void CloseStreams();
    bool OpenMp4(const char* path);
    bool OpenRaw(const char* path);
    // A decoder for `info` (with `config` as its AudioSpecificConfig when not
    // empty); false when libavcodec has none or refuses it.
    bool OpenDecoder(const formats::AacStreamInfo& info, const std::vector<uint8_t>& config);
    int FillWindow();
    // Decodes one frame or sample into the ring; false when nothing more can come.
    bool DecodeRawFrame();
    bool DecodeMp4Sample();
    // Hands `size` bytes at `data` to the decoder (none: only collects what
    // it still holds) and pushes what comes out; false on a decoder error.
    bool Decode(const uint8_t* data, int size);
    // Carries out a pending seek request (MP4 only).
    void ApplySeek();
    void PushFrame(const AVFrame& frame);

    TimedMutex m_mutex;
    std::unique_ptr<formats::ByteInput> m_file;  // raw stream
    std::unique_ptr<formats::Mp4Reader> m_mp4;   // MP4 file
    RingBuffer m_ring;
    AVCodecContext* m_decoder = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    bool m_adif = false;                    // the whole ADIF stream is in the decoder
    bool m_skipFrame = false;               // the decoder's first frame is still to come
    int m_lastFrames = 0;                   // frames the last decode step gave
    bool m_gotFrame = false;                // the last decode step had a frame, played or not
    std::vector<uint8_t> m_input;           // raw window, or the current MP4 sample
    std::vector<int16_t> m_scratch;         // interleaved output of one frame
    std::vector<float> m_mixed, m_doubled;  // stereo planes before and after doubling
    formats::Upsampler2x m_upsampler[2];
    int m_valid = 0;     // bytes of the raw window that hold data
    int m_consumed = 0;  // bytes at its start the decoder used
    formats::AacStreamInfo m_info;
    unsigned long m_decoderRate = 0;  // the rate the stream plays at
    std::atomic<int> m_seekRequest{-1};
    int m_track = -1;
    uint32_t m_sampleCount = 0, m_nextSample = 1;
    std::atomic<bool> m_ended{false};
    // The last frame's rate, channels and SBR mode, for the panel.
    std::atomic<unsigned long> m_shownRate{0};
    std::atomic<int> m_shownChannels{0}, m_shownSbr{0};
    int64_t m_lengthMs = -1;
    int m_outBits = 16, m_outChannels = 2;
};

XSoundFile* CreateAacSoundFile();

}  // namespace vorn
