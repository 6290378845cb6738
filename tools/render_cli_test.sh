#!/bin/sh
# vorn-render's command line: help and version on stdout with exit 0, bad
# numbers and options refused with exit 2, and a WAV on standard output (--out -
# or /dev/stdout) that a reader takes whole, the information going to stderr.
#   render_cli_test.sh VORN_RENDER SONG
set -u
render=$1
song=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# arguments | exit status | text that must start stdout ("" = stdout empty)
while IFS='|' read -r args status first; do
  # shellcheck disable=SC2086 # the arguments are split on purpose
  (cd "$work" && "$render" $args >"$work/out" 2>"$work/err")
  rc=$?
  [ "$rc" -eq "$status" ] || fail "'$args': exit $rc, not $status: $(cat "$work/err")"
  if [ -z "$first" ]; then
    [ ! -s "$work/out" ] || fail "'$args': wrote to stdout: $(head -c 200 "$work/out")"
    [ -s "$work/err" ] || fail "'$args': said nothing on stderr"
  else
    head -n 1 "$work/out" | grep -q "^$first" || fail "'$args': stdout starts $(head -n 1 "$work/out")"
    [ ! -s "$work/err" ] || fail "'$args': wrote to stderr: $(cat "$work/err")"
  fi
done <<TABLE
--help|0|usage: vorn-render
-h|0|usage: vorn-render
$song --help|0|usage: vorn-render
--version|0|vorn-render [0-9]
$song --seconds abc|2|
$song --seconds 0|2|
$song --seconds -1|2|
$song --seconds 1e400|2|
$song --seconds|2|
$song --song x|2|
$song --song 1x|2|
$song --song -2|2|
$song --song 0|2|
$song --frobnicate|2|
|2|
$song --seconds 0.2|0|format:
TABLE
[ ! -e "$work/-" ] || fail "a file named - was made"

# --out -: the WAV alone on stdout, whole, read by a stream reader.
"$render" "$song" --seconds 0.5 --out - 2>"$work/err" | ffprobe -v error -show_entries \
  stream=codec_name,sample_rate,channels -of default=nw=1 - >"$work/probe" 2>&1 ||
  fail "ffprobe could not read --out -: $(cat "$work/probe")"
for want in codec_name=pcm_s16le sample_rate=44100 channels=2; do
  grep -q "^$want" "$work/probe" || fail "--out -: no $want in $(cat "$work/probe")"
done
grep -q "^format:" "$work/err" || fail "--out -: the information did not go to stderr"
[ ! -e "$work/-" ] || fail "--out - made a file"
# All 0.5 s of samples come through a decoder reading the pipe.
pcm=$("$render" "$song" --seconds 0.5 --out - 2>/dev/null | ffmpeg -v error -i - -f s16le - | wc -c)
[ "$pcm" -eq $((22050 * 4)) ] || fail "--out -: ffmpeg decoded $pcm bytes"

# The same bytes whichever way stdout is named, and into a redirected file.
want=$((44 + 22050 * 4))
for target in - /dev/stdout; do
  "$render" "$song" --seconds 0.5 --out "$target" 2>/dev/null | cat >"$work/piped.wav"
  [ "$(wc -c <"$work/piped.wav" | tr -d ' ')" -eq "$want" ] || fail "$target: $(wc -c <"$work/piped.wav") bytes"
  "$render" "$song" --seconds 0.5 --out "$target" >"$work/file.wav" 2>/dev/null || fail "$target into a file"
  cmp -s "$work/piped.wav" "$work/file.wav" || fail "$target: a pipe and a file got other bytes"
done
echo "ok"
