#!/usr/bin/env bash
# Whole-process time of kalimba converting a 1 GB source beside cp copying
# the same file. Each round runs both, one after the other, on a fresh target;
# the medians of the rounds and their ratio are printed. Run by hand, not in
# CI:
#
#   bench/kalimba_vs_cp.sh [KALIMBA] [WORKDIR]
#
# KALIMBA defaults to build/release/bin/kalimba, WORKDIR (which receives
# about 3 GB and is removed afterwards) to build/bench-kalimba.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
kalimba="${1:-$here/../build/release/bin/kalimba}"
work="${2:-$here/../build/bench-kalimba}"
rounds=5
audio_bytes=1000000000

[ -x "$kalimba" ] || { echo "no kalimba at $kalimba" >&2; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# The source: magic, 4 unused bytes, one data chunk with a big-endian size.
be32() {
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) \
        $(($1 >> 8 & 255)) $(($1 & 255)))"
}
{
    printf 'imus\0\0\0\0data'
    be32 "$audio_bytes"
    head -c "$audio_bytes" /dev/urandom
} >"$work/song.imc"

now_ns() { date +%s%N; }

kalimba_times=()
cp_times=()
for ((round = 1; round <= rounds; ++round)); do
    rm -f "$work/song.wav" "$work/copy.imc"
    start=$(now_ns)
    "$kalimba" "$work/song.imc" "$work/song.wav" >/dev/null
    kalimba_times+=($(($(now_ns) - start)))

    start=$(now_ns)
    cp "$work/song.imc" "$work/copy.imc"
    cp_times+=($(($(now_ns) - start)))
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
kalimba_median=$(median "${kalimba_times[@]}")
cp_median=$(median "${cp_times[@]}")

awk -v k="$kalimba_median" -v c="$cp_median" -v n="$rounds" 'BEGIN {
    printf "kalimba: median %.3f s of %d runs\n", k / 1e9, n
    printf "cp:      median %.3f s of %d runs\n", c / 1e9, n
    printf "ratio kalimba / cp: %.2f\n", k / c
}'
