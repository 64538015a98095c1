#!/usr/bin/env bash
# The operator files in deploy/: every systemd unit passes systemd-analyze verify
# (pointed at the built binaries) without a warning, the HAProxy configuration passes
# haproxy -c, and the desktop entry passes desktop-file-validate.
#
#   check-deploy.sh SOURCE_DIR RELAY_BINARY SCORES_BINARY HAPROXY GATEWAY_BINARY
set -euo pipefail
src=$1
relay=$2
scores=$3
haproxy=$4
gateway=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/throng-deploy-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

count=0
for u in "$src"/deploy/systemd/*.service; do
  sed -e "s#/usr/bin/throng-relay#$relay#g" -e "s#/usr/bin/throng-scores#$scores#g" \
    -e "s#/usr/bin/throng-gateway#$gateway#g" "$u" \
    >"$work/$(basename "$u")"
  count=$((count + 1))
done
[ "$count" -ge 3 ] || fail "expected the relay and score server units, found $count"
(cd "$work" && systemd-analyze verify ./*.service) >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "systemd-analyze verify"; }
[ -s "$work/verify.log" ] && { cat "$work/verify.log"; fail "systemd-analyze warnings"; }

# The hardening every unit is expected to carry.
for u in "$src"/deploy/systemd/*.service; do
  for key in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
    ProtectHome=yes CapabilityBoundingSet=; do
    grep -qx "$key" "$u" || fail "$(basename "$u") lacks $key"
  done
done
grep -qx "StateDirectory=throng-scores" "$src/deploy/systemd/throng-scores.service" ||
  fail "throng-scores.service keeps its database outside its StateDirectory"

"$haproxy" -c -f "$src/deploy/haproxy/throng-scores.cfg" >"$work/haproxy.log" 2>&1 ||
  { cat "$work/haproxy.log"; fail "haproxy -c"; }

# The desktop entry as desktop environments read it, and an icon that is an SVG.
desktop-file-validate "$src/deploy/desktop/throng.desktop" >"$work/desktop.log" 2>&1 ||
  { cat "$work/desktop.log"; fail "desktop-file-validate"; }
[ -s "$work/desktop.log" ] && { cat "$work/desktop.log"; fail "desktop-file-validate hints"; }
grep -qx "Icon=throng" "$src/deploy/desktop/throng.desktop" || fail "the entry names no throng icon"
grep -q "<svg " "$src/deploy/desktop/throng.svg" || fail "the icon is not an SVG"
echo "deploy: $count units and the HAProxy configuration check out"
