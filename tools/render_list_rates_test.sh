#!/bin/sh
# A play list rendered offline: each song is waited for (none is left out for
# loading slower than the render), and the WAV holds the time asked at one
# rate. (The songs' lengths at other rates are checked in the engine's tests.)
#   render_list_rates_test.sh VORN_RENDER
set -u
render=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

le16() { printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
# wav RATE FRAMES FILE: 16-bit stereo PCM, a steady non-zero level.
wav() {
  bytes=$(($2 * 4))
  { printf 'RIFF'; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16; le16 1; le16 2
    le32 "$1"; le32 $(($1 * 4)); le16 4; le16 16; printf 'data'; le32 $bytes
    yes | head -c $bytes; } >"$3"
}
# The little-endian number of 4 bytes at offset $2 of file $1.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

wav 44100 88200 "$work/a.wav"   # 2 s
wav 48000 96000 "$work/b.wav"   # 2 s
printf '#EXTM3U\na.wav\nb.wav\n' >"$work/list.m3u"
"$render" "$work/list.m3u" --seconds 10 --out "$work/out.wav" >"$work/log" 2>&1 ||
  fail "render: $(cat "$work/log")"
rate=$(u32 "$work/out.wav" 24)
data=$(u32 "$work/out.wav" 40)
[ "$data" -eq $((10 * rate * 4)) ] || fail "$data bytes of data for 10 s at $rate Hz"
# The list plays on (it wraps): its last seconds are songs, not silence.
tail -c $((2 * rate * 4)) "$work/out.wav" | od -An -v -tx1 | tr -d ' \n' | grep -q '[1-9a-f]' ||
  fail "the last 2 s are silent"
echo "ok"
