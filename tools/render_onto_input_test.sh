#!/bin/sh
# vorn-render never writes over what it reads: an output that is the input
# or a file holding it (an archive, however deep; reached through a link or
# another name) is refused with the reason and exit status 1, and the input
# stays as it was. A file it replaces keeps its mode and owner, and a
# file-size limit fails the render with the reason instead of killing it.
#   render_onto_input_test.sh VORN_RENDER DEMO_FOLDER
set -u
render=$1
demo=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp "$demo/tune.mp3" "$work/in.mp3"
"$render" "$demo/echo.spc" --seconds 2 --out "$work/in.wav" >/dev/null || fail "making in.wav"
ln -s in.mp3 "$work/link.wav"
ln "$work/in.wav" "$work/hard.wav"
mkdir "$work/sub"
(cd "$work" && python3 - <<'PY') || fail "making the archives"
import zipfile
with zipfile.ZipFile("g.zip", "w") as z:
    z.write("in.mp3", "b.mp3")
with zipfile.ZipFile("outer.zip", "w") as z:
    z.write("g.zip", "inner.zip")
PY
ln -s ../g.zip "$work/sub/archive-link.wav"

# input | output | what
while IFS='|' read -r input output what; do
    [ -n "$input" ] || continue
    holder=${input%%>*}
    before=$(cksum <"$work/$holder")
    out=$(cd "$work" && "$render" "$input" --seconds 0.5 --out "$output" 2>&1 >/dev/null)
    rc=$?
    [ "$rc" -eq 1 ] || fail "$what: exit status $rc, not 1"
    echo "$out" | grep -q "refusing to write over the input" || fail "$what: no reason said: $out"
    [ "$(cksum <"$work/$holder")" = "$before" ] || fail "$what: $holder was changed"
done <<'CASES'
in.wav|in.wav|the input itself
in.wav|./sub/../in.wav|the input by another name
in.wav|hard.wav|a hard link of the input
in.mp3|link.wav|a link to the input
g.zip>b.mp3|g.zip|the archive holding the member
g.zip>b.mp3|sub/archive-link.wav|a link to the archive
outer.zip>inner.zip>b.mp3|outer.zip|the outer file of a nested archive
CASES
[ -L "$work/link.wav" ] || fail "the link was replaced"

# A replaced file keeps its mode, and its owner where the render may give it.
# mode | owner (root only) | what
while IFS='|' read -r mode owner what; do
    [ -n "$mode" ] || continue
    if [ -n "$owner" ] && [ "$(id -u)" -ne 0 ]; then
        continue
    fi
    rm -f "$work/kept.wav"
    printf 'old' >"$work/kept.wav"
    chmod "$mode" "$work/kept.wav"
    [ -n "$owner" ] && chown "$owner" "$work/kept.wav"
    want=$(stat -c '%a %u %g' "$work/kept.wav")
    "$render" "$demo/echo.spc" --seconds 0.5 --out "$work/kept.wav" >/dev/null || fail "$what: render"
    [ "$(head -c 4 "$work/kept.wav")" = RIFF ] || fail "$what: not replaced"
    [ "$(stat -c '%a %u %g' "$work/kept.wav")" = "$want" ] ||
        fail "$what: $(stat -c '%a %u %g' "$work/kept.wav"), not $want"
done <<'CASES'
600||private
640||group-readable
444||read-only
444|65534:65534|another user's, read-only
CASES

# A file-size limit: the render fails and says why; it is not killed.
out=$( (ulimit -f 8 && "$render" "$demo/echo.spc" --seconds 5 --out "$work/big.wav") 2>&1 >/dev/null)
rc=$?
[ "$rc" -eq 1 ] || fail "a file-size limit: exit status $rc, not 1 ($out)"
echo "$out" | grep -q "cannot write .*big.wav: File too large" || fail "a file-size limit: $out"
[ ! -e "$work/big.wav" ] || fail "a file-size limit left big.wav"
echo "ok"
