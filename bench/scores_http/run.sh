#!/bin/bash
# The score server's HTTP layer against a plain Boost.Beast server (beast-reference-server)
# on the same cores with the same client: wrk with post_mix.lua (POST /score over 100,000
# seeded players), 8 connections.
#
#   bench/scores_http/run.sh [ROUNDS] [SECONDS]
#
# BUILD (build/release) holds the programs measured; BEFORE, if set, is another build
# folder whose throng-scores and throng-scores-bare are measured in the same rounds
# (alternating). SERVER_CPUS (2,3) run the server, CLIENT_CPUS (4-7) run wrk. Prints
# requests/s and the server's CPU time per request for every run, then the medians.
set -euo pipefail
ROUNDS=${1:-3}
SECONDS_EACH=${2:-10}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
SERVER_CPUS=${SERVER_CPUS:-2,3}
CLIENT_CPUS=${CLIENT_CPUS:-4-7}
WORK=$(mktemp -d /tmp/scores-http-bench.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT

command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)"; exit 2; }
REFERENCE=$BUILD/bench/scores_http/beast-reference-server

source "$HERE/servers.sh"

cpu_seconds() {  # user + system time of PID so far
    awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}

# The seeded board, made once and copied for every run of the real server.
start seed "$BUILD/servers/scores/throng-scores" --bind 127.0.0.1 --port 0 --rate-limit 0 \
    --db "$WORK/seed.db"
taskset -c "$CLIENT_CPUS" wrk -t1 -c8 -d12s -s "$HERE/seed.lua" "http://127.0.0.1:$PORT" >"$WORK/seed.out"
stop
echo "seeded: $(grep -o '[0-9]* requests in [0-9.]*s' "$WORK/seed.out")"

targets=(reference)
[ -n "${BEFORE:-}" ] && targets+=(bare-before)
targets+=(bare)
[ -n "${BEFORE:-}" ] && targets+=(scores-before)
targets+=(scores)

run() {
    local target=$1 round=$2
    case $target in
        reference) start "$target" "$REFERENCE" 0 2 ;;
        bare) start "$target" "$BUILD/servers/scores/throng-scores-bare" --port 0 --threads 2 ;;
        bare-before) start "$target" "$BEFORE/servers/scores/throng-scores-bare" --port 0 --threads 2 ;;
        scores | scores-before)
            local bin=$BUILD
            [ "$target" = scores-before ] && bin=$BEFORE
            cp "$WORK/seed.db" "$WORK/run.db"
            rm -f "$WORK/run.db-wal" "$WORK/run.db-shm"
            start "$target" "$bin/servers/scores/throng-scores" --bind 127.0.0.1 --port 0 \
                --rate-limit 0 --threads 2 --db "$WORK/run.db"
            ;;
    esac
    local cpu0
    cpu0=$(cpu_seconds "$PID")
    taskset -c "$CLIENT_CPUS" wrk -t2 -c8 -d"${SECONDS_EACH}s" -s "$HERE/post_mix.lua" \
        "http://127.0.0.1:$PORT" >"$WORK/wrk.out"
    local cpu1
    cpu1=$(cpu_seconds "$PID")
    stop
    local rps requests errors
    rps=$(awk '/Requests\/sec/ { print $2 }' "$WORK/wrk.out")
    requests=$(awk '/requests in/ { print $1 }' "$WORK/wrk.out")
    errors=$(grep -c 'Non-2xx' "$WORK/wrk.out" || true)
    local us
    us=$(awk -v a="$cpu0" -v b="$cpu1" -v n="$requests" 'BEGIN { printf "%.2f", (b - a) * 1e6 / n }')
    printf '%-14s round %d  %10.0f requests/s  %6s us CPU/request%s\n' "$target" "$round" "$rps" \
        "$us" "$([ "$errors" != 0 ] && echo '  (non-2xx answers!)')"
    echo "$target $rps $us" >>"$WORK/results"
}

echo "server on CPUs $SERVER_CPUS, wrk on $CLIENT_CPUS, $SECONDS_EACH s a run, load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$ROUNDS"); do
    for target in "${targets[@]}"; do
        run "$target" "$round"
    done
done
echo "medians:"
for target in "${targets[@]}"; do
    awk -v t="$target" '$1 == t { print $2, $3 }' "$WORK/results" | sort -n | awk -v t="$target" '
        { r[NR] = $1; c[NR] = $2 } END { m = int((NR + 1) / 2); printf "%-14s %10.0f requests/s  %s us CPU/request\n", t, r[m], c[m] }'
done
ref=$(awk '$1 == "reference" { print $2 }' "$WORK/results" | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')
for target in "${targets[@]}"; do
    [ "$target" = reference ] && continue
    awk -v t="$target" '$1 == t { print $2 }' "$WORK/results" | sort -n | awk -v t="$target" -v ref="$ref" '
        { r[NR] = $1 } END { printf "%-14s %.2fx the reference (medians)\n", t, r[int((NR + 1) / 2)] / ref }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
