#!/usr/bin/env bash
# VIMA encoder quality and speed on real recordings, in one run: pooled SNR,
# bits per sample and millions of samples per second on one core for each
# effort level, for the bench's own greedy encoder (nearest code per sample,
# no escapes: the baseline) and for sox's IMA ADPCM encode and decode (the
# outside peer); then the default level on 1 to N threads.
#
#   bash bench/encoder.sh [BUILD_DIR]      (default build/release; a few minutes)
#
# The recordings: 30 s from each of four tracks of the Debian package
# singularity-music and a minute of espeak-ng speech, each at 22050 Hz,
# 16-bit, mono and stereo (sox decodes and resamples). Set QK_BENCH_CPU to a
# core number to pin the one-core figures there; QK_BENCH_THREADS sets N
# (default: every core).
set -euo pipefail
build=${1:-build/release}
bench="$build/bin/vima_encode_bench"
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
inputs=()
n=0
for track in "${tracks[@]}"; do
  n=$((n + 1))
  for channels in 1 2; do
    sox "$music/$track.ogg" -r 22050 -b 16 -e signed-integer -c "$channels" "$work/music$n-$channels.wav" trim 30 30
    inputs+=("$work/music$n-$channels.wav")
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
  inputs+=("$work/speech-$channels.wav")
done

pin=()
if [ -n "${QK_BENCH_CPU:-}" ]; then
  pin=(taskset -c "$QK_BENCH_CPU")
fi

echo "recordings: ${#tracks[@]} tracks of singularity-music (30 s each) and espeak-ng speech, 22050 Hz, mono and stereo"
echo
"${pin[@]}" "$bench" --levels 123456789 -j "${QK_BENCH_THREADS:-$(nproc)}" "${inputs[@]}"

# sox's IMA ADPCM: encode, decode back to 16-bit PCM, and time the encoding.
pairs=()
start=$(date +%s.%N)
for input in "${inputs[@]}"; do
  "${pin[@]}" sox "$input" -e ima-adpcm "${input%.wav}.ima.wav"
done
end=$(date +%s.%N)
for input in "${inputs[@]}"; do
  sox "${input%.wav}.ima.wav" -e signed-integer -b 16 "${input%.wav}.back.wav"
  pairs+=("$input" "${input%.wav}.back.wav")
done
snr=$("$bench" --compare "${pairs[@]}")
python3 - "$snr" "$start" "$end" "${inputs[@]}" <<'EOF'
import struct
import sys

def data_size(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            return min(size, len(data) - at - 8)
        at += 8 + size + (size & 1)
    raise SystemExit(f"no data chunk in {path}")

samples = sum(data_size(p) // 2 for p in sys.argv[4:])
coded = sum(data_size(p[:-4] + ".ima.wav") for p in sys.argv[4:])
seconds = float(sys.argv[3]) - float(sys.argv[2])
print()
print("| outside peer           |   SNR dB | bits per sample |  M samples/s |")
print("|------------------------|---------:|----------------:|-------------:|")
print(f"| sox IMA ADPCM          | {float(sys.argv[1]):8.2f} | {8 * coded / samples:15.3f} | {samples / seconds / 1e6:12.2f} |")
print("(sox's speed is whole processes, start-up included)")
EOF
