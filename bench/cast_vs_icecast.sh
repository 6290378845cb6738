#!/usr/bin/env bash
# Serves the same 128 kbit/s MP3 to the same listeners on 127.0.0.1 (each
# connecting from its own loopback address, 127.0.1.1 onwards, at a steady
# pace, so no server's limit of pending requests per address is what is
# measured), first with our caster, then with Debian's icecast2 (its source `curl -T`, fed the
# same MP3 in the same real-time blocks), for each listener count in turn,
# and prints each server's CPU time, the ratio and how many listeners each
# held at 90 % of the rate or more. Each CPU figure is the server process's
# whole CPU time (user + system) from its start to the end of the listening
# period; ours includes the feeding, icecast2's source client is a separate
# process.
#
#   bench/cast_vs_icecast.sh
#   env: BUILD_DIR (default build/release; needs -DVORN_BENCH=ON, `make bench`
#        builds it), CAST_BENCH_LISTENERS (one count or a list; default
#        200 1000 5000, and 10000 where the descriptor limit allows),
#        CAST_BENCH_SECONDS (20), CAST_BENCH_KEEP (set: keep the work folder
#        with the icecast2 logs)
#
# Builds nothing. icecast2 is installed with apt-get when missing and
# possible; otherwise its half is skipped with a message. Everything is
# bounded in time and stays on loopback.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
case $build in /*) ;; *) build=$root/$build ;; esac
server=$build/bench/cast_bench_server
load=$build/bench/cast_bench_listeners
secs=${CAST_BENCH_SECONDS:-20}
path=/bench

if [ ! -x "$server" ] || [ ! -x "$load" ]; then
    echo "cast_vs_icecast: $server or $load missing (configure with -DVORN_BENCH=ON); skipped"
    exit 0
fi

# One descriptor per listener in the load and in each server, plus their own.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
files=$(ulimit -n)
if [ -n "${CAST_BENCH_LISTENERS:-}" ]; then
    counts=$CAST_BENCH_LISTENERS
else
    counts="200 1000 5000"
    if [ "$files" = unlimited ] || [ "$files" -ge 10200 ]; then counts="$counts 10000"; fi
fi

work=$(mktemp -d /tmp/cast-bench.XXXXXX) || exit 1
chmod 755 "$work"
pids=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    if [ -n "${CAST_BENCH_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

secret() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# CPU seconds (user + system) a live process has used so far.
cpu_of() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }  # fields after the command name
    # shellcheck disable=SC2086
    set -- $stat
    awk -v u="${12}" -v s="${13}" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", (u + s) / hz }'
}

free_port() {
    local p
    for _ in $(seq 50); do
        p=$((20000 + RANDOM % 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

echo "== casting server vs icecast2: $counts listeners, 128 kbit/s, ${secs} s each, 127.0.0.1"
echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

mp3=$work/tune.mp3
if ! "$server" encode "$mp3" $((secs + 40)) >/dev/null; then
    echo "cast_vs_icecast: could not encode the test tune"
    exit 1
fi

icecast=$(command -v icecast2 || true)
if [ -z "$icecast" ]; then
    echo "-- icecast2 missing: installing it with apt-get"
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y --no-install-recommends icecast2 >"$work/apt.log" 2>&1
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        # shellcheck disable=SC2024  # the log is ours, not root's
        sudo -n env DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y --no-install-recommends icecast2 >"$work/apt.log" 2>&1
    fi
    icecast=$(command -v icecast2 || true)
fi
[ -n "$icecast" ] || echo "-- icecast2 is not installed and could not be installed (apt-get needs root): icecast half skipped"
if [ -n "$icecast" ] && ! command -v curl >/dev/null; then
    echo "-- curl missing (the icecast source client): icecast half skipped"
    icecast=""
fi

# Stops the processes started since `mark` (an index into pids).
stop_since() {
    local k
    for ((k = $1; k < ${#pids[@]}; k++)); do kill -TERM "${pids[$k]}" 2>/dev/null; done
    for ((k = $1; k < ${#pids[@]}; k++)); do wait "${pids[$k]}" 2>/dev/null; done
    pids=("${pids[@]:0:$1}")
}

# Our caster with $1 listeners: sets vorn_cpu and vorn_held.
run_vorn() {
    local listeners=$1 mark=${#pids[@]} port
    vorn_cpu="" vorn_held=0
    rm -f "$work/port"
    "$server" serve "$mp3" $((secs + 30)) "$listeners" "$work/port" >"$work/vorn.out" 2>&1 &
    pids+=("$!")
    for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
    if [ ! -s "$work/port" ]; then
        echo "cast_vs_icecast: our caster did not start"
        cat "$work/vorn.out"
        stop_since "$mark"
        return 1
    fi
    port=$(cat "$work/port")
    echo "-- vorn caster on 127.0.0.1:$port, $listeners listeners"
    # Our caster holds 64 unanswered newcomers at most (8 per address): the
    # load keeps half that many waiting, whatever the machine's other load.
    timeout $((secs + 30)) "$load" "$port" "$path" "$listeners" "$secs" 32 | tee "$work/load.out"
    [ "${PIPESTATUS[0]}" -eq 0 ] || echo "WARNING: not every listener was served in full by our caster"
    vorn_held=$(awk '/^held / { print $2 }' "$work/load.out")
    stop_since "$mark"
    cat "$work/vorn.out"
    vorn_cpu=$(awk '/^cpu_user_s/ { print $6 }' "$work/vorn.out")
}

# icecast2 with $1 listeners: sets ice_cpu and ice_held (empty when skipped).
run_icecast() {
    local listeners=$1 mark=${#pids[@]} ice_port source_pw admin_pw owner ice_pid mounted
    ice_cpu="" ice_held=""
    [ -n "$icecast" ] || return 0
    ice_port=$(free_port) || { echo "cast_vs_icecast: no free port"; return 1; }
    source_pw=$(secret)
    admin_pw=$(secret)
    rm -rf "$work/icelog" "$work/feed"
    mkdir -p "$work/icelog"
    chmod 777 "$work/icelog"
    owner=""
    if [ "$(id -u)" -eq 0 ]; then
        # icecast2 refuses to run as root.
        owner="<changeowner><user>nobody</user><group>$(id -gn nobody 2>/dev/null || echo nogroup)</group></changeowner>"
    fi
    # Debian's defaults, burst on connect included (64 KiB more per listener than
    # our caster sends; with no burst icecast2 2.4.4 sent listeners nothing).
    cat >"$work/icecast.xml" <<EOF
<icecast>
  <location>loopback</location>
  <admin>bench@localhost</admin>
  <limits>
    <clients>$((listeners + 20))</clients>
    <sources>2</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect>
    <burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>$source_pw</source-password>
    <admin-user>admin</admin-user>
    <admin-password>$admin_pw</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket>
    <port>$ice_port</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$work/icelog</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>2</loglevel>
    <logsize>10000</logsize>
  </logging>
  <security>
    <chroot>0</chroot>
    $owner
  </security>
</icecast>
EOF
    chmod 644 "$work/icecast.xml"

    "$icecast" -c "$work/icecast.xml" >"$work/icecast.out" 2>&1 &
    ice_pid=$!
    pids+=("$ice_pid")
    for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$ice_port") 2>/dev/null && break; sleep 0.1; done

    # The source: curl -T reading the same MP3 from our pacer, which writes it in
    # the same real-time, frame-aligned blocks that feed our caster.
    mkfifo "$work/feed"
    "$server" pace "$mp3" $((secs + 30)) >"$work/feed" &
    pids+=("$!")
    timeout $((secs + 40)) curl -sS -T - -u "source:$source_pw" \
        -H "Content-Type: audio/mpeg" -H "Ice-Name: bench" -H "Expect:" \
        "http://127.0.0.1:$ice_port$path" <"$work/feed" >"$work/curl.out" 2>&1 &
    pids+=("$!")
    mounted=0
    for _ in $(seq 100); do
        if curl -s --max-time 1 -u "admin:$admin_pw" "http://127.0.0.1:$ice_port/admin/stats" 2>/dev/null |
            grep -q "mount=\"$path\""; then
            mounted=1
            break
        fi
        sleep 0.1
    done
    if [ "$mounted" -ne 1 ]; then
        echo "-- icecast2 did not take the source: icecast half skipped"
        cat "$work/icecast.out" "$work/curl.out" "$work/icelog/error.log" 2>/dev/null | tail -20
        stop_since "$mark"
        return 0
    fi
    echo "-- icecast2 on 127.0.0.1:$ice_port (source: curl -T, fed in real time), $listeners listeners"
    timeout $((secs + 30)) "$load" "$ice_port" "$path" "$listeners" "$secs" | tee "$work/load.out"
    [ "${PIPESTATUS[0]}" -eq 0 ] || echo "WARNING: not every listener was served in full by icecast2"
    ice_held=$(awk '/^held / { print $2 }' "$work/load.out")
    ice_cpu=$(cpu_of "$ice_pid")
    stop_since "$mark"
    echo "icecast2: cpu_total_s $ice_cpu"
}

summary=()
for n in $counts; do
    run_vorn "$n" || continue
    run_icecast "$n"
    line=$(awk -v n="$n" -v a="$vorn_cpu" -v b="$ice_cpu" -v vh="$vorn_held" -v ih="$ice_held" 'BEGIN {
        if (b == "") printf "%6d listeners: vorn %6.3f s CPU, held %d; icecast2 skipped", n, a, vh
        else if (b > 0) printf "%6d listeners: vorn %6.3f s CPU, icecast2 %6.3f s, ratio %.2f; held vorn %d, icecast2 %d", n, a, b, a / b, vh, ih
        else printf "%6d listeners: vorn %6.3f s CPU, icecast2 used no measurable CPU; held vorn %d, icecast2 %d", n, a, vh, ih
    }')
    echo "== $line"
    summary+=("$line")
done

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== CPU time serving listeners for ${secs} s at 128 kbit/s (ratio vorn/icecast2, goal <= 0.50 at 1000; held: listeners at >= 90 % of the rate)"
for line in "${summary[@]}"; do echo "== $line"; done
exit 0
