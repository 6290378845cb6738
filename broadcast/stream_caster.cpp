// SPDX-License-Identifier: MIT
#include "broadcast/stream_caster.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/command_ids.h"
#include "engine/host.h"
#include "engine/io/nearest_frames.h"
#include "engine/lyrics.h"
#include "platform/text.h"

namespace vorn {

namespace {

std::string Cut(const std::string& s, size_t n) { return CutUtf8(s, n); }

// How long a chat title ('&') stays the stream title: listeners meet a
// metadata point every second or so.
constexpr int64_t kTemporaryTitleMs = 10000;

// The stream's ring holds this much sound at the highest output rate.
constexpr int32_t kStreamRingBytes = 192000 * 4 * 2;

std::atomic<void (*)()> s_encodeHook{nullptr};

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
    size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

StreamCaster::StreamCaster() : m_chat(kChatEntries) {
    m_wallClock = [] { return time(nullptr); };
    m_steadyMs = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
    SetTitle("vorn streaming", false);
    SetStatus("vornversion", "20040828");
}

StreamCaster::~StreamCaster() {
    // The stream, server and relay threads call into this object: they must
    // end before anything here goes.
    m_pump.Stop();
    StopRelay();
    TcpCastServer::Shutdown();
    CloseEncoder();
}

void StreamCaster::Shutdown() {
    // The stream thread ends before the encoder can be closed. The relay
    // thread then: a login it is making would otherwise put a socket into a
    // table that is being emptied.
    m_pump.Stop();
    StopRelay();
    TcpCastServer::Shutdown();
    RelayLoginData relay;
    {
        std::lock_guard<std::mutex> g(m_relayLock);
        if (!m_relayActive) return;
        m_relayActive = false;
        // A current-form source ends with its connection, closed above.
        if (!m_relayOldForm) return;
        relay = m_relay;
    }
    // Sent by the one-shot sender while this object lives; nobody waits.
    m_oneShot.Post(RelayShutdownUrl(relay));
}

void StreamCaster::SetStatus(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_status[name] = value;
}

std::string StreamCaster::StatusVariable(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_statusLock);
    auto it = m_status.find(name);
    return it == m_status.end() ? std::string() : it->second;
}

std::vector<ChatEntry> StreamCaster::Chat() const {
    std::lock_guard<std::mutex> g(m_statusLock);
    return m_chat;
}

std::vector<uint8_t> StreamCaster::KeptHeader() const {
    if (m_headerLength.load() != 4) return {};
    return {m_header, m_header + 4};
}

int StreamCaster::SetupEncoder(int kind, int inputRate, int inputBits, int inputChannels,
                               int outputRate, int outputBits, int outputChannels, int bitrate,
                               int quality) {
    m_encoder.reset();
    EncoderConfig c;
    c.inputRate = inputRate;
    c.inputBits = inputBits;
    c.inputChannels = inputChannels;
    c.outputRate = outputRate;
    c.outputBits = outputBits;
    c.outputChannels = outputChannels;
    c.bitrate = bitrate;
    c.quality = quality;
    m_encoder = CreateMp3Encoder(kind, c);
    if (!m_encoder) return 0;
    m_frameSize = m_encoder->FrameSize();
    SetStatus("encoder", m_encoder->Kind() == EncoderKind::Gogo ? "gogo" : "lame");
    m_inputRate = inputRate;
    m_bitrate = bitrate;
    m_outputRate = outputRate;
    m_outputChannels = outputChannels;
    m_quality = quality;
    m_phase = 0;
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        m_metaListeners = -1;
    }
    m_headerLength.store(0);
    SetStatus("bps", std::to_string(bitrate));
    SetStatus("rate", std::to_string(outputRate));
    SetStatus("ch", std::to_string(outputChannels));
    SetStatus("quality", std::to_string(quality));
    return m_frameSize;
}

void StreamCaster::CloseEncoder() {
    if (!m_encoder) return;
    // What LAME still holds is flushed; nobody listens any more, so it is dropped.
    m_encoder->Flush();
    m_encoder.reset();
}

