#!/usr/bin/env bash
# The Windows builds beside the Linux one, from one run on one core:
#
# - the VIMA decoder in process (decode_archive: the archive's blocks already
#   in memory, decoded as quarry hands them over) of the Linux release build,
#   of the 32-bit Windows build under wine and of the 64-bit one under
#   wine64, in cycles per decoded sample and millions of samples per second;
# - the whole quarry of each build extracting the same archive of VIMA music,
#   and what that time is made of: start-up (quarry with no arguments, which
#   prints its usage; under wine that is wine's own start-up), the decoding
#   (the in-process figure) and the rest, which is the files: the kernel's
#   work on Linux, wine's file layer and the kernel under wine.
#
#   bash bench/windows.sh [--music-mb N] [--runs N] [--core N]
#
# Needs the three builds (cmake --build --preset release, windows and
# windows64), wine and wine64. --music-mb (default 200) is the archive's
# decoded size, --runs (default 5) the alternating rounds, each figure being
# the best of its rounds (on a shared machine a neighbour's load only ever
# makes a round slower, and comes and goes within a run); --core (default
# 12) the core that every measured command, and each prefix's wineserver,
# runs on. The Windows programs run in their builds' own prefixes
# (build/windows/wine, build/windows64/wine), which are made here when
# missing. The archive and the outputs live in a directory under
# build/release that is removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
music_mb=200
runs=5
core=12
while [ $# -gt 0 ]; do
    case "$1" in
    --music-mb) music_mb="$2" ;;
    --runs) runs="$2" ;;
    --core) core="$2" ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

linux_bin="$root/build/release/bin"
win32_bin="$root/build/windows/bin"
win64_bin="$root/build/windows64/bin"
wine32=$(command -v wine || true)
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
for program in "$linux_bin/quarry" "$linux_bin/decode_archive" "$linux_bin/make_bench_inputs" \
    "$win32_bin/quarry.exe" "$win32_bin/decode_archive.exe" "$win64_bin/quarry.exe" \
    "$win64_bin/decode_archive.exe"; do
    [ -f "$program" ] || { echo "no $program: build the release, windows and windows64 presets first" >&2; exit 1; }
done
[ -n "$wine32" ] && [ -x "$wine64" ] || { echo "wine and wine64 are needed" >&2; exit 1; }

work="$(mktemp -d "$root/build/release/bench-windows.XXXXXX")"
export WINEDEBUG=-all
pin=(taskset -c "$core")
# Each build's prefix gets a server of its own on the measured core, started
# before the first run so that no run pays for it, and stopped at the end.
prefixes=("$root/build/windows/wine" "$root/build/windows64/wine")
stop_servers() {
    for prefix in "${prefixes[@]}"; do
        WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}
trap stop_servers EXIT
start_prefix() {
    local prefix="$1" wine="$2"
    mkdir -p "$prefix"
    # A server that already runs for the prefix refuses a second one and
    # serves as it is, wherever it runs.
    WINEPREFIX="$prefix" "${pin[@]}" wineserver -p </dev/null >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" "$wine" wineboot -i </dev/null >/dev/null 2>&1
}
start_prefix "${prefixes[0]}" "$wine32"
start_prefix "${prefixes[1]}" "$wine64"

# build name, its command prefix (the runner and prefix), its programs' suffix
names=(linux win32 win64)
declare -A runner=(
    [linux]=""
    [win32]="env WINEPREFIX=${prefixes[0]} $wine32"
    [win64]="env WINEPREFIX=${prefixes[1]} $wine64"
)
declare -A bin=([linux]="$linux_bin/" [win32]="$win32_bin/" [win64]="$win64_bin/")
declare -A suffix=([linux]="" [win32]=".exe" [win64]=".exe")

now_ns() { date +%s%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
run_tool() {
    local build="$1" tool="$2"
    shift 2
    # shellcheck disable=SC2086 # the runner is words
    "${pin[@]}" ${runner[$build]} "${bin[$build]}$tool${suffix[$build]}" "$@"
}
time_ns() {
    local start
    start=$(now_ns)
    "$@" >/dev/null 2>&1 || true
    echo $(($(now_ns) - start))
}

echo "making $music_mb MB of VIMA music" >&2
"$linux_bin/make_bench_inputs" music "$work/music.lab" "$work/music.raw" "$music_mb" >&2
rm -f "$work/music.raw"

declare -A decode_s cycles whole startup
for build in "${names[@]}"; do
    decode_s[$build]="" cycles[$build]="" whole[$build]="" startup[$build]=""
done
samples=0
for ((round = 1; round <= runs; ++round)); do
    echo "round $round of $runs" >&2
    for build in "${names[@]}"; do
        read -r _ seconds _ samples _ per_sample < <(run_tool "$build" decode_archive "$work/music.lab" 3 | tr -d '\r')
        decode_s[$build]+=" $seconds"
        cycles[$build]+=" $per_sample"
        rm -rf "$work/out"
        sync
        whole[$build]+=" $(time_ns run_tool "$build" quarry "$work/music.lab" "$work/out")"
        startup[$build]+=" $(time_ns run_tool "$build" quarry)"
    done
done
decoded=$(du -cb "$work/out" | tail -1 | cut -f1)

# shellcheck disable=SC2086 # the lists are words
{
    linux_decode=$(best ${decode_s[linux]})
    linux_whole=$(best ${whole[linux]})
    printf '| build | decoder cycles/sample | decoder M samples/s | of Linux | whole quarry (s) | start-up (s) | decoding (s) | files and the rest (s) | whole, Linux over this |\n'
    printf '|---|--:|--:|--:|--:|--:|--:|--:|--:|\n'
    for build in "${names[@]}"; do
        case "$build" in
        linux) label="Linux x86-64, g++" ;;
        win32) label="Windows i686, under wine" ;;
        win64) label="Windows x86-64, under wine64" ;;
        esac
        d=$(best ${decode_s[$build]})
        c=$(best ${cycles[$build]})
        w=$(best ${whole[$build]})
        s=$(best ${startup[$build]})
        awk -v label="$label" -v d="$d" -v c="$c" -v w="$w" -v s="$s" -v n="$samples" \
            -v ld="$linux_decode" -v lw="$linux_whole" 'BEGIN {
                rest = w / 1e9 - s / 1e9 - d
                printf "| %s | %.2f | %.0f | %.2f | %.3f | %.3f | %.3f | %.3f | %.2f |\n",
                    label, c, n / d / 1e6, ld / d, w / 1e9, s / 1e9, d, rest, lw / w
            }'
    done
}
echo
echo "$((decoded / 1000000)) MB decoded from $samples samples; best of $runs rounds, pinned to core $core;" \
    "$(lscpu | sed -n 's/^Model name: *//p'); $(wine --version)"
