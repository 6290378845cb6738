#!/usr/bin/env bash
# AAC (M4A) and Ogg Vorbis decoding beside ffmpeg: `vorn-render F` decoding a
# whole file to 16-bit stereo and dropping it, against `ffmpeg -i F -f null -`,
# which decodes and converts to 16-bit too (the null muxer takes PCM s16).
# Processor time (user + system) of each, the runs alternating so a busy
# machine weighs on both alike; prints the medians and their ratio for a
# 300 s and a 1200 s file of each format, made here by ffmpeg from a tone
# and noise mix, then the same ratio with each program's start taken off.
#
#   bench/decode_vs_ffmpeg.sh
#   env: BUILD_DIR (default build/release), RENDER (a vorn-render to measure
#        instead of the build's), RUNS (pairs per file, default 5)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
case $build in /*) ;; *) build=$root/$build ;; esac
render=${RENDER:-$build/tools/vorn-render}
runs=${RUNS:-5}
if [ ! -x "$render" ]; then
    echo "decode_vs_ffmpeg: $render missing; skipped"
    exit 0
fi
if ! command -v ffmpeg >/dev/null || [ ! -x /usr/bin/time ]; then
    echo "decode_vs_ffmpeg: ffmpeg or /usr/bin/time missing; skipped"
    exit 0
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
export VORN_HOME=$work/home
mkdir -p "$VORN_HOME"

# A minute of two drifting tones, a steady one and noise per channel,
# looped to the length (encoders see the same material at every length).
mix="0.25*sin(2*PI*(220+40*sin(2*PI*0.1*t))*t)+0.1*sin(2*PI*3300*t)+0.08*(random(0)-0.5)"
mix="$mix|0.25*sin(2*PI*(330+60*sin(2*PI*0.07*t))*t)+0.1*sin(2*PI*5100*t)+0.08*(random(1)-0.5)"
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc=$mix:s=44100:d=60" "$work/minute.wav" || exit 1
for seconds in 300 1200; do
    loops=$((seconds / 60 - 1))
    ffmpeg -nostdin -v error -stream_loop "$loops" -i "$work/minute.wav" \
        -c:a aac -b:a 128k "$work/$seconds.m4a" \
        -c:a libvorbis -q:a 4 "$work/$seconds.ogg" || exit 1
done

cpu() {  # processor seconds of one run of "$@"
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1 || return 1
    awk '{ printf "%.3f", $1 + $2 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== decoding beside ffmpeg -f null (processor time, median of $runs alternating runs)"
# Each start (loading the libraries, opening the file) is measured too, with
# a render of 1 ms, and taken off for the second ratio: decoding alone.
for file in 300.m4a 1200.m4a 300.ogg 1200.ogg; do
    seconds=${file%.*}
    for k in ours peer ours0 peer0; do : >"$work/$k"; done
    for _ in $(seq "$runs"); do
        { cpu "$render" "$work/$file" --seconds $((seconds + 10)) && echo; } >>"$work/ours" || { echo "vorn-render failed on $file"; exit 1; }
        { cpu ffmpeg -nostdin -v error -i "$work/$file" -f null - && echo; } >>"$work/peer" || { echo "ffmpeg failed on $file"; exit 1; }
        { cpu "$render" "$work/$file" --seconds 0.001 && echo; } >>"$work/ours0" || exit 1
        { cpu ffmpeg -nostdin -v error -i "$work/$file" -t 0.001 -f null - && echo; } >>"$work/peer0" || exit 1
    done
    awk -v f="$file" -v a="$(median <"$work/ours")" -v b="$(median <"$work/peer")" \
        -v a0="$(median <"$work/ours0")" -v b0="$(median <"$work/peer0")" 'BEGIN {
        printf "%-9s vorn-render %.2f s, ffmpeg %.2f s: time ratio vorn/ffmpeg = %.2f (goal: at most 1.00)\n", f, a, b, a / b
        if (a - a0 > 0 && b - b0 > 0)
            printf "%-9s without the start (%.2f s, %.2f s): decoding time ratio vorn/ffmpeg = %.2f\n", f, a0, b0, (a - a0) / (b - b0)
    }'
done
exit 0
