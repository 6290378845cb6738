// SPDX-License-Identifier: MIT
#include "formats/media_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>

#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "formats/byte_input.h"

namespace vorn::formats {

namespace {

constexpr int kIoBufferBytes = 32 << 10;

// Demuxers that read only the bytes they are given: the containers and raw
// streams a media file may turn out to be, whatever its extension says. Play
// lists (hls, dash, concat, imf), image sequences and session descriptions
// (sdp, rtsp) are left out: they name further inputs.
constexpr const char* kAcceptedDemuxers =
    "aac,ac3,aiff,amr,amrnb,amrwb,ape,asf,asf_o,au,avi,caf,dts,dtshd,dv,eac3,flac,flv,gsm,h264,"
    "hevc,live_flv,loas,m4v,matroska,mjpeg,mlp,mov,mp3,mpc,mpc8,mpeg,mpegts,mpegvideo,mxf,nut,"
    "ogg,oma,rm,spdif,tak,truehd,tta,vc1,voc,w64,wav,webm,wtv,wv,xwma";

// A nested open (a play list's entry, an external reference) is refused.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

}  // namespace

MemberIo::~MemberIo() {
    if (m_context) av_freep(&m_context->buffer);
    avio_context_free(&m_context);
}

void MemberIo::StartProbe(int ms) {
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    m_readLeft = kMediaReadBytes;
}

bool MemberIo::PastDeadline() const {
    return m_deadline != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() >= m_deadline;
}

int MemberIo::Interrupt(void* opaque) { return static_cast<MemberIo*>(opaque)->PastDeadline(); }

int MemberIo::ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* io = static_cast<MemberIo*>(opaque);
    if (io->PastDeadline()) return AVERROR_EXIT;
    // Past the read's bound the file ends, for the demuxer, where it stands.
    if (io->m_readLeft == 0) return AVERROR_EOF;
    if (io->m_readLeft > 0 && size > io->m_readLeft) size = static_cast<int>(io->m_readLeft);
    const int n = io->m_in->Read(buffer, size);
    if (n <= 0) return AVERROR_EOF;  // the end, or a member that failed its CRC
    io->m_position += n;
    if (io->m_readLeft > 0) io->m_readLeft -= n;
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
    // A URL is no file; the file layer itself refuses FIFOs and devices.
    if (IsUrl(path.c_str())) return AVERROR(EPERM);
    std::unique_ptr<MemberIo> member(new MemberIo());
    errno = 0;
    member->m_in = OpenByteInput(path);
    if (!member->m_in) return AVERROR(errno == EBADMSG ? EBADMSG : ENOENT);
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
    (*ctx)->io_open = &RefuseNestedOpen;
    (*ctx)->interrupt_callback = AVIOInterruptCB{&MemberIo::Interrupt, member.get()};
    // No protocol at all: a demuxer that opens a context of its own (ffconcat)
    // reaches nothing either. Checked after the probe, before any header is read.
    av_dict_set(options, "protocol_whitelist", "", 0);
    av_dict_set(options, "format_whitelist", kAcceptedDemuxers, 0);
    av_dict_set_int(options, "formatprobesize", 1 << 20, 0);
    av_dict_set_int(options, "probesize", kMediaProbeBytes, 0);
    member->StartProbe(kMediaProbeMs);
    // The name still tells the probe its extension; nothing opens it.
    const int r = avformat_open_input(ctx, path.c_str(), format, options);
    member->EndProbe();
    if (r >= 0) *io = std::move(member);
    return r;
}

}  // namespace vorn::formats
