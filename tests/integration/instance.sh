# What the scripts that start the real program share; sourced first, after
# they set VORN. It makes T (with T/run as XDG_RUNTIME_DIR), removed at the
# end with any instance left running (PID), and `fail`, which shows the
# instance's output ($T/$FAIL_LOG, vorn.log unless set) and the tail of
# $FAIL_DBG when set.
T=$(mktemp -d)
PID=
cleanup() {
    [ -n "$PID" ] && kill -9 "$PID" 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- vorn output"
    cat "$T/${FAIL_LOG:-vorn.log}" 2>/dev/null
    if [ -n "${FAIL_DBG:-}" ]; then
        echo "--- dbg.log"
        tail -n 40 "$FAIL_DBG" 2>/dev/null
    fi
    exit 1
}

# Waits until the instance started as PID listens (bounded: 30 s).
wait_listening() {
    i=0
    until python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])" "$T/run/qel_vorn" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt 300 ] && fail "vorn does not listen"
        kill -0 "$PID" 2>/dev/null || { wait "$PID"; fail "vorn ended with $? before it listened"; }
        sleep 0.1
    done
}

# Asks the instance to close and waits for its end (bounded: 30 s); WHAT
# names the step in a failure.
shut_down() {
    timeout 20 "$VORN" --shutdown || fail "--shutdown ($1)"
    i=0
    while kill -0 "$PID" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt 300 ] && fail "vorn did not end after --shutdown ($1)"
        sleep 0.1
    done
    wait "$PID"
    rc=$?
    PID=
    [ $rc -eq 0 ] || fail "vorn ended with $rc ($1)"
}
