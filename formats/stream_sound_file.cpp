// SPDX-License-Identifier: MIT
#include "formats/stream_sound_file.h"

#include <mpg123.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "engine/io/debug_log.h"
#include "engine/io/http_client.h"
#include "engine/io/nearest_frames.h"
#include "engine/io/vfile.h"
#include "engine/sound_file_base.h"
#include "engine/sound_list.h"
#include "formats/adapter_common.h"
#include "formats/mpg123_feed.h"
#include "platform/text.h"

namespace vorn {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kRequestHeaders = "Accept: */*\r\nIcy-MetaData:1\r\n";
constexpr int kInputBytes = 6144;
constexpr int kFirstReadBytes = 4096;
constexpr int kPcmBytes = 65536;
constexpr int kHeaderLineBytes = 512;
// Waiting for header lines: six seconds over the whole response, looked at
// every 10 ms so that a station answering at once starts at once.
constexpr int kHeaderWaitMs = 6000;
constexpr int kHeaderPollMs = 10;
// More header lines than this is not a radio station.
constexpr int kMaxHeaderLines = 100;
// Decoder calls in a row that neither give PCM nor ask for input.
constexpr int kMaxIdleCalls = 1000;

// Everything before the query: a query may carry a listener's key.
std::string LoggedUrl(const std::string& url) { return url.substr(0, url.find('?')); }

void Log(const char* a, const std::string& b = {}, const char* c = nullptr) {
    DebugLog& log = GlobalLog();
    log.Write(a);
    if (!b.empty()) log.Write(b);
    if (c) log.Write(c);
}

// Sleeps `ms` unless `cancel` is set first; false when cancelled.
bool Nap(const std::atomic<bool>& cancel, int ms) {
    if (cancel.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !cancel.load();
}

}  // namespace

XSoundFile* CreateStreamSoundFile() { return new (std::nothrow) StreamSoundFile(); }

StreamSoundFile::StreamSoundFile() = default;

StreamSoundFile::~StreamSoundFile() { Close(); }

bool StreamSoundFile::Init(int rate, int bits, int channels) {
    std::lock_guard lock(m_mutex);
    m_input.assign(kInputBytes, 0);
    m_pcm.assign(kPcmBytes, 0);
    ResetClock(rate > 0 ? rate : ClockRate());
    m_outBits = bits;
    m_outChannels = channels;
    m_silenceBudget = 4 * ClockRate();
    m_cancel = false;
    m_connectCancel.Rearm();
    return formats::Mpg123Ready();
}

bool StreamSoundFile::GetFormat(int& rate, int& bits, int& channels) {
    rate = 44100;
    bits = 16;
    channels = 2;
    std::lock_guard lock(m_mutex);
    SetClockRate(44100);
    m_silenceBudget = 4 * ClockRate();
    return true;
}

void StreamSoundFile::Disconnect() {
    VFile::Close(m_connection);
    m_connection = nullptr;
    m_connected = false;
    if (m_decoder) mpg123_delete(m_decoder);
    m_decoder = nullptr;
    m_pendingInput = 0;
    m_pcmFrames = m_pcmIndex = 0;
    m_fraction = 0;
    m_bufferedKb = 0;
}

void StreamSoundFile::Close() {
    m_cancel = true;
    m_connectCancel.Cancel();
    JoinReconnect();
    std::lock_guard lock(m_mutex);
    Disconnect();
    m_input = {};
    m_pcm = {};
}

bool StreamSoundFile::Open(const char* fullPath) {
    if (!fullPath) return false;
    return Connect(fullPath);
}

StreamSoundFile::Head StreamSoundFile::ReadResponseHead(formats::IcyHeaders* headers,
                                                        std::string* location) {
    char line[kHeaderLineBytes];
    int waits = 0, lines = 0;
    for (;;) {
        if (!VFile::ReadLine(m_connection, line, sizeof line)) {
            if (!VFile::IsOpen(m_connection) || ++waits > kHeaderWaitMs / kHeaderPollMs ||
                !Nap(m_cancel, kHeaderPollMs))
                return Head::Failed;
            continue;
        }
        if (lines++ == 0) {
            if (!formats::IsAcceptedIcyStatus(line)) return Head::Failed;
            continue;
        }
        if (lines > kMaxHeaderLines) {
            Log("too many header lines\n");
            return Head::Failed;
        }
        switch (formats::ApplyIcyHeaderLine(line, headers, location)) {
            case formats::IcyHeaderLine::End:
                return Head::Body;
            case formats::IcyHeaderLine::Location:
                return Head::Redirect;
            default:
                break;
        }
    }
}

// The first audio bytes (metadata taken out), waiting up to the file layer's
// read time-out for all of them.
int StreamSoundFile::ReadFirstAudio(uint8_t* out, int wanted) {
    auto source = [this](void* dst, int n) { return VFile::ReadAvailable(m_connection, dst, n); };
    const auto deadline = Clock::now() + std::chrono::milliseconds(GetHttpTimeouts().readMs);
    int have = 0;
    while (have < wanted) {
        int r = m_demux.ReadAudio(source, out + have, wanted - have);
        TakeMetadata();
        if (r > 0) {
            have += r;
            continue;
        }
        if (r < 0 || Clock::now() >= deadline || !Nap(m_cancel, 10)) break;
    }
    return have;
}

void StreamSoundFile::WaitBuffered(int bytes) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(GetHttpTimeouts().waitBufferedMs);
    // The file layer's ring keeps some room free; never wait for more than half of it.
    bytes = std::min(bytes, 0x20000);
    while (VFile::Buffered(m_connection) < bytes && VFile::IsOpen(m_connection) &&
           Clock::now() < deadline && Nap(m_cancel, 20)) {
    }
}

