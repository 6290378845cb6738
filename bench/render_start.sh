#!/usr/bin/env bash
# vorn-render's start-up cost per format beside the program a user would
# otherwise run for it: `vorn-render FILE --seconds 0.001` against
# `mpg123 -q -t -n 1` (MP3), a bare libgme renderer built here (SPC, GYM and
# the chip formats: NSF, NSFe, GBS, KSS, HES, whose songs the test kit's
# builders make here) and openmpt123 (modules), each peer decoding about as
# little; wall time and
# peak resident memory of each, one ratio line per format. Then the chip
# songs rendered into a file beside a libgme loop that writes as often, and
# a 600 s render written to a file.
#
#   bench/render_start.sh
#   env: BUILD_DIR (default build/release, with the demo songs built)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
case $build in /*) ;; *) build=$root/$build ;; esac
render=$build/tools/vorn-render
demo=$build/assets/demo
if [ ! -x "$render" ] || [ ! -d "$demo" ]; then
    echo "render_start: $render or the demo songs missing; skipped"
    exit 0
fi
if [ ! -x /usr/bin/time ]; then
    echo "render_start: /usr/bin/time missing; skipped"
    exit 0
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Start-up is a few milliseconds, below /usr/bin/time's resolution, and other
# work on the machine moves it by as much again. The wall times (ms) of ours
# and the peer are medians of 60 runs taken in alternation (A B A B...) by a
# small timer built here, so a change of load touches both alike; without a
# compiler, hyperfine's median of 60 runs of each in turn. The peak RSS (KB)
# is the largest of five runs. Every program, ours and the peers, goes
# through these functions with its words as given.
pair=""
if command -v cc >/dev/null; then
    cat >"$work/pair_time.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
static int Less(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}
static double Run(char** argv) {
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
        return -1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
}
/* pair_time RUNS A... ::: B... : the median wall time (ms) of each. */
int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 0, split = 0;
    for (int i = 2; i < argc; ++i)
        if (!strcmp(argv[i], ":::")) split = i;
    if (runs < 1 || split < 3 || split + 1 >= argc) return 2;
    argv[split] = NULL;
    char** cmd[2] = {argv + 2, argv + split + 1};
    double* ms = malloc(sizeof(double) * 2 * runs);
    for (int r = -5; r < runs; ++r)
        for (int c = 0; c < 2; ++c) {
            double t = Run(cmd[c]);
            if (t < 0) return 1;
            if (r >= 0) ms[c * runs + r] = t;
        }
    for (int c = 0; c < 2; ++c) qsort(ms + c * runs, runs, sizeof(double), Less);
    printf("%.2f %.2f\n", ms[runs / 2], ms[runs + runs / 2]);
    return 0;
}
C
    cc -O2 -o "$work/pair_time" "$work/pair_time.c" 2>/dev/null && pair=$work/pair_time
fi

wall() {
    hyperfine -N -w 5 -r 60 --export-csv "$work/h.csv" "$(printf '%q ' "$@")" \
        >/dev/null 2>&1 || return 1
    awk -F, 'NR == 2 { printf "%.2f", $4 * 1000 }' "$work/h.csv"
}

# The median wall times of the command before ":::" and the one after it.
walls() {
    local a=() t u
    while [ "$1" != ":::" ]; do
        a+=("$1")
        shift
    done
    shift
    if [ -n "$pair" ]; then
        "$pair" 60 "${a[@]}" ::: "$@"
    elif command -v hyperfine >/dev/null; then
        t=$(wall "${a[@]}") && u=$(wall "$@") && echo "$t $u"
    else
        return 1
    fi
}

peak_rss() {
    local rss=0 m
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1 || return 1
        read -r m <"$work/time"
        [ "$m" -gt "$rss" ] && rss=$m
    done
    echo "$rss"
}

# The bare libgme renderer: open, start track 0, play 0.001 s, close.
gme=""
if command -v cc >/dev/null && pkg-config --exists libgme 2>/dev/null; then
    cat >"$work/gme_render.c" <<'C'
#include <gme/gme.h>
#include <stdio.h>
int main(int argc, char** argv) {
    Music_Emu* emu = NULL;
    short pcm[2 * 44];
    if (argc < 2 || gme_open_file(argv[1], &emu, 44100)) return 1;
    int bad = gme_start_track(emu, 0) || gme_play(emu, 2 * 44, pcm);
    gme_delete(emu);
    return bad;
}
C
    # shellcheck disable=SC2046
    cc -O2 -o "$work/gme_render" "$work/gme_render.c" $(pkg-config --cflags --libs libgme) \
        2>/dev/null && gme=$work/gme_render
fi

# Chip songs the demo lacks, from the test kit's builders: one square (or AY
# tone) channel started by the song's init routine.
chips=$work/chips
if command -v c++ >/dev/null && mkdir -p "$chips"; then
    cat >"$work/chip_songs.cpp" <<'CPP'
#include <cstdio>
#include <string>
#include "tests/kit/chip_builders.h"
static bool Put(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}
int main(int, char** argv) {
    using namespace vorn::kit;
    const std::string d = std::string(argv[1]) + "/";
    return Put(d + "square.nsf", MakeSquareNsf({0x0FD})) && Put(d + "square.nsfe", MakeSquareNsfe({0x0FD})) &&
                   Put(d + "square.gbs", MakeSquareGbs({1750})) && Put(d + "busy.gbs", MakeBusyGbs()) &&
                   Put(d + "tone.kss", MakeToneKss(254)) && Put(d + "tone.hes", MakeToneHes({0x100}))
               ? 0
               : 1;
}
CPP
    c++ -std=c++20 -O1 -I"$root" -o "$work/chip_songs" "$work/chip_songs.cpp" \
        "$root/tests/kit/chip_builders.cpp" 2>/dev/null && "$work/chip_songs" "$chips" || chips=""
