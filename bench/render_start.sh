#!/usr/bin/env bash
# vorn-render's start-up cost (an SPC snapshot rendered for 1 ms) and a
# 600 s render written to a file, beside mpg123 decoding one frame of the
# demo MP3 to /dev/null: wall time and peak resident memory of each, and
# their ratios.
#
#   bench/render_start.sh
#   env: BUILD_DIR (default build/release, with the demo songs built)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
case $build in /*) ;; *) build=$root/$build ;; esac
render=$build/tools/vorn-render
spc=$build/assets/demo/echo.spc
mp3=$build/assets/demo/tune.mp3
if [ ! -x "$render" ] || [ ! -f "$spc" ] || [ ! -f "$mp3" ]; then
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
# fork); the peak RSS (KB) is the largest of five runs.
measure() {
    local best="" rss=0 t0 t1 ms m
    if command -v hyperfine >/dev/null; then
        hyperfine -N -w 5 -r 60 --export-csv "$work/h.csv" "$*" >/dev/null 2>&1 || return 1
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

echo "== vorn-render start-up and memory, beside mpg123"
read -r vt vm < <(measure "$render" "$spc" --seconds 0.001) || { echo "vorn-render failed"; exit 1; }
echo "vorn-render x.spc --seconds 0.001: ${vt} ms, ${vm} KB peak"
if command -v mpg123 >/dev/null; then
    read -r mt mm < <(measure mpg123 -q -n 1 -w /dev/null "$mp3") || mt=""
    if [ -n "$mt" ]; then
        echo "mpg123 -n 1 (one frame):          ${mt} ms, ${mm} KB peak"
        awk -v a="$vt" -v b="$mt" -v c="$vm" -v d="$mm" 'BEGIN {
            if (b > 0) printf "== start-up time vorn-render/mpg123 = %.2f, peak memory %.2f (goal: under 10 ms and 10 MB)\n", a / b, c / d
        }'
    fi
fi
/usr/bin/time -f "%e %M" -o "$work/time" "$render" "$spc" --seconds 600 --out "$work/long.wav" >/dev/null 2>&1
read -r lt lm <"$work/time"
echo "== vorn-render 600 s with --out: ${lt} s, ${lm} KB peak (goal: under 20 MB)"
exit 0
