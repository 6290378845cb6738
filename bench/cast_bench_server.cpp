// SPDX-License-Identifier: MIT
// The casting server under load, for bench/cast_vs_icecast.sh.
//
//   cast_bench_server encode OUT.mp3 SECONDS
//       Writes a synthesised tune (stereo chords, 44.1 kHz) encoded at
//       128 kbit/s by our LAME back-end: the one MP3 both servers are fed.
//   cast_bench_server serve MP3 MAX_SECONDS LISTENERS PORT_FILE
//       Starts the caster on 127.0.0.1 (a free port, written to PORT_FILE)
//       with room for LISTENERS listeners and cast id "bench", and feeds it
//       the pre-encoded MP3 in real time, frame-aligned blocks of four frames
//       (about 104 ms, what a sound-thread block gives after encoding). Runs
//       until SIGTERM/SIGINT or MAX_SECONDS, then prints its own CPU time.
//   cast_bench_server pace MP3 MAX_SECONDS
//       Writes the MP3 to stdout with the same pacing: piped into the source
//       client of the other server, so both get the same feed.
//
// The feed is pre-encoded so the figure is the server's cost alone, as it is
// for a server fed by a separate source client.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "broadcast/mp3_encoder.h"
#include "broadcast/stream_caster.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int Encode(const std::string& out, int seconds) {
    vorn::EncoderConfig config;  // 44.1 kHz stereo 16-bit in and out, 128 kbit/s
    auto encoder = vorn::CreateMp3Encoder(static_cast<int>(vorn::EncoderKind::Lame), config);
    if (!encoder) {
        fprintf(stderr, "cast_bench_server: the MP3 encoder did not start\n");
        return 1;
    }
    // A slow progression of triads, so the encoder has real work and the
    // stream is not near-silent padding.
    static const double kRoots[] = {220.0, 174.61, 196.0, 261.63};
    const int rate = 44100;
    const int block = 4096;
    std::vector<int16_t> pcm(block * 2);
    std::vector<uint8_t> mp3;
    int64_t total = static_cast<int64_t>(seconds) * rate;
    for (int64_t start = 0; start < total; start += block) {
        int frames = static_cast<int>(std::min<int64_t>(block, total - start));
        for (int i = 0; i < frames; ++i) {
            double t = static_cast<double>(start + i) / rate;
            double root = kRoots[static_cast<int>(t / 2.0) % 4];
            double l = std::sin(2 * M_PI * root * t) + 0.6 * std::sin(2 * M_PI * root * 1.26 * t);
            double r =
                std::sin(2 * M_PI * root * 1.5 * t) + 0.4 * std::sin(2 * M_PI * root * 2 * t);
            pcm[static_cast<size_t>(i) * 2] = static_cast<int16_t>(l * 6000);
            pcm[static_cast<size_t>(i) * 2 + 1] = static_cast<int16_t>(r * 6000);
        }
        auto part = encoder->Encode(pcm.data(), frames);
        mp3.insert(mp3.end(), part.begin(), part.end());
    }
    auto tail = encoder->Flush();
    mp3.insert(mp3.end(), tail.begin(), tail.end());
    if (mp3.empty() || !WriteFile(out, mp3)) {
        fprintf(stderr, "cast_bench_server: cannot write %s\n", out.c_str());
        return 1;
    }
    printf("encoded %d s, %zu bytes\n", seconds, mp3.size());
    return 0;
}

