// SPDX-License-Identifier: MIT
// Capture input, recorder and the caster hook.
//
// Locks (see recording.h): the capture's control lock guards the capture device and is
// only ever tried by the sound thread; SoundCapture::ringLock guards the ring
// between the capture thread (100 ms) and the reader (50 ms) and the ring's
// storage against a rate change; the recorder's lock is re-entrant because
// the feed stops a recording while holding it. No lock is held while taking
// another of these.
#include "engine/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/host.h"
#include "engine/io/debug_log.h"
#include "engine/io/ring_buffer.h"
#include "engine/lame_encoder.h"
#include "engine/output_rate.h"
#include "engine/settings.h"
#include "engine/sound_output.h"
#include "platform/audio_capture.h"
#include "platform/program_folder.h"
#include "platform/sync.h"
#include "platform/wav_header.h"

namespace vorn {

namespace {

void Print(const std::string& text) { TheHost().ConsolePrint(text, 0xFFFFFF); }

// A failure is printed like every status line and reported apart, so that a
// user without the full screen learns of it too.
void PrintFailure(const std::string& text) {
    Print(text);
    TheHost().ReportFailure(text);
}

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
    TimedLock<TimedMutex> lk(m_ringLock, 50);
    if (!lk || frames <= 0) return 0;
    int32_t bytes = frames * m_blockAlign;
    if (m_ring.BufferedBytes() < bytes) return 0;
    m_ring.Read(dst, bytes);
    return frames;
}

}  // namespace

struct SidePaths::Capture {
    SoundCapture device;
    TimedMutex control;
};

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

bool WriteAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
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
    void Reset() { m_from = m_to = 0; }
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

struct RecordWrite {
    bool failed = false;
    int error = 0;
};

}  // namespace

struct SidePaths::Recorder {
    RecursiveTimedMutex lock;
    int fd = -1;
    LameEncoder mp3;  // open for an MP3 recording
    uint64_t dataBytes = 0;
    std::string path;
    int rate = 44100;
    bool started = false;  // audio other than leading silence has been written
    RateConverter convert;
    std::vector<int16_t> converted =
        std::vector<int16_t>(static_cast<size_t>(RateConverter::kMaxOutFrames) * 2);
};

SidePaths::SidePaths() : capture(new Capture), recorder(new Recorder) {}
SidePaths::~SidePaths() = default;

namespace {

using Recorder = SidePaths::Recorder;

void CloseEncoderOf(Recorder& r) {
    if (!r.mp3.isOpen()) return;
    if (r.fd >= 0) {
        // What LAME still holds belongs to the recording.
        const auto tail = r.mp3.Flush();
        if (!tail.empty() && WriteAll(r.fd, tail.data(), tail.size())) r.dataBytes += tail.size();
    }
    r.mp3.Close();
}

// Writes frames at the recording's rate (under the recording lock).
RecordWrite WriteRecorded(Recorder& rec, const int16_t* from, int count) {
    RecordWrite r;
    if (count <= 0) return r;
    if (rec.mp3.isOpen()) {
        const auto encoded = rec.mp3.Encode(from, count);
        if (!encoded.empty()) {
            r.failed = !WriteAll(rec.fd, encoded.data(), encoded.size());
            if (r.failed) r.error = errno;
            if (!r.failed) rec.dataBytes += encoded.size();
        }
        return r;
    }
    uint64_t n = static_cast<uint64_t>(count) * 4;
    bool full = false;
    if (rec.dataBytes + n > kWavMaxDataBytes) {
        n = (kWavMaxDataBytes - rec.dataBytes) / 4 * 4;
        full = true;
    }
    if (n > 0) {
        r.failed = !WriteAll(rec.fd, from, static_cast<size_t>(n));
        if (r.failed) r.error = errno;
        if (!r.failed) rec.dataBytes += n;
    }
    // A WAVE file cannot describe more than 4 GB: the recording ends here.
    if (full) r.failed = true;
    return r;
}

}  // namespace

// ---- capture control ----------------------------------------------------------

