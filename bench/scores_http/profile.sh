#!/bin/bash
# Where the full score server's time goes under the bench's load: throng-scores on a
# seeded board (as run.sh seeds it), pinned as run.sh pins it, under wrk with
# post_mix.lua, sampled by perf (cpu-clock, DWARF call graphs) for SECONDS, then the
# samples are shared out among the parts of a request (breakdown.py). Also prints each
# thread's CPU time per request, from /proc.
#
#   bench/scores_http/profile.sh [SECONDS]
#
# BUILD (build/release) holds the program; BIN overrides the program itself.
set -euo pipefail
SECONDS_EACH=${1:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
BIN=${BIN:-$BUILD/servers/scores/throng-scores}
SERVER_CPUS=${SERVER_CPUS:-2,3}
CLIENT_CPUS=${CLIENT_CPUS:-4-7}
WORK=$(mktemp -d /tmp/scores-http-profile.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)"; exit 2; }
command -v perf >/dev/null || { echo "needs perf (apt-get install linux-perf)"; exit 2; }

source "$HERE/servers.sh"
threads() {  # "tid cpu-ticks" for each thread of PID
    for t in /proc/"$PID"/task/*; do echo "$(basename "$t") $(awk '{ print $14 + $15 }' "$t/stat")"; done
}

start server "$BIN" --bind 127.0.0.1 --port 0 --rate-limit 0 --threads 2 --db "$WORK/run.db"
taskset -c "$CLIENT_CPUS" wrk -t1 -c8 -d12s -s "$HERE/seed.lua" "http://127.0.0.1:$PORT" >/dev/null
stop
start server "$BIN" --bind 127.0.0.1 --port 0 --rate-limit 0 --threads 2 --db "$WORK/run.db"
threads | sort >"$WORK/threads.0"
(sleep 1 && perf record -q -e cpu-clock -F 1000 --call-graph dwarf,16384 -p "$PID" \
    -o "$WORK/perf.data" -- sleep "$SECONDS_EACH" >/dev/null 2>&1) &
PERF=$!
taskset -c "$CLIENT_CPUS" wrk -t2 -c8 -d"$((SECONDS_EACH + 2))s" -s "$HERE/post_mix.lua" \
    "http://127.0.0.1:$PORT" >"$WORK/wrk.out"
threads | sort >"$WORK/threads.1"
wait "$PERF"
stop
requests=$(awk '/requests in/ { print $1 }' "$WORK/wrk.out")
echo "$(awk '/Requests\/sec/ { print $2 }' "$WORK/wrk.out") requests/s (slowed by the sampling), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "CPU per request by thread, over the whole run (sampling included):"
join "$WORK/threads.0" "$WORK/threads.1" | awk -v n="$requests" -v hz="$(getconf CLK_TCK)" '
    { d = ($3 - $2) * 1e6 / hz / n; if (d > 0.05) printf "  thread %s  %6.2f us\n", $1, d; s += d }
    END { printf "  all        %6.2f us\n", s }'
perf script -i "$WORK/perf.data" -F tid,ip,sym 2>/dev/null | python3 "$HERE/breakdown.py"