bool StreamSoundFile::Connect(std::string url) {
    Log("shoutcast:", LoggedUrl(url), "\n");
    {
        std::lock_guard text(m_textLock);
        m_station = StreamStation{};
    }
    m_listeners = -1;
    if (strncasecmp(url.c_str(), "http://", 7) != 0) return false;
    TimedLock lock(m_mutex, 100);
    if (!lock) return false;
    Disconnect();
    // A close or a replacement ends the connect (and the look-up) at once.
    ConnectCancelScope cancellable(m_connectCancel);

    auto fail = [this](const char* why) {
        if (why) Log(why);
        Disconnect();
        return false;
    };
    formats::IcyHeaders headers;
    for (int redirects = 0;; ++redirects) {
        m_connection = VFile::OpenHttp(url, false, kRequestHeaders);
        if (!m_connection) return fail("connect error\n");
        headers = {};
        std::string location;
        Head head = ReadResponseHead(&headers, &location);
        if (head == Head::Body) break;
        if (head == Head::Failed) return fail("streaming failed\n");
        VFile::Close(m_connection);
        m_connection = nullptr;
        Log("location:", LoggedUrl(location), "\n");
        std::string next = ResolveRedirect(url, location);
        if (next.empty() || redirects >= kMaxRedirects) return fail("streaming failed\n");
        url = next;
    }
    if (headers.metaIntervalBad) {
        Log("icy-metaint out of range\n");
        return fail("streaming failed\n");
    }
    {
        std::lock_guard text(m_textLock);
        m_station.url = url;
        m_station.headers = headers;
    }
    m_demux.Reset(headers.metaInterval);

    // The frame search runs over the first audio bytes; a metadata block
    // inside them is taken out, not searched.
    uint8_t first[kFirstReadBytes];
    const int got = ReadFirstAudio(first, kFirstReadBytes);
    int announced = headers.bitrate;
    formats::Mp3Header header;
    const int at = got > 0 ? formats::FindIcyFirstFrame(first, got, &announced, &header) : -1;
    if (at < 0 || Cancelled()) return fail("streaming failed\n");
    m_decoder = formats::NewFeedDecoder();
    if (!m_decoder) return fail("streaming failed\n");
    // About one second of audio and 8 KB more before playing.
    WaitBuffered(header.bitrateKbps * 128 + 8192);
    if (Cancelled()) return fail("streaming failed\n");

    m_pendingInput = got - at;
    memcpy(m_input.data(), first + at, static_cast<size_t>(m_pendingInput));
    m_streamRate = header.sampleRate;
    m_pcmFrames = m_pcmIndex = 0;
    m_fraction = 0;
    m_silenceBudget = 4 * ClockRate();
    SetClockFrames(0);
    m_frameSize = header.frameBytes;
    {
        std::lock_guard text(m_textLock);
        m_station.header = header;
        m_station.headerPos = at;
        m_station.announcedKbps = announced;
    }
    m_connected = true;
    RequestRedraw();
    Log("streaming ok!\n");
    return true;
}

