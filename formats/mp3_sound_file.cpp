// SPDX-License-Identifier: MIT
#include "formats/mp3_sound_file.h"

#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/io/debug_log.h"
#include "engine/io/utils.h"
#include "engine/io/vfile.h"
#include "formats/adapter_common.h"
#include "formats/id3_texts.h"
#include "formats/mp3_header.h"
#include "formats/mpg123_feed.h"
#include "platform/lazy_library.h"
#include "platform/text.h"

namespace vorn {

namespace {

constexpr int kInputBytes = 8192;
// A stream the decoder turns into nothing for this many calls is over.
constexpr int kMaxIdleCalls = 20000;
// libmpg123 keeps every byte it has not made a frame of and searches them all
// again at each new piece, so bytes that give no sound cost it ever more: after
// this many it drops them and starts afresh at the next byte ...
constexpr int64_t kSilentRestartBytes = 64 << 10;
// ... and after this many in a row the song ends (about 26 s at 320 kbit/s;
// every real frame gives sound, silence included).
constexpr int64_t kSilentEndBytes = 1 << 20;
// Seconds of sound at another rate than the first frame's that end the song:
// false headers in damaged data give a fraction of a second.
constexpr int64_t kForeignRateSeconds = 2;

// A seek walks the frames from the nearest offset met so far; every this
// many frames an offset is kept.
constexpr int64_t kSeekStride = 64;

// The bytes of the tag `p` (`n` bytes available) begins: an ID3v2 tag by
// its header's size, an APEv2 tag by its header's (a footer alone: its 32
// bytes, `apeItems` the bytes of items before it). 0 when it begins none; -1
// when more bytes are needed to tell.
int64_t TagBytesAt(const uint8_t* p, size_t n, int64_t* apeItems) {
    auto starts = [&](const char* mark, size_t len, size_t need) -> int {
        if (memcmp(p, mark, std::min(n, len)) != 0) return 0;
        return n < need ? -1 : 1;
    };
    if (p[0] == 'I') {
        const int s = starts("ID3", 3, 10);
        if (s <= 0) return s;
        if (p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
        for (int i = 6; i < 10; ++i)
            if (p[i] & 0x80) return 0;
        int64_t size = 10 + (int64_t{p[6]} << 21 | p[7] << 14 | p[8] << 7 | p[9]);
        if (p[3] == 4 && (p[5] & 0x10)) size += 10;  // a footer
        return size;
    }
    if (p[0] == 'A') {
        const int s = starts("APETAGEX", 8, 32);
        if (s <= 0) return s;
        auto le32 = [p](int at) {
            return uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 |
                   uint32_t{p[at + 3]} << 24;
        };
        const uint32_t size = le32(12);  // items and footer
        if (le32(20) & 0x20000000u) return 32 + int64_t{size};
        *apeItems = size > 32 ? size - 32 : 0;
        return 32;
    }
    return 0;
}

// Texts of "Latin-1" frames are as often CP932, GBK or UTF-8 in practice:
// the stored bytes are read in the likeliest of them.
std::string TagText(const Id3Text& t) {
    if (!t.latin1) return t.utf8;
    return LegacyToUtf8(t.stored);
}

std::string Cut(const std::string& s, size_t maxBytes) {
    return s.substr(0, Utf8CutLength(s, maxBytes));
}

// TagLib's reader from its module; null (logged once) when it does not load.
ReadId3TextsFn Id3Reader() {
    static const ReadId3TextsFn s_read = [] {
        std::string why;
        auto read =
            reinterpret_cast<ReadId3TextsFn>(ProgramModuleEntry(kId3Module, kId3Entry, &why));
        if (!read) {
            std::string line = "MP3 tags: " + why + "; titles come from file names\n";
            GlobalLog().Write(line);
            fputs(line.c_str(), stderr);
        }
        return read;
    }();
    return s_read;
}

// False only when the file surely holds no ID3 tag: it starts with a Layer
// III frame whose successor sits where its length says (so no ID3v2 tag can
// hide before the audio), and neither an ID3v1 tag nor an appended ID3v2 tag
// ends it. Such files, the common untagged kind, then skip loading TagLib
// (a few milliseconds of a start-up). Any doubt answers true.
bool MayHoldId3(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    auto readAt = [fd](off_t at, uint8_t* to, size_t n) {
        return at >= 0 && pread(fd, to, n, at) == static_cast<ssize_t>(n);
    };
    auto word = [](const uint8_t* b) {
        return uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3];
    };
    bool may = true;
    uint8_t head[4], next[4], tail[128];
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size >= off_t{sizeof tail} && readAt(0, head, 4) && memcmp(head, "ID3", 3) != 0) {
        const auto first = formats::ParseMp3Header(word(head));
        // The fields two frames of one stream share: version, layer, rate.
        constexpr uint32_t kSameStream = 0xFFFE0C00u;
        const bool audioFirst = first && first->layer == 3 && readAt(first->frameBytes, next, 4) &&
                                formats::ParseMp3Header(word(next)) &&
                                (word(head) & kSameStream) == (word(next) & kSameStream);
        if (audioFirst && readAt(size - off_t{sizeof tail}, tail, sizeof tail))
            may = memcmp(tail, "TAG", 3) == 0 || memcmp(tail + sizeof tail - 10, "3DI", 3) == 0;
    }
    close(fd);
    return may;
}

struct RawTags {
    Mp3Tags tags;
    std::string originalArtist;  // TOPE alone (the title probe's artist)
    std::string v2Title;
    bool any = false;
};

// The ID3v1 and ID3v2 tags of a local file; ID3v2 frames replace ID3v1
// fields, and a later frame of a kind replaces an earlier one. Latin-1 texts
// that are not valid as such are read as CP932. False when the file has no
// tag or cannot be read (archive members and URLs).
bool ReadRawTags(const std::string& path, RawTags* raw) {
    // Only plain local files: TagLib opens by name.
    if (path.find('>') != std::string::npos || IsUrl(path.c_str())) return false;
    if (!IsRegularFile(path) || !MayHoldId3(path)) return false;
    ReadId3TextsFn read = Id3Reader();
    Id3Texts texts;
    if (!read || !read(path.c_str(), &texts)) return false;
    Mp3Tags& t = raw->tags;
    // ID3v1 first, then the ID3v2 frames over it.
    auto take = [&](const Id3Text& frame, bool v2) {
        const std::string& id = frame.id;
        std::string text = TagText(frame);
        if (id == "COMM")
            t.comment = text;
        else if (id == "TALB")
            t.album = text;
        else if (id == "TIT2")
            t.title = (v2 ? raw->v2Title : t.title) = text;
        else if (id == "TOPE")
            t.artist = raw->originalArtist = text;
        else if (id == "TPE1")
            t.artist = text;
        else if (id == "TRCK")
            t.track = text;
        else if (id == "TYER" || id == "TDRC")
            t.year = text;  // TagLib reads v2.3 TYER as TDRC
    };
    if (texts.v1) {
        raw->any = true;
        for (const Id3Text& field : texts.v1Fields) take(field, false);
        if (texts.v1Year) t.year = std::to_string(texts.v1Year);
        if (texts.v1Track) t.track = std::to_string(texts.v1Track);
    }
    if (texts.v2) {
        raw->any = true;
        for (const Id3Text& frame : texts.v2Frames) take(frame, true);
    }
    t.title = Cut(t.title, 255);
    t.artist = Cut(t.artist, 255);
    t.album = Cut(t.album, 255);
    t.comment = Cut(t.comment, 255);
    t.year = Cut(t.year, 5);
    t.track = Cut(t.track, 3);
    return raw->any;
}

std::string NameWithoutExtension(const char* path) {
    std::string name = GetFileNamePart(path);
    return name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
}

std::string JoinTitle(const std::string& artist, const std::string& title) {
    return artist.empty() ? title : artist + " - " + title;
}

}  // namespace

