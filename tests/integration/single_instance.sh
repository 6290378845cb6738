#!/bin/sh
# A running vorn takes files and commands from a second start and ends on
# --shutdown with its settings written.
#   single_instance.sh VORN DEMO_MP3
set -u
VORN=$1
SONG=$2
. "$(dirname "$0")/instance.sh"
FAIL_LOG=first.log

export VORN_HOME="$T/home" XDG_RUNTIME_DIR="$T/run" QT_QPA_PLATFORM=offscreen VORN_AUDIO=null \
       SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0
mkdir -p "$T/run" "$T/music"
chmod 700 "$T/run"
cp "$SONG" "$T/music/a.mp3"
cp "$SONG" "$T/music/b.mp3"

# A stale socket left by a crashed instance must not stop the start.
python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()" "$T/run/qel_vorn" \
    || fail "cannot make a stale socket"

# -s: save the list to default.m3u at exit, so the test can read what arrived;
# --debug: "dbg.log" in the program folder shows what the instance did.
cd "$T"
"$VORN" -s --debug > "$T/first.log" 2>&1 &
PID=$!

wait_listening

log="$VORN_HOME/dbg.log"
first=$(head -n 1 "$log")
[ -n "$first" ] || fail "the first instance logged nothing at its start"
cd "$T/music"
# A start that hands its files over leaves the running instance's log alone.
timeout 20 "$VORN" --debug a.mp3 b.mp3 || fail "handing over the files"
sleep 1
timeout 20 "$VORN" --next || fail "--next"
shut_down "the first instance"

[ "$(stat -c %s "$T/home/setting.dat")" = 3712 ] || fail "setting.dat missing or of the wrong size"
list="$T/home/default.m3u"
[ -f "$list" ] || fail "default.m3u missing"
grep -qx "$T/music/a.mp3" "$list" || fail "a.mp3 did not reach the list"
grep -qx "$T/music/b.mp3" "$list" || fail "b.mp3 did not reach the list"
[ "$(grep -c mp3 "$list")" = 2 ] || fail "the list holds other entries"
[ "$(head -n 1 "$log")" = "$first" ] || fail "a second start emptied the log: $(head -c 200 "$log")"
[ "$(tr -d '\000' < "$log" | wc -c)" = "$(wc -c < "$log")" ] || fail "the log holds NUL bytes"
[ "$(grep -m1 '^load:' "$log")" = "load:$T/music/a.mp3" ] || fail "a.mp3 was not played first: $(cat "$log")"
grep -qx "command 111" "$log" || fail "--next did not reach the running instance: $(cat "$log")"
[ -S "$T/run/qel_vorn" ] && fail "the socket file was left behind"

# Without an instance a command word starts nothing and exits 0.
timeout 20 "$VORN" --next 2>"$T/next.err" || fail "--next without an instance"
grep -q "no vorn is running" "$T/next.err" || fail "--next without an instance said nothing"
[ -e "$T/run/qel_vorn" ] && fail "--next without an instance started one"
# An unknown option prints the usage text and exits 1.
out=$(timeout 20 "$VORN" -x 2>&1)
[ $? -eq 1 ] || fail "-x must exit 1"
echo "$out" | grep -q "usage: vorn" || fail "-x must print the usage text"
echo PASS