// Sound thread or Open: a finished metadata block becomes the station's
// title and listener count. The text lock is only tried; a block that cannot
// be stored yet stays pending for the next call.
void StreamSoundFile::TakeMetadata() {
    std::string_view text;
    int size = 0;
    if (m_demux.TakeBlock(&text, &size)) {
        m_pendingMeta = formats::ParseIcyMetadataText(text);
        m_pendingMetaBytes = size;
        m_metaPending = true;
    }
    if (!m_metaPending) return;
    std::unique_lock lock(m_textLock, std::try_to_lock);
    if (!lock) return;
    m_metaPending = false;
    m_station.metadataBytes = m_pendingMetaBytes;
    if (m_pendingMeta.hasTitle && m_pendingMeta.title != m_station.title) {
        m_station.title.swap(m_pendingMeta.title);
        m_announce = true;
    }
    if (m_pendingMeta.hasListeners) {
        m_station.listeners = m_pendingMeta.listeners;
        m_listeners = m_pendingMeta.listeners;
    }
    RequestRedraw();
}

// Sound thread: hands a new title to the play list.
void StreamSoundFile::AnnounceTitle() {
    if (!m_announce.exchange(false)) return;
    std::unique_lock lock(m_textLock, std::try_to_lock);
    if (!lock) {
        m_announce = true;
        return;
    }
    std::string title = m_station.title;
    lock.unlock();
    // To this source's own record: during a cross-fade into the stream the
    // list's current song is still the one fading out.
    CurrentSoundList().SetSourceTitle(this, title);
}

// Copies (or resamples, nearest earlier frame with a 12-bit phase) decoded
// frames to `out`; the frames written.
int StreamSoundFile::CopyOut(uint8_t* out, int frames) {
    // Frames are copied as 4 bytes: the caller's buffer may not be aligned for more than int16.
    const uint8_t* pcm = m_pcm.data();
    int n = 0;
    if (m_streamRate == ClockRate()) {
        n = std::min(frames, m_pcmFrames - m_pcmIndex);
        memcpy(out, pcm + m_pcmIndex * 4, static_cast<size_t>(n) * 4);
        m_pcmIndex += n;
    } else {
        n = CopyNearestFrames(pcm, m_pcmFrames, &m_pcmIndex, &m_fraction,
                              NearestFrameStep(m_streamRate, ClockRate()), out, frames);
    }
    return n;
}

int StreamSoundFile::EndRender(const char* why, int producedBytes) {
    Log(why);
    m_connected = false;
    return producedBytes;
}

