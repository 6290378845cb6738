#!/bin/sh
# vorn-render --out into each kind of target: a new file, a regular file
# (replaced whole), a symbolic link (its target is written, the link stays), a
# FIFO (streamed to its reader, not replaced) and /dev/null (left a device);
# temporaries of killed renders removed by the next render of the output.
#   render_out_test.sh VORN_RENDER SONG
set -u
render=$1
song=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# 44 header bytes + 0.5 s of 44.1 kHz 16-bit stereo.
want=$((44 + 22050 * 4))
size_of() { wc -c <"$1" | tr -d ' '; }

"$render" "$song" --seconds 0.5 --out "$work/new.wav" >/dev/null || fail "new file"
[ "$(size_of "$work/new.wav")" -eq "$want" ] || fail "new file size $(size_of "$work/new.wav")"
[ "$(head -c 4 "$work/new.wav")" = RIFF ] || fail "new file header"

printf 'old contents that are longer than nothing' >"$work/old.wav"
"$render" "$song" --seconds 0.5 --out "$work/old.wav" >/dev/null || fail "regular file"
cmp -s "$work/new.wav" "$work/old.wav" || fail "regular file differs from the new one"

printf 'x' >"$work/target.wav"
ln -s target.wav "$work/link.wav"
"$render" "$song" --seconds 0.5 --out "$work/link.wav" >/dev/null || fail "symbolic link"
[ -L "$work/link.wav" ] || fail "the link was replaced"
cmp -s "$work/new.wav" "$work/target.wav" || fail "the link's target differs"

mkfifo "$work/pipe.wav"
cat "$work/pipe.wav" >"$work/from-pipe.wav" &
reader=$!
timeout 60 "$render" "$song" --seconds 0.5 --out "$work/pipe.wav" >/dev/null || fail "FIFO"
wait "$reader"
[ -p "$work/pipe.wav" ] || fail "the FIFO was replaced"
cmp -s "$work/new.wav" "$work/from-pipe.wav" || fail "the FIFO's reader got other bytes"

if [ -c /dev/null ] && [ -w /dev/null ]; then
    "$render" "$song" --seconds 0.5 --out /dev/null >/dev/null || fail "/dev/null"
    [ -c /dev/null ] || fail "/dev/null is no longer a device"
fi

# Temporaries a killed render left beside its output are removed by the next
# render of that output; those of a render still running, of another output,
# links and other names stay.
temps() { ls "$work" | grep -c "^$1\.[A-Za-z0-9]\{6\}\$"; }
start_long() {
    "$render" "$song" --seconds 20000 --out "$work/$1" >/dev/null 2>&1 &
    long=$!
    tries=0
    until [ "$(temps "$1")" -ge "$2" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 600 ] || { kill -9 "$long"; fail "no temporary for $1"; }
        sleep 0.1
    done
}
start_long kill.wav 1
kill -9 "$long"
wait "$long" 2>/dev/null
killed=$(ls "$work" | grep "^kill\.wav\.")
[ -n "$killed" ] || fail "the killed render left no temporary"
printf 'x' >"$work/kill.wav.Stale1"
printf 'x' >"$work/other.wav.Stale2"
printf 'x' >"$work/kill.wav.keep"
ln -s kill.wav.keep "$work/kill.wav.Link12"
touch -h -d '1 hour ago' "$work"/kill.wav.* "$work/other.wav.Stale2"
# A render stopped in its tracks: its temporary is old but still its own.
start_long live.wav 1
live=$long
kill -STOP "$live"
touch -d '1 hour ago' "$work"/live.wav.*
"$render" "$song" --seconds 0.5 --out "$work/kill.wav" >/dev/null || { kill -9 "$live"; fail "after a kill"; }
"$render" "$song" --seconds 0.5 --out "$work/live.wav" >/dev/null || { kill -9 "$live"; fail "beside a running render"; }
[ "$(temps live.wav)" -eq 1 ] || { kill -9 "$live"; fail "a running render's temporary was removed"; }
kill -9 "$live"
wait "$live" 2>/dev/null
[ ! -e "$work/$killed" ] && [ ! -e "$work/kill.wav.Stale1" ] || fail "stale temporaries stay: $(ls "$work")"
[ -f "$work/other.wav.Stale2" ] && [ -f "$work/kill.wav.keep" ] && [ -L "$work/kill.wav.Link12" ] ||
    fail "removed what was not its own: $(ls "$work")"
cmp -s "$work/new.wav" "$work/kill.wav" || fail "the render after a kill differs"

# A folder that cannot be written: an error, and nothing left behind.
mkdir "$work/ro" && chmod 500 "$work/ro"
if [ "$(id -u)" -ne 0 ]; then
    "$render" "$song" --seconds 0.5 --out "$work/ro/x.wav" >/dev/null 2>&1 && fail "read-only folder"
    [ -z "$(ls -A "$work/ro")" ] || fail "left files in the read-only folder"
fi
echo "ok"
