#!/bin/sh
# /score latency while uploaded replays are verified: seeds a score server with PLAYERS
# players, measures /score (scores-load) alone, then again while UPLOADERS clients keep
# uploading REPLAY (each upload runs the whole game again on the verification pool).
#
#   bench/replay-verify-load.sh BUILD_DIR REPLAY [PLAYERS] [UPLOADERS] [SECONDS]
#
# REPLAY: a solo game that verifies, e.g. from `throng-tool record-solo FILE --march`.
set -eu
build=$1
replay=$2
players=${3:-1000000}
uploaders=${4:-8}
seconds=${5:-10}
tool=$build/tools/throng-tool
scores=$build/servers/scores/throng-scores
dir=$(mktemp -d)
trap 'kill $(cat "$dir"/pids 2>/dev/null) 2>/dev/null || true; rm -rf "$dir"' EXIT

"$scores" --bind 127.0.0.1 --port 0 --db "$dir/scores.db" --rate-limit 0 \
    --verify-threads "$uploaders" --verify-queue 64 --replay-burst 1000000 \
    --replay-user-rate 1000000 > "$dir/server.log" 2>&1 &
echo $! >> "$dir/pids"
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*Listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$dir/server.log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$dir/server.log"; exit 1; }
url=http://127.0.0.1:$port

echo "== /score alone ($players players)"
"$tool" scores-load --server "$url" --players "$players" --seconds "$seconds"

echo "== /score with $uploaders clients uploading $(wc -c < "$replay") bytes each, back to back"
i=0
while [ $i -lt "$uploaders" ]; do
    (
        key=$(printf '00000000-0000-4000-8000-%012d' $((900000000 + i)))
        while :; do
            curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H "X-Throng-Key: $key" \
                --data-binary @"$replay" "$url/replay" >> "$dir/uploads.txt"
        done
    ) &
    echo $! >> "$dir/pids"
    i=$((i + 1))
done
sleep 1
"$tool" scores-load --server "$url" --players "$players" --seconds "$seconds" --skip-seed
kill $(tail -n "$uploaders" "$dir/pids") 2>/dev/null || true
echo "== uploads answered during the run (status, seconds): $(wc -l < "$dir/uploads.txt")"
sort "$dir/uploads.txt" | awk '{n[$1]++; t[$1]+=$2} END {for (s in n) printf "  %s: %d, mean %.3f s\n", s, n[s], t[s]/n[s]}'
curl -s "$url/metrics" | grep '^throng_scores_replay_verification_seconds_\(sum\|count\)'
