// SPDX-License-Identifier: MIT
// Internet radio: an MP3 stream over HTTP with ICY metadata (SHOUTcast and
// Icecast servers, and our own caster). The adapter reads the response
// headers itself, finds the first plausible MP3 frame, decodes with libmpg123
// in feed mode, resamples to the output rate (always 44100 Hz), follows the
// in-band metadata for the stream title and the listener count, and answers
// the status glyph of the mini window.
//
// Threads and locks:
// - Open runs on the play list's loader thread and holds the instance lock
//   (waiting 100 ms for it) while it connects; Render (sound thread) only
//   tries the lock and renders silence when it is busy, so it never waits.
// - Control 4 with 0 ms reconnects on a worker thread of the adapter (never
//   on the caller's); the buffers and the lock stay alive meanwhile and the
//   sound thread renders silence. Control 512 and Close cancel a running
//   reconnect, also inside its name look-up or connect; Close joins the
//   worker before anything is freed.
// - m_textLock (a leaf, held only to copy) guards the station texts and the
//   stream title that the display thread reads for the panel; the sound
//   thread only tries it and keeps a new title pending when it is busy.
// Nothing in Render allocates or logs in its steady state; a title change
// hands the title to the current play list (a short lock there).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound_file_base.h"
#include "formats/icy_stream.h"
#include "formats/mp3_header.h"
#include "platform/socket.h"
#include "platform/sync.h"

struct mpg123_handle_struct;

namespace vorn {

class VFile;

// What the panel and the tests see of a station (a copy).
struct StreamStation {
    std::string url;  // after redirects
    formats::IcyHeaders headers;
    formats::Mp3Header header;  // the accepted first frame
    int headerPos = 0;          // its offset in the first read
    // The "icy-br" value, negated when the frame search fell back to a frame
    // of another bit rate.
    int announcedKbps = 0;
    std::string title;      // the last "StreamTitle"
    int listeners = -1;     // the last "Connect=", -1 before the first
    int metadataBytes = 0;  // size of the last metadata block
};

class StreamSoundFile final : public SoundFileBase {
public:
    StreamSoundFile();
    ~StreamSoundFile() override;

    bool Init(int rate, int bits, int channels) override;
    // 44100 Hz, 16 bits, stereo, whatever the stream's rate.
    bool GetFormat(int& rate, int& bits, int& channels) override;
    void Close() override;
    // "http://" URLs only.
    bool Open(const char* fullPath) override;
    // A stall renders silence for up to four seconds of output in all; then,
    // or when the server closes, the render comes back short (the end).
    // Control kWaitingForData tells how much of the last block was such
    // silence.
    int Render(void* buffer, int bytes) override;
    // "SHOUTcast", no length, the station name as the title.
    bool GetInfo(SoundInfo* info) override;
    // The visualizer, then the station strip.
    void Draw() override;
    int DrawView(int viewCode) override;

    StreamStation Station() const;
    // Connected and not yet ended.
    bool IsConnected() const { return m_connected.load(); }
    bool IsReconnecting() const { return m_reconnecting.load(); }
    // Waits for a running reconnect to finish (tests).
    void WaitReconnect();

private:
    enum class Head { Body, Redirect, Failed };
    // Back to the start means a fresh connection; other seeks do nothing.
    // Answers 0 either way.
    int OnSeek(int ms) override;
    // kReplaced disconnects; kStatusGlyph shows the listener count.
    int OnControl(int code, int a, int b) override;
    bool Connect(std::string url);
    Head ReadResponseHead(formats::IcyHeaders* headers, std::string* location);
    int ReadFirstAudio(uint8_t* out, int wanted);
    void WaitBuffered(int bytes);
    void Disconnect();
    void StartReconnect();
    void JoinReconnect();
    void TakeMetadata();
    void AnnounceTitle();
    int CopyOut(uint8_t* out, int frames);
    // Ends the stream: later renders return 0 until a reconnect.
    int EndRender(const char* why, int producedBytes);
    bool Cancelled() const { return m_cancel.load(); }

    RecursiveTimedMutex m_mutex;
    VFile* m_connection = nullptr;
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_bufferedKb{0};  // for the panel
    mpg123_handle_struct* m_decoder = nullptr;
    formats::IcyDemux m_demux;
    std::vector<uint8_t> m_input;  // compressed bytes for the decoder
    int m_pendingInput = 0;
    std::vector<uint8_t> m_pcm;  // decoded stereo frames
    int m_pcmFrames = 0;
    int m_pcmIndex = 0;       // may pass m_pcmFrames: the rest carries into the next block
    uint32_t m_fraction = 0;  // 12-bit resampling phase
    int m_streamRate = 44100;
    int m_silenceBudget = 0;  // output frames of silence still allowed
    std::atomic<int> m_frameSize{0};
    std::atomic<int> m_waitingBytes{0};  // silence standing in for data, last Render

    // Station texts (m_textLock).
    mutable std::mutex m_textLock;
    StreamStation m_station;
    // A parsed block waiting for m_textLock, and a title for the play list.
    formats::IcyMetadata m_pendingMeta;
    int m_pendingMetaBytes = 0;
    bool m_metaPending = false;
    std::atomic<bool> m_announce{false};
    std::atomic<int> m_listeners{-1};

    std::mutex m_workerLock;  // the worker's thread object
    std::thread m_reconnect;
    std::atomic<bool> m_reconnecting{false};
    std::atomic<bool> m_cancel{false};
    ConnectCanceller m_connectCancel;  // cancelled with m_cancel
    int m_outBits = 16, m_outChannels = 2;
};

XSoundFile* CreateStreamSoundFile();

}  // namespace vorn
