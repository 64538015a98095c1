#!/usr/bin/env bash
# Builds the Debian packages from a finished build, lists them, unpacks them into a
# temporary root (dpkg -x, no installation) and runs every program from there: --help,
# a short headless and offscreen game, a short battle of the tool, each server
# answering on loopback; the packaged systemd units are verified against the
# unpacked binaries.
#
#   check-packages.sh BUILD_DIR PROMTOOL
set -euo pipefail
build=$1
promtool=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/throng-packages-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset THRONG_ASSETS THRONG_RELAYS THRONG_RELAY_HOST THRONG_RELAY_PORT THRONG_SCORE_HOST
export XDG_DATA_HOME="$work/data" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
game=$(ls "$work"/out/throng_*_*.deb)
servers=$(ls "$work"/out/throng-servers_*_*.deb)

# What each package holds, and what it does not.
dpkg-deb -c "$game" >"$work/game.list"
dpkg-deb -c "$servers" >"$work/servers.list"
for f in ./usr/bin/throng ./usr/bin/throng-tool ./usr/share/throng/game_data.json \
  ./usr/share/applications/throng.desktop ./usr/share/icons/hicolor/scalable/apps/throng.svg; do
  grep -q " $f\$" "$work/game.list" || fail "the game package lacks $f"
done
for f in ./usr/bin/throng-relay ./usr/bin/throng-scores \
  ./usr/lib/systemd/system/throng-relay@.service ./usr/lib/systemd/system/throng-scores.service \
  ./usr/lib/systemd/system/throng-scores@.service; do
  grep -q " $f\$" "$work/servers.list" || fail "the servers package lacks $f"
done
grep -q "throng-relay" "$work/game.list" && fail "the game package holds a server"
grep -q "usr/bin/throng\$" "$work/servers.list" && fail "the servers package holds the game"
dpkg-deb -f "$game" Depends | grep -q libsdl2 || fail "the game package does not depend on SDL2"
dpkg-deb -f "$servers" Depends | grep -q libenet || fail "the servers package does not depend on ENet"

root="$work/root"
dpkg -x "$game" "$root"
dpkg -x "$servers" "$root"
bin="$root/usr/bin"

for p in throng throng-tool throng-relay throng-scores; do
  "$bin/$p" --help >"$work/$p.help" 2>&1 || fail "$p --help"
done

# The data folder is found next to the unpacked binaries, not in the source tree.
grep -q "$root/usr/share/throng/game_data.json" <("$bin/throng-tool" battle --help) ||
  fail "throng-tool does not take its data from the unpacked root"
"$bin/throng-tool" battle --ticks 1000 >"$work/battle.out" || fail "throng-tool battle"
grep -q "^tick 1000 " "$work/battle.out" || fail "no battle line: $(cat "$work/battle.out")"
"$bin/throng" --headless --frames 30 >"$work/headless.log" 2>&1 ||
  { cat "$work/headless.log"; fail "headless run"; }
"$bin/throng" --frames 20 --width 320 --height 180 --autopilot --screenshot "$work/shot.png" \
  >"$work/offscreen.log" 2>&1 || { cat "$work/offscreen.log"; fail "offscreen run"; }
[ -s "$work/shot.png" ] || fail "no screenshot"

# A relay with metrics, and a leaderboard server, answering on loopback.
wait_for() {  # file text
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  cat "$1" >&2
  return 1
}
# Started as its unit starts it: shard 1 of 2 on BASE + 1 (a few tries, should a port
# be taken).
started=0
for _ in 1 2 3; do
  base=$((20000 + RANDOM % 20000))
  "$bin/throng-relay" --bind 127.0.0.1 --shard 1 --shards 2 --port-base "$base" \
    --metrics-port-base "$((base + 2))" >"$work/relay.log" 2>&1 &
  relay_pid=$!
  pids+=($relay_pid)
  if wait_for "$work/relay.log" "Listening on"; then
    started=1
    break
  fi
  kill "$relay_pid" 2>/dev/null || true
done
[ "$started" = 1 ] || fail "the relay did not start"
grep -q "Listening on 127.0.0.1:$((base + 1)) .*shard 1 of 2" "$work/relay.log" ||
  fail "the relay is not on port BASE + shard: $(cat "$work/relay.log")"
grep -q "Metrics on http://127.0.0.1:$((base + 3))/metrics" "$work/relay.log" ||
  fail "the relay metrics are not on BASE + shard: $(cat "$work/relay.log")"
curl -sf "http://127.0.0.1:$((base + 3))/metrics" >"$work/relay.metrics" || fail "no relay metrics"
"$promtool" check metrics <"$work/relay.metrics" || fail "promtool rejects the relay metrics"
grep -q 'throng_relay_info{shard="1",shards="2"} 1' "$work/relay.metrics" ||
  fail "the metrics do not name the shard"
kill -TERM "$relay_pid"
wait "$relay_pid" || fail "the relay did not stop cleanly"

"$bin/throng-scores" --port 0 --bind 127.0.0.1 --db "$work/scores.db" >"$work/scores.log" 2>&1 &
pids+=($!)
scores_pid=$!
wait_for "$work/scores.log" "Listening on 127.0.0.1:" || fail "the score server did not start"
port=$(grep -o 'Listening on 127.0.0.1:[0-9]*' "$work/scores.log" | head -1 | grep -o '[0-9]*$')
curl -sf "http://127.0.0.1:$port/health" >/dev/null || fail "the score server does not answer"
kill -TERM "$scores_pid"
wait "$scores_pid" || true

# The units as packaged, pointed at the unpacked binaries.
mkdir -p "$work/units"
for u in "$root"/usr/lib/systemd/system/*.service; do
  sed "s#/usr/bin/#$bin/#g" "$u" >"$work/units/$(basename "$u")"
done
(cd "$work/units" && systemd-analyze verify ./*.service) >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "systemd-analyze verify"; }
[ -s "$work/verify.log" ] && { cat "$work/verify.log"; fail "systemd-analyze warnings"; }

# A broken data file in the unpacked root is the one the game reports.
echo "{" >"$root/usr/share/throng/game_data.json"
if "$bin/throng" --headless --frames 2 >"$work/broken.log" 2>&1; then
  fail "the game ran with a broken data file"
fi
grep -q "$root/usr/share/throng/game_data.json" "$work/broken.log" ||
  { cat "$work/broken.log"; fail "the error does not name the unpacked data file"; }

echo "packages: $(basename "$game") $(basename "$servers") unpacked and run"