bool ProbeMp3Title(const char* fullPath, int, char* title) {
    if (!title) return true;
    RawTags raw;
    if (fullPath) ReadRawTags(fullPath, &raw);
    // The title from TIT2 (or the ID3v1 title), the artist from TOPE alone.
    std::string name = Cut(raw.v2Title.empty() ? raw.tags.title : raw.v2Title, 63);
    std::string artist = Cut(raw.originalArtist, 63);
    std::string text = !artist.empty() ? artist + " - " + name
                       : !name.empty() ? name
                                       : NameWithoutExtension(fullPath ? fullPath : "");
    CopyToField(title, 256, text);
    return true;
}

XSoundFile* CreateMp3SoundFile() { return new (std::nothrow) Mp3SoundFile(); }

Mp3SoundFile::Mp3SoundFile() = default;

Mp3SoundFile::~Mp3SoundFile() { Close(); }

bool Mp3SoundFile::Init(int rate, int bits, int channels) {
    m_input.assign(kInputBytes, 0);
    ResetClock(rate != 0 ? rate : ClockRate());
    m_outBits = bits;
    m_outChannels = channels;
    return formats::Mpg123Ready();
}

bool Mp3SoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = m_first.sampleRate;
    bits = 16;
    channels = 2;
    SetClockRate(rate);
    return true;
}

