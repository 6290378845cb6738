#!/bin/sh
# `cmake --install` into a staging folder (DESTDIR): every file lands where a
# packager expects it, and the installed vorn-render, with no build tree
# around it, plays the demo songs through the installed modules and finds the
# installed data.
#   install_test.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /opt/vorn >"$work/log" 2>&1 ||
  fail "install: $(tail -5 "$work/log")"
root="$work/stage/opt/vorn"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || libdir=lib
for f in bin/vorn bin/vorn-render "$libdir/vorn/libvorn_core.so" "$libdir/vorn/vorn_fmt_module.so" "$libdir/vorn/vorn_fmt_midi.so" \
         "$libdir/vorn/vorn_stretch.so" "$libdir/vorn/vorn_id3.so" "$libdir/vorn/dsp/drawfir.so" \
         share/vorn/parts/keyboard.bmp share/vorn/parts/subwin.bmp share/vorn/www/index.html \
         share/vorn/demo/demo.m3u share/applications/vorn.desktop \
         share/icons/hicolor/scalable/apps/vorn.svg share/man/man1/vorn.1 share/man/man1/vorn-render.1 \
         share/doc/vorn/LICENSE; do
  [ -e "$root/$f" ] || fail "not installed: $f"
done
# Nothing of the build tree is needed: the data folder is found from the program.
if grep -q "$build/assets" "$root/bin/vorn" "$root/bin/vorn-render"; then
  fail "an installed program names the build tree's data folder"
fi
# The programs find the shared core, and the modules the core, relative to
# themselves; no search path names the build tree.
for f in bin/vorn bin/vorn-render "$libdir/vorn/libvorn_core.so" "$libdir/vorn/vorn_fmt_module.so"; do
  paths=$(readelf -d "$root/$f" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
  case "$paths" in *"$build"*) fail "$f searches the build tree: $paths" ;; esac
done
for f in bin/vorn bin/vorn-render; do
  readelf -d "$root/$f" | grep -q "(NEEDED).*\[libvorn_core.so\]" || fail "$f does not link the shared core"
  readelf -d "$root/$f" | grep -Eq "R[UN]*PATH.*\[\\\$ORIGIN/\.\./$libdir/vorn\]" ||
    fail "$f does not find the core relative to itself: $(readelf -d "$root/$f" | grep PATH)"
done
grep -q '^MimeType=.*audio/mpeg;' "$root/share/applications/vorn.desktop" || fail "no MIME types in the desktop entry"
grep -q '^Exec=vorn ' "$root/share/applications/vorn.desktop" || fail "no Exec line in the desktop entry"

# The module songs: their modules are found in the installed libdir.
# demo.m3u plays its first song, named relative to the list.
grep -q "^/" "$root/share/vorn/demo/demo.m3u" && fail "the installed demo list names absolute paths"
for song in tune.xm tune.mid tune.mp3 demo.m3u; do
  ASAN_OPTIONS=detect_leaks=0 "$root/bin/vorn-render" "$root/share/vorn/demo/$song" --seconds 2 \
    --out "$work/$song.wav" >"$work/out" 2>&1 || fail "$song: $(cat "$work/out")"
  tail -c +45 "$work/$song.wav" | od -An -v -tx1 | tr -d ' \n' | grep -q '[1-9a-f]' || fail "$song is silent"
done

# `vorn demo.m3u` plays the list in order, and a song that never ends (no
# length, and its sound never runs out) holds the list there until Next: every
# song that ends comes before the first that does not.
asked=30
endless=""
while IFS= read -r song; do
  case "$song" in '#'* | '') continue ;; esac
  ASAN_OPTIONS=detect_leaks=0 "$root/bin/vorn-render" "$root/share/vorn/demo/$song" \
    --seconds $asked --out /dev/null >"$work/out" 2>&1 || fail "$song: $(cat "$work/out")"
  length=$(sed -n 's/^length: *\(-\{0,1\}[0-9]*\) ms$/\1/p' "$work/out")
  rendered=$(sed -n 's/^rendered: \([0-9]*\)\..*/\1/p' "$work/out")
  [ -n "$length" ] && [ -n "$rendered" ] || fail "$song: $(cat "$work/out")"
  if [ "$length" -gt 0 ] || [ "$rendered" -lt $asked ]; then
    [ -z "$endless" ] || fail "the demo list has $song after $endless, which never ends"
  else
    endless=$song
  fi
done <"$root/share/vorn/demo/demo.m3u"
echo "installed tree plays"
