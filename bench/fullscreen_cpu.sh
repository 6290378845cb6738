#!/bin/sh
# The full screen's cost: vorn plays the demo list in full screen on Qt's
# offscreen platform (a 1280x1024 screen, silent clocked output) for
# FULLSCREEN_SECONDS (60), stepping to the next song every few seconds so every
# kind of view is drawn, then shuts down. The display thread's statistics in
# the debug log give frames, wall time and the process's CPU over that time:
# CPU per frame, and the share of one core at 60 frames a second.
#
# BUILD_DIR (build/release) holds shell/vorn and assets/demo/demo.m3u.
# FULLSCREEN_PLATFORM=xvfb runs it on an X server (xvfb-run) instead: vorn's
# own CPU then includes sending each frame's changed pixels to the server.
set -u
BUILD_DIR=${BUILD_DIR:-build/release}
SECONDS_TO_RUN=${FULLSCREEN_SECONDS:-60}
VORN="$BUILD_DIR/shell/vorn"
LIST="$BUILD_DIR/assets/demo/demo.m3u"
# Measured before the present path and the drawing were reworked (same
# script, same machine, 60 s): the figures this run is compared with.
BEFORE_MS_PER_FRAME=${FULLSCREEN_BEFORE_MS:-3.33}

if [ ! -x "$VORN" ] || [ ! -f "$LIST" ]; then
    echo "fullscreen_cpu: $VORN or $LIST missing, skipped"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
cat >"$work/screen.json" <<EOF
{"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1280, "height": 1024,
  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
EOF

export VORN_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" VORN_AUDIO=null
if [ "${FULLSCREEN_PLATFORM:-offscreen}" = xvfb ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$VORN" --debug "$LIST" -tf >"$work/out.log" 2>&1 &
else
    QT_QPA_PLATFORM="offscreen:configfile=$work/screen.json" \
        "$VORN" --debug "$LIST" -tf >"$work/out.log" 2>&1 &
fi
pid=$!
songs=$(grep -vc '^#' "$LIST")
step=$((SECONDS_TO_RUN / (songs > 0 ? songs : 1)))
[ "$step" -lt 1 ] && step=1
elapsed=0
while [ "$elapsed" -lt "$SECONDS_TO_RUN" ]; do
    sleep "$step"
    elapsed=$((elapsed + step))
    [ "$elapsed" -lt "$SECONDS_TO_RUN" ] && "$VORN" --next >/dev/null 2>&1
done
"$VORN" --shutdown >/dev/null 2>&1
waited=0
while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 30 ]; do
    sleep 1
    waited=$((waited + 1))
done
if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    echo "fullscreen_cpu: vorn did not shut down in 30 s"
fi
wait "$pid" 2>/dev/null

line=$(grep -a '^display frames ' "$VORN_HOME/dbg.log" 2>/dev/null | tail -n 1)
if [ -z "$line" ]; then
    echo "fullscreen_cpu: no display statistics in the debug log"
    cat "$work/out.log"
    exit 1
fi
echo "$line" | awk -v before="$BEFORE_MS_PER_FRAME" '{
    frames = $3; wall = $5; cpu = $7; own = $9;
    if (frames <= 0 || wall <= 0) { print "fullscreen_cpu: no frames drawn"; exit 1 }
    per = cpu / frames;
    printf "fullscreen_cpu: %d frames in %.1f s (%.1f a second), process CPU %.1f s (display thread %.1f s)\n",
           frames, wall / 1000, frames * 1000 / wall, cpu / 1000, own / 1000;
    printf "fullscreen_cpu: %.2f ms CPU a frame = %.1f %% of one core at 60 frames a second (before: %.2f ms = %.1f %%; ratio %.2fx)\n",
           per, per * 6, before, before * 6, per / before;
}'