void Mp3SoundFile::CloseInput() {
    if (m_decoder) mpg123_delete(m_decoder);
    m_decoder = nullptr;
    m_file.reset();
    m_pendingInput = 0;
}

void Mp3SoundFile::Close() {
    std::lock_guard lock(m_mutex);
    CloseInput();
    m_input = {};
}

// A fresh feed-mode decoder: 16-bit stereo at any rate (mono is doubled onto
// both channels by the library). Drops whatever input it held.
bool Mp3SoundFile::ResetDecoder() {
    if (m_decoder) mpg123_delete(m_decoder);
    m_decoder = formats::NewFeedDecoder();
    m_heldSilent = 0;
    return m_decoder != nullptr;
}

// Drops what the decoder holds, keeping the decoder: it syncs again on the
// next bytes fed.
bool Mp3SoundFile::RestartDecoder() {
    m_heldSilent = 0;
    return mpg123_open_feed(m_decoder) == MPG123_OK;
}

void Mp3SoundFile::Feed(const uint8_t* data, int bytes) {
    mpg123_feed(m_decoder, data, static_cast<size_t>(bytes));
    m_bytesFed += bytes;
    m_meanBytes.fetch_add(bytes, std::memory_order_relaxed);
    m_silentBytes += bytes;
    m_heldSilent += bytes;
    if (m_heldSilent > m_mostHeldSilent) m_mostHeldSilent = m_heldSilent;
}

void Mp3SoundFile::FeedPassingTags(int n) {
    uint8_t* data = m_input.data();
    int at = 0;
    m_carry = 0;
    if (m_tagLeft > 0) {
        at = static_cast<int>(std::min<int64_t>(m_tagLeft, n));
        m_tagLeft -= at;
    }
    int from = at;
    while (at < n) {
        while (at < n && data[at] != 'I' && data[at] != 'A') ++at;
        if (at >= n) break;
        int64_t items = 0;
        const int64_t tag = TagBytesAt(data + at, static_cast<size_t>(n - at), &items);
        if (tag == 0) {
            ++at;
            continue;
        }
        if (at > from) Feed(data + from, at - from);
        if (tag < 0) {
            // Perhaps a tag's start: told with the next read.
            m_carry = n - at;
            memmove(data, data + at, static_cast<size_t>(m_carry));
            return;
        }
        // A footer alone ends items that were fed as bytes without sound.
        if (items > 0) m_silentBytes = std::max<int64_t>(0, m_silentBytes - items);
        const int skip = static_cast<int>(std::min<int64_t>(tag, n - at));
        m_tagLeft = tag - skip;
        at = from = at + skip;
    }
    if (n > from) Feed(data + from, n - from);
}

