#!/usr/bin/env bash
# VIMA decoder speed as one small table: cycles per decoded sample with the
# decoder compiled at -O3 (the release build) and at -O2, millions of
# samples per second at -O3, and the plain reference decoder beside them,
# for encoded music and random-byte stereo blocks, one block at a time and
# two side by side. Cycles come from a clock calibrated in the same run.
#
#   bash bench/decoder.sh [BUILD_DIR]     (default build/release; about 30 s)
#
# Set QK_BENCH_CPU to a core number to pin the run to that core, e.g.
# QK_BENCH_CPU=13 bash bench/decoder.sh build/release. Each figure is the
# median of QK_BENCH_REPETITIONS runs (default 5).
set -euo pipefail
build=${1:-build/release}
bench="$build/bin/vima_bench"
if [ ! -x "$bench" ]; then
  echo "no $bench: build the release preset first (cmake --workflow --preset release)" >&2
  exit 1
fi
pin=()
if [ -n "${QK_BENCH_CPU:-}" ]; then
  pin=(taskset -c "$QK_BENCH_CPU")
fi
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"${pin[@]}" "$bench" --benchmark_min_time=0.2 --benchmark_repetitions="${QK_BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$json" \
  --benchmark_out_format=json >/dev/null

python3 - "$json" <<'EOF'
import json
import sys

figures = {}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("aggregate_name") != "median":
        continue
    # decode_blocks/<corpus>/<mode>/<decoder>_median
    _, corpus, mode, decoder = run["run_name"].split("/")
    figures[(corpus, mode, decoder)] = (run["cycles/sample"], run["Msamples/s"])

print("| case          | cycles/sample -O3 | cycles/sample -O2 | M samples/s -O3 | reference cycles/sample | reference M samples/s |")
print("|---------------|------------------:|------------------:|----------------:|------------------------:|----------------------:|")
for mode in ("single", "pair"):
    for corpus in ("music", "random"):
        o3 = figures[(corpus, mode, "O3")]
        o2 = figures[(corpus, mode, "O2")]
        ref = figures[(corpus, mode, "reference")]
        print(f"| {corpus + ' ' + mode:13} | {o3[0]:17.2f} | {o2[0]:17.2f} | {o3[1]:15.0f} | {ref[0]:23.2f} | {ref[1]:21.0f} |")
EOF
