// SPDX-License-Identifier: MIT
#include "formats/ogg_sound_file.h"

#include <unistd.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/io/vfile.h"
#include "formats/adapter_common.h"
#include "formats/pcm_s16.h"
#include "platform/text.h"

namespace vorn {

namespace {

constexpr int kRingBytes = 65536;
constexpr int kReadFrames = 2048;  // the most one decode step hands over

// The first value of `key` in the comment header, cut to `limit` bytes on a
// character boundary (Vorbis comments are UTF-8; anything else is taken as a
// legacy text).
std::string CommentText(vorbis_comment* vc, const char* key, size_t limit) {
    char* v = vorbis_comment_query(vc, key, 0);
    if (!v) return {};
    std::string text = LegacyToUtf8(v);
    return text.substr(0, Utf8CutLength(text, limit));
}

// The file under the decoder, read with a budget. vorbisfile looks for the
// next page however far away it is, so a zero-filled or damaged tail would be
// read to its end in one call; with the budget spent the stream ends instead.
struct BudgetedFile {
    FILE* file = nullptr;
    size_t budget = 0;
};

// Headers with codebooks span a few pages; one decode call needs a page or two.
constexpr size_t kOpenBudget = size_t{4} << 20;
constexpr size_t kReadBudget = size_t{1} << 20;

size_t ReadBudgeted(void* ptr, size_t size, size_t count, void* source) {
    auto* b = static_cast<BudgetedFile*>(source);
    if (size == 0) return 0;
    count = std::min(count, b->budget / size);
    size_t got = fread(ptr, size, count, b->file);
    b->budget -= got * size;
    return got;
}

int CloseBudgeted(void* source) {
    auto* b = static_cast<BudgetedFile*>(source);
    fclose(b->file);
    delete b;
    return 0;
}

// Opened as a stream (no seek): a seekable open searches backwards from the
// end for the last page, which over a long damaged tail takes minutes.
// Nothing here needs the length or seeking.
constexpr ov_callbacks kBudgetedCallbacks = {ReadBudgeted, nullptr, CloseBudgeted, nullptr};

void RefillBudget(OggVorbis_File& stream, size_t budget) {
    static_cast<BudgetedFile*>(stream.datasource)->budget = budget;
}

}  // namespace

XSoundFile* CreateOggSoundFile() { return new (std::nothrow) OggSoundFile(); }

OggSoundFile::OggSoundFile() = default;

OggSoundFile::~OggSoundFile() { Close(); }

bool OggSoundFile::Init(int rate, int bits, int channels) {
    if (!m_streamOpen) memset(&m_stream, 0, sizeof m_stream);
    ResetClock(rate);
    m_outBits = bits;
    m_outChannels = channels;
    return true;
}

bool OggSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = m_rate;
    bits = 16;
    channels = 2;
    SetClockRate(m_rate);
    return true;
}

void OggSoundFile::Close() {
    std::lock_guard lock(m_mutex);
    if (m_streamOpen) ov_clear(&m_stream);  // closes the file too
    m_streamOpen = false;
    memset(&m_stream, 0, sizeof m_stream);
    m_ring.Free();
}

bool OggSoundFile::Open(const char* fullPath) {
    TimedLock lock(m_mutex, 100);
    if (!lock || !fullPath) return false;
    if (m_streamOpen) {
        ov_clear(&m_stream);
        m_streamOpen = false;
    }
    int fd = OpenRegularFile(fullPath);
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return false;
    }
    auto* source = new (std::nothrow) BudgetedFile{file, kOpenBudget};
    if (!source) {
        fclose(file);
        return false;
    }
    if (ov_open_callbacks(source, &m_stream, nullptr, 0, kBudgetedCallbacks) < 0) {
        // vorbisfile leaves the file to us when it refuses it.
        CloseBudgeted(source);
        memset(&m_stream, 0, sizeof m_stream);
        return false;
    }
    m_streamOpen = true;
    vorbis_info* vi = ov_info(&m_stream, -1);
    if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate < 1) {
        ov_clear(&m_stream);
        m_streamOpen = false;
        return false;
    }
    m_channels = vi->channels;
    m_rate = static_cast<int>(vi->rate);
    m_nominalBitrate = vi->bitrate_nominal;
    if (!m_ring.Allocate(kRingBytes, true)) {
        ov_clear(&m_stream);
        m_streamOpen = false;
        return false;
    }
    ResetClock(ClockRate());
    return true;
}

int OggSoundFile::Render(void* buffer, int bytes) {
    if (bytes <= 0) return 0;
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_streamOpen) {
        memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    const int whole = formats::WholeFrameBytes(bytes);
    int wanted = whole;
    int16_t area[2 * kReadFrames];
    for (;;) {
        int take = std::min(m_ring.BufferedBytes() & ~3, wanted);
        if (take > 0) {
            m_ring.Read(out, take);
            out += take;
            wanted -= take;
        }
        if (wanted <= 0) break;
        // The ring is empty here: what the request still takes goes straight
        // into it, the rest waits in the ring.
        float** pcm = nullptr;
        int section = 0;
        RefillBudget(m_stream, kReadBudget);
        long got = ov_read_float(&m_stream, &pcm, kReadFrames, &section);
        if (got < 1 || !pcm) break;
        // vorbisfile may switch to a link of another channel count; such
        // PCM cannot be laid out as this stream's frames.
        vorbis_info* vi = ov_info(&m_stream, -1);
        if (!vi || vi->channels != m_channels) break;
        const int frames = static_cast<int>(std::min<long>(got, kReadFrames));
        const float* left = pcm[0];
        const float* right = m_channels > 1 ? pcm[1] : pcm[0];
        const int direct = std::min(frames, wanted / 4);
        formats::InterleaveToS16(left, right, direct, reinterpret_cast<int16_t*>(out));
        out += 4 * direct;
        wanted -= 4 * direct;
        if (direct < frames) {
            formats::InterleaveToS16(left + direct, right + direct, frames - direct, area);
            m_ring.Write(area, 4 * (frames - direct));  // a block that does not fit is dropped
        }
    }
    const int produced = formats::FinishRender(out, bytes, whole, wanted);
    AdvanceClock(produced / 4);
    return produced;
}

bool OggSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return true;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "ogg-vorbis");
    info->title[0] = '\0';
    info->lengthMs = -1;
    OggTags tags;
    {
        std::lock_guard lock(m_mutex);
        if (!m_streamOpen) return true;
        vorbis_comment* vc = ov_comment(&m_stream, -1);
        if (!vc) return true;
        tags.title = CommentText(vc, "TITLE", 255);
        tags.artist = CommentText(vc, "ARTIST", 255);
        tags.album = CommentText(vc, "ALBUM", 255);
        tags.year = CommentText(vc, "DATE", 5);
        tags.genre = CommentText(vc, "GENRE", 31);
        std::string vendor = vc->vendor ? LegacyToUtf8(vc->vendor) : std::string();
        tags.vendor = vendor.substr(0, Utf8CutLength(vendor, 129));
    }
    // The panel copies them on the display thread.
    std::lock_guard lock(m_tagsLock);
    m_tags = std::move(tags);
    return true;
}

OggTags OggSoundFile::Tags() const {
    std::lock_guard lock(m_tagsLock);
    return m_tags;
}

}  // namespace vorn