bool Mp3SoundFile::Open(const char* fullPath) {
    if (!fullPath) return false;
    // Busy: give up without touching the input another thread is using.
    TimedLock lock(m_mutex, 100);
    if (!lock) return false;
    m_path = fullPath;
    m_first = {};
    m_xingFrames = 0;
    m_rateChanged = false;
    m_foreignBytes = -1;
    m_silentBytes = 0;
    m_silentEnded = false;
    m_bytesFed = 0;
    m_mostHeldSilent = 0;
    m_tagLeft = 0;
    m_carry = 0;
    m_meanBytes = 0;
    m_meanFrames = 0;
    m_endMs = -1;
    m_openEstimateMs = -1;
    m_seeked = false;
    m_seekOffsets.clear();
    CloseInput();
    if (m_input.size() < static_cast<size_t>(kInputBytes)) m_input.assign(kInputBytes, 0);

    m_file = formats::OpenByteInput(m_path);
    if (!m_file) return false;
    // Short files are judged by the run of frames like any other: a second
    // of MPEG-2.5 at 8 kbit/s is 1,008 bytes.
    formats::Mp3FirstFrame first;
    std::vector<uint8_t> pending;
    std::string why;
    const bool found = formats::FindFirstMp3Frame(*m_file, &first, &pending, &why);
    m_frameSize = 0;
    ResetClock(ClockRate());
    if (!found) GlobalLog().Write("mp3: not MPEG audio (" + why + "): " + m_path + "\n");
    if (!found || !ResetDecoder()) {
        CloseInput();
        return false;
    }
    if (m_input.size() < pending.size()) m_input.resize(pending.size());
    m_first = first.header;
    m_firstOffset = first.offset;
    m_fileSize = m_file->Size();
    m_xingFrames = formats::XingFrameCount(pending.data(), pending.size(), m_first);
    memcpy(m_input.data(), pending.data(), pending.size());
    m_pendingInput = static_cast<int>(pending.size());
    if (m_xingFrames == 0 && m_fileSize > m_firstOffset && !m_first.freeFormat) {
        // The first estimate: the mean of the frames the first read holds.
        int64_t bytes = 0, frames = 0;
        for (size_t at = 0; at + 4 <= pending.size(); ++frames) {
            const uint8_t* b = pending.data() + at;
            const auto h =
                formats::ParseMp3Header(uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]);
            if (!h || h->sampleRate != m_first.sampleRate || h->layer != m_first.layer ||
                at + static_cast<size_t>(h->frameBytes) > pending.size())
                break;
            at += static_cast<size_t>(h->frameBytes);
            bytes = static_cast<int64_t>(at);
        }
        if (frames > 0 && bytes > 0)
            m_openEstimateMs =
                static_cast<int64_t>(static_cast<double>(m_fileSize - m_firstOffset) /
                                     static_cast<double>(bytes) * static_cast<double>(frames) *
                                     m_first.samplesPerFrame * 1000.0 / m_first.sampleRate);
    }
    SetClockRate(m_first.sampleRate);
    return true;
}