fi

# One format: its song (a demo song's name, or a path), the peer's name and
# the peer's command (the file is appended).
compare() {
    local label=$1 file=$2 peer=$3
    case $file in /*) ;; *) file=$demo/$file ;; esac
    shift 3
    if [ ! -f "$file" ]; then
        echo "$label: $file missing; skipped"
        return
    fi
    if [ -z "$1" ] || ! command -v "$1" >/dev/null; then
        echo "$label: $peer missing; skipped"
        return
    fi
    local vt vm pt pm
    vm=$(peak_rss "$render" "$file" --seconds 0.001) || {
        echo "$label: vorn-render failed"
        return
    }
    pm=$(peak_rss "$@" "$file") || {
        echo "$label: $peer failed"
        return
    }
    read -r vt pt < <(walls "$render" "$file" --seconds 0.001 ::: "$@" "$file")
    if [ -z "${pt:-}" ]; then
        echo "$label: not timed (a run failed, or neither cc nor hyperfine)"
        return
    fi
    awk -v l="$label" -v p="$peer" -v a="$vt" -v b="$pt" -v c="$vm" -v d="$pm" 'BEGIN {
        printf "== %s start-up vorn-render/%s = %.2f (%s ms against %s ms; peak memory %s KB against %s KB, %.2f)\n",
            l, p, a / b, a, b, c, d, c / d
    }'
}

echo "== vorn-render FILE --seconds 0.001 beside each format's peer (goal: within 1.5x)"
compare mp3 tune.mp3 "mpg123 -t" mpg123 -q -t -n 1
compare spc echo.spc "libgme" "$gme"
compare gym tune.gym "libgme" "$gme"
compare xm tune.xm "openmpt123" openmpt123 -q --batch --samplerate 44100 --end-time 0.001 --stdout
for song in square.nsf square.nsfe square.gbs busy.gbs tone.kss tone.hes; do
    if [ -n "$chips" ]; then
        compare "${song##*.} (${song%.*})" "$chips/$song" "libgme" "$gme"
    else
        echo "${song##*.}: the kit's chip songs could not be built; skipped"
    fi
done

# The chip songs rendered into a WAV file: `vorn-render --out` against a bare
# libgme loop that writes a second at a time, both 300 s of sound (the start
# of either program is small beside it), timed in alternation (medians of 10
# runs each), so the cost of writing shows beside the emulation.
gme_write=""
if [ -n "$gme" ]; then
    cat >"$work/gme_write.c" <<'C'
#include <gme/gme.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* gme_write FILE SECONDS OUT.wav: 44100 Hz stereo, written a second at a time. */
int main(int argc, char** argv) {
    Music_Emu* emu = NULL;
    if (argc < 4 || gme_open_file(argv[1], &emu, 44100) || gme_start_track(emu, 0)) return 1;
    const int seconds = atoi(argv[2]);
    const unsigned bytes = (unsigned)seconds * 44100u * 4u;
    unsigned char h[44] = "RIFF\0\0\0\0WAVEfmt \20\0\0\0\1\0\2\0\x44\xac\0\0\x10\xb1\2\0\4\0\20\0data";
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = (unsigned char)((bytes + 36) >> (8 * i));
        h[40 + i] = (unsigned char)(bytes >> (8 * i));
    }
    static short pcm[2 * 44100];
    FILE* out = fopen(argv[3], "wb");
    int bad = !out || fwrite(h, 1, 44, out) != 44;
    for (int s = 0; !bad && s < seconds; ++s)
        bad = gme_play(emu, 2 * 44100, pcm) || fwrite(pcm, 4, 44100, out) != 44100 || fflush(out);
    if (out && fclose(out)) bad = 1;
    gme_delete(emu);
    return bad;
}
C
    # shellcheck disable=SC2046
    cc -O2 -o "$work/gme_write" "$work/gme_write.c" $(pkg-config --cflags --libs libgme) \
        2>/dev/null && gme_write=$work/gme_write
fi
echo "== vorn-render FILE --seconds 300 --out x.wav beside a libgme loop writing a second at a time"
for song in square.nsf square.gbs busy.gbs tone.kss tone.hes; do
    label="${song##*.} (${song%.*})"
    if [ -z "$chips" ] || [ -z "$gme_write" ] || [ -z "$pair" ]; then
        echo "$label: the kit's chip songs, the libgme loop or the timer could not be built; skipped"
        continue
    fi
    read -r vt pt < <("$pair" 10 "$render" "$chips/$song" --seconds 300 --out "$work/ours.wav" \
        ::: "$gme_write" "$chips/$song" 300 "$work/peer.wav")
    if [ -z "${pt:-}" ]; then
        echo "$label: not timed (a run failed)"
        continue
    fi
    awk -v l="$label" -v a="$vt" -v b="$pt" 'BEGIN {
        printf "== %s 300 s to a file vorn-render/libgme = %.2f (%s ms against %s ms)\n", l, a / b, a, b
    }'
done

/usr/bin/time -f "%e %M" -o "$work/time" "$render" "$demo/echo.spc" --seconds 600 \
    --out "$work/long.wav" >/dev/null 2>&1
read -r lt lm <"$work/time"
echo "== vorn-render 600 s with --out: ${lt} s, ${lm} KB peak (goal: under 20 MB)"
exit 0
