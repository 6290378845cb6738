#!/usr/bin/env bash
# vorn-render's start-up cost per format beside the program a user would
# otherwise run for it: `vorn-render FILE --seconds 0.001` against
# `mpg123 -q -t -n 1` (MP3), a bare libgme renderer built here (SPC, GYM) and
# openmpt123 (modules), each peer decoding about as little; wall time and
# peak resident memory of each, one ratio line per format. Then a 600 s
# render written to a file.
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

# Start-up is a few milliseconds, below /usr/bin/time's resolution: the wall
# time (ms) is hyperfine's median over 60 runs started without a shell (else
# the best of five batches of 20 runs from this shell, which adds its own
# fork); the peak RSS (KB) is the largest of five runs. Every program, ours
# and the peers, goes through this one function with its words as given.
measure() {
    local best="" rss=0 t0 t1 ms m
    if command -v hyperfine >/dev/null; then
        hyperfine -N -w 5 -r 60 --export-csv "$work/h.csv" "$(printf '%q ' "$@")" \
            >/dev/null 2>&1 || return 1
        best=$(awk -F, 'NR == 2 { printf "%.2f", $4 * 1000 }' "$work/h.csv")
    else
        for _ in 1 2 3 4 5; do
            t0=$(date +%s%N)
            for _ in $(seq 20); do "$@" >/dev/null 2>&1 || return 1; done
            t1=$(date +%s%N)
            ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 20 / 1e6 }')
            if [ -z "$best" ] || awk -v a="$ms" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$ms; fi
        done
    fi
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1 || return 1
        read -r m <"$work/time"
        [ "$m" -gt "$rss" ] && rss=$m
    done
    echo "$best $rss"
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

# One format: its demo song, the peer's name and the peer's command (the
# file is appended).
compare() {
    local label=$1 file=$demo/$2 peer=$3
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
    read -r vt vm < <(measure "$render" "$file" --seconds 0.001) || {
        echo "$label: vorn-render failed"
        return
    }
    read -r pt pm < <(measure "$@" "$file") || {
        echo "$label: $peer failed"
        return
    }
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

/usr/bin/time -f "%e %M" -o "$work/time" "$render" "$demo/echo.spc" --seconds 600 \
    --out "$work/long.wav" >/dev/null 2>&1
read -r lt lm <"$work/time"
echo "== vorn-render 600 s with --out: ${lt} s, ${lm} KB peak (goal: under 20 MB)"
exit 0
