// SPDX-License-Identifier: MIT
// vorn-render PATH [--song N] [--seconds S] [--out FILE.wav|-]
//
// Opens PATH through the format registry with no audio device and no window,
// prints the sound's information, renders PCM (to a WAV file when asked) and
// prints the speed as a multiple of real time. A harness for tests, demos and
// benchmarks. When the WAV goes to standard output the information goes to
// standard error, so the two never mix.
//
// The WAV is streamed as it renders, a second of sound per write (memory
// stays the same for any length). A new or regular file, or the regular file
// a symbolic link names, is written as an unnamed file in its folder and put
// in place only once the render succeeded (platform/files.h ReplacingFile),
// so a failed or killed render leaves the old file; the link stays a link, and
// a file replaced keeps its mode and owner. An output that is the input, or
// a file holding it, is refused before anything is read.
// Where no unnamed file can be made (a file system without them, no /proc),
// the sound is written under ".NAME.vorn-part-XXXXXX", which a killed
// render leaves behind. Nothing else in the folder is ever touched. Any
// other target that exists (a FIFO, /dev/null, a device) is written straight
// into, so it is never replaced by a regular file. A station that stops
// sending fails the render like any other failure.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/debug_log.h"
#include "engine/load_sound_file.h"
#include "engine/output_rate.h"
#include "engine/sound_format_registry.h"
#include "engine/sound_list.h"
#include "engine/sound_list_offline.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/version.h"
#include "platform/wav_header.h"
#include "shell/registry/register_formats.h"

namespace {

constexpr const char* kUsage =
    "usage: vorn-render PATH [--song N] [--seconds S] [--out FILE.wav|-]\n"
    "Renders PATH (a file, a play list or a station address) without a sound device\n"
    "and prints what it found and how fast it rendered.\n"
    "  --song N      the sub-song N (from 1, as the selector lists them) of a file\n"
    "                holding several\n"
    "  --seconds S   how much to render (default 10)\n"
    "  --out FILE    write a 16-bit stereo WAV to FILE; - is standard output\n"
    "  -h, --help    this text\n"
    "  --version     the version\n";

int Usage(const char* why = nullptr) {
    if (why) fprintf(stderr, "vorn-render: %s\n", why);
    fputs(kUsage, stderr);
    return 2;
}

bool ParseSong(const char* s, int* value) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < 1 || v > 0x7FFFFFFF) return false;
    *value = static_cast<int>(v);
    return true;
}

bool ParseSeconds(const char* s, double* value) {
    char* end = nullptr;
    errno = 0;
    const double v = strtod(s, &end);
    // A day is far past any use and keeps the frame count in range.
    if (errno != 0 || end == s || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 86400)
        return false;
    *value = v;
    return true;
}

// True when `path` names what standard output already is (/dev/stdout,
// /proc/self/fd/1, or the file stdout was redirected to).
bool IsStandardOutput(const std::string& path) {
    if (path == "-") return true;
    struct stat a {
    }, b{};
    return stat(path.c_str(), &a) == 0 && fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A source whose synthesiser starts on its own thread (MIDI) answers silence
// with its clock standing until it is ready, and a play-list file answers
// silence without a clock (-1) until its loader has its first song. In real
// time that is a moment; at thousands of times real time it would be the
// whole render, so such blocks are dropped, for at most five seconds.
bool StillStarting(vorn::XSoundFile& src, const int16_t* pcm, int bytes, int64_t blockMs,
                   std::chrono::steady_clock::time_point t0) {
    if (bytes <= 0 || blockMs < 2) return false;
    const int elapsed = src.Control(vorn::kGetElapsed, 0, 0);
    if (elapsed != 0 && elapsed != -1) return false;
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5)) return false;
    for (int i = 0; i < bytes / 2; ++i)
        if (pcm[i] != 0) return false;
    return true;
}

// A play list with nothing to play: empty, or every entry tried and refused.
bool ListPlaysNothing(vorn::XSoundFile& src) {
    auto* list = dynamic_cast<vorn::SoundList*>(&src);
    if (!list) return false;
    const int count = list->GetCount();
    for (int i = 0; i < count; ++i) {
        const auto info = list->GetEntryInfo(i);
        if (!info || info->size != -1) return false;
    }
    return true;
}

