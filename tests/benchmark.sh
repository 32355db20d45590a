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

# Runs the program with empty input, its output in out.txt and the real,
# user and system seconds of the run in time.txt.
measure() {
    local TIMEFORMAT='%R %U %S'
    if ! { time "$1" </dev/null >out.txt 2>err.txt; } 2>time.txt; then
        echo "benchmark: $(basename "$1") failed: $(cat err.txt)" >&2
        exit 1
    fi
}

best=
for run in 1 2 3 4 5; do
    measure "$build/listmaker"
    read -r real _ _ <time.txt
    best=$(awk -v a="$real" -v b="${best:-$real}" 'BEGIN { print (a < b ? a : b) }')
done
echo "listmaker: whole run ${best} s wall, best of 5 (target: under 0.5 s)"
echo "PolyList.txt: $(wc -c < PolyList.txt) bytes"

measure "$build/factorbench"
read -r _ user sys <time.txt
span=$(sed -n 's/^total time BH: //p' out.txt)
awk -v span="$span" -v user="$user" -v sys="$sys" 'BEGIN {
    total = user + sys; outside = total - span
    printf "factorbench: span %s s CPU, whole run %.3f s CPU, outside the span %.3f s = %.1f%% of the span (target: under 5%%)\n",
           span, total, outside, 100 * outside / span
}'
