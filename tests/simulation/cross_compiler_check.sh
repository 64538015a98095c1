#!/bin/sh
# Runs the same headless battle and lockstep run with two builds of throng-tool (gcc
# and clang) and compares what they print, line by line. Exit 77: no clang build.
gcc_tool="$1"
clang_tool="$2"
if [ ! -x "$clang_tool" ]; then
    echo "no clang build of throng-tool at $clang_tool (cmake --preset clang-tool): skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for run in "battle --ticks 20000" "lockstep --steps 20000"; do
    # shellcheck disable=SC2086
    "$gcc_tool" $run >"$work/gcc.txt" || { echo "gcc build failed: $run"; status=1; continue; }
    # shellcheck disable=SC2086
    "$clang_tool" $run >"$work/clang.txt" || { echo "clang build failed: $run"; status=1; continue; }
    if diff -u "$work/gcc.txt" "$work/clang.txt"; then
        echo "same output ($(wc -l <"$work/gcc.txt") lines): $run"
    else
        echo "the builds differ: $run (is build/clang-tool up to date?)"
        status=1
    fi
done
exit $status