// True when `path` does not exist itself but lies inside a file that does:
// a track of a disc image ("disc.cue/Track02.cda").
bool InsideAFile(const std::string& path) {
    for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0;
         cut = path.rfind('/', cut - 1)) {
        struct stat st {};
        if (stat(path.substr(0, cut).c_str(), &st) == 0) return S_ISREG(st.st_mode);
    }
    return false;
}

// True when writing `out` would destroy what is read: `out` is the input or
// a file holding it (the archive of "a.zip>b.mp3" however deep, the image of
// "disc.cue/Track02.cda"), the same file however either is reached.
bool OutputHoldsInput(const std::string& out, const std::string& path) {
    if (path.find("://") != std::string::npos) return false;
    const std::string written = out == "-" ? "/dev/stdout" : out;
    for (size_t i = 1; i <= path.size(); ++i)
        if ((i == path.size() || path[i] == '>' || path[i] == '/') &&
            vorn::SameFile(written, path.substr(0, i)))
            return true;
    return false;
}

// The last line a source wrote to the log while `load` ran (the reason it
// gave up), leaving out the loader's own lines and the sources' births and
// deaths; empty when there is none. Called only when nothing is open, so no
// other thread writes to the log; the log is off again afterwards.
template <typename Load>
std::string ReasonOf(Load load) {
    std::string reason;
    const int fd = memfd_create("vorn-render-log", MFD_CLOEXEC);
    if (fd < 0) return reason;
    vorn::DebugLog& log = vorn::GlobalLog();
    log.Open(("/proc/self/fd/" + std::to_string(fd)).c_str(), false);
    if (log.IsFile()) load();
    log.Open(vorn::DebugLog::OffMarker(), false);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.rfind("load:", 0) != 0 && line != "LoadSoundFile error" &&
            line != "XSoundFile()" && line != "~XSoundFile()")
            reason = line;
    }
    return reason;
}

// A 16-bit stereo WAV written while it is rendered.
class WavStream {
public:
    ~WavStream() { Abort(); }

    // Writes a header announcing `announced` data bytes.
    bool Open(const std::string& path, int rate, uint64_t announced) {
        m_rate = rate;
        m_announced = std::min(announced, vorn::kWavMaxDataBytes);
        // About a second of sound per write call, in whole frames.
        m_piece = static_cast<size_t>(std::max(rate, 8000)) * 4;
        m_pending.reserve(m_piece + (64u << 10));
        // What a link names is written; the link stays. The kernel follows
        // the links to a target that is no regular file (/dev/stdout names a
        // pipe by a name that is no path).
        struct stat st {};
        const bool special = path != "-" && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        if (path == "-") {
            m_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        } else if (special) {
            m_fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        } else if (m_file.Open(path, 0644)) {
            m_fd = m_file.fd();
            m_replacing = true;
        }
        if (m_fd < 0) return false;
        struct stat opened {};
        m_seekable = fstat(m_fd, &opened) == 0 && S_ISREG(opened.st_mode);
        // Standard output redirected into a file may start past its beginning.
        m_start = m_seekable ? lseek(m_fd, 0, SEEK_CUR) : 0;
        if (m_start < 0) m_seekable = false;
        const auto header = vorn::MakeWavHeader(rate, 2, 16, static_cast<uint32_t>(m_announced));
        return WriteAll(m_fd, header.data(), header.size());
    }

    bool Write(const void* data, size_t size) {
        size = static_cast<size_t>(std::min<uint64_t>(size, m_announced - m_written));
        const char* p = static_cast<const char*>(data);
        m_pending.insert(m_pending.end(), p, p + size);
        m_written += size;
        return m_pending.size() < m_piece || Flush();
    }

    // A file gets the true length in its header; a stream, whose header has
    // gone out, gets silence up to the length announced there.
    bool Finish() {
        bool ok = true;
        if (m_seekable) {
            const auto header =
                vorn::MakeWavHeader(m_rate, 2, 16, static_cast<uint32_t>(m_written));
            ok = Flush() && pwrite(m_fd, header.data(), header.size(), m_start) ==
                                static_cast<ssize_t>(header.size());
        } else {
            static const char kSilence[4096] = {};
            while (ok && m_written < m_announced)
                ok = Write(kSilence, static_cast<size_t>(std::min<uint64_t>(
                                         sizeof kSilence, m_announced - m_written)));
            ok = ok && Flush();
        }
        if (!ok) {
            if (m_error == 0) m_error = errno;
            Abort();
            return false;
        }
        ok = m_replacing ? m_file.Commit() : close(m_fd) == 0;
        if (!ok) m_error = errno;
        m_fd = -1;
        m_replacing = false;
        m_pending.clear();
        return ok;
    }

