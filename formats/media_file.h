// SPDX-License-Identifier: MIT
// Opens an FFmpeg demuxer on a path of the file layer. A plain local file is
// read through FFmpeg's "file" protocol; an archive member ("a.zip>b.wav")
// through the file layer, as a context whose reads and seeks go to the
// member, so a member plays as the file would on its own.
//
// One thread uses a demuxer and its input at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;

namespace vorn::formats {

class ByteInput;

// The reads and seeks of a demuxer over an archive member.
class MemberIo {
public:
    ~MemberIo();
    MemberIo(const MemberIo&) = delete;
    MemberIo& operator=(const MemberIo&) = delete;

private:
    friend int OpenMediaFile(const std::string&, const AVInputFormat*, AVDictionary**,
                             AVFormatContext**, std::unique_ptr<MemberIo>*);
    MemberIo() = default;
    static int ReadPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekTo(void* opaque, int64_t offset, int whence);

    std::unique_ptr<ByteInput> m_in;
    AVIOContext* m_context = nullptr;
    int64_t m_position = 0;
};

// avformat_open_input on `path` with `format` (null: probed) and `options`
// (only the "file" protocol is allowed). For an archive member `*io`
// receives its reader, which must outlive the demuxer: close the format
// context first. Answers 0 or FFmpeg's (negative) error code; *ctx is null then.
int OpenMediaFile(const std::string& path, const AVInputFormat* format, AVDictionary** options,
                  AVFormatContext** ctx, std::unique_ptr<MemberIo>* io);

}  // namespace vorn::formats
