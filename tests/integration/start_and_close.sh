#!/bin/sh
# A first start as a new user makes it, on the offscreen platform with the
# null audio device: every file of the command line is queued after the saved
# list and the first plays; a sole song stops at its end instead of running
# on in silence; a file that cannot be played is said; lists are saved while
# the program runs; quitting writes settings and lists and ends even while a
# loader hangs; --help prints the usage.
#   start_and_close.sh VORN DEMO_MP3
set -u
VORN=$1
SONG=$2
. "$(dirname "$0")/instance.sh"
FAIL_DBG="$T/home/dbg.log"

H="$T/home"
export VORN_HOME="$H" XDG_RUNTIME_DIR="$T/run" QT_QPA_PLATFORM=offscreen VORN_AUDIO=null \
       SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0
mkdir -p "$T/run" "$T/music" "$H"
chmod 700 "$T/run"
# Songs long enough to be still playing when the checks look.
for n in a b c; do
    ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=40" -ac 2 -ar 44100 -b:a 64k "$T/music/$n.mp3" ||
        fail "cannot make $n.mp3"
done
cp "$SONG" "$T/music/x.mp3"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1.5" -ac 2 -ar 44100 -b:a 128k "$T/music/short.mp3" ||
    fail "cannot make a short song"


# Waits until dbg.log holds a line matching PATTERN (bounded: TENTHS x 0.1 s).
wait_log() {
    i=0
    until grep -q "$1" "$H/dbg.log" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt "$3" ] && fail "$2"
        sleep 0.1
    done
}

# --- --help prints the usage on standard output and starts nothing; --version answers.
out=$(cd "$T" && timeout 20 "$VORN" --help 2>/dev/null)
[ $? -eq 0 ] || fail "--help must succeed"
echo "$out" | grep -q "usage: vorn" || fail "--help must print the usage text"
echo "$out" | grep -q -- "-tf" || fail "the usage text omits -tf"
echo "$out" | grep -q -- "--next" || fail "the usage text omits the command words"
[ -e "$T/run/qel_vorn" ] && fail "--help started an instance"
out=$(cd "$T" && timeout 20 "$VORN" --version 2>/dev/null) || fail "--version must succeed"
echo "$out" | grep -qx "vorn [0-9][0-9.]*" || fail "--version printed: $out"

# --- Files on the command line join the saved list; the first added plays.
printf '#VORN PLAYLIST\n#PLAYING POSITION IS 0\n%s\n' "$T/music/x.mp3" > "$H/default.m3u"
# An own address kept only for the session (flag 0x80 clear) is forgotten at exit.
cd "$T"
"$VORN" -s --debug "$T/music/a.mp3" "$T/music/b.mp3" "$T/music/c.mp3" > "$T/vorn.log" 2>&1 &
PID=$!
wait_listening
[ -e "$T/dbg.log" ] && fail "--debug wrote dbg.log into the start folder"
[ -f "$H/dbg.log" ] || fail "--debug did not write dbg.log into the program folder"
# The list is saved a few seconds after it changed, without an exit.
i=0
until [ "$(grep -c '\.mp3$' "$H/default.m3u" 2>/dev/null)" = 4 ]; do
    i=$((i + 1))
    [ $i -gt 150 ] && fail "the changed list was not saved while running: $(cat "$H/default.m3u")"
    sleep 0.1
done
shut_down "files on the command line"
[ "$(grep -m1 '^load:' "$H/dbg.log")" = "load:$T/music/a.mp3" ] || fail "a.mp3 was not played first"
expected=$(printf '%s\n' "$T/music/x.mp3" "$T/music/a.mp3" "$T/music/b.mp3" "$T/music/c.mp3")
[ "$(grep '\.mp3$' "$H/default.m3u")" = "$expected" ] || fail "saved list is not x, a, b, c: $(cat "$H/default.m3u")"
grep -qx "#PLAYING POSITION IS 1" "$H/default.m3u" || fail "a.mp3 is not the saved position"