void StreamCaster::SetStationInfo(bool isPublic, const std::string& name, const std::string& url,
                                  const std::string& genre) {
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        m_public = isPublic;
        m_name = Cut(name, 127);
        m_url = Cut(url, 127);
        m_genre = Cut(genre, 63);
    }
    SetStatus("icy_name", Cut(name, 127));
    SetStatus("icy_url", Cut(url, 127));
    SetStatus("icy_genre", Cut(genre, 63));
}

void StreamCaster::SetNotices(const std::string& notice1, const std::string& notice2) {
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        m_notice1 = Cut(notice1, 127);
        m_notice2 = Cut(notice2, 127);
    }
    SetStatus("icy_notice1", Cut(notice1, 127));
    SetStatus("icy_notice2", Cut(notice2, 127));
}

void StreamCaster::SetCastId(const std::string& castId, bool webSupport,
                             const std::string& ownHost) {
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        m_castId = Cut(castId, 63);
        m_webSupport = webSupport;
        m_ownHost = Cut(ownHost, 63);
    }
    SetStatus("cast_id", Cut(castId, 63));
    SetStatus("myip", Cut(ownHost, 63));
}

void StreamCaster::SetAdminPassword(const std::string& password) {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_adminPassword = Cut(password, 63);
}

void StreamCaster::SetWebRoot(const std::string& root) {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_webRoot = Cut(root, 259);
}

void StreamCaster::SetTitle(const std::string& given, bool temporary) {
    // Every listener's metadata, the relay and the pages get valid text.
    const std::string text = LegacyToUtf8(given);
    std::string title = Cut(text, 128);
    int listeners = ListenerCount();
    std::vector<uint8_t> block;
    bool isPublic;
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        const int64_t now = m_steadyMs();
        if (temporary) {
            m_temporaryUntilMs = now + kTemporaryTitleMs;
        } else {
            const bool sameSong = title == m_title;
            m_title = title;
            if (sameSong && now < m_temporaryUntilMs) return;
            m_temporaryUntilMs = 0;
        }
        if (title == m_metaTitle && listeners == m_metaListeners) return;
        block = BuildMetadataBlock(text, listeners);
        m_metaTitle = title;
        m_metaListeners = listeners;
        m_status["title"] = text;
        isPublic = m_public;
    }
    SetMetadata(block.data(), static_cast<int>(block.size()));
    SendRelayTitle(text);
    if (isPublic) UpdateDirectory();
}

void StreamCaster::UpdateLyrics(const Lyrics& lyrics) {
    const int changes = lyrics.ChangeCount();
    if (m_lyricsSeen.exchange(changes) == changes) return;
    SetStatus("lyrics", lyrics.CopyText().value_or("(not found)"));
}

void StreamCaster::SendText(int index, const std::string& text) {
    Send(index, text.data(), static_cast<int>(text.size()));
}

