// SPDX-License-Identifier: MIT
// Capture input, recorder and the caster hook.
//
// Locks: the capture's control lock guards the capture device; start and
// stop wait for it, the sound thread only ever tries it; SoundCapture::ringLock guards the ring
// between the capture thread (100 ms) and the reader (50 ms) and the ring's
// storage against a rate change. The recorder's control lock orders start
// and stop (control threads only); the sound thread reaches the running
// recording through an atomic pointer it announces it is using, and a stop
// takes the pointer away and waits out a feed under way (a copy into the
// ring) before the recording is finished. One order: the capture's control
// lock, then its ring lock (a start opening the device, the sound thread's
// read, which only tries both); the capture thread takes the ring lock
// alone. No other lock is held while taking one of these, and none is held
// while printing.
#include "engine/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/ring_buffer.h"
#include "engine/lame_encoder.h"
#include "engine/output_state.h"
#include "engine/settings.h"
#include "platform/audio_capture.h"
#include "platform/program_folder.h"
#include "platform/sync.h"
#include "platform/wav_header.h"

namespace vorn {

namespace {

// ---- capture ----------------------------------------------------------------

class SoundCapture {
public:
    bool Start(int rate, int bits, int channels, int ms);
    void Stop();
    int Read(int16_t* dst, int frames);
    int Rate() const { return m_rate.load(); }
    // Asks the capture thread to reopen the device at `rate`.
    void RequestRate(int rate) {
        m_wantedRate.store(rate);
        m_event.Set();
    }

private:
    void Run();
    bool OpenDevice(int rate);

