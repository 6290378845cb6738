// SPDX-License-Identifier: MIT
// Opens an FFmpeg demuxer on a path of the file layer: a local regular file
// or an archive member ("a.zip>b.wav"). Every byte the demuxer reads comes
// through the file layer, from that file or member alone: no protocol is
// allowed, nested opens are refused, and only demuxers that read the bytes
// they are given are accepted (not play lists such as HLS, DASH or ffconcat,
// which name further files, nor descriptions of network sessions).
//
// One thread uses a demuxer and its input at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;

namespace vorn::formats {

class ByteInput;

// The longest an open (and the probe of its streams) may read and work.
constexpr int kMediaProbeMs = 10000;
// The most bytes the probes may read from a file.
constexpr int64_t kMediaProbeBytes = 5 << 20;
// The most bytes an open, one packet's read or one seek may read.
constexpr int64_t kMediaReadBytes = 64 << 20;

// The reads and seeks of a demuxer over the file or member it was given.
class MemberIo {
public:
    ~MemberIo();
    MemberIo(const MemberIo&) = delete;
    MemberIo& operator=(const MemberIo&) = delete;

    // Until EndProbe, reads past `ms` milliseconds from now fail and the
    // demuxer is told to stop (avformat_find_stream_info and the like); past
    // kMediaReadBytes the file ends for it.
    void StartProbe(int ms);
    void EndProbe() {
        m_deadline = {};
        m_readLeft = -1;
    }
    // Until EndRead, the file ends for the demuxer after `bytes` more bytes:
    // one packet's search (or one seek) never reads a file whole (gigabytes
    // of nothing after the last packet).
    void StartRead(int64_t bytes) { m_readLeft = bytes; }
    void EndRead() { m_readLeft = -1; }

private:
    friend int OpenMediaFile(const std::string&, const AVInputFormat*, AVDictionary**,
                             AVFormatContext**, std::unique_ptr<MemberIo>*);
    MemberIo() = default;
    bool PastDeadline() const;
    static int ReadPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekTo(void* opaque, int64_t offset, int whence);
    static int Interrupt(void* opaque);

    std::unique_ptr<ByteInput> m_in;
    AVIOContext* m_context = nullptr;
    int64_t m_position = 0;
    std::chrono::steady_clock::time_point m_deadline{};  // none when zero
    int64_t m_readLeft = -1;                             // none when negative
};

// avformat_open_input on `path` with `format` (null: probed) and `options`.
// `*io` receives the reader, which must outlive the demuxer: close the format
// context first. The open is bounded by kMediaProbeMs; the caller may bound
// the stream probe that follows with StartProbe / EndProbe. Answers 0 or
// FFmpeg's (negative) error code (AVERROR(EBADMSG): an archive member that
// does not match its CRC); *ctx is null then.
int OpenMediaFile(const std::string& path, const AVInputFormat* format, AVDictionary** options,
                  AVFormatContext** ctx, std::unique_ptr<MemberIo>* io);

}  // namespace vorn::formats