int Mp3SoundFile::Render(void* buffer, int bytes) {
    if (bytes <= 0) return 0;
    TimedLock lock(m_mutex, 50);
    if (!lock || !m_file || !m_decoder) {
        memset(buffer, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    if (m_rateChanged) return 0;
    AdvanceClock(bytes / 4);
    m_waitingBytes.store(0, std::memory_order_relaxed);

    auto* out = static_cast<uint8_t*>(buffer);
    const int whole = formats::WholeFrameBytes(bytes);
    int wanted = whole;
    if (m_pendingInput > 0) {
        const int n = m_pendingInput;
        m_pendingInput = 0;
        FeedPassingTags(n);
    }
    int idle = 0;  // decoder calls in a row that gave nothing
    while (wanted > 0) {
        size_t done = 0;
        int r = mpg123_read(m_decoder, out, static_cast<size_t>(wanted), &done);
        idle = done > 0 ? 0 : idle + 1;
        if (done > 0) m_silentBytes = m_heldSilent = 0;
        m_meanFrames.fetch_add(static_cast<int64_t>(done / 4), std::memory_order_relaxed);
        if (m_foreignBytes >= 0) {
            // Sound at another rate is dropped: a false header in damaged
            // data gives a frame or two, a stream that changes its rate more.
            m_foreignBytes += static_cast<int64_t>(done);
            done = 0;
            if (m_foreignBytes >= kForeignRateSeconds * m_foreignRate * 4) {
                EndAtRateChange();
                return whole - wanted;
            }
        }
        out += done;
        wanted -= static_cast<int>(done);
        if (idle > kMaxIdleCalls) return EndAt(whole - wanted);
        if (r == MPG123_NEW_FORMAT) NoteFormat();
        if (r == MPG123_OK || r == MPG123_NEW_FORMAT) continue;
        if (r != MPG123_NEED_MORE) return EndAt(whole - wanted);  // a decoder error ends the song
        if (m_silentBytes >= kSilentEndBytes) return EndSilent(whole - wanted);
        if (m_heldSilent >= kSilentRestartBytes && !RestartDecoder()) return EndAt(whole - wanted);
        // One frame's worth of bytes at a time.
        mpg123_frameinfo fi{};
        int ask = mpg123_info(m_decoder, &fi) == MPG123_OK && fi.framesize > 0
                      ? static_cast<int>(fi.framesize)
                      : 1024;
        if (fi.framesize > 0)
            m_frameSize.store(static_cast<int>(fi.framesize), std::memory_order_relaxed);
        // While what it holds gives nothing, larger pieces: it searches it all
        // again at every piece.
        if (ask > kInputBytes || m_heldSilent > 0) ask = kInputBytes;
        if (ask > kInputBytes - m_carry) ask = kInputBytes - m_carry;
        int got = m_file->ReadAvailable(m_input.data() + m_carry, ask);
        if (got < 0 && m_carry > 0) {
            Feed(m_input.data(), m_carry);  // the file ends in them: no tag
            m_carry = 0;
            continue;
        }
        if (got < 0) {  // the end of the file, or a stopped stream
            if (!m_seeked && m_fileSize > 0)
                m_endMs = m_meanFrames.load(std::memory_order_relaxed) * 1000 / m_first.sampleRate;
            return EndAt(whole - wanted);
        }
        if (got == 0) {
            // A stream with nothing buffered yet: silence, not the end, and
            // said to be such (kWaitingForData).
            m_waitingBytes.store(bytes - (whole - wanted), std::memory_order_relaxed);
            memset(out, 0, static_cast<size_t>(wanted));
            wanted = 0;
            break;
        }
        FeedPassingTags(m_carry + got);
    }
    if (whole < bytes) memset(out, 0, static_cast<size_t>(bytes - whole));
    return bytes;
}

// The song is played at its first frame's rate: what the decoder gives at
// another rate is dropped and counted, and the song ends once that is more
// than damaged data gives, or the file ends before the first rate is back.
void Mp3SoundFile::NoteFormat() {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(m_decoder, &rate, &channels, &encoding) != MPG123_OK) return;
    if (rate == m_first.sampleRate) {
        m_foreignBytes = -1;
        return;
    }
    m_foreignRate = rate;
    if (m_foreignBytes < 0) m_foreignBytes = 0;
}

int Mp3SoundFile::EndAt(int bytes) {
    if (m_foreignBytes >= 0) EndAtRateChange();  // the file ended at another rate
    return bytes;
}

int Mp3SoundFile::EndSilent(int bytes) {
    if (!m_silentEnded)
        GlobalLog().Write("mp3: " + std::to_string(m_silentBytes) +
                          " bytes in a row gave no sound; the song ends there: " + m_path + "\n");
    m_silentEnded = true;
    return EndAt(bytes);
}

void Mp3SoundFile::EndAtRateChange() {
    m_rateChanged = true;
    GlobalLog().Write("mp3: the sample rate changes from " + std::to_string(m_first.sampleRate) +
                      " to " + std::to_string(m_foreignRate) +
                      " Hz; the song ends there: " + m_path + "\n");
}

bool Mp3SoundFile::Seek(int ms) {
    TimedLock lock(m_mutex, 50);
    if (!lock || !m_file || m_first.bitrateKbps <= 0) return false;
    if (ms < 0) ms = 0;
    const int64_t rate = m_first.sampleRate;
    // Whole frames of this stream's own length (576 samples for MPEG-2/2.5).
    int64_t frameIndex = int64_t{ms} * rate / (int64_t{m_first.samplesPerFrame} * 1000);
    // A leading Xing/Info frame counts the frames: its first frame may be of
    // another bit rate than the stream, and a VBR stream has no one rate.
    int64_t offset;
    if (m_xingFrames > 0 && m_fileSize > m_firstOffset) {
        offset = m_firstOffset + frameIndex * (m_fileSize - m_firstOffset) / m_xingFrames;
    } else if (m_fileSize > m_firstOffset && !m_first.freeFormat && !IsUrl(m_path.c_str())) {
        // No table, and frames of any size: counted from the nearest offset
        // met so far (a stream is not read twice for it).
        const int64_t asked = frameIndex;
        offset = FrameOffset(&frameIndex);
        if (offset < 0) return false;
        if (frameIndex < asked)  // the file ends before
            ms = static_cast<int>(
                std::min<int64_t>(INT32_MAX, frameIndex * m_first.samplesPerFrame * 1000 / rate));
    } else {
        offset = m_firstOffset + formats::Mp3StreamBytes(m_first, frameIndex);
    }
    if (!m_file->SeekAbsolute(offset)) return false;
    SetPositionMs(ms, rate);
    m_seeked = true;
    m_pendingInput = 0;
    m_tagLeft = 0;
    m_carry = 0;
    m_rateChanged = false;
    m_foreignBytes = -1;
    m_silentBytes = 0;
    m_silentEnded = false;
    // The decoder resyncs on the next frame header it is fed.
    return ResetDecoder();
}

int64_t Mp3SoundFile::FrameOffset(int64_t* index) {
    if (m_seekOffsets.empty()) m_seekOffsets.push_back(m_firstOffset);
    const size_t k = static_cast<size_t>(
        std::min<int64_t>(*index / kSeekStride, static_cast<int64_t>(m_seekOffsets.size()) - 1));
    int64_t frame = static_cast<int64_t>(k) * kSeekStride;
    int64_t at = m_seekOffsets[k];
    std::vector<uint8_t> buffer(64 << 10);
    int64_t bufferAt = -1, junk = 0;
    int held = 0;
    // The bytes from `pos` on (`n` of them), read in pieces.
    auto bytesAt = [&](int64_t pos, size_t* n) -> const uint8_t* {
        if (bufferAt < 0 || pos < bufferAt || pos + 32 > bufferAt + held) {
            if (!m_file->SeekAbsolute(pos)) return nullptr;
            bufferAt = pos;
            held = 0;
            for (int got; held < static_cast<int>(buffer.size()); held += got) {
                got = m_file->Read(buffer.data() + held, static_cast<int>(buffer.size()) - held);
                if (got <= 0) break;
            }
        }
        *n = static_cast<size_t>(bufferAt + held - pos);
        return *n >= 4 ? buffer.data() + (pos - bufferAt) : nullptr;
    };
    while (frame < *index) {
        size_t n = 0;
        const uint8_t* p = bytesAt(at, &n);
        if (!p) break;  // the end of the file
        const auto h =
            formats::ParseMp3Header(uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]);
        if (h && h->version == m_first.version && h->layer == m_first.layer &&
            h->sampleRate == m_first.sampleRate) {
            at += h->frameBytes;
            junk = 0;
            if (++frame % kSeekStride == 0 &&
                frame / kSeekStride == static_cast<int64_t>(m_seekOffsets.size()))
                m_seekOffsets.push_back(at);
            continue;
        }
        int64_t items = 0;
        const int64_t tag = TagBytesAt(p, n, &items);
        if (tag > 0) {
            at += tag;
            continue;
        }
        if (++junk > kSilentEndBytes) break;  // where the song ends too
        ++at;
    }
    *index = frame;
    return at;
}

