#!/usr/bin/env bash
# The wasm throng-tool (under node) plays the pinned battle and lockstep run and must
# print exactly what the native throng-tool prints (whose hashes the simulation tests
# pin). Exit 77 (skipped) when the browser build has not been made.
#   tests/web/pinned-hashes.sh NATIVE_TOOL WASM_TOOL_JS
set -u
native=$1
wasm=$2
if [ ! -f "$wasm" ]; then
  echo "no wasm throng-tool at $wasm: run make web" >&2
  exit 77
fi
run_wasm() { node --no-experimental-fetch "$wasm" "$@"; }
status=0
for args in "battle --ticks 20000" "lockstep --steps 20000"; do
  # shellcheck disable=SC2086
  want=$("$native" $args) || { echo "native throng-tool $args failed" >&2; exit 1; }
  # shellcheck disable=SC2086
  got=$(run_wasm $args) || { echo "wasm throng-tool $args failed" >&2; exit 1; }
  echo "wasm throng-tool $args:"
  echo "$got" | tail -3
  if [ "$got" != "$want" ]; then
    echo "differs from the native build:" >&2
    diff <(echo "$want") <(echo "$got") >&2
    status=1
  fi
done
exit $status
