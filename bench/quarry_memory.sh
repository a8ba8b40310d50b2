#!/usr/bin/env bash
# Peak memory of quarry on an archive with one large MCMP entry, beside the
# entry's compressed size. Run from the project root after a release build:
#   bash bench/quarry_memory.sh [megabytes]   (default 200)
set -euo pipefail
megabytes=${1:-200}
bin=build/release/bin
work=$(mktemp -d build/quarry-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$bin/make_large_archive" "$work/large.lab" "$megabytes"
/usr/bin/time -v "$bin/quarry" "$work/large.lab" "$work/out" >/dev/null 2>"$work/time.txt"
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
archive_bytes=$(stat -c %s "$work/large.lab")
output_bytes=$(stat -c %s "$work/out/LARGE.IMC")
echo "archive:        $archive_bytes bytes"
echo "decompressed:   $output_bytes bytes"
echo "peak RSS:       $((peak_kb * 1024)) bytes ($(awk "BEGIN {printf \"%.3f\", $peak_kb * 1024 / $archive_bytes}") x the archive)"
echo "wall clock:     $elapsed"