int Mp3SoundFile::OnControl(int code, int, int) {
    if (code == kWaitingForData) return m_waitingBytes.load(std::memory_order_relaxed);
    return code == kLengthIsEstimate && m_xingFrames == 0 ? 1 : 0;
}

bool Mp3SoundFile::GetInfo(SoundInfo* info) {
    if (!info) return true;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "mpgaudio-L3");
    int64_t bytes = m_fileSize - m_firstOffset;
    if (m_xingFrames > 0) {
        int64_t ms = int64_t{m_xingFrames} * m_first.samplesPerFrame * 1000 / m_first.sampleRate;
        info->lengthMs = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
    } else if (m_endMs >= 0) {
        info->lengthMs = static_cast<int32_t>(std::min<int64_t>(m_endMs, INT32_MAX));
    } else if (m_fileSize > 0 && bytes > 0 && formats::Mp3StreamMs(m_first, bytes) >= 0) {
        // An estimate: the file's size at the mean frame read so far (once
        // enough was read), else at the first read's, else at the first
        // frame's bit rate.
        const int64_t fed = m_meanBytes.load(), frames = m_meanFrames.load();
        int64_t ms = formats::Mp3StreamMs(m_first, bytes);
        if (fed >= (64 << 10) && frames > 0)
            ms = static_cast<int64_t>(static_cast<double>(bytes) / static_cast<double>(fed) *
                                      static_cast<double>(frames) * 1000.0 / m_first.sampleRate);
        else if (m_openEstimateMs >= 0)
            ms = m_openEstimateMs;
        info->lengthMs = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
    } else {
        info->lengthMs = -1;
    }
    RawTags raw;
    ReadRawTags(m_path, &raw);
    const Mp3Tags& t = raw.tags;
    std::string title = !t.artist.empty()  ? JoinTitle(t.artist, t.title)
                        : !t.title.empty() ? t.title
                                           : NameWithoutExtension(m_path.c_str());
    {
        // The panel copies them on the display thread.
        std::lock_guard lock(m_tagsLock);
        m_tags = std::move(raw.tags);
    }
    CopyToField(info->title, sizeof info->title, title);
    return true;
}

Mp3Tags Mp3SoundFile::Tags() const {
    std::lock_guard lock(m_tagsLock);
    return m_tags;
}

int Mp3SoundFile::OnSeek(int ms) { return Seek(ms) ? 1 : 0; }

}  // namespace vorn