    std::unique_ptr<AudioCaptureDevice> m_device;
    Event m_event{true, false};  // manual reset, like the capture notification
    std::thread m_thread;
    TimedMutex m_ringLock;
    RingBuffer m_ring;
    std::atomic<int> m_rate{0};
    std::atomic<int> m_wantedRate{0};
    std::atomic<bool> m_running{false};
    int m_channels = 2;
    int m_blockAlign = 4;
    int m_ms = 500;
    std::vector<uint8_t> m_half;
};

bool SoundCapture::OpenDevice(int rate) {
    int bytes = m_blockAlign * static_cast<int>(static_cast<int64_t>(rate) * m_ms / 1000);
    if (!m_device->Open(rate, m_channels, bytes, &m_event)) return false;
    int actual = m_device->BufferBytes();
    m_half.assign(static_cast<size_t>(actual / 2), 0);
    {
        std::lock_guard<TimedMutex> g(m_ringLock);
        if (!m_ring.Allocate(actual, true)) return false;
    }
    m_rate.store(rate);
    return m_device->Start();
}

bool SoundCapture::Start(int rate, int bits, int channels, int ms) {
    Stop();
    if (bits != 16 || channels < 1 || channels > 2 || rate <= 0) return false;
    m_channels = channels;
    m_blockAlign = bits * channels / 8;
    m_ms = ms < 50 ? 50 : (ms > 5000 ? 5000 : ms);
    m_device = CreateCaptureDevice();
    m_event.Reset();
    m_wantedRate.store(rate);
    if (!m_device || !OpenDevice(rate)) {
        if (m_device) m_device->Close();
        m_device.reset();
        return false;
    }
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SoundCapture::Stop() {
    // The capture thread may be reopening the device: it ends first.
    m_running.store(false);
    m_event.Set();
    if (m_thread.joinable()) m_thread.join();
    if (m_device) m_device->Stop();
    if (m_device) m_device->Close();
    m_device.reset();
    m_rate.store(0);
}

void SoundCapture::Run() {
    for (;;) {
        m_event.Wait(-1);
        m_event.Reset();
        if (!m_running.load() || !m_device->IsCapturing()) return;
        int wanted = m_wantedRate.load();
        if (wanted > 0 && wanted != m_rate.load()) {
            // The output changed its rate: capture follows, so the mix keeps its pitch.
            m_device->Stop();
            m_device->Close();
            if (!OpenDevice(wanted)) return;
            continue;
        }
        TimedLock<TimedMutex> lk(m_ringLock, 100);
        if (!lk) continue;  // this half is lost
        int n = m_device->CopyCompletedHalf(m_half.data(), static_cast<int>(m_half.size()));
        m_ring.Write(m_half.data(), n);  // a half that does not fit is dropped whole
    }
}

int SoundCapture::Read(int16_t* dst, int frames) {
    // The sound thread only tries: what the capture thread is putting in is
    // read at a later pass.
    TimedLock<TimedMutex> lk(m_ringLock, 0);
    if (!lk || frames <= 0) return 0;
    int32_t bytes = frames * m_blockAlign;
    if (m_ring.BufferedBytes() < bytes) return 0;
    m_ring.Read(dst, bytes);
    return frames;
}

}  // namespace

namespace {

// The header carries the sizes of what the file holds: it is rewritten as
// the recording grows, so a recording cut off by a kill stays a whole file.
// False with errno set when the disk refuses it.
bool WriteRecordingHeader(int fd, int rate, uint64_t dataBytes) {
    const auto header = MakeWavHeader(rate, 2, 16, static_cast<uint32_t>(dataBytes));
    for (size_t done = 0; done < header.size();) {
        const ssize_t w =
            pwrite(fd, header.data() + done, header.size() - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = EIO;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

std::string ErrorText(int error) {
    char buffer[128];
    return strerror_r(error, buffer, sizeof buffer);
}

std::atomic<RecordingWriteFn> s_write{nullptr};

bool WriteAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    const RecordingWriteFn fn = s_write.load();
    while (n > 0) {
        ssize_t w = fn ? fn(fd, p, n) : write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = EIO;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Converts stereo frames from one rate to another by linear interpolation,
// carrying its place from one call to the next.
class RateConverter {
public:
    static constexpr int kChunkFrames = 256;
    // The most frames one chunk gives (192 kHz from 8 kHz, plus one).
    static constexpr int kMaxOutFrames = kChunkFrames * 24 + 2;

    void Set(int from, int to) {
        if (from == m_from && to == m_to) return;
        m_from = from;
        m_to = to;
        m_step = (static_cast<uint64_t>(from) << 32) / static_cast<uint64_t>(to);
        m_pos = uint64_t{1} << 32;  // the first output is the first input frame
    }
    // Converts `frames` (at most kChunkFrames) frames; answers the frames out.
    int Convert(const int16_t* in, int frames, int16_t* out) {
        int n = 0;
        while (n < kMaxOutFrames) {
            const auto i = static_cast<int>(m_pos >> 32);
            if (i >= frames) break;
            const int64_t f = static_cast<int64_t>(m_pos & 0xFFFFFFFFu);
            for (int c = 0; c < 2; ++c) {
                const int64_t a = i == 0 ? m_prev[c] : in[(i - 1) * 2 + c];
                const int64_t b = in[i * 2 + c];
                out[n * 2 + c] = static_cast<int16_t>(a + (((b - a) * f) >> 32));
            }
            ++n;
            m_pos += m_step;
        }
        if (frames > 0) {
            m_pos -= static_cast<uint64_t>(frames) << 32;
            m_prev[0] = in[(frames - 1) * 2];
            m_prev[1] = in[(frames - 1) * 2 + 1];
        }
        return n;
    }

private:
    int m_from = 0, m_to = 0;
    uint64_t m_step = 0;
    uint64_t m_pos = 0;
    int16_t m_prev[2] = {0, 0};
};

// What the writer is given at most at once (frames).
constexpr int kWriteFrames = 16384;
// The ring between the sound thread and the writer holds this much sound: a
// disk that stalls longer ends the recording.
constexpr int kRingSeconds = 4;

// One recording: its file, written by its writer thread from a ring the
// sound thread fills.
struct Session {
    // Set before the writer starts, then read only.
    std::string path;
    int rate = 44100;  // the file's
    bool mp3 = false;
    // The writer's own.
    int fd = -1;
    LameEncoder encoder;   // open for an MP3 recording
    bool started = false;  // audio other than leading silence has been written
    bool failed = false;
    int error = 0;
    // The sound thread's own (the feed side).
    RateConverter convert;
    std::vector<int16_t> converted =
        std::vector<int16_t>(static_cast<size_t>(RateConverter::kMaxOutFrames) * 2);
    // Output bytes still to take before the recording ends at a stop after a
    // song (-1: none), and before the list's song ended (-1: not known).
    int64_t endAfter = -1;
    int64_t songEnd = -1;
    // Between them.
    RingBuffer ring;
    std::atomic<uint64_t> dataBytes{0};
    std::atomic<bool> endAsked{false};  // by the feed (stop at stop) or a stop
    std::atomic<bool> overflow{false};  // the ring was full: the writer fell behind
    std::atomic<bool> finished{false};
    std::atomic<uint64_t> fed{0}, written{0};  // bytes into the ring, bytes done
    Event wake{false, false};
    std::thread writer;
};

// A recording's writer: writes what the ring holds every few milliseconds
// and rewrites the header behind it, until the end is asked or the disk
// fails; then finishes the file and says how it ended.
class Writer {
public:
    Writer(Session& s, std::atomic<Session*>& recording) : m_s(s), m_recording(recording) {}
    void Run();

private:
    // Writes frames at the recording's rate.
    void Write(const int16_t* from, int count);
    void Finish();

    Session& m_s;
    std::atomic<Session*>& m_recording;
};

void Writer::Write(const int16_t* from, int count) {
    Session& s = m_s;
    int first = 0;
    // Only the silence before the first sound of a recording is left out; a
    // pause inside the recording stays, so its timing is kept.
    if (!s.started) {
        while (first < count && from[first * 2] == 0 && from[first * 2 + 1] == 0) ++first;
        if (first == count) return;
        s.started = true;
    }
    from += first * 2;
    count -= first;
    if (s.encoder.isOpen()) {
        const auto encoded = s.encoder.Encode(from, count);
        if (encoded.empty()) return;
        s.failed = !WriteAll(s.fd, encoded.data(), encoded.size());
        if (s.failed)
            s.error = errno;
        else
            s.dataBytes += encoded.size();
        return;
    }
    const uint64_t before = s.dataBytes.load();
    uint64_t n = static_cast<uint64_t>(count) * 4;
    bool full = false;
    if (before + n > kWavMaxDataBytes) {
        n = (kWavMaxDataBytes - before) / 4 * 4;
        full = true;
    }
    if (n > 0) {
        s.failed = !WriteAll(s.fd, from, static_cast<size_t>(n));
        if (s.failed)
            s.error = errno;
        else
            s.dataBytes = before + n;
    }
    // A WAVE file cannot describe more than 4 GB: the recording ends here.
    if (full) s.failed = true;
}

void Writer::Run() {
    Session& s = m_s;
    std::vector<int16_t> block(static_cast<size_t>(kWriteFrames) * 2);
    for (;;) {
        // Read before draining: what was fed before the end was asked is written.
        const bool end = s.endAsked.load() || s.overflow.load();
        uint64_t batch = 0;
        for (int32_t n;
             !s.failed && (n = std::min(s.ring.BufferedBytes() & ~3, kWriteFrames * 4)) > 0;) {
            s.ring.Read(block.data(), n);
            Write(block.data(), n / 4);
            batch += static_cast<uint64_t>(n);
        }
        // The header carries what the file holds, so a recording cut off by a
        // kill stays a whole file.
        if (batch > 0 && !s.failed && !s.mp3 && s.started)
            WriteRecordingHeader(s.fd, s.rate, s.dataBytes.load());
        if (s.failed || end) break;
        s.written += batch;
        s.wake.Wait(20);
    }
    // A failed write ends the feed too. Only this session's end: a newer
    // recording keeps its state.
    if (s.failed) s.endAsked.store(true);
    Session* self = &s;
    m_recording.compare_exchange_strong(self, nullptr);
    Finish();
    s.finished.store(true);
}

void Writer::Finish() {
    Session& s = m_s;
    // A write the disk refused (full, removed) ends the recording; what was
    // written stays, and the user is told why it ended.
    if (s.error != 0)
        PrintFailure("Recording stopped: cannot write " + s.path + ": " + ErrorText(s.error) +
                     "\n");
    else if (s.overflow.load() && !s.failed)
        PrintFailure("Recording stopped: writing " + s.path + " fell behind the sound\n");
    if (s.encoder.isOpen()) {
        // What LAME still holds belongs to the recording.
        const auto tail = s.encoder.Flush();
        if (!tail.empty() && WriteAll(s.fd, tail.data(), tail.size())) s.dataBytes += tail.size();
        s.encoder.Close();
    } else {
        // A write the disk refused part-way may have left bytes the header
        // does not count: the file ends where its data does.
        const auto end = static_cast<off_t>(kWavHeaderBytes + s.dataBytes.load());
        struct stat st {};
        const bool cut = fstat(s.fd, &st) == 0 && (st.st_size <= end || ftruncate(s.fd, end) == 0);
        if (!cut || !WriteRecordingHeader(s.fd, s.rate, s.dataBytes.load()))
            GlobalLog().Write("recording: the WAVE header could not be rewritten\n");
    }
    close(s.fd);
    s.fd = -1;
    const uint64_t bytes = s.dataBytes.load();
    if (bytes <= 16) {
        unlink(s.path.c_str());
        PrintStatus("Stop Recording,but size is too small so didnot save.\n");
    } else {
        char line[64];
        snprintf(line, sizeof line, "Stop Recording size:%dKB\n", static_cast<int>(bytes / 1024));
        PrintStatus(line);
    }
}

}  // namespace

struct SidePaths::State {
    // Capture.
    SoundCapture capture;
    TimedMutex captureControl;
    std::atomic<bool> capturing{false};
    std::atomic<int> peaks[2] = {0, 0};
    // Recorder: `control` orders start and stop; `current` is the recording
    // (control threads only); the sound thread reaches it through `live`
    // while `inFeed` says it may.
    mutable std::mutex control;
    std::unique_ptr<Session> current;
    std::string lastPath;
    std::atomic<Session*> live{nullptr};
    std::atomic<bool> inFeed{false};
    // The session recording now; null once it ended however it did.
    std::atomic<Session*> recording{nullptr};
    std::atomic<Feed> casterFeed{nullptr};

    // Takes the running recording, if any, from the sound thread and asks
    // its writer to end (`control` held); the caller waits for the writer.
    std::unique_ptr<Session> Detach();
};

SidePaths::SidePaths() : m(new State) {}
SidePaths::~SidePaths() {
    StopRecording();
    m->capture.Stop();
}

// ---- capture ----------------------------------------------------------------

bool SidePaths::StartCapture(int rate) {
    bool ok = false;
    {
        std::lock_guard<TimedMutex> g(m->captureControl);
        int ms = Settings().captureBufferMs > 0 ? Settings().captureBufferMs : 500;
        ok = m->capture.Start(rate, 16, 2, ms);
        m->capturing.store(ok);
    }
    if (ok)
        PrintStatus("Start Capture\n");
    else
        PrintFailure("Capture could not start\n");
    return ok;
}

void SidePaths::StopCapture() {
    // The sound thread reads no more once the flag is down; the lock then
    // waits out a read under way, so a stop is never lost to a pass.
    if (!m->capturing.exchange(false)) return;
    {
        std::lock_guard<TimedMutex> g(m->captureControl);
        m->capture.Stop();
        m->capturing.store(false);  // a start that held the lock meanwhile is over too
    }
    PrintStatus("Stop Capture\n");
}

bool SidePaths::IsCapturing() const { return m->capturing.load(); }

int SidePaths::ReadCaptureInput(int16_t* dst, int frames, int rate) {
    if (!m->capturing.load() || !dst) return 0;
    TimedLock<TimedMutex> lk(m->captureControl, 0);
    if (!lk || !m->capturing.load()) return 0;
    if (rate != m->capture.Rate()) {
        m->capture.RequestRate(rate);
        return 0;
    }
    return m->capture.Read(dst, frames);
}

void SidePaths::SetInputPeaks(int left, int right) {
    m->peaks[0].store(left, std::memory_order_relaxed);
    m->peaks[1].store(right, std::memory_order_relaxed);
}

void SidePaths::GetInputPeaks(int peaks[2]) const {
    peaks[0] = m->peaks[0].load(std::memory_order_relaxed);
    peaks[1] = m->peaks[1].load(std::memory_order_relaxed);
}

// ---- recorder -------------------------------------------------------------------

std::unique_ptr<Session> SidePaths::State::Detach() {
    if (!current) return nullptr;
    // The sound thread lets go of the recording: from here on it sees none,
    // and a copy it was making has ended.
    live.store(nullptr);
    while (inFeed.load()) std::this_thread::yield();
    recording.store(nullptr);
    current->endAsked.store(true);
    current->wake.Set();
    return std::move(current);
}

namespace {

// Waits for the writer to write what it was given (no lock held): a
// recording's file is a regular file made here, whose writes return.
void AwaitWriter(std::unique_ptr<Session> s) {
    if (s && s->writer.joinable()) s->writer.join();
}

// The file and the writer of a new recording; null (said) when it cannot start.
std::unique_ptr<Session> OpenSession(int rate, std::atomic<Session*>& recording) {
    const SettingsRecord& settings = Settings();
    const bool mp3 = settings.recordFormat == 1;
    int fd = -1;
    std::string path;
    for (int i = 0; i <= 0xFFFF; ++i) {
        char name[16];
        snprintf(name, sizeof name, "%04x.%s", i, mp3 ? "mp3" : "wav");
        path = ProgramFolder() + name;
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        // Every number taken stays without a message; a folder that refuses
        // the file (full, read-only, gone) is said.
        if (errno != EEXIST)
            PrintFailure("Recording could not start: " + path + ": " + ErrorText(errno) + "\n");
        GlobalLog().Write("recording: no file could be created in " + ProgramFolder() + "\n");
        return nullptr;
    }
    auto session = std::make_unique<Session>();
    Session& rec = *session;
    rec.path = path;
    rec.rate = rate;
    rec.mp3 = mp3;
    rec.fd = fd;
    bool ok = rec.ring.Allocate(std::max(rate, 8000) * 4 * kRingSeconds);
    if (!ok) {
        PrintFailure("Recording could not start: out of memory\n");
    } else if (mp3) {
        LameSettings lame;
        lame.inputRate = rate;
        lame.inputChannels = 2;
        lame.outputRate = settings.recordRate;
        lame.outputChannels = 2;
        lame.bitrate = settings.recordBitrate;
        lame.quality = settings.recordQuality;
        ok = rec.encoder.Open(lame, kWriteFrames);
    } else {
        ok = WriteRecordingHeader(fd, rate, 0) && lseek(fd, kWavHeaderBytes, SEEK_SET) >= 0;
        if (!ok)
            PrintFailure("Recording could not start: " + path + ": " + ErrorText(errno) + "\n");
    }
    if (ok) {
        try {
            rec.writer = std::thread([&rec, &recording] { Writer(rec, recording).Run(); });
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        rec.encoder.Close();
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    return session;
}

}  // namespace

bool SidePaths::StartRecording(int rate) {
    StopRecording();
    std::unique_ptr<Session> session = OpenSession(rate, m->recording);
    if (!session) return false;
    const bool mp3 = session->mp3;
    std::unique_ptr<Session> raced;
    {
        std::lock_guard<std::mutex> g(m->control);
        // A recording another thread started meanwhile gives way.
        raced = m->Detach();
        m->lastPath = session->path;
        // A recording started while the play state is stopped runs until
        // something ends it.
        SetStopRecordingAtStop(false);
        m->recording.store(session.get());
        m->live.store(session.get());
        m->current = std::move(session);
    }
    AwaitWriter(std::move(raced));
    PrintStatus(mp3 ? "Start Recording [mp3]\n" : "Start Recording [wav]\n");
    return true;
}

void SidePaths::StopRecording() {
    std::unique_ptr<Session> ended;
    {
        std::lock_guard<std::mutex> g(m->control);
        ended = m->Detach();
    }
    AwaitWriter(std::move(ended));
}

bool SidePaths::IsRecording() const { return m->recording.load() != nullptr; }

std::string SidePaths::RecordingPath() const {
    std::lock_guard<std::mutex> g(m->control);
    return m->lastPath;
}

void SidePaths::InstallCasterFeed(Feed feed) { m->casterFeed.store(feed); }

void SidePaths::SetRecordedBytesForTest(uint64_t bytes) {
    std::lock_guard<std::mutex> g(m->control);
    if (m->current) m->current->dataBytes.store(bytes);
}

bool SidePaths::WaitWrittenForTest(int ms) {
    std::lock_guard<std::mutex> g(m->control);
    Session* s = m->current.get();
    for (int waited = 0; s && waited < ms; ++waited) {
        // An ending recording is written once its writer has finished.
        const bool ending = s->endAsked.load() || s->overflow.load();
        if (s->finished.load() || (!ending && s->written.load() == s->fed.load())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !s;
}

// Sound thread: copies the region into the recording's ring, converted to the
// file's rate when the output's changed; a ring with no room ends the
// recording (its writer finishes it). Never waits.
void SidePaths::FeedRegion(const void* region, int bytes, int rate) {
    if (!region || bytes <= 0) return;
    if (Feed feed = m->casterFeed.load()) feed(region, bytes, rate);
    m->inFeed.store(true);
    Session* s = m->live.load();
    if (s && !s->endAsked.load(std::memory_order_relaxed) &&
        !s->overflow.load(std::memory_order_relaxed)) {
        // Entering the stopped play state ends a running recording at this region.
        bool stopNow = TakeStopRecordingAtStop();
        const int64_t songEnd = s->songEnd;
        if (songEnd >= 0) s->songEnd = std::max<int64_t>(0, songEnd - bytes);
        if (s->endAfter >= 0) {
            // A stop after a song ends the recording at the song's last
            // frame; played again before, it goes on.
            if (GetPlayState() != PlayState::kStopped) {
                s->endAfter = -1;
            } else if (bytes >= s->endAfter) {
                bytes = static_cast<int>(s->endAfter);
                s->endAfter = -1;
                stopNow = true;
            } else {
                s->endAfter -= bytes;
            }
        }
        const auto* pcm = static_cast<const int16_t*>(region);
        const int frames = bytes / 4;
        bool fits = true;
        if (rate == s->rate) {
            fits = s->ring.Write(pcm, frames * 4) != 0;
            if (fits) s->fed += static_cast<uint64_t>(frames) * 4;
        } else {
            // The output changed its rate since the recording began: the
            // file keeps its own, the sound is converted to it.
            s->convert.Set(rate, s->rate);
            for (int done = 0; done < frames && fits;) {
                const int n = std::min(frames - done, RateConverter::kChunkFrames);
                const int out = s->convert.Convert(pcm + done * 2, n, s->converted.data());
                fits = s->ring.Write(s->converted.data(), out * 4) != 0;
                if (fits) s->fed += static_cast<uint64_t>(out) * 4;
                done += n;
            }
        }
        if (!fits) {
            s->overflow.store(true);
            Session* ended = s;
            m->recording.compare_exchange_strong(ended, nullptr);
        } else if (stopNow) {
            s->endAsked.store(true);
            Session* ended = s;
            m->recording.compare_exchange_strong(ended, nullptr);
        }
    }
    m->inFeed.store(false);
}

void SidePaths::EndRecordingAfter(int64_t bytes) {
    // At the song's end when it is known and not yet fed, else after what
    // was written.
    if (Session* s = m->live.load())
        s->endAfter = s->songEnd >= 0 ? s->songEnd : std::max<int64_t>(0, bytes);
}

void SidePaths::MarkListEnd(int64_t bytes) {
    if (Session* s = m->live.load()) s->songEnd = std::max<int64_t>(0, bytes);
}

void SetRecordingWriteForTest(RecordingWriteFn fn) { s_write.store(fn); }

}  // namespace vorn
