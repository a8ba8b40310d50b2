#!/usr/bin/env bash
# Every benchmark of the tools, printed as one table: each figure beside its
# peer from the same run, with the ratio. Timed figures are medians of
# alternating runs, pinned to one core. Run after a release build:
#
#   bench/run.sh [BUILD_DIR] [--music-mb N] [--stored-mb N] [--tiny N]
#                [--large-mb N] [--claim BYTES] [--runs N] [--core N]
#
# BUILD_DIR defaults to build/release. Sizes: --music-mb, the decoded size of
# the archive of VIMA music (default 100); --stored-mb, the stored entry and
# the IMC/IMU source (default 1000); --tiny, the number of tiny entries
# (default 100000); --large-mb, the block data of the large entry (default
# 200); --claim, the decompressed size that one tiny VIMA block claims
# (default 2147483647). --runs (default 5) alternating runs of each pair;
# --core (default 12) the core every measured command runs on, and
# --spare-core (default 11) the one that prepares the music and its sox
# WAV meanwhile. The inputs come from make_bench_inputs with fixed seeds;
# they and all outputs live in a directory under BUILD_DIR that is removed
# at the end. The tiny entries are extracted into a directory on /dev/shm
# where there is one (--tiny-dir DIR to choose another): unlinking 100,000
# files costs ext4 with discard some 17 s per run, which alone would take
# the suite past its two minutes.
#
# Needs GNU tar, cp, taskset and /usr/bin/time, and sox (Debian's package)
# for the row against sox, which without it says so.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build/release"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build="$1"
    shift
fi
music_mb=100
stored_mb=1000
tiny=100000
large_mb=200
claim=2147483647
runs=5
core=12
spare_core=11
tiny_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
    --music-mb) music_mb="$2" ;;
    --stored-mb) stored_mb="$2" ;;
    --tiny) tiny="$2" ;;
    --large-mb) large_mb="$2" ;;
    --claim) claim="$2" ;;
    --runs) runs="$2" ;;
    --core) core="$2" ;;
    --spare-core) spare_core="$2" ;;
    --tiny-dir) tiny_dir="$2" ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

build="$(cd "$build" && pwd)"
bin="$build/bin"
for tool in quarry kalimba make_bench_inputs decode_archive; do
    [ -x "$bin/$tool" ] || { echo "no $tool in $bin: build the release preset first" >&2; exit 1; }
done
for tool in tar cp taskset /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install -y time)" >&2; exit 1; }
done
[ -n "${EPOCHREALTIME:-}" ] || { echo "bash 5 or later is needed (EPOCHREALTIME)" >&2; exit 1; }
have_sox=1
command -v sox >/dev/null || { have_sox=0; echo "sox is missing (apt-get install -y sox): no row against sox" >&2; }

work="$(mktemp -d "$build/bench-run.XXXXXX")"
if [ -z "$tiny_dir" ]; then
    if [ -d /dev/shm ]; then tiny_dir=/dev/shm; else tiny_dir="$work"; fi
fi
tiny_work="$(mktemp -d "$tiny_dir/bench-tiny.XXXXXX")"
trap 'rm -rf "$work" "$tiny_work"' EXIT
pin=(taskset -c "$core")
started=$(date +%s)

