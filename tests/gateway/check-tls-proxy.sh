#!/usr/bin/env bash
# deploy/haproxy/throng-tls.cfg with a self-signed certificate made here (never a
# committed key): haproxy -c accepts it, and a running HAProxy on free loopback ports
# terminates TLS for a real throng-scores (https GET /health) and a real throng-gateway
# (a wss upgrade on /coop, which the gateway counts against the forwarded address),
# redirects plain http to https and refuses /coop without an upgrade.
#
#   check-tls-proxy.sh SOURCE_DIR HAPROXY RELAY GATEWAY SCORES
set -euo pipefail
src=$1
haproxy=$2
relay=$3
gateway=$4
scores=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/throng-tls-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done >&2; exit 1; }
wait_for() { # file regex seconds
  local t=0
  while ! grep -Eq "$2" "$1" 2>/dev/null; do
    sleep 0.1; t=$((t + 1)); [ "$t" -ge $(($3 * 10)) ] && return 1
  done
  return 0
}
listening_port() { sed -n 's/.*Listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" | head -n1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat "$work/cert.pem" "$work/key.pem" >"$work/throng.pem"
chmod 600 "$work/throng.pem" "$work/key.pem"

"$relay" --port 0 --bind 127.0.0.1 >"$work/relay.log" 2>&1 &
pids+=($!)
wait_for "$work/relay.log" 'Listening on' 10 || fail "relay did not start"
relay_port=$(listening_port "$work/relay.log")
"$gateway" --port 0 --bind 127.0.0.1 --trusted-proxy 127.0.0.1 --max-per-address 1 \
  --metrics-port 0 --relay "127.0.0.1:$relay_port" >"$work/gateway.log" 2>&1 &
pids+=($!)
wait_for "$work/gateway.log" 'Listening on' 10 || fail "gateway did not start"
gateway_port=$(listening_port "$work/gateway.log")
metrics_port=$(sed -n 's/.*metrics port \([0-9]*\).*/\1/p' "$work/gateway.log")
"$scores" --port 0 --bind 127.0.0.1 --db "$work/scores.db" >"$work/scores.log" 2>&1 &
pids+=($!)
wait_for "$work/scores.log" 'Listening on' 10 || fail "throng-scores did not start"
scores_port=$(listening_port "$work/scores.log")

https_port=$(free_port)
http_port=$(free_port)
sed -e "s#/etc/haproxy/certs/throng.pem#$work/throng.pem#" \
  -e "s#0.0.0.0:443#127.0.0.1:$https_port#" -e "s#0.0.0.0:80\$#127.0.0.1:$http_port#" \
  -e "s#127.0.0.1:8855#127.0.0.1:$scores_port#" -e "s#127.0.0.1:9080#127.0.0.1:$gateway_port#" \
  "$src/deploy/haproxy/throng-tls.cfg" >"$work/tls.cfg"
grep -q "127.0.0.1:$http_port" "$work/tls.cfg" || fail "the plain http bind was not moved"
"$haproxy" -c -f "$work/tls.cfg" >"$work/check.log" 2>&1 || fail "haproxy -c"
grep -q WARNING "$work/check.log" && fail "haproxy -c warnings"
"$haproxy" -f "$work/tls.cfg" -db >"$work/haproxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -sk -o /dev/null "https://127.0.0.1:$https_port/health" && break
  sleep 0.1
done

code=$(curl -sk -o /dev/null -w '%{http_code}' "https://127.0.0.1:$https_port/health")
[ "$code" = 200 ] || fail "https /health through HAProxy answered $code"
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http_port/health")
[ "$code" = 301 ] || fail "plain http answered $code, not a redirect"
code=$(curl -sk -o /dev/null -w '%{http_code}' "https://127.0.0.1:$https_port/coop")
[ "$code" = 400 ] || fail "/coop without an upgrade answered $code"

# wss upgrades, by hand: the answer is the gateway's 101. $1: the player's own
# X-Forwarded-For line, $2: seconds to hold the connection open, $3: output file.
upgrade() {
  {
    printf 'GET /coop?relay=127.0.0.1%%3A%s HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nX-Forwarded-For: %s\r\n\r\n' \
      "$relay_port" "$1"
    sleep "$2"
  } | openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$https_port" -servername localhost \
    >"$3" 2>/dev/null || true
}
upgrade 198.51.100.9 3 "$work/first.out" &
first=$!
sleep 1
upgrade 198.51.100.10 0.5 "$work/second.out"
wait "$first" 2>/dev/null || true
grep -q "101 Switching Protocols" "$work/first.out" || fail "no upgrade through HAProxy: $(cat "$work/first.out")"
grep -qi "server: throng-gateway" "$work/first.out" || fail "the upgrade was not the gateway's"
# The players' own X-Forwarded-For lines were dropped and HAProxy's (127.0.0.1, where
# curl and openssl run) counted: with one connection allowed per address, the second
# upgrade, made while the first was open, was refused.
grep -q "429" "$work/second.out" || fail "the second upgrade was not refused: $(cat "$work/second.out")"
refused=$(curl -s "http://127.0.0.1:$metrics_port/metrics" |
  sed -n 's/^throng_gateway_refused_total{reason="address_cap"} \([0-9.e+]*\)$/\1/p')
[ "$refused" = 1 ] || fail "the gateway refused $refused connections by address, not 1"
echo "tls: haproxy -c passes; https to throng-scores, wss to throng-gateway, http redirected"
