#!/usr/bin/env bash
# scripts/relays starts N relays as shards 0..N-1 on consecutive ports, prints the
# relay list for the game, and stops every relay when it is stopped.
#
#   check-relays-script.sh SOURCE_DIR RELAY_BINARY
set -euo pipefail
src=$1
export THRONG_RELAY_BIN=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/throng-relays-XXXXXX")
script_pid=""
cleanup() {
  [ -n "$script_pid" ] && kill "$script_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/relays" 0 >/dev/null 2>&1 && fail "N = 0 was accepted"
"$src/scripts/relays" x >/dev/null 2>&1 && fail "N = x was accepted"

listed=""
for _ in 1 2 3; do  # another port range should one be taken
  base=$((20000 + RANDOM % 20000))
  "$src/scripts/relays" 3 --first-port "$base" --log-dir "$work/logs" >"$work/out" 2>"$work/err" &
  script_pid=$!
  for _ in $(seq 200); do
    listed=$(grep -o '^THRONG_RELAYS=.*' "$work/out" || true)
    [ -n "$listed" ] && break
    kill -0 "$script_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$listed" ] && break
  kill "$script_pid" 2>/dev/null || true
  wait "$script_pid" 2>/dev/null || true
  script_pid=""
done
[ -n "$listed" ] || fail "no relay list: $(cat "$work/err")"
[ "$listed" = "THRONG_RELAYS=127.0.0.1:$base,127.0.0.1:$((base + 1)),127.0.0.1:$((base + 2))" ] ||
  fail "unexpected list: $listed"
relay_pids=()
for k in 0 1 2; do
  grep -q "Listening on 127.0.0.1:$((base + k)) .*shard $k of 3" "$work/logs/relay-$k.log" ||
    fail "relay $k: $(cat "$work/logs/relay-$k.log")"
done
mapfile -t relay_pids < <(pgrep -P "$script_pid" -f throng-relay || true)
[ "${#relay_pids[@]}" = 3 ] || fail "expected 3 relay processes, found ${#relay_pids[@]}"

kill -TERM "$script_pid"
wait "$script_pid" || true
script_pid=""
for p in "${relay_pids[@]}"; do
  for _ in $(seq 100); do
    kill -0 "$p" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$p" 2>/dev/null && fail "relay $p still runs after the script stopped"
done
echo "relays script: 3 shards on $base..$((base + 2)), all stopped with the script"
