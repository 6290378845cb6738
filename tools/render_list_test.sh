#!/bin/sh
# Play lists that play nothing end with status 1 and one line saying why, and
# leave no WAV; a list with one playable entry among missing ones still
# plays, and so do lists that include themselves around their songs.
#   render_list_test.sh VORN_RENDER DEMO_FOLDER
set -u
render=$1
demo=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf '#EXTM3U\nself.m3u\n' >"$work/self.m3u"
printf '#EXTM3U\nmissing1.mp3\nmissing2.ogg\n/no/such/file.spc\n' >"$work/missing.m3u"
printf '[playlist]\nFile1=gone.mp3\nFile2=self.pls\n' >"$work/self.pls"
: >"$work/empty.m3u"
for list in self.m3u missing.m3u self.pls empty.m3u; do
  "$render" "$work/$list" --seconds 2 --out "$work/$list.wav" >"$work/out" 2>"$work/err"
  rc=$?
  [ $rc -eq 1 ] || fail "$list: exit status $rc"
  grep -q "nothing in the play list plays" "$work/err" || fail "$list: $(cat "$work/err")"
  [ ! -e "$work/$list.wav" ] || fail "$list: left a WAV"
done

cp "$demo/tune.mp3" "$work/tune.mp3"
printf '#EXTM3U\nmissing1.mp3\ntune.mp3\n' >"$work/one.m3u"
"$render" "$work/one.m3u" --seconds 1 --out "$work/one.wav" >"$work/out" 2>&1 || fail "one.m3u: $(cat "$work/out")"
tail -c +45 "$work/one.wav" | od -An -v -tx1 | tr -d ' \n' | grep -q '[1-9a-f]' || fail "one.m3u is silent"
# Lists that include themselves play their songs, as in the window: the
# inclusion is refused and the songs around it play, also where the song is
# in a second list that names the first again.
printf '#EXTM3U\nitself.m3u\ntune.mp3\n' >"$work/itself.m3u"
printf 'tune.mp3\nouter.m3u\n' >"$work/inner.m3u"
printf 'inner.m3u\n' >"$work/outer.m3u"
for list in itself.m3u outer.m3u; do
  "$render" "$work/$list" --seconds 1 --out "$work/$list.wav" >"$work/out" 2>&1 || fail "$list: $(cat "$work/out")"
  tail -c +45 "$work/$list.wav" | od -An -v -tx1 | tr -d ' \n' | grep -q '[1-9a-f]' || fail "$list is silent"
done
echo "ok"
