// SPDX-License-Identifier: MIT
#include "formats/media_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstdio>

#include "engine/io/vfile.h"
#include "formats/byte_input.h"

namespace vorn::formats {

namespace {

constexpr int kIoBufferBytes = 32 << 10;

}  // namespace

MemberIo::~MemberIo() {
    if (m_context) av_freep(&m_context->buffer);
    avio_context_free(&m_context);
}

int MemberIo::ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* io = static_cast<MemberIo*>(opaque);
    const int n = io->m_in->Read(buffer, size);
    if (n <= 0) return AVERROR_EOF;  // the end, or a member that failed its CRC
    io->m_position += n;
    return n;
}

int64_t MemberIo::SeekTo(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<MemberIo*>(opaque);
    const int64_t size = io->m_in->Size();
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
    int64_t target = offset;
    if (whence == SEEK_CUR) {
        target += io->m_position;
    } else if (whence == SEEK_END) {
        if (size < 0) return AVERROR(ENOSYS);
        target += size;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (target < 0 || !io->m_in->SeekAbsolute(target)) return AVERROR(EIO);
    io->m_position = target;
    return target;
}

int OpenMediaFile(const std::string& path, const AVInputFormat* format, AVDictionary** options,
                  AVFormatContext** ctx, std::unique_ptr<MemberIo>* io) {
    *ctx = nullptr;
    io->reset();
    // Only plain files: neither the name nor a demuxer can reach another protocol.
    av_dict_set(options, "protocol_whitelist", "file", 0);
    if (FindArchiveSeparator(path.c_str()) < 0) {
        // "file:" keeps a ':' inside a local name from being read as a protocol.
        return avformat_open_input(ctx, ("file:" + path).c_str(), format, options);
    }
    std::unique_ptr<MemberIo> member(new MemberIo());
    member->m_in = OpenByteInput(path);
    if (!member->m_in) return AVERROR(ENOENT);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return AVERROR(ENOMEM);
    member->m_context = avio_alloc_context(buffer, kIoBufferBytes, 0, member.get(),
                                           &MemberIo::ReadPacket, nullptr, &MemberIo::SeekTo);
    if (!member->m_context) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    *ctx = avformat_alloc_context();
    if (!*ctx) return AVERROR(ENOMEM);
    (*ctx)->pb = member->m_context;
    (*ctx)->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The member's name still tells the probe its extension.
    const int r = avformat_open_input(ctx, path.c_str(), format, options);
    if (r >= 0) *io = std::move(member);
    return r;
}

}  // namespace vorn::formats
