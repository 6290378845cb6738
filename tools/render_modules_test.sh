#!/bin/sh
# The decoder families loaded on first use: a tracker module and a MIDI song
# render through their modules beside the program and are audible; a copy of
# the program with no modules beside it refuses the module song with one line
# naming the module, exits 1 and still renders what is built in (the SPC, and
# an MP3 without its tags).
#   render_modules_test.sh VORN_RENDER DEMO_FOLDER
set -u
render=$1
demo=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The MIDI song also checks that a synthesiser starting on its own thread is
# waited for: rendered far faster than real time, its start was all silence.
for song in tune.xm tune.mid; do
  "$render" "$demo/$song" --seconds 2 --out "$work/$song.wav" >"$work/out" 2>&1 || fail "$song: $(cat "$work/out")"
  grep -q "^format:" "$work/out" || fail "$song: no format line"
  # Audible: the 16-bit samples are not all zero past the header.
  tail -c +45 "$work/$song.wav" | od -An -v -tx1 | tr -d ' \n' | grep -q '[1-9a-f]' || fail "$song is silent"
done

cp "$render" "$work/vorn-render"
"$work/vorn-render" "$demo/tune.xm" --seconds 0.1 >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "exit $rc without the module: $(cat "$work/out")"
grep -q "format module vorn_fmt_module: not found" "$work/out" || fail "no line naming the module: $(cat "$work/out")"
grep -q "no format could open it" "$work/out" || fail "no refusal: $(cat "$work/out")"
"$work/vorn-render" "$demo/echo.spc" --seconds 0.1 >"$work/out" 2>&1 || fail "built-in SPC without the modules: $(cat "$work/out")"
# Without the tag module an MP3 still plays, titled from its file name.
"$work/vorn-render" "$demo/tune.mp3" --seconds 0.1 >"$work/out" 2>&1 || fail "MP3 without the tag module: $(cat "$work/out")"
grep -q "MP3 tags: vorn_id3: not found" "$work/out" || fail "no line naming the tag module: $(cat "$work/out")"
grep -q "^title: *tune$" "$work/out" || fail "no title from the file name: $(cat "$work/out")"
echo "ok"