// Length of the MPEG-1 layer III frame whose header starts at p; 0 if none.
size_t FrameLength(const uint8_t* p, size_t left) {
    static const int kBitrates[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    if (left < 4 || p[0] != 0xFF || (p[1] & 0xFE) != 0xFA) return 0;
    int bitrate = kBitrates[p[2] >> 4];
    int rate = kRates[(p[2] >> 2) & 3];
    if (bitrate == 0 || rate == 0) return 0;
    size_t length = static_cast<size_t>(144000 * bitrate / rate + ((p[2] >> 1) & 1));
    return length <= left ? length : 0;
}

double CpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// The MP3's frames, frame-aligned, in real time: blocks of four frames at
// absolute deadlines, looping over the file, until a stop signal, maxSeconds
// or `feed` refusing.
struct Mp3Feed {
    std::vector<uint8_t> data;
    std::vector<size_t> frames;  // frame starts and the end of the last one

    bool Load(const std::string& path) {
        data = ReadFile(path);
        size_t skip = 0;
        while (skip < data.size() && FrameLength(data.data() + skip, data.size() - skip) == 0)
            ++skip;
        size_t pos = skip;
        while (pos < data.size()) {
            size_t n = FrameLength(data.data() + pos, data.size() - pos);
            if (n == 0) break;
            frames.push_back(pos);
            pos += n;
        }
        if (frames.size() < 8) return false;
        frames.push_back(pos);
        return true;
    }

    template <class Feed>
    int64_t Run(int maxSeconds, Feed feed) {
        constexpr size_t kFramesPerBlock = 4;
        constexpr double kFrameSeconds = 1152.0 / 44100.0;
        timespec begin{};
        clock_gettime(CLOCK_MONOTONIC, &begin);
        size_t frame = 0;
        int64_t blocks = 0;
        while (!g_stop.load()) {
            size_t last = std::min(frame + kFramesPerBlock, frames.size() - 1);
            if (!feed(data.data() + frames[frame], frames[last] - frames[frame])) break;
            ++blocks;
            frame = last == frames.size() - 1 ? 0 : last;
            // Absolute deadlines, so the rate holds whatever each round cost.
            double at = static_cast<double>(blocks) * kFramesPerBlock * kFrameSeconds;
            if (at >= maxSeconds) break;
            timespec next = begin;
            next.tv_sec += static_cast<time_t>(at);
            next.tv_nsec += static_cast<long>((at - std::floor(at)) * 1e9);
            if (next.tv_nsec >= 1000000000L) {
                next.tv_sec += 1;
                next.tv_nsec -= 1000000000L;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
                if (g_stop.load()) break;
            }
        }
        return blocks;
    }
};

// Writes the MP3 to stdout in real time: the source for the other server.
int Pace(const std::string& mp3Path, int maxSeconds) {
    Mp3Feed feed;
    if (!feed.Load(mp3Path)) {
        fprintf(stderr, "cast_bench_server: %s holds no MPEG-1 layer III stream\n",
                mp3Path.c_str());
        return 1;
    }
    feed.Run(maxSeconds, [](const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = write(STDOUT_FILENO, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    });
    return 0;
}

int Serve(const std::string& mp3Path, int maxSeconds, int listeners, const std::string& portFile) {
    // One descriptor per listener.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    Mp3Feed feed;
    if (!feed.Load(mp3Path)) {
        fprintf(stderr, "cast_bench_server: %s holds no MPEG-1 layer III stream\n",
                mp3Path.c_str());
        return 1;
    }

    vorn::StreamCaster caster;
    caster.SetBindAddress("127.0.0.1");
    caster.SetCastId("bench", true, "127.0.0.1");
    caster.SetStationInfo(false, "vorn bench", "http://127.0.0.1/", "bench");
    caster.SetSendMetadata(true);
    caster.SetTitle("vorn bench tune", false);
    // CAST_BENCH_LOG: the caster's log ("mp3cast.log" lines), to see refusals.
    if (const char* log = getenv("CAST_BENCH_LOG"); log && *log) caster.OpenLog(log);
    if (!caster.Start(0, listeners)) {
        fprintf(stderr, "cast_bench_server: the caster did not start\n");
        return 1;
    }
    {
        std::ofstream f(portFile + ".part");
        f << caster.Port() << "\n";
    }
    if (rename((portFile + ".part").c_str(), portFile.c_str()) != 0) {
        fprintf(stderr, "cast_bench_server: cannot write %s\n", portFile.c_str());
        return 1;
    }

    int peak = 0;
    int64_t blocks = feed.Run(maxSeconds, [&](const uint8_t* p, size_t n) {
        caster.Broadcast(p, static_cast<int>(n));
        peak = std::max(peak, caster.ListenerCount());
        return true;
    });
    caster.Shutdown();

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double user = CpuSeconds(ru.ru_utime);
    double sys = CpuSeconds(ru.ru_stime);
    printf("vorn caster: peak listeners %d, %lld blocks fed\n", peak,
           static_cast<long long>(blocks));
    printf("cpu_user_s %.3f cpu_sys_s %.3f cpu_total_s %.3f\n", user, sys, user + sys);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "encode" && argc == 4) return Encode(argv[2], std::max(1, atoi(argv[3])));
    if (mode == "serve" && argc == 6) {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;  // no SA_RESTART: the sleep returns early
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        signal(SIGPIPE, SIG_IGN);
        return Serve(argv[2], std::max(1, atoi(argv[3])), std::max(1, atoi(argv[4])), argv[5]);
    }
    if (mode == "pace" && argc == 4) {
        signal(SIGPIPE, SIG_IGN);
        return Pace(argv[2], std::max(1, atoi(argv[3])));
    }
    fprintf(stderr,
            "usage: cast_bench_server encode OUT.mp3 SECONDS\n"
            "       cast_bench_server serve MP3 MAX_SECONDS LISTENERS PORT_FILE\n"
            "       cast_bench_server pace MP3 MAX_SECONDS\n"
            "(run by bench/cast_vs_icecast.sh)\n");
    return 2;
}
