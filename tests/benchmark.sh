#!/usr/bin/env bash
# Measures the benchmark from nothing in a scratch folder and prints the
# figures against their targets: listmaker's whole run (under 0.5 s), and the
# CPU time factorbench spends outside the span it reports (under 5% of it).
# Usage: tests/benchmark.sh [build-dir]   (default: build)
set -euo pipefail

build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

TIMEFORMAT='%R %U %S'

best=
for run in 1 2 3 4 5; do
    read -r real _ _ < <({ time "$build/listmaker" >/dev/null; } 2>&1)
    best=$(awk -v a="$real" -v b="${best:-$real}" 'BEGIN { print (a < b ? a : b) }')
done
echo "listmaker: whole run ${best} s wall, best of 5 (target: under 0.5 s)"
echo "PolyList.txt: $(wc -c < PolyList.txt) bytes"

read -r _ user sys < <({ time "$build/factorbench" </dev/null >report; } 2>&1)
span=$(sed -n 's/^total time BH: //p' report)
awk -v span="$span" -v user="$user" -v sys="$sys" 'BEGIN {
    total = user + sys; outside = total - span
    printf "factorbench: span %s s CPU, whole run %.3f s CPU, outside the span %.3f s = %.1f%% of the span (target: under 5%%)\n",
           span, total, outside, 100 * outside / span
}'
