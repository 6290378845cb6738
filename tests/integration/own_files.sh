#!/bin/sh
# The program touches only its own files. A start leaves the user's files
# and folders in $TMPDIR alone, whatever their names and age. Saves keep the
# mode and owner of the files they replace, make nothing where only a link
# points, and say when they cannot save; a file-size limit makes a save or
# a recording fail and be said, it does not kill the program.
#   own_files.sh VORN SONG
set -u
VORN=$1
SONG=$2
. "$(dirname "$0")/instance.sh"

H="$T/home"
export VORN_HOME="$H" XDG_RUNTIME_DIR="$T/run" QT_QPA_PLATFORM=offscreen VORN_AUDIO=null \
       SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 TMPDIR="$T/tmp"
mkdir -p "$T/run" "$H" "$T/tmp"
chmod 700 "$T/run"


# Starts the program (LIMIT: shell words run first; more arguments go to the
# program) and waits until it listens.
start() {
    limit=${1:-}
    [ $# -gt 0 ] && shift
    sh -c "$limit \"\$0\" -s \"\$@\" >\"$T/vorn.log\" 2>&1" "$VORN" "$@" &
    PID=$!
    wait_listening
}

# --- The user's files in $TMPDIR, named like temporaries and an hour old, stay.
mkdir -p "$T/tmp/vorn-member.Music1/inner" "$T/tmp/vorn-toc.Albums"
printf 'song' >"$T/tmp/vorn-member.Music1/a.mp3"
printf 'song' >"$T/tmp/vorn-member.Music1/inner/b.mp3"
printf 'FILE "x.bin" 0\n' >"$T/tmp/vorn-toc.Albums/disc.toc"
printf 'notes' >"$T/tmp/vorn-member.notes1"
printf 'notes' >"$T/tmp/vorn-toc.Ab12Cd"
find "$T/tmp" -exec touch -h -d '1 hour ago' {} +
before=$(cd "$T/tmp" && find . | sort)
start
shut_down "beside the user's temporaries"
[ "$(cd "$T/tmp" && find . | sort)" = "$before" ] ||
    fail "files in TMPDIR changed: $(cd "$T/tmp" && find . | sort | tr '\n' ' ')"
for f in vorn-member.Music1/a.mp3 vorn-member.Music1/inner/b.mp3 vorn-member.notes1 vorn-toc.Ab12Cd; do
    [ -s "$T/tmp/$f" ] || fail "$f was emptied"
done
for f in setting.dat setting.ini favorite.m3u default.m3u; do
    [ -f "$H/$f" ] || fail "the first start did not save $f"
done

# --- Saves keep modes and owners, and say what they cannot save.
# file | shape | what is left: a mode [owner], or "said" (not saved, said)
round() {
    rm -rf "$T/kept" "$T/gone" "$T/checks"
    mkdir -p "$T/kept"
    while IFS='|' read -r file shape want; do
        [ -n "$file" ] || continue
        rm -rf "$H/$file"
        target="$H/$file"
        case "$shape" in
        0*) printf '#VORN PLAYLIST\n' >"$H/$file" && chmod "$shape" "$H/$file" ;;
        others)
            [ "$(id -u)" -eq 0 ] || continue
            target="$T/kept/$file"
            printf '#VORN PLAYLIST\n' >"$target"
            chmod 640 "$target" && chown 65534:65534 "$target"
            chmod 755 "$T/kept"
            ln -s "$target" "$H/$file"
            ;;
        dangling) target="$T/kept/$file" && ln -s "$target" "$H/$file" ;;
        missing) target="$T/gone/$file" && ln -s "$target" "$H/$file" ;;
        esac
        echo "$file|$target|$want" >>"$T/checks"
    done
}
check() {
    while IFS='|' read -r file target want; do
        case "$want" in
        said)
            [ -e "$target" ] && fail "$file: made where only its link points"
            grep -q "not saved: $H/$file" "$T/vorn.log" || fail "$file: not saved and not said"
            ;;
        *)
            [ "$(stat -c '%a %u' "$target")" = "$want" ] ||
                fail "$file: $(stat -c '%a %u' "$target"), not $want"
            grep -q "not saved: $H/$file" "$T/vorn.log" && fail "$file: a save that worked was said to fail"
            ;;
        esac
        [ "$target" = "$H/$file" ] || [ -L "$H/$file" ] || fail "$file: the link was replaced"
    done <"$T/checks"
}
me=$(id -u)
round <<CASES
default.m3u|0600|600 $me
setting.ini|0600|600 $me
favorite.m3u|0400|400 $me
setting.dat|dangling|said
CASES
start
shut_down "saves over private files"
check
round <<CASES
setting.ini|others|640 65534
default.m3u|missing|said
CASES
start
shut_down "saves through links"
check

# --- A file-size limit below the settings' size: the save fails and is
# said; the program ends as it should.
rm -rf "$H/setting.dat" "$H/setting.ini" "$H/default.m3u" "$H/favorite.m3u"
start "ulimit -f 2;"
shut_down "a file-size limit"
grep -q "not saved: $H/setting.dat: File too large" "$T/vorn.log" || fail "the failed save was not said"

# --- A recording that reaches the limit stops and says why.
cp "$SONG" "$T/song.${SONG##*.}" || fail "cannot copy $SONG"
start "ulimit -f 64;" --debug "$T/song.${SONG##*.}"
i=0
until grep -q "^load:" "$H/dbg.log" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 150 ] && fail "the song did not start"
    sleep 0.1
done
python3 - "$T/run/qel_vorn" <<'PY' || fail "cannot ask for a recording"
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
s.connect(sys.argv[1])
s.sendall(b"command 40023\n")
sys.exit(0 if s.recv(16).startswith(b"ok") else 1)
PY
i=0
until grep -q "^Recording stopped: cannot write .*: File too large" "$H/dbg.log" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 300 ] && { kill -0 "$PID" 2>/dev/null || fail "vorn ended while recording"; fail "the recording's failure was not said"; }
    sleep 0.1
done
shut_down "a recording under a file-size limit"
echo PASS
