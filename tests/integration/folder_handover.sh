#!/bin/sh
# A second start hands a folder of 20,000 songs to the running vorn. The
# folder is walked off the window's thread: the instance answers every
# request of the socket within 0.5 s while the walk runs, the songs arrive
# in the folder's order, and the first of them is the one that plays. A quit
# while the folder is walked ends the walk and the program cleanly.
#   folder_handover.sh VORN DEMO_MP3
set -u
VORN=$1
SONG=$2
. "$(dirname "$0")/instance.sh"
FAIL_LOG=first.log

export VORN_HOME="$T/home" XDG_RUNTIME_DIR="$T/run" QT_QPA_PLATFORM=offscreen VORN_AUDIO=null \
       SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0
mkdir -p "$T/run" "$T/music"
chmod 700 "$T/run"

# 100 folders of 200 songs, each a hard link to one real song (every one
# would play); the walk's order is the names' byte order.
python3 - "$T/music" "$SONG" "$T/expected" <<'EOF' || fail "cannot make the folder"
import os, sys
root, song, expected = sys.argv[1:4]
with open(expected, "w") as out:
    for d in range(100):
        folder = os.path.join(root, "d%03d" % d)
        os.mkdir(folder)
        for f in range(200):
            path = os.path.join(folder, "s%03d.mp3" % f)
            os.link(song, path)
            out.write(path + "\n")
EOF

# -s: the list is saved a few seconds after it changes, so its file shows
# when the walk has ended; --debug: "dbg.log" shows what was played.
cd "$T"
"$VORN" -s --debug > "$T/first.log" 2>&1 &
PID=$!
wait_listening

# Asks the instance for one command after the other (the answer line comes
# from the window's thread) until the whole folder is in the saved list;
# prints the longest round trip and the time it all took, in milliseconds.
python3 - "$T/run/qel_vorn" "$VORN_HOME/default.m3u" > "$T/longest" 2> "$T/pinger.err" <<'EOF' &
import os, socket, sys, time
sock, saved = sys.argv[1:3]
def entries():
    try:
        with open(saved) as f:
            return sum(1 for line in f if line.startswith("/"))
    except OSError:
        return 0
longest = 0.0
began = time.monotonic()
end = began + 150
while time.monotonic() < end:
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(10)
    start = time.monotonic()
    s.connect(sock)
    s.sendall(b"command 40013\n")  # the "sequence" play order: harmless
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = s.recv(16)
        if not chunk:
            break
        answer += chunk
    s.close()
    longest = max(longest, time.monotonic() - start)
    if answer != b"ok\n":
        sys.exit("answer %r" % answer)
    if entries() >= 20000:
        break
    time.sleep(0.02)
print(int(longest * 1000), int((time.monotonic() - began) * 1000))
EOF
PINGER=$!
sleep 0.5
timeout 20 "$VORN" "$T/music" || fail "handing over the folder"
wait "$PINGER" || fail "the round trips: $(cat "$T/pinger.err")"
read longest took < "$T/longest"
[ -n "$longest" ] || fail "no round trip measured"
# 0.5 s, or on a machine so loaded that the walk itself takes long, a third
# of it: a window that walked the folder would not answer until it was done.
limit=$((took / 3))
[ "$limit" -ge 500 ] || limit=500
[ "$longest" -le "$limit" ] ||
    fail "the window answered only after $longest ms while the folder was walked ($took ms in all)"

shut_down "after the walk"
grep "^/" "$VORN_HOME/default.m3u" > "$T/arrived"

# A quit while the folder is walked ends the walk and the program cleanly.
rm -f "$VORN_HOME/default.m3u"
"$VORN" > "$T/first.log" 2>&1 &
PID=$!
wait_listening
timeout 20 "$VORN" "$T/music" || fail "handing over the folder again"
shut_down "while the folder is walked"

cmp -s "$T/arrived" "$T/expected" ||
    fail "the songs did not arrive in the folder's order: $(diff "$T/expected" "$T/arrived" | head -5)"
[ "$(grep -m1 '^load:' "$VORN_HOME/dbg.log")" = "load:$T/music/d000/s000.mp3" ] ||
    fail "the folder's first song was not played first: $(grep '^load:' "$VORN_HOME/dbg.log" | head -3)"
echo "PASS (longest round trip $longest ms)"