    void Abort() {
        if (m_replacing)
            m_file.Abort();
        else if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_replacing = false;
        m_pending.clear();
    }

    // Why the file could not be written (an errno), 0 while it could.
    int error() const { return m_error; }

private:
    bool Flush() {
        const bool ok = WriteAll(m_fd, m_pending.data(), m_pending.size());
        if (!ok) m_error = errno;
        m_pending.clear();
        return ok;
    }

    vorn::ReplacingFile m_file;   // a regular file's new version, put in place at the end
    bool m_replacing = false;     // m_fd is m_file's
    std::vector<char> m_pending;  // written once it holds m_piece bytes
    size_t m_piece = 0;
    int m_fd = -1;
    int m_rate = 44100;
    bool m_seekable = false;
    off_t m_start = 0;  // where the header is
    int m_error = 0;
    uint64_t m_announced = 0, m_written = 0;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vorn;
    // A file-size limit fails the write (EFBIG), said as a full disk is,
    // instead of killing the render.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) return Usage();
    std::string path, out;
    int song = -1;
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            printf("vorn-render %s\n", ProgramVersion());
            return 0;
        }
        const bool takesValue = a == "--song" || a == "--seconds" || a == "--out";
        if (takesValue && i + 1 >= argc) return Usage((a + " needs a value").c_str());
        if (a == "--song") {
            if (!ParseSong(argv[++i], &song))
                return Usage(("--song takes a number from 1, not " + std::string(argv[i])).c_str());
        } else if (a == "--seconds") {
            if (!ParseSeconds(argv[++i], &seconds))
                return Usage(
                    ("--seconds takes a positive number, not " + std::string(argv[i])).c_str());
        } else if (a == "--out") {
            out = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return Usage(("unknown option " + a).c_str());
        } else {
            path = a;
        }
    }
    if (path.empty()) return Usage("no PATH given");
    if (!out.empty() && OutputHoldsInput(out, path)) {
        fprintf(stderr,
                "vorn-render: %s: refusing to write over the input %s (the same file, or the "
                "file holding it)\n",
                out.c_str(), path.c_str());
        return 1;
    }
    // The WAV on standard output leaves the information to standard error.
    FILE* const text = !out.empty() && IsStandardOutput(out) ? stderr : stdout;

    RegisterSoundFormats();
    SoundListEntry entry;
    entry.path = path;
    std::unique_ptr<XSoundFile> src(LoadSoundFile(entry, LoadContext{}));
    if (!src) {
        const bool local =
            path.find("://") == std::string::npos && path.find('>') == std::string::npos;
        const bool track = local && !FileExists(path);
        if (track && !InsideAFile(path)) {
            fprintf(stderr, "vorn-render: %s: no such file\n", path.c_str());
            return 1;
        }
        // The reason the last source gave, asked once more: a track its
        // image's source refused says it alone.
        const std::string why = ReasonOf([&] { delete LoadSoundFile(entry, LoadContext{}); });
        if (track && !why.empty()) {
            fprintf(stderr, "vorn-render: %s: %s\n", path.c_str(), why.c_str());
            return 1;
        }
        fprintf(stderr, "vorn-render: %s: no format could open it%s%s\n", path.c_str(),
                why.empty() ? "" : ": ", why.c_str());
        return 1;
    }
    if (song > 0) {
        const int count = src->Control(kGetSongCount, 0, 0);
        if (count > 0 && song > count) {
            src->Close();
            fprintf(stderr, "vorn-render: %s: no sub-song %d: the file holds %d\n", path.c_str(),
                    song, count);
            return 1;
        }
        src->Control(kSelectSong, song, 0);
        // The sub-song's own title and length, where the source tells them.
        SoundInfo chosen = entry.info;
        src->GetInfo(&chosen);
        if (chosen.title[0])
            CopyToField(entry.info.title, sizeof entry.info.title,
                        FieldText(chosen.title, sizeof chosen.title));
        entry.info.lengthMs = chosen.lengthMs;
    }

    const SoundInfo& info = entry.info;
    int rate = GetOutputRate();
    fprintf(text, "format:  %s\ntitle:   %s\n", info.format, info.title);
    if (info.artist[0]) fprintf(text, "artist:  %s\n", info.artist);
    if (info.comment[0]) fprintf(text, "comment: %s\n", info.comment);
    fprintf(text, "name:    %s\npath:    %s\nlength:  %d ms\nrate:    %d Hz\n", info.name,
            info.path, info.lengthMs, rate);

    // A play list waits for each of its loads and is written at the rate of
    // its first song: the WAV opens when that song sounds.
    auto* list = dynamic_cast<SoundList*>(src.get());
    std::unique_ptr<OfflineListRender> listRender;
    if (list) listRender = std::make_unique<OfflineListRender>(*list);
    int64_t wantFrames = static_cast<int64_t>(seconds * rate);
    WavStream wav;
    bool wavOpen = false;
    auto openWav = [&] {
        wavOpen = true;
        if (out.empty() || wav.Open(out, rate, static_cast<uint64_t>(wantFrames) * 4)) return true;
        fprintf(stderr, "vorn-render: cannot write %s: %s\n", out.c_str(), strerror(errno));
        return false;
    };
    if (!list && !openWav()) return 1;
    std::vector<int16_t> block(2 * 4096);
    int64_t frames = 0;
    bool written = true;
    // A live stream answers silence while its buffer fills; that silence is
    // not kept, and the render waits for the data in steps of real time, so
    // the stream's own stall limit runs on the clock too.
    constexpr int kWaitStepMs = 20;
    constexpr int kMaxWaitMs = 10000;
    int waitedMs = 0;  // since data last came
    bool stalled = false;
    auto t0 = std::chrono::steady_clock::now();
    while (frames < wantFrames) {
        const int64_t step = waitedMs > 0 ? rate * kWaitStepMs / 1000 : 4096;
        const int64_t n = std::min(wantFrames - frames, step);
        if (listRender) {
            const int got = listRender->Render(block.data(), static_cast<int>(n));
            if (got <= 0) break;
            if (!wavOpen) {
                rate = listRender->Rate();
                wantFrames = static_cast<int64_t>(seconds * rate);
                if (!openWav()) return 1;
            }
            if (!out.empty() && !(written = wav.Write(block.data(), static_cast<size_t>(got) * 4)))
                break;
            frames += got;
            continue;
        }
        int bytes = src->Render(block.data(), static_cast<int>(n * 4));
        if (bytes < 0) bytes = 0;
        if (frames == 0 && StillStarting(*src, block.data(), bytes, n * 1000 / rate, t0)) {
            if (ListPlaysNothing(*src)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const int filler = std::clamp(src->Control(kWaitingForData, 0, 0), 0, bytes) & ~3;
        const int keep = bytes - filler;
        if (!out.empty() && !(written = wav.Write(block.data(), static_cast<size_t>(keep)))) break;
        frames += keep / 4;
        if (bytes < n * 4) {
            stalled = waitedMs > 0 || filler > 0;
            break;
        }
        if (filler == 0) {
            waitedMs = 0;
            continue;
        }
        if (keep > 0) waitedMs = 0;
        if (waitedMs >= kMaxWaitMs) {
            stalled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
        waitedMs += kWaitStepMs;
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A list whose loader never got a song to play rendered only silence.
    const bool silentList = list && (frames == 0 || ListPlaysNothing(*src));
    src->Close();
    // Every failure is known before the output is touched: the temporary goes
    // and the old file stays.
    if (silentList) {
        wav.Abort();
        fprintf(stderr, "vorn-render: %s: nothing in the play list plays\n", path.c_str());
        return 1;
    }
    if (!written) {
        wav.Abort();
        fprintf(stderr, "vorn-render: cannot write %s: %s\n", out.c_str(),
                strerror(wav.error() ? wav.error() : EIO));
        return 1;
    }
    if (stalled) {
        wav.Abort();
        fprintf(stderr, "vorn-render: %s: no data arrived for %.1f s (after %.3f s of sound)\n",
                path.c_str(), waitedMs / 1000.0, static_cast<double>(frames) / rate);
        return 1;
    }
    if (frames == 0) {
        wav.Abort();
        fprintf(stderr, "vorn-render: %s: nothing could play\n", path.c_str());
        return 1;
    }
    if (!out.empty() && !wav.Finish()) {
        fprintf(stderr, "vorn-render: cannot write %s: %s\n", out.c_str(),
                strerror(wav.error() ? wav.error() : EIO));
        return 1;
    }
    double audio = static_cast<double>(frames) / rate;
    fprintf(text, "rendered: %.3f s in %.3f s (%.1fx real time)\n", audio, elapsed,
            elapsed > 0 ? audio / elapsed : 0.0);
    return 0;
}