bool StreamCaster::HandleRequest(int index, const char* request, int length) {
    m_requests.fetch_add(1);
    CastRequest r = ParseCastRequest(request, length > 0 ? static_cast<size_t>(length) : 0);
    CastConnection& conn = Connection(index);
    conn.path = Cut(r.path, 255);
    conn.userAgent = Cut(r.userAgent, 127);
    bool wantsMeta = r.metaWish != 0 && m_sendMetadata.load();

    if (!r.hasPath) {
        Send(index, "ICY 100\r\n\0", 10);
        return false;
    }

    // What a request asks of the player goes to the GUI thread as the
    // command a user would give.
    if (auto it = r.variables.find("play"); it != r.variables.end()) {
        const int v = atoi(it->second.c_str());
        if (v == -1)
            TheHost().PostCommand(cmd::kOpenRoot, 0);  // the selector's virtual root
        else
            TheHost().PostCommand(cmd::kPlayIndex, v);
    }
    if (auto it = r.variables.find("playmode"); it != r.variables.end()) {
        static const int kOrders[] = {cmd::kSequence, cmd::kShuffle, cmd::kReverse};
        const int order = atoi(it->second.c_str());
        if (order >= 0 && order <= 2) TheHost().PostCommand(kOrders[order], 0);
    }

    std::string castId, ownHost, notice1, notice2, name, url, genre;
    bool webSupport, isPublic;
    {
        std::lock_guard<std::mutex> g(m_statusLock);
        castId = m_castId;
        ownHost = m_ownHost;
        notice1 = m_notice1;
        notice2 = m_notice2;
        name = m_name;
        url = m_url;
        genre = m_genre;
        webSupport = m_webSupport;
        isPublic = m_public;
    }
    if (webSupport && r.path == "/null") return false;

    const std::string base = "/" + castId;
    const std::string& path = r.path;
    std::string answer;
    if (path.size() == base.size() + 4 && path.compare(0, base.size(), base) == 0 &&
        strcasecmp(path.c_str() + base.size(), ".mp3") == 0) {
        answer =
            "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Transfer-Encoding: "
            "binary\r\nContent-Disposition: filename=vorn.mp3\r\n\r\n";
        wantsMeta = false;
    } else if (path == base + ".pls") {
        char body[512];
        snprintf(body, sizeof body,
                 "[playlist]\r\nnumberofentries=1\r\nFile1=http://%s:%d/%s\r\nTitle1=vorn "
                 "streaming service (shoutcast)\r\nLength1=-1\r\nVersion=2\r\n\r\n",
                 ownHost.c_str(), Port(), castId.c_str());
        char head[256];
        snprintf(head, sizeof head,
                 "HTTP/1.1 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length:%d\r\n"
                 "Content-Disposition: attachment;filename=vorn.pls\r\nConnection: close\r\n\r\n",
                 static_cast<int>(strlen(body)));
        SendText(index, std::string(head) + body);
        Log().Write("Content:PlayList ");
        return false;
    } else if (path != base) {
        return ServeWebFile(index, webSupport ? path : "error", r.variables);
    } else {
        char buf[1024];
        std::string metaint =
            wantsMeta ? "icy-metaint:" + std::to_string(MetadataInterval()) + "\r\n" : "";
        snprintf(buf, sizeof buf,
                 "ICY 200 OK\r\nicy-notice1:%s\r\nicy-notice2:%s\r\nicy-name:%s\r\nicy-url:%s\r\n"
                 "icy-br:%d\r\nicy-genre:%s\r\nicy-pub:%d\r\n%sContent-Type: audio/mpeg\r\n\r\n",
                 notice1.c_str(), notice2.c_str(), name.c_str(), url.c_str(), m_bitrate,
                 genre.c_str(), isPublic ? 1 : 0, metaint.c_str());
        answer = buf;
    }
    SendText(index, answer);
    if (wantsMeta) {
        ResetMetaCounter(index);
        EnableMetadata(index);
    }
    if (m_headerLength.load() == 4) Send(index, m_header, 4);
    Log().Write("UA:" + EscapeForLog(conn.userAgent) + (wantsMeta ? "(meta)" : "") + " ");
    // The new listener is being answered: it is counted already.
    if (isPublic) UpdateDirectory(CountListeners() + 1);
    m_streamAnswers.fetch_add(1);
    return true;
}

void StreamCaster::Resample(const int16_t* in, int frames, int fromRate, int toRate, int* phase,
                            std::vector<int16_t>& out) {
    if (frames <= 0 || fromRate <= 0 || toRate <= 0) return;
    const uint32_t step = NearestFrameStep(fromRate, toRate);
    if (step == 0) return;
    const int64_t room = static_cast<int64_t>(frames) * 4 * toRate / fromRate / 2 * 2 + 128;
    const int maxFrames = static_cast<int>(std::min<int64_t>(room / 4, INT32_MAX / 4));
    size_t start = out.size();
    out.resize(start + static_cast<size_t>(maxFrames) * 2);
    // Every block starts at its first frame; only the phase carries over.
    int index = 0;
    uint32_t ph = static_cast<uint32_t>(*phase) & 0xFFF;
    const int produced =
        CopyNearestFrames(reinterpret_cast<const uint8_t*>(in), frames, &index, &ph, step,
                          reinterpret_cast<uint8_t*>(out.data() + start), maxFrames);
    *phase = static_cast<int>(ph);
    out.resize(start + static_cast<size_t>(produced) * 2);
}

