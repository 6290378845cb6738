// SPDX-License-Identifier: MIT
// The broadcaster: a TcpCastServer that speaks the SHOUTcast listener
// protocol. One instance exists from the start of casting to its stop.
//
// Threads and locks:
// - the server thread runs HandleRequest and everything it calls;
// - the relay thread logs in to an Icecast server and again after a close
//   (stream_relay.cpp); the one-shot sender sends the relay's and the
//   directory's requests (icecast_relay.h);
// - the sound thread only copies what it plays into the stream's ring
//   (Push); the stream thread (StartStream to Shutdown) takes it from there,
//   resamples, encodes and sends (FeedPcm), and keeps a silent player's
//   stream going with silence at its rate;
// - SetTitle comes from the GUI thread (every 300 ms), the server thread
//   (temporary chat titles) and the starting thread.
// `m_statusLock` guards the station texts, titles, status variables, chat
// list and certified clients. It is never held while taking a slot lock or
// the metadata lock of the base.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/cast_request.h"
#include "broadcast/icecast_relay.h"
#include "broadcast/mp3_encoder.h"
#include "broadcast/tcp_cast_server.h"
#include "broadcast/web_site.h"
#include "broadcast/web_template.h"
#include "engine/io/pcm_pump.h"
#include "platform/socket.h"

namespace vorn {

class Lyrics;

constexpr size_t kChatEntries = 16;
struct ChatEntry {
    std::string message;  // empty: unused
    std::string sender;
    time_t time = 0;
};

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guess was right.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

class StreamCaster : public TcpCastServer {
public:
    StreamCaster();
    ~StreamCaster() override;

    // Ends the relay thread (cancelling a login in progress), closes every
    // connection, then has the one-shot sender tell the relay server that
    // the source is gone (old form): it goes out while the object lives, and
    // Shutdown does not wait for it.
    void Shutdown() override;
    bool HandleRequest(int index, const char* request, int length) override;
    void OnBeforeClose(int index) override;
    int OnAfterClose(int index) override;

    // The encoder frame size; 0 on failure.
    int SetupEncoder(int kind, int inputRate, int inputBits, int inputChannels, int outputRate,
                     int outputBits, int outputChannels, int bitrate, int quality);
    void SetStationInfo(bool isPublic, const std::string& name, const std::string& url,
                        const std::string& genre);
    void SetNotices(const std::string& notice1, const std::string& notice2);
    void SetCastId(const std::string& castId, bool webSupport, const std::string& ownHost);
    void SetAdminPassword(const std::string& password);
    void SetWebRoot(const std::string& root);
    void SetSendMetadata(bool on) { m_sendMetadata = on; }
    // Keeps `text` as the current title unless temporary, and builds a new
    // metadata block when the title or the listener count changed.
    void SetTitle(const std::string& text, bool temporary);
    // Starts the stream thread (after SetupEncoder and Start); false when
    // it cannot run.
    bool StartStream();
    // Sound thread: copies the sound as played into the stream's ring; never
    // waits, never allocates. What finds no room is lost to the listeners.
    void Push(const void* pcm, int bytes, int rate);
    // Stream thread (tests: any one thread): resamples to the encoder's input
    // rate, encodes, broadcasts.
    void FeedPcm(const void* pcm, int bytes, int rate);
    void CloseEncoder();
    // While no sound comes for this long, the stream goes on with silence.
    static constexpr int kQuietMs = 500;
    // Sound waiting longer than this in the ring is dropped, oldest first.
    static constexpr int kLateMs = 1000;
    // Tests: called on the encode path, on the thread that encodes.
    static void SetEncodeHookForTest(void (*hook)());

    EncoderKind Encoder() const { return m_encoder ? m_encoder->Kind() : EncoderKind::Closed; }
    int Bitrate() const { return m_bitrate; }
    int InputRate() const { return m_inputRate; }
    // The first MP3 frame header seen, empty until then.
    std::vector<uint8_t> KeptHeader() const;
    std::string StatusVariable(const std::string& name) const;
    std::vector<ChatEntry> Chat() const;
    int RequestCount() const { return m_requests.load(); }
    int StreamAnswerCount() const { return m_streamAnswers.load(); }

    // The nearest-lower-sample resampler: appends to `out` the frames of `in`
    // at `toRate`, carrying the 12-bit phase in `phase`.
    static void Resample(const int16_t* in, int frames, int fromRate, int toRate, int* phase,
                         std::vector<int16_t>& out);

    // The "lyrics" status variable: the text of `lyrics` (or "(not found)"),
    // taken again only when their change count moved since the last call.
    void UpdateLyrics(const Lyrics& lyrics);

    // The web pages (web_pages.cpp). ServeWebFile queues one whole answer
    // (a file of the web root, a template expanded with the status
    // variables, "/forbidden.html" for a hidden file, or the 404 page) and
    // returns false. The admin password in "passwd" certifies the client's
    // address; "msg" goes to the chat or, beginning with '/', to the mini window.
    bool ServeWebFile(int index, const std::string& path, const RequestVariables& variables);
    void FillStatus(int index, const RequestVariables& variables);
    void HandleMessageKey(int index, const std::string& message);
    bool IsCertified(uint32_t address);
    void Certify(uint32_t address);
    // Seconds since 1970 and a steady millisecond count; tests move them.
    void SetClock(std::function<time_t()> wall, std::function<int64_t()> steadyMs);