# --- A first file that cannot play hands on to the next file of the command
# line (not to the saved list), whenever the files arrive.
rm -f "$H/dbg.log"
printf '#VORN PLAYLIST\n#PLAYING POSITION IS 0\n%s\n' "$T/music/x.mp3" > "$H/default.m3u"
printf 'not music\n' > "$T/music/bad.mp3"
"$VORN" -s --debug "$T/music/bad.mp3" "$T/music/b.mp3" > "$T/vorn.log" 2>&1 &
PID=$!
wait_listening
wait_log "^load:$T/music/b.mp3" "b.mp3 after a damaged first file was not played" 150
shut_down "a damaged first file"
grep -q "^load:$T/music/x.mp3" "$H/dbg.log" && fail "the saved list played instead of b.mp3"
grep -qx "#PLAYING POSITION IS 2" "$H/default.m3u" || fail "b.mp3 is not the saved position: $(cat "$H/default.m3u")"

# --- The own address is forgotten at exit unless it is to be remembered.
python3 - "$H/setting.dat" <<'EOF' || fail "cannot write the own address into setting.dat"
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
b[2816:2816 + 64] = b"192.0.2.7".ljust(64, b"\0")
open(p, "wb").write(b)
EOF
# A sole song: no saved list to add it to.
rm -f "$H/dbg.log" "$H/default.m3u"
"$VORN" -s0 --debug "$T/music/short.mp3" > "$T/vorn.log" 2>&1 &
PID=$!
wait_listening
# --- A sole song ends and stops: no endless silence, no repeated lines.
wait_log "no prepared" "the short song did not end" 200
sleep 3
[ "$(grep -c 'no prepared' "$H/dbg.log")" -le 1 ] || fail "the end of the song is logged again and again"
[ "$(grep -c '^command 148$' "$H/dbg.log")" -le 1 ] || fail "the next-song command repeats"
shut_down "a sole song"
python3 - "$H/setting.dat" <<'EOF' || fail "the own address was kept although it was not to be remembered"
import sys
b = open(sys.argv[1], "rb").read()
sys.exit(0 if b[2816] == 0 else 1)
EOF

# --- Files that cannot be played are said, at the first start and when a
# second start hands them over.
rm -f "$H/dbg.log"
printf 'not music\n' > "$T/music/text.mp3"
mkdir -p "$T/music/empty"
: > "$T/music/empty.m3u"
"$VORN" -s0 --debug "$T/music/missing.mp3" > "$T/vorn.log" 2>&1 &
PID=$!
wait_listening
for f in text.mp3 empty empty.m3u; do
    timeout 20 "$VORN" "$T/music/$f" || fail "handing over $f"
done
for name in missing.mp3 text.mp3 empty empty.m3u; do
    wait_log "^cannot play: .*$name" "$name failed without a word" 150
done
shut_down "failed files"

# --- Casting that cannot start (its port is taken) is said to the shell, which
# shows it on the mini window's title line, not only on the full screen's log.
rm -f "$H/dbg.log"
python3 -c "
import socket, sys, time
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
open(sys.argv[1], 'w').write(str(s.getsockname()[1])); time.sleep(60)" "$T/taken" &
HOLDER=$!
i=0
until [ -s "$T/taken" ]; do
    i=$((i + 1))
    [ $i -gt 100 ] && fail "no port to take"
    sleep 0.1
done
TAKEN=$(cat "$T/taken")
python3 - "$H/setting.dat" "$TAKEN" <<'EOF' || fail "cannot write the port into setting.dat"
import struct, sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
struct.pack_into("<i", b, 84, int(sys.argv[2]))
open(p, "wb").write(b)
EOF
"$VORN" -s0 --debug > "$T/vorn.log" 2>&1 &
PID=$!
wait_listening
timeout 20 "$VORN" --shoutcast || fail "--shoutcast"
i=0
until grep -q "^Casting could not start: port $TAKEN cannot be opened$" "$H/dbg.log" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 150 ] && { kill "$HOLDER"; fail "casting on a taken port failed without a word"; }
    sleep 0.1
done
kill "$HOLDER"
shut_down "casting on a taken port"

# --- A loader that never returns (a FIFO named like a song) does not keep
# vorn from quitting, and settings and lists are written first.
rm -f "$H/setting.dat" "$H/default.m3u"
mkfifo "$T/music/stuck.mp3"
"$VORN" -s "$T/music/stuck.mp3" > "$T/vorn.log" 2>&1 &
PID=$!
wait_listening
sleep 1
shut_down "a stuck loader"
[ "$(stat -c %s "$H/setting.dat" 2>/dev/null)" = 3712 ] || fail "setting.dat was not written"
grep -q "stuck.mp3" "$H/default.m3u" || fail "the list was not written"
echo PASS