bool StartCapture() {
    SidePaths& side = OutputSidePaths();
    TimedLock<TimedMutex> lk(side.capture->control, 0);
    if (!lk) return false;
    int ms = Settings().captureBufferMs > 0 ? Settings().captureBufferMs : 500;
    bool ok = side.capture->device.Start(GetOutputRate(), 16, 2, ms);
    side.capturing.store(ok);
    if (ok)
        Print("Start Capture\n");
    else
        PrintFailure("Capture could not start\n");
    return ok;
}

void StopCapture() {
    SidePaths& side = OutputSidePaths();
    if (!side.capturing.load()) return;
    TimedLock<TimedMutex> lk(side.capture->control, 0);
    if (!lk) return;
    side.capture->device.Stop();
    side.capturing.store(false);
    Print("Stop Capture\n");
}

bool IsCapturing() { return OutputSidePaths().capturing.load(); }

int ReadCaptureInput(int16_t* dst, int frames) {
    SidePaths& side = OutputSidePaths();
    if (!side.capturing.load() || !dst) return 0;
    TimedLock<TimedMutex> lk(side.capture->control, 0);
    if (!lk || !side.capturing.load()) return 0;
    int rate = GetOutputRate();
    if (rate != side.capture->device.Rate()) {
        side.capture->device.RequestRate(rate);
        return 0;
    }
    return side.capture->device.Read(dst, frames);
}

void SetInputPeaks(int left, int right) {
    SidePaths& side = OutputSidePaths();
    side.peaks[0].store(left, std::memory_order_relaxed);
    side.peaks[1].store(right, std::memory_order_relaxed);
}

void GetInputPeaks(int peaks[2]) {
    const SidePaths& side = OutputSidePaths();
    peaks[0] = side.peaks[0].load(std::memory_order_relaxed);
    peaks[1] = side.peaks[1].load(std::memory_order_relaxed);
}

// ---- recorder -------------------------------------------------------------------

bool StartRecording() {
    StopRecording();
    Recorder& rec = *OutputSidePaths().recorder;
    TimedLock<RecursiveTimedMutex> lk(rec.lock, 500);
    if (!lk) return false;
    const SettingsRecord& s = Settings();
    const bool mp3 = s.recordFormat == 1;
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
        return false;
    }
    rec.dataBytes = 0;
    rec.started = false;
    rec.rate = GetOutputRate();
    rec.convert.Reset();
    rec.path = path;
    bool ok = true;
    if (mp3) {
        CloseEncoderOf(rec);
        LameSettings lame;
        lame.inputRate = rec.rate;
        lame.inputChannels = 2;
        lame.outputRate = s.recordRate;
        lame.outputChannels = 2;
        lame.bitrate = s.recordBitrate;
        lame.quality = s.recordQuality;
        // Room for the largest region the sound thread hands over, so the
        // feed does not allocate.
        ok = rec.mp3.Open(lame, 529200 / 4);
    } else {
        ok = WriteRecordingHeader(fd, rec.rate, 0) && lseek(fd, kWavHeaderBytes, SEEK_SET) >= 0;
        if (!ok)
            PrintFailure("Recording could not start: " + path + ": " + ErrorText(errno) + "\n");
    }
    if (!ok) {
        rec.mp3.Close();
        close(fd);
        unlink(path.c_str());
        return false;
    }
    rec.fd = fd;
    Print(mp3 ? "Start Recording [mp3]\n" : "Start Recording [wav]\n");
    return true;
}