# Wall time of one command in nanoseconds, its output thrown away. The
# clock is the shell's own (microseconds): reading it starts no process, so
# none of the `date` that would otherwise end the interval is in the time.
time_ns() {
    local start=${EPOCHREALTIME//[.,]/}
    "$@" >/dev/null
    local end=${EPOCHREALTIME//[.,]/}
    echo $(((end - start) * 1000))
}
# Peak resident memory of one command, in kilobytes.
peak_kb() {
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null || true
    tail -1 "$work/peak"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
# Dirty pages of one run are written out before the next one starts.
settle() { sync; }

rows=()
row() { rows+=("$(printf '%s\t' "$@")"); }

# The music and its WAV take a while to make; the spare core makes them
# while the other rows are measured.
(
    taskset -c "$spare_core" "$bin/make_bench_inputs" music "$work/music.lab" "$work/music.raw" "$music_mb" >&2
    if [ "$have_sox" = 1 ]; then
        taskset -c "$spare_core" sox -t raw -r 22050 -e signed-integer -b 16 -c 2 "$work/music.raw" \
            -e ima-adpcm "$work/music.wav"
    fi
    echo $(($(stat -c %s "$work/music.raw") / 2)) >"$work/music.samples"
    rm -f "$work/music.raw"
) &
music_maker=$!
section() { echo "[$(($(date +%s) - started)) s] $1" >&2; }

# --- stored entry and IMC/IMU source against cp ------------------------------
# Times ours_cmd against theirs_cmd alternately, runs times each, removing
# the paths in `clean` before each run, and adds the row of their medians.
pair_row() {
    local label="$1" peer="$2" target="$3"
    local ours=() theirs=()
    for ((run = 0; run < runs; ++run)); do
        rm -rf "${clean[@]}"
        settle
        ours+=("$(time_ns "${pin[@]}" "${ours_cmd[@]}")")
        rm -rf "${clean[@]}"
        settle
        theirs+=("$(time_ns "${pin[@]}" "${theirs_cmd[@]}")")
    done
    rm -rf "${clean[@]}"
    local o t
    o=$(median "${ours[@]}")
    t=$(median "${theirs[@]}")
    row "$label (s)" "$(awk -v v="$o" 'BEGIN {printf "%.3f", v / 1e9}')" "$peer" \
        "$(awk -v v="$t" 'BEGIN {printf "%.3f", v / 1e9}')" "$(awk -v a="$o" -v b="$t" 'BEGIN {printf "%.2f", a / b}')" \
        "$target" "$runs"
}
copy_row() {
    local label="$1" input="$2" output="$3"
    shift 3
    clean=("$output" "$work/copy")
    ours_cmd=("$@")
    theirs_cmd=(cp "$input" "$work/copy")
    pair_row "$label" cp "<= 1.00"
}
section "stored entry and IMC/IMU source"
startup_quarry=$(peak_kb "$bin/quarry")
startup_kalimba=$(peak_kb "$bin/kalimba")

"$bin/make_bench_inputs" stored "$work/stored.lab" "$stored_mb"
copy_row "quarry, one stored entry of $stored_mb MB vs cp" "$work/stored.lab" "$work/stored-out" \
    "$bin/quarry" "$work/stored.lab" "$work/stored-out"
stored_peak=$(peak_kb "$bin/quarry" "$work/stored.lab" "$work/stored-out")
rm -rf "$work/stored.lab"
# Packing the extracted file back into an archive, against cp of it.
section "packing one file"
clean=("$work/packed.lab" "$work/copy")
ours_cmd=("$bin/quarry" -c "$work/packed.lab" "$work/stored-out")
theirs_cmd=(cp "$work/stored-out/STORED.BIN" "$work/copy")
pair_row "quarry -c, one file of $stored_mb MB vs cp" cp "<= 1.05"
pack_peak=$(peak_kb "$bin/quarry" -c "$work/packed.lab" "$work/stored-out")
rm -rf "$work/stored-out" "$work/packed.lab"

"$bin/make_bench_inputs" imus "$work/song.imc" "$stored_mb"
copy_row "kalimba, $stored_mb MB of audio vs cp" "$work/song.imc" "$work/song.wav" \
    "$bin/kalimba" "$work/song.imc" "$work/song.wav"
kalimba_peak=$(peak_kb "$bin/kalimba" "$work/song.imc" "$work/song.wav")
# And back: the WAV into an IMC, the same copy behind another head.
"$bin/kalimba" -q "$work/song.imc" "$work/song.wav"
copy_row "kalimba --to-imc, $stored_mb MB of audio vs cp" "$work/song.wav" "$work/back.imc" \
    "$bin/kalimba" --to-imc "$work/song.wav" "$work/back.imc"
rm -rf "$work/song.wav" "$work/song.imc"

# --- many tiny entries against GNU tar ----------------------------------------
section "tiny entries"
"$bin/make_bench_inputs" tiny "$work/tiny.lab" "$work/tiny.tar" "$tiny"
ours=()
theirs=()
for ((run = 0; run < runs; ++run)); do
    rm -rf "$tiny_work/quarry" "$tiny_work/tar"
    mkdir "$tiny_work/quarry" "$tiny_work/tar"
    settle
    ours+=("$(time_ns "${pin[@]}" "$bin/quarry" "$work/tiny.lab" "$tiny_work/quarry")")
    settle
    theirs+=("$(time_ns "${pin[@]}" tar -xf "$work/tiny.tar" -C "$tiny_work/tar")")
done
rm -rf "$tiny_work/tar" "$work/tiny.lab" "$work/tiny.tar"
o=$(median "${ours[@]}")
t=$(median "${theirs[@]}")
row "quarry, $tiny tiny stored entries vs tar -x of the same files, on $(stat -f -c %T "$tiny_work") (s)" \
    "$(awk -v v="$o" 'BEGIN {printf "%.3f", v / 1e9}')" "tar" "$(awk -v v="$t" 'BEGIN {printf "%.3f", v / 1e9}')" \
    "$(awk -v a="$o" -v b="$t" 'BEGIN {printf "%.2f", a / b}')" "<= 1.00" "$runs"
# The same entries in folders, extracted with -p into their tree, against
# tar -x of the same tree; -q, since tar -x prints nothing either.
section "tiny entries in folders"
"$bin/make_bench_inputs" tree "$work/tree.lab" "$work/tree.tar" "$tiny" 100
ours=()
theirs=()
for ((run = 0; run < runs; ++run)); do
    rm -rf "$tiny_work/tree-quarry" "$tiny_work/tree-tar"
    mkdir "$tiny_work/tree-quarry" "$tiny_work/tree-tar"
    settle
    ours+=("$(time_ns "${pin[@]}" "$bin/quarry" -q -p "$work/tree.lab" "$tiny_work/tree-quarry")")
    settle
    theirs+=("$(time_ns "${pin[@]}" tar -xf "$work/tree.tar" -C "$tiny_work/tree-tar")")
done
diff -r "$tiny_work/tree-quarry" "$tiny_work/tree-tar" >/dev/null || { echo "quarry -p and tar made different trees" >&2; exit 1; }
rm -rf "$tiny_work/tree-quarry" "$tiny_work/tree-tar" "$work/tree.lab" "$work/tree.tar"
o=$(median "${ours[@]}")
t=$(median "${theirs[@]}")
row "quarry -p, $tiny tiny stored entries in 100 folders vs tar -x of the same tree, on $(stat -f -c %T "$tiny_work") (s)" \
    "$(awk -v v="$o" 'BEGIN {printf "%.3f", v / 1e9}')" "tar" "$(awk -v v="$t" 'BEGIN {printf "%.3f", v / 1e9}')" \
    "$(awk -v a="$o" -v b="$t" 'BEGIN {printf "%.2f", a / b}')" "<= 1.00" "$runs"
# The extracted files packed again, against tar -c of the same tree.
section "packing tiny files"
clean=("$work/packed.lab" "$work/packed.tar")
ours_cmd=("$bin/quarry" -c "$work/packed.lab" "$tiny_work/quarry")
theirs_cmd=(tar -cf "$work/packed.tar" -C "$tiny_work/quarry" .)
pair_row "quarry -c, the $tiny tiny files vs tar -c of them" tar "<= 1.00"
rm -rf "$tiny_work/quarry"

# --- peak memory ----------------------------------------------------------------
section "peak memory"
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
row "quarry peak RSS beyond start-up, stored $stored_mb MB (MB)" "$(mb $((stored_peak - startup_quarry)))" \
    "bound" "8.0" "$(awk -v a="$((stored_peak - startup_quarry))" 'BEGIN {printf "%.2f", a / 8192}')" "<= 1.00" 1
row "quarry -c peak RSS beyond start-up, one file of $stored_mb MB (MB)" "$(mb $((pack_peak - startup_quarry)))" \
    "bound" "8.0" "$(awk -v a="$((pack_peak - startup_quarry))" 'BEGIN {printf "%.2f", a / 8192}')" "<= 1.00" 1
row "kalimba peak RSS beyond start-up, $stored_mb MB (MB)" "$(mb $((kalimba_peak - startup_kalimba)))" \
    "bound" "8.0" "$(awk -v a="$((kalimba_peak - startup_kalimba))" 'BEGIN {printf "%.2f", a / 8192}')" "<= 1.00" 1

# The claim's output goes to standard output, which is /dev/null here: its
# memory is the point, not gigabytes of zeros on disk. (A link to /dev/null
# at the entry's name would be replaced by a file, not written through.)
"$bin/make_bench_inputs" claim "$work/claim.lab" "$claim" >&2
claim_peak=$(peak_kb "${pin[@]}" "$bin/quarry" -O "$work/claim.lab")
row "quarry peak RSS, a 9-byte VIMA block claiming $claim bytes (MB)" "$(mb "$claim_peak")" "bound" \
    "16.0" "$(awk -v a="$claim_peak" 'BEGIN {printf "%.2f", a / 16384}')" "<= 1.00" 1
rm -f "$work/claim.lab"

largest=$("$bin/make_bench_inputs" large "$work/large.lab" "$large_mb" | sed -n 's/.*largest block \([0-9]*\) bytes.*/\1/p')
large_peak=$(peak_kb "${pin[@]}" "$bin/quarry" "$work/large.lab" "$work/large-out")
bound_kb=$((16384 + largest / 1024))
row "quarry peak RSS, one entry of $large_mb MB of block data (MB)" "$(mb "$large_peak")" "bound" \
    "$(mb "$bound_kb")" "$(awk -v a="$large_peak" -v b="$bound_kb" 'BEGIN {printf "%.2f", a / b}')" "<= 1.00" 1
rm -rf "$work/large-out" "$work/large.lab"

# --- VIMA music: quarry, the in-process decoder and sox ----------------------
section "music"
wait "$music_maker"
samples=$(cat "$work/music.samples")
quarry_music=()
test_music=()
decoder_music=()
sox_music=()
for ((run = 0; run < runs; ++run)); do
    rm -rf "$work/music-out" "$work/sox.raw"
    settle
    decoder_music+=("$("${pin[@]}" "$bin/decode_archive" "$work/music.lab" 1 | awk '{print $2 * 1e9}')")
    # -t rebuilds every entry as extraction does and writes nothing.
    test_music+=("$(time_ns "${pin[@]}" "$bin/quarry" -t "$work/music.lab")")
    quarry_music+=("$(time_ns "${pin[@]}" "$bin/quarry" "$work/music.lab" "$work/music-out")")
    settle
    if [ "$have_sox" = 1 ]; then
        sox_music+=("$(time_ns "${pin[@]}" sox -t wav "$work/music.wav" -t raw "$work/sox.raw")")
    fi
done
decoded=$(du -cb "$work/music-out" | tail -1 | cut -f1)
rm -rf "$work/sox.raw" "$work/music.wav"
# The extraction repacked like its archive, every entry unchanged: each is
# decoded again to be compared with its file.
section "repacking the music"
clean=("$work/repacked.lab" "$work/music-again")
ours_cmd=("$bin/quarry" -c "$work/repacked.lab" --like "$work/music.lab" "$work/music-out")
theirs_cmd=("$bin/quarry" "$work/music.lab" "$work/music-again")
pair_row "quarry -c --like, the music extracted and unchanged vs its extraction" extraction "<= 1.50"
like_peak=$(peak_kb "$bin/quarry" -c "$work/repacked.lab" --like "$work/music.lab" "$work/music-out")
row "quarry -c --like peak RSS beyond start-up, the music (MB)" "$(mb $((like_peak - startup_quarry)))" \
    "bound" "16.0" "$(awk -v a="$((like_peak - startup_quarry))" 'BEGIN {printf "%.2f", a / 16384}')" "<= 1.00" 1
cmp -s "$work/repacked.lab" "$work/music.lab" || { echo "the repacked music archive differs" >&2; exit 1; }
rm -rf "$work/music-out" "$work/repacked.lab"
q=$(median "${quarry_music[@]}")
qt=$(median "${test_music[@]}")
d=$(median "${decoder_music[@]}")
row "quarry, $((decoded / 1000000)) MB of VIMA music: whole process vs in-process decoder (s)" \
    "$(awk -v v="$q" 'BEGIN {printf "%.3f", v / 1e9}')" "decoder" "$(awk -v v="$d" 'BEGIN {printf "%.3f", v / 1e9}')" \
    "$(awk -v a="$q" -v b="$d" 'BEGIN {printf "%.2f", a / b}')" "<= 1.15" "$runs"
row "quarry -t, the same music: whole process vs in-process decoder (s)" \
    "$(awk -v v="$qt" 'BEGIN {printf "%.3f", v / 1e9}')" "decoder" "$(awk -v v="$d" 'BEGIN {printf "%.3f", v / 1e9}')" \
    "$(awk -v a="$qt" -v b="$d" 'BEGIN {printf "%.2f", a / b}')" "<= 1.10" "$runs"
if [ "$have_sox" = 1 ]; then
    s=$(median "${sox_music[@]}")
    row "quarry vs sox on the same audio (M samples/s)" \
        "$(awk -v n="$samples" -v t="$q" 'BEGIN {printf "%.1f", n / t * 1e3}')" "sox" \
        "$(awk -v n="$samples" -v t="$s" 'BEGIN {printf "%.1f", n / t * 1e3}')" \
        "$(awk -v a="$s" -v b="$q" 'BEGIN {printf "%.2f", a / b}')" ">= 3" "$runs"
else
    row "quarry vs sox on the same audio (M samples/s)" \
        "$(awk -v n="$samples" -v t="$q" 'BEGIN {printf "%.1f", n / t * 1e3}')" "sox" "missing" "-" ">= 3" 0
fi

# --- the table ------------------------------------------------------------------
{
    printf 'benchmark\tfigure\tpeer\tpeer figure\tratio\ttarget\truns\n'
    printf '%s\n' "${rows[@]}"
} | column -t -s $'\t'
echo
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; pinned to core $core;" \
    "$(($(date +%s) - started)) s in all"

if [ -f "$here/decoder.sh" ]; then
    echo
    bash "$here/decoder.sh" "$build"
else
    echo "(bench/decoder.sh is not there: no decoder table)"
fi
