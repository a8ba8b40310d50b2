#!/usr/bin/env bash
# VIMA encoder rate and distortion on real recordings, in one run: for each
# effort level, for the bench's own greedy encoder (nearest code per sample,
# no escapes: the baseline) and for sox's IMA ADPCM encode and decode (the
# outside peer), the SNR and segmental SNR of music and of speech (each the
# mean over the files of the group), bits per sample, the first 32 samples
# after digital silence against the 224 after them, and millions of samples
# per second on one core; then the default and the best level on 1 to N
# threads. The table's figures also go into a PNG plot of SNR against bits
# per sample, one panel per group, drawn by bench/rd_plot.py.
#
#   bash bench/encoder.sh [BUILD_DIR] [PLOT.png]
#       (default build/release and BUILD_DIR/encoder.png; some minutes)
#
# The recordings: 30 s from each of four tracks of the Debian package
# singularity-music and a minute of espeak-ng speech, each at 22050 Hz,
# 16-bit, mono and stereo (sox decodes and resamples). Set QK_BENCH_CPU to a
# core number to pin the one-core figures there; QK_BENCH_THREADS sets N
# (default: every core). The plot needs Debian's python3-matplotlib.
set -euo pipefail
build=${1:-build/release}
plot=${2:-$build/encoder.png}
bench="$build/bin/vima_encode_bench"
here=$(cd "$(dirname "$0")" && pwd)
music=/usr/share/games/singularity/music
if [ ! -x "$bench" ]; then
  echo "no $bench: build the release preset first (cmake --workflow --preset release)" >&2
  exit 1
fi
for tool in sox espeak-ng python3; do
  command -v "$tool" >/dev/null || { echo "bench/encoder.sh needs $tool" >&2; exit 1; }
done
[ -d "$music" ] || { echo "no $music: install singularity-music" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tracks=("A New Journey" "Awakening" "Media Threat" "Enemy Unknown")
music_inputs=()
speech_inputs=()
n=0
for track in "${tracks[@]}"; do
  n=$((n + 1))
  for channels in 1 2; do
    sox "$music/$track.ogg" -r 22050 -b 16 -e signed-integer -c "$channels" "$work/music$n-$channels.wav" trim 30 30
    music_inputs+=("$work/music$n-$channels.wav")
  done
done
espeak-ng -w "$work/speech.wav" \
  "A modder who replaces a track must bring it back from a wave file into the game's own formats. \
   Every block carries its own start, so blocks are encoded side by side on every core. \
   The quick brown fox jumps over the lazy dog, and the five boxing wizards jump quickly. \
   Sphinx of black quartz, judge my vow. How vexingly quick daft zebras jump. \
   The encoder looks a few samples ahead and weighs each error against the bits it costs."
for channels in 1 2; do
  sox "$work/speech.wav" -r 22050 -b 16 -e signed-integer -c "$channels" "$work/speech-$channels.wav"
  speech_inputs+=("$work/speech-$channels.wav")
done

pin=()
if [ -n "${QK_BENCH_CPU:-}" ]; then
  pin=(taskset -c "$QK_BENCH_CPU")
fi

inputs=("${music_inputs[@]}" "${speech_inputs[@]}")
figures="$work/figures.csv"
echo "recordings: ${#tracks[@]} tracks of singularity-music (30 s each) and espeak-ng speech, 22050 Hz, mono and stereo"
echo
"${pin[@]}" "$bench" --levels 123456789 -j 1 --csv "$figures" \
  --group music "${music_inputs[@]}" --group speech "${speech_inputs[@]}"

# sox's IMA ADPCM: encode, decode back to 16-bit PCM, and time the encoding.
start=$(date +%s.%N)
for input in "${inputs[@]}"; do
  "${pin[@]}" sox "$input" -e ima-adpcm "${input%.wav}.ima.wav"
done
end=$(date +%s.%N)
triples=()
for group in music speech; do
  triples+=(--group "$group")
  if [ "$group" = music ]; then members=("${music_inputs[@]}"); else members=("${speech_inputs[@]}"); fi
  for input in "${members[@]}"; do
    sox "${input%.wav}.ima.wav" -e signed-integer -b 16 "${input%.wav}.back.wav"
    triples+=("$input" "${input%.wav}.back.wav" "${input%.wav}.ima.wav")
  done
done
"$bench" --compare "sox IMA ADPCM (processes)" "$(python3 -c "print($end - $start)")" --csv "$figures" "${triples[@]}"

# The threads: the default and the best level through the whole-stream
# routine.
"$bench" --threads-only -j "${QK_BENCH_THREADS:-$(nproc)}" "${inputs[@]}"

plotter=python3
if ! python3 -c 'import matplotlib' 2>/dev/null && /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  plotter=/usr/bin/python3
fi
if "$plotter" "$here/rd_plot.py" "$figures" "$plot"; then
  echo
  echo "plot: $plot"
else
  echo "no plot: bench/rd_plot.py needs python3-matplotlib" >&2
fi
