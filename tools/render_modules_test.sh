#!/bin/sh
# The decoder families loaded on first use: a tracker module renders through
# its module beside the program and is audible; a copy of the program with no
# modules beside it refuses the same song with one line naming the module,
# exits 1 and still renders what is built in (the SPC snapshot).
#   render_modules_test.sh VORN_RENDER DEMO_FOLDER
set -u
render=$1
demo=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$render" "$demo/tune.xm" --seconds 2 --out "$work/xm.wav" >"$work/out" 2>&1 || fail "module song: $(cat "$work/out")"
grep -q "^format:" "$work/out" || fail "no format line"
# Audible: the 16-bit samples are not all zero past the header.
tail -c +45 "$work/xm.wav" | od -An -v -tx1 | tr -d ' \n' | grep -q '[1-9a-f]' || fail "module song is silent"

cp "$render" "$work/vorn-render"
"$work/vorn-render" "$demo/tune.xm" --seconds 0.1 >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "exit $rc without the module: $(cat "$work/out")"
grep -q "format module vorn_fmt_module: not found" "$work/out" || fail "no line naming the module: $(cat "$work/out")"
grep -q "no format could open it" "$work/out" || fail "no refusal: $(cat "$work/out")"
"$work/vorn-render" "$demo/echo.spc" --seconds 0.1 >"$work/out" 2>&1 || fail "built-in SPC without the modules: $(cat "$work/out")"
echo "ok"