void StopRecording() {
    Recorder& rec = *OutputSidePaths().recorder;
    TimedLock<RecursiveTimedMutex> lk(rec.lock, 500);
    if (!lk || rec.fd < 0) return;
    if (rec.mp3.isOpen()) {
        CloseEncoderOf(rec);
    } else {
        // A write the disk refused part-way may have left bytes the header
        // does not count: the file ends where its data does.
        const auto end = static_cast<off_t>(kWavHeaderBytes + rec.dataBytes);
        struct stat st {};
        const bool cut =
            fstat(rec.fd, &st) == 0 && (st.st_size <= end || ftruncate(rec.fd, end) == 0);
        if (!cut || !WriteRecordingHeader(rec.fd, rec.rate, rec.dataBytes))
            GlobalLog().Write("recording: the WAVE header could not be rewritten\n");
    }
    close(rec.fd);
    rec.fd = -1;
    bool deleted = rec.dataBytes <= 16;
    if (deleted) unlink(rec.path.c_str());
    if (deleted) {
        Print("Stop Recording,but size is too small so didnot save.\n");
    } else {
        char line[64];
        snprintf(line, sizeof line, "Stop Recording size:%dKB\n",
                 static_cast<int>(rec.dataBytes / 1024));
        Print(line);
    }
}

bool IsRecording() {
    Recorder& rec = *OutputSidePaths().recorder;
    TimedLock<RecursiveTimedMutex> lk(rec.lock, 50);
    return lk && rec.fd >= 0;
}

std::string RecordingPath() {
    Recorder& rec = *OutputSidePaths().recorder;
    TimedLock<RecursiveTimedMutex> lk(rec.lock, 50);
    return lk ? rec.path : std::string();
}

void SetStopRecordingAtStop(bool on) { OutputSidePaths().stopAtStop.store(on); }

void SetRecordedBytesForTest(uint64_t bytes) {
    Recorder& rec = *OutputSidePaths().recorder;
    TimedLock<RecursiveTimedMutex> lk(rec.lock, 500);
    if (lk) rec.dataBytes = bytes;
}

void InstallCasterFeed(CasterFeed feed) { OutputSidePaths().casterFeed.store(feed); }

void FeedRecorderAndCaster(const void* region, int bytes) {
    if (!region || bytes <= 0) return;
    SidePaths& side = OutputSidePaths();
    Recorder& rec = *side.recorder;
    if (CasterFeed feed = side.casterFeed.load()) feed(region, bytes, GetOutputRate());
    // Entering the stopped play state ends a running recording at this region.
    bool stopped = StopRecordingAtStop();
    bool enteredStop = stopped && !side.sawStoppedState.exchange(stopped);
    if (!stopped) side.sawStoppedState.store(false);

    TimedLock<RecursiveTimedMutex> lk(rec.lock, 1);
    if (!lk || rec.fd < 0) return;
    const auto* pcm = static_cast<const int16_t*>(region);
    int frames = bytes / 4;
    int first = 0;
    // Only the silence before the first sound of a recording is left out; a
    // pause inside the recording stays, so its timing is kept.
    if (!rec.started) {
        while (first < frames && pcm[first * 2] == 0 && pcm[first * 2 + 1] == 0) ++first;
    }
    RecordWrite result;
    if (first < frames) {
        rec.started = true;
        const int16_t* from = pcm + first * 2;
        const int count = frames - first;
        const int rate = GetOutputRate();
        if (rate == rec.rate) {
            result = WriteRecorded(rec, from, count);
        } else {
            // The output changed its rate since the recording began: the
            // file keeps its own, the sound is converted to it.
            rec.convert.Set(rate, rec.rate);
            for (int done = 0; done < count && !result.failed;) {
                const int n = std::min(count - done, RateConverter::kChunkFrames);
                const int out = rec.convert.Convert(from + done * 2, n, rec.converted.data());
                result = WriteRecorded(rec, rec.converted.data(), out);
                done += n;
            }
        }
    }
    const bool failed = result.failed;
    const int writeError = result.error;
    if (first < frames && !rec.mp3.isOpen()) WriteRecordingHeader(rec.fd, rec.rate, rec.dataBytes);
    bool stopNow = side.stopAtStop.exchange(false) || enteredStop;
    // A write the disk refused (full, removed) ends the recording; what was
    // written stays, and the user is told why it ended.
    if (writeError != 0)
        PrintFailure("Recording stopped: cannot write " + rec.path + ": " + ErrorText(writeError) +
                     "\n");
    if (failed || stopNow) StopRecording();
}

}  // namespace vorn
