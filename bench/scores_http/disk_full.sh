#!/bin/bash
# The disk fills under load, then 3 MB are freed (run as root: it mounts a 48 MB tmpfs).
# Seeds 100,000 players, fills the disk, runs wrk with post_mix.lua for 5 s (writes are
# refused with 503, reads answered), frees 3 MB and runs it three times more: every
# answer should be 200 again, and the write-ahead log should stay short.
#
#   bench/scores_http/disk_full.sh
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${BUILD:-$HERE/../../build/release}
SERVER_CPUS=${SERVER_CPUS:-2,3}
CLIENT_CPUS=${CLIENT_CPUS:-4-7}
DISK=$(mktemp -d /tmp/scores-disk-full.XXXXXX)
mount -t tmpfs -o size=48m tmpfs "$DISK" || { echo "cannot mount a tmpfs (needs root)"; exit 2; }
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; umount "$DISK"; rmdir "$DISK"' EXIT
free_bytes() { df -B1 "$DISK" | tail -1 | awk '{ print $4 }'; }

taskset -c "$SERVER_CPUS" "$BUILD/servers/scores/throng-scores" --bind 127.0.0.1 --port 0 \
    --rate-limit 0 --db "$DISK/scores.db" >"$DISK.log" 2>&1 &
PID=$!
PORT=
while [ -z "$PORT" ]; do
    sleep 0.05
    PORT=$(grep -o 'Listening on 127.0.0.1:[0-9]*' "$DISK.log" | cut -d: -f2)
done
URL=http://127.0.0.1:$PORT
taskset -c "$CLIENT_CPUS" wrk -t1 -c8 -d12s -s "$HERE/seed.lua" "$URL" | grep "requests in"
i=0
while dd if=/dev/zero of="$DISK/fill$i" bs=1M count=1 status=none 2>/dev/null; do i=$((i + 1)); done
dd if=/dev/zero of="$DISK/fill-tail" bs=4k status=none 2>/dev/null
echo "disk filled: $(free_bytes) bytes free"
load() {
    taskset -c "$CLIENT_CPUS" wrk -t2 -c8 -d5s -s "$HERE/post_mix.lua" "$URL" |
        awk '/requests in/ { n = $1 } /Non-2xx/ { bad = $5 } END { printf "  %d requests, %d not 200 (%.1f%%)", n, bad, 100 * bad / n }'
    echo ", $(free_bytes) bytes free, log $(stat -c %s "$DISK/scores.db-wal") bytes"
}
load
rm -f "$DISK/fill0" "$DISK/fill1" "$DISK/fill2"
echo "freed 3 MB: $(free_bytes) bytes free"
load
load
load
grep -E "disk is full|free again" "$DISK.log"
rm -f "$DISK.log"