void StreamCaster::TakeOutput(const uint8_t* data, size_t length) {
    if (length == 0) return;
    if (m_headerLength.load() != 4) {
        // Nothing goes out before the first frame header: a listener must
        // start on a frame boundary.
        for (size_t i = 0; i + 5 <= length; ++i) {
            if (data[i] == 0xFF && (data[i + 1] & 1)) {
                memcpy(m_header, data + i, 4);
                m_headerLength.store(4);
                Broadcast(data + i, static_cast<int>(length - i));
                return;
            }
        }
        return;
    }
    Broadcast(data, static_cast<int>(length));
}

bool StreamCaster::StartStream() {
    if (m_pump.IsRunning()) return true;
    m_lastSoundMs = SteadyMs();
    m_quiet = false;
    return m_pump.Start(
        kStreamRingBytes,
        [this](const int16_t* pcm, int frames, int rate) { TakePiece(pcm, frames, rate); },
        [this] { KeepStreamGoing(); });
}

void StreamCaster::Push(const void* pcm, int bytes, int rate) { m_pump.Push(pcm, bytes, rate); }

void StreamCaster::SetEncodeHookForTest(void (*hook)()) { s_encodeHook.store(hook); }

void StreamCaster::TakePiece(const int16_t* pcm, int frames, int rate) {
    m_lastSoundMs = SteadyMs();
    m_lastRate = rate > 0 ? rate : m_inputRate;
    m_quiet = false;
    // Without listeners nothing is encoded.
    if (CountListeners() > 0) FeedPcm(pcm, frames * 4, rate);
}

void StreamCaster::KeepStreamGoing() {
    // Back late (a send that held this thread): the listeners get recent
    // sound, not a backlog; down to a quarter of the bound, so the next
    // piece does not cross it again.
    const int64_t late = static_cast<int64_t>(m_lastRate) * 4 * kLateMs / 1000;
    if (m_pump.WaitingBytes() > late) m_pump.DropOldest(static_cast<int32_t>(late / 4));
    // A paused or stopped player hands over nothing: the stream goes on with
    // silence at its own pace, from where the sound ended, so listeners and
    // the relay stay and a resume comes at the stream's rate, not in a burst.
    const int64_t now = SteadyMs();
    if (!m_quiet) {
        if (now - m_lastSoundMs < kQuietMs) return;
        m_quiet = true;
        m_quietFromMs = m_lastSoundMs;
        m_silentFrames = 0;
    }
    static const int16_t kSilence[PcmPump::kPieceFrames * 2] = {};
    const int64_t owed = (now - m_quietFromMs) * m_inputRate / 1000 - m_silentFrames;
    const bool heard = CountListeners() > 0;
    for (int64_t left = owed; left > 0;) {
        const int n = static_cast<int>(std::min<int64_t>(left, PcmPump::kPieceFrames));
        if (heard) FeedPcm(kSilence, n * 4, m_inputRate);
        left -= n;
    }
    if (owed > 0) m_silentFrames += owed;
}

void StreamCaster::FeedPcm(const void* pcm, int bytes, int rate) {
    if (!m_encoder || !pcm || bytes < 4) return;
    if (auto hook = s_encodeHook.load()) hook();
    const auto* in = static_cast<const int16_t*>(pcm);
    int frames = bytes / 4;
    if (rate > 0 && rate != m_inputRate) {
        m_resampled.clear();
        Resample(in, frames, rate, m_inputRate, &m_phase, m_resampled);
        in = m_resampled.data();
        frames = static_cast<int>(m_resampled.size() / 2);
    }
    auto out = m_encoder->Encode(in, frames);
    TakeOutput(out.data(), out.size());
}

}  // namespace vorn
