# Sourced by the scores_http scripts (needs WORK and SERVER_CPUS set).
#
# start NAME PROGRAM ARGS...: starts the program pinned to SERVER_CPUS, its output in
# $WORK/NAME.log, waits for its "Listening on" line, sets PID and PORT.
start() {
    local name=$1
    shift
    : >"$WORK/$name.log"
    taskset -c "$SERVER_CPUS" "$@" >"$WORK/$name.log" 2>&1 &
    PID=$!
    PORT=
    for _ in $(seq 1 600); do
        PORT=$(grep -o 'Listening on 127.0.0.1:[0-9]*' "$WORK/$name.log" | head -1 | cut -d: -f2 || true)
        [ -n "$PORT" ] && return 0
        sleep 0.05
    done
    echo "$name did not start:"
    cat "$WORK/$name.log"
    exit 1
}

# stop: ends the program start started last.
stop() {
    kill -TERM "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
}