    // The relay to an Icecast server (stream_relay.cpp). RelayLogin connects
    // and logs in as the source, in the form the server understands (see
    // icecast_relay.h); false when the server cannot be reached or refuses.
    // After a close of that connection a relay thread logs in again, waiting
    // 1 s, then twice as long after each failure, up to 60 s.
    bool RelayLogin(const std::string& host, int port, const std::string& mount,
                    const std::string& password);
    // Returns at once: the relay thread makes the first login and tells
    // `told` (on that thread) whether it was made, unless the caster is shut
    // down meanwhile; a first login that fails is not tried again.
    void StartRelay(const std::string& host, int port, const std::string& mount,
                    const std::string& password, std::function<void(bool ok)> told);
    // The stream directory; registration is off unless a server is set. Both
    // requests go through the one-shot sender, never blocking the caller.
    void SetDirectoryServer(const std::string& host, int port);
    void RegisterWithDirectory(bool ownAddressSet, int serverPort);
    // `listeners` < 0: the current count.
    void UpdateDirectory(int listeners = -1);
    // The one-shot GETs of the relay and the directory, sent in order by a
    // worker of their own. Tests may shorten the relay's back-off.
    OneShotSender& Requests() { return m_oneShot; }
    void SetRelayBackoff(RelayBackoff backoff);

private:
    void SetStatus(const std::string& name, const std::string& value);
    void SendText(int index, const std::string& text);
    void TakeOutput(const uint8_t* data, size_t length);
    // The stream thread's: a piece of sound as played, and its look between.
    void TakePiece(const int16_t* pcm, int frames, int rate);
    void KeepStreamGoing();

    std::unique_ptr<Mp3Encoder> m_encoder;
    int m_frameSize = 0;
    int m_inputRate = 44100;
    int m_bitrate = 128;
    int m_outputRate = 44100;
    int m_outputChannels = 2;
    int m_quality = 2;
    int m_phase = 0;
    std::vector<int16_t> m_resampled;
    uint8_t m_header[4] = {};
    std::atomic<int> m_headerLength{0};
    // The stream thread and its ring; the rest is that thread's own.
    PcmPump m_pump;
    int64_t m_lastSoundMs = 0;   // steady ms the last piece of sound came
    int m_lastRate = 44100;      // the rate of the last piece
    bool m_quiet = false;        // filling with silence
    int64_t m_quietFromMs = 0;   // the silence stands in for the time since then
    int64_t m_silentFrames = 0;  // silence given since then, at the encoder's rate

    mutable std::mutex m_statusLock;
    std::string m_notice1, m_notice2, m_name, m_url, m_genre;
    bool m_public = false;
    std::string m_castId, m_ownHost;
    bool m_webSupport = true;
    std::atomic<bool> m_sendMetadata{false};
    std::string m_title;
    std::string m_metaTitle;
    std::atomic<int> m_lyricsSeen{-1};
    int m_metaListeners = -1;
    // A chat title stays on the air until then (steady ms): the song title
    // handed every 300 ms would take its place before a listener reached a
    // metadata point. A new song title ends it at once.
    int64_t m_temporaryUntilMs = 0;
    std::string m_webRoot;
    std::string m_adminPassword;
    RequestVariables m_status;
    std::vector<ChatEntry> m_chat;
    CertifiedClients m_certified;
    PasswordThrottle m_throttle;
    std::function<time_t()> m_wallClock;
    std::function<int64_t()> m_steadyMs;
    // Relay and directory (stream_relay.cpp). The login data are written by
    // RelayLogin under m_relayLock; the relay thread waits on m_relayWake.
    void RelayThread();
    void StopRelay();
    void SendRelayTitle(const std::string& title);
    // Connects and logs in with the current form on a socket of its own;
    // the connection's index once the server accepted, else -1 and what the
    // server made of it.
    int LoginCurrentForm(const RelayLoginData& data, const RelayStation& station,
                         RelayAnswer* answer);
    std::mutex m_relayLock;
    std::condition_variable m_relayWake;
    ConnectCanceller m_relayCancel;  // ends a login's look-up or connect at the stop
    RelayLoginData m_relay;
    bool m_relayOldForm = false;  // the login was made in the old form
    std::string m_oldFormServer;  // "host:port" of a server that speaks only the old form
    bool m_relayActive = false;   // a login was made: keep the relay up
    bool m_relayStop = false;
    bool m_relayClosed = false;  // the relay connection went away
    std::atomic<int> m_relayIndex{-1};
    RelayBackoff m_backoff;
    std::thread m_relayThread;
    std::string m_directoryHost;
    int m_directoryPort = 0;
    OneShotSender m_oneShot;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_streamAnswers{0};
};

}  // namespace vorn