int StreamSoundFile::Render(void* buffer, int bytes) {
    if (bytes <= 0) return 0;
    TimedLock lock(m_mutex, 0);
    if (!lock || (!m_connected && m_reconnecting.load())) {
        memset(buffer, 0, static_cast<size_t>(bytes));
        m_waitingBytes.store(bytes);
        return bytes;
    }
    m_waitingBytes.store(0);
    if (!m_connected || !m_decoder) return 0;

    auto* out = static_cast<uint8_t*>(buffer);
    const int whole = formats::WholeFrameBytes(bytes);
    const int frames = whole / 4;
    AdvanceClock(frames);
    TakeMetadata();
    AnnounceTitle();
    auto source = [this](void* dst, int n) { return VFile::ReadAvailable(m_connection, dst, n); };

    int done = 0, idle = 0;
    while (done < frames) {
        if (m_pcmIndex < m_pcmFrames) {
            done += CopyOut(out + done * 4, frames - done);
            continue;
        }
        if (m_pendingInput > 0) {
            mpg123_feed(m_decoder, m_input.data(), static_cast<size_t>(m_pendingInput));
            m_pendingInput = 0;
        }
        size_t got = 0;
        // At the output rate the decoder writes straight into the request.
        const bool direct = m_streamRate == ClockRate() && m_pcmIndex == m_pcmFrames;
        int r = direct ? mpg123_read(m_decoder, out + done * 4,
                                     static_cast<size_t>(frames - done) * 4, &got)
                       : mpg123_read(m_decoder, m_pcm.data(), m_pcm.size(), &got);
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(m_decoder, &rate, &channels, &encoding) == MPG123_OK && rate > 0)
                m_streamRate = static_cast<int>(rate);
        }
        if (direct && got >= 4) {
            done += static_cast<int>(got / 4);
            m_silenceBudget = 4 * ClockRate();
            idle = 0;
            continue;
        }
        if (got >= 4) {
            // What the last block ran past carries into this one.
            m_pcmIndex -= m_pcmFrames;
            m_pcmFrames = static_cast<int>(got / 4);
            m_silenceBudget = 4 * ClockRate();
            idle = 0;
            continue;
        }
        if (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
            if (++idle > kMaxIdleCalls) return EndRender("stream decode error\n", done * 4);
            continue;
        }
        if (r != MPG123_NEED_MORE) return EndRender("stream decode error\n", done * 4);
        if (m_silenceBudget < 0) return EndRender("stream stalled\n", done * 4);

        mpg123_frameinfo info{};
        int wanted = mpg123_info(m_decoder, &info) == MPG123_OK && info.framesize > 0
                         ? static_cast<int>(info.framesize)
                         : 512;
        if (info.framesize > 0) m_frameSize.store(static_cast<int>(info.framesize));
        wanted = std::min(wanted, kInputBytes);
        int n = m_demux.ReadAudio(source, m_input.data(), wanted);
        TakeMetadata();
        if (n < 0) return EndRender("stream closed\n", done * 4);
        if (n == 0) {
            // Nothing buffered: silence now, and less of it allowed later.
            m_silenceBudget -= frames - done;
            memset(out + done * 4, 0, static_cast<size_t>(frames - done) * 4);
            m_waitingBytes.store(bytes - done * 4);
            done = frames;
            break;
        }
        mpg123_feed(m_decoder, m_input.data(), static_cast<size_t>(n));
    }
    m_bufferedKb.store(std::max(VFile::Buffered(m_connection), 0) / 1024,
                       std::memory_order_relaxed);
    return formats::FinishRender(out + whole, bytes, whole, 0);
}

bool StreamSoundFile::GetInfo(SoundInfo* info) {
    if (!info) return true;
    info->size = kSoundInfoSize;
    CopyToField(info->format, sizeof info->format, "SHOUTcast");
    info->lengthMs = -1;
    std::lock_guard text(m_textLock);
    if (info->title[0] == '\0')
        CopyToField(info->title, sizeof info->title, m_station.headers.name);
    // The record now holds the station name: the stream title goes back to
    // the play list with the next render.
    if (!m_station.title.empty()) m_announce = true;
    return true;
}

void StreamSoundFile::JoinReconnect() {
    std::lock_guard worker(m_workerLock);
    if (m_reconnect.joinable()) m_reconnect.join();
}

void StreamSoundFile::WaitReconnect() { JoinReconnect(); }

void StreamSoundFile::StartReconnect() {
    std::lock_guard worker(m_workerLock);
    if (m_reconnecting.load() || m_cancel.load()) return;
    if (m_reconnect.joinable()) m_reconnect.join();
    std::string url;
    {
        std::lock_guard text(m_textLock);
        url = m_station.url;
    }
    if (url.empty()) return;
    m_reconnecting = true;
    m_reconnect = std::thread([this, url] {
        {
            TimedLock lock(m_mutex, 100);
            if (!lock) {
                m_reconnecting = false;
                return;
            }
            Disconnect();
        }
        Connect(url);
        m_reconnecting = false;
    });
}

StreamStation StreamSoundFile::Station() const {
    std::lock_guard text(m_textLock);
    return m_station;
}

int StreamSoundFile::OnSeek(int ms) {
    if (ms == 0) StartReconnect();
    return 0;
}

int StreamSoundFile::OnControl(int code, int a, int b) {
    if (code == kReplaced) {
        m_cancel = true;
        m_connectCancel.Cancel();
        TimedLock lock(m_mutex, 100);
        if (lock) Disconnect();
    } else if (code == kWaitingForData) {
        return m_waitingBytes.load();
    } else if (code == kStatusGlyph) {
        if (a != 0 || b != 0) return 0;
        const int n = m_listeners.load();
        // One character: counts past 78 stay at '~'.
        const uint32_t glyph = n >= 0 ? static_cast<uint32_t>('0' + std::min(n, 78)) : '-';
        return static_cast<int>(0xD0C04000u | glyph);
    }
    return 0;
}

}  // namespace vorn
