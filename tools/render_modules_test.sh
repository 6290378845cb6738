#!/bin/sh
# The decoder families loaded on first use: a tracker module and a MIDI song
# render through their modules beside the program and are audible; a copy of
# the program with no modules beside it refuses the module song with one line
# naming the module, exits 1 and still renders what is built in (the SPC, and
# an MP3 without its tags; TagLib is loaded only for a file that may hold one).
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

# A play-list file plays its first entry, which its own loader opens: it is
# waited for too (a PLS and an M3U naming the song absolutely and relatively).
cp "$demo/tune.mp3" "$work/tune.mp3"
printf '[playlist]\nNumberOfEntries=1\nFile1=%s\n' "$(cd "$demo" && pwd)/tune.mp3" >"$work/abs.pls"
printf '[playlist]\nFile1=tune.mp3\nTitle1=tune\n' >"$work/rel.pls"
printf '#EXTM3U\ntune.mp3\n' >"$work/rel.m3u"
for list in abs.pls rel.pls rel.m3u; do
  "$render" "$work/$list" --seconds 2 --out "$work/$list.wav" >"$work/out" 2>&1 || fail "$list: $(cat "$work/out")"
  tail -c +45 "$work/$list.wav" | od -An -v -tx1 | tr -d ' \n' | grep -q '[1-9a-f]' || fail "$list is silent"
done

cp "$render" "$work/vorn-render"
"$work/vorn-render" "$demo/tune.xm" --seconds 0.1 >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "exit $rc without the module: $(cat "$work/out")"
grep -q "format module vorn_fmt_module: not found" "$work/out" || fail "no line naming the module: $(cat "$work/out")"
grep -q "no format could open it" "$work/out" || fail "no refusal: $(cat "$work/out")"
"$work/vorn-render" "$demo/echo.spc" --seconds 0.1 >"$work/out" 2>&1 || fail "built-in SPC without the modules: $(cat "$work/out")"
# A tagged copy of the MP3 (an ID3v2.3 tag holding one TIT2 frame "Title"):
# beside the modules its title comes from the tag.
printf 'ID3\003\000\000\000\000\000\020TIT2\000\000\000\006\000\000\000Title' >"$work/tagged.mp3"
cat "$demo/tune.mp3" >>"$work/tagged.mp3"
"$render" "$work/tagged.mp3" --seconds 0.1 >"$work/out" 2>&1 || fail "tagged MP3: $(cat "$work/out")"
grep -q "^title: *Title$" "$work/out" || fail "no title from the tag: $(cat "$work/out")"
# Without the tag module an MP3 still plays, titled from its file name; the
# tagged one names the missing module, the untagged one never needs it.
"$work/vorn-render" "$work/tagged.mp3" --seconds 0.1 >"$work/out" 2>&1 || fail "MP3 without the tag module: $(cat "$work/out")"
grep -q "MP3 tags: vorn_id3: not found" "$work/out" || fail "no line naming the tag module: $(cat "$work/out")"
grep -q "^title: *tagged$" "$work/out" || fail "no title from the file name: $(cat "$work/out")"
"$work/vorn-render" "$demo/tune.mp3" --seconds 0.1 >"$work/out" 2>&1 || fail "untagged MP3 without the tag module: $(cat "$work/out")"
grep -q "^title: *tune$" "$work/out" || fail "no title from the file name: $(cat "$work/out")"
grep -q "vorn_id3" "$work/out" && fail "the tag module was looked for an untagged MP3: $(cat "$work/out")"
echo "ok"
