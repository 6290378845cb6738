#!/bin/sh
# vorn-render --out into each kind of target: a new file, a regular file
# (replaced whole), a symbolic link (its target is written, the link stays), a
# FIFO (streamed to its reader, not replaced) and /dev/null (left a device);
# files beside the output never removed, and killed renders leave nothing.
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

# Only what the render made is ever removed: files beside the output named
# like temporaries (the user's backups, old or new, links, another user's
# file) all stay. A killed render leaves nothing, and renders killed in a
# row followed by one at once leave only the output.
printf 'precious' >"$work/mix.wav"
for name in mix.wav.backup mix.wav.final1 mix.wav.README mix.wav.Ab12Cd .mix.wav.vorn-part-Ab12Cd; do
    printf 'precious %s' "$name" >"$work/$name"
done
ln -s mix.wav.backup "$work/mix.wav.Link12"
if [ "$(id -u)" -eq 0 ]; then
    printf 'theirs' >"$work/mix.wav.theirs" && chown 65534 "$work/mix.wav.theirs"
fi
touch -h -d '1 hour ago' "$work"/mix.wav.* "$work"/.mix.wav.*
before=$(ls -A "$work" | grep -v '^mix\.wav$' | sort)
start_long() {
    "$render" "$song" --seconds 20000 --out "$work/$1" >/dev/null 2>&1 &
    long=$!
    # Running and writing: its file is open in the folder.
    tries=0
    until ls -l /proc/$long/fd 2>/dev/null | grep -q " $work/"; do
        tries=$((tries + 1))
        [ "$tries" -le 600 ] || { kill -9 "$long"; fail "the render of $1 never wrote"; }
        sleep 0.1
    done
}
for i in 1 2 3 4 5; do
    start_long mix.wav
    kill -9 "$long"
    wait "$long" 2>/dev/null
done
[ "$(cat "$work/mix.wav")" = precious ] || fail "a killed render changed the output"
[ "$(ls -A "$work" | grep -v '^mix\.wav$' | sort)" = "$before" ] ||
    fail "killed renders left or removed files: $(ls -A "$work")"
"$render" "$song" --seconds 0.5 --out "$work/mix.wav" >/dev/null || fail "after kills"
cmp -s "$work/new.wav" "$work/mix.wav" || fail "the render after kills differs"
[ "$(ls -A "$work" | grep -v '^mix\.wav$' | sort)" = "$before" ] ||
    fail "a render removed or left files beside its output: $(ls -A "$work")"
for name in mix.wav.backup mix.wav.final1 mix.wav.README mix.wav.Ab12Cd .mix.wav.vorn-part-Ab12Cd; do
    [ "$(cat "$work/$name")" = "precious $name" ] || fail "$name changed"
done
# Through a link: the target is written, nothing beside the target goes.
mkdir "$work/real"
printf 'x' >"$work/real/take.wav"
printf 'precious' >"$work/real/take.wav.backup"
touch -d '1 hour ago' "$work/real/take.wav.backup"
ln -s real/take.wav "$work/take.wav"
"$render" "$song" --seconds 0.5 --out "$work/take.wav" >/dev/null || fail "through a link"
[ -L "$work/take.wav" ] && cmp -s "$work/new.wav" "$work/real/take.wav" || fail "the link's target"
[ "$(ls -A "$work/real" | tr '\n' ' ')" = "take.wav take.wav.backup " ] ||
    fail "beside the link's target: $(ls -A "$work/real")"

# A folder that cannot be written: an error, and nothing left behind.
mkdir "$work/ro" && chmod 500 "$work/ro"
if [ "$(id -u)" -ne 0 ]; then
    "$render" "$song" --seconds 0.5 --out "$work/ro/x.wav" >/dev/null 2>&1 && fail "read-only folder"
    [ -z "$(ls -A "$work/ro")" ] || fail "left files in the read-only folder"
fi
echo "ok"
