// VIMA encoding quality and speed on recordings: pooled SNR, bits per
// sample and millions of samples per second on one core, for every effort
// level of the encoder and for a plain greedy encoder of the bench's own,
// the baseline, and each level against it; then the default level through
// the whole-stream routine on 1, 2, 4 ... N threads (-j N, all the
// machine's cores by default), each row the best of three runs. Every block is decoded with vima_decode_block, and the
// SNR is that of the decoded samples against the input, pooled over all
// files (total signal energy over total error energy).
//
//   vima_encode_bench [-j N] [--levels DIGITS] FILE.wav...
//   vima_encode_bench --compare ORIGINAL.wav DECODED.wav ...
//
// The files are 16-bit PCM WAVs of one or two channels. --compare takes
// pairs and prints the pooled SNR of each second file against its first,
// for an outside encoder's round trip. bench/encoder.sh runs both.
#include "byte_order.h"
#include "vima.h"
#include "vima_encode.h"
#include "vima_reference.h"
#include "wav.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct recording {
    std::string name;
    int channels = 0;
    std::vector<uint8_t> pcm;   // little-endian 16-bit, interleaved
};

// The audio of a 16-bit PCM WAV of one or two channels, read by the
// converter's own WAV reader.
bool read_wav(const char* path, recording& out)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(file);
    byte_source source = source_from_memory(bytes.data(), bytes.size());
    wav_audio audio{};
    if (wav_read_audio(source, audio) != wav_read_result::ok)
        return false;
    const uint8_t* first = bytes.data() + audio.audio_offset;
    out.pcm.assign(first, first + audio.audio_size);
    out.channels = audio.channels;
    out.name = path;
    return audio.bits_per_sample == 16 && (out.channels == 1 || out.channels == 2) && !out.pcm.empty();
}

// Error and signal energy, pooled.
struct tally {
    double signal = 0;
    double error = 0;
    uint64_t samples = 0;
    uint64_t bits = 0;
    double seconds = 0;
};

void add_difference(tally& t, const uint8_t* original, const uint8_t* decoded, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const double x = static_cast<int16_t>(load_le16(original + i));
        const double y = static_cast<int16_t>(load_le16(decoded + i));
        t.signal += x * x;
        t.error += (x - y) * (x - y);
    }
    t.samples += bytes / 2;
}

double snr(const tally& t)
{
    return t.error == 0 ? INFINITY : 10.0 * std::log10(t.signal / t.error);
}

// ---------------------------------------------------------------------------
// The baseline: for every sample the code whose value comes nearest, never
// an escape; each channel starts with its first sample as predictor and the
// step index whose size is nearest the mean of its first differences.

struct greedy_writer {
    uint8_t* out;
    size_t at = 0;
    uint32_t pending = 0;
    int count = 0;
};

void greedy_put(greedy_writer& w, uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        w.pending = (w.pending << 1) | ((value >> i) & 1);
        if (++w.count == 8) {
            w.out[w.at++] = static_cast<uint8_t>(w.pending);
            w.pending = 0;
            w.count = 0;
        }
    }
}

int16_t sample_of(const uint8_t* pcm, uint32_t i, int channels, int k)
{
    return static_cast<int16_t>(load_le16(pcm + 2 * (static_cast<size_t>(i) * channels + k)));
}

uint32_t greedy_encode_block(uint8_t* block, const uint8_t* pcm, uint32_t pcm_size, int channels)
{
    const uint32_t frames = pcm_size / (2 * channels);
    greedy_writer w{block};
    int start[2] = {0, 0};
    for (int k = 0; k < channels; ++k) {
        const uint32_t span = frames < 33 ? frames : 33;
        int64_t total = 0;
        for (uint32_t i = 1; i < span; ++i)
            total += std::abs(sample_of(pcm, i, channels, k) - sample_of(pcm, i - 1, channels, k));
        const int64_t mean = span > 1 ? total / (span - 1) : 0;
        while (start[k] < 88 && vima_reference_step_table[start[k]] < mean)
            ++start[k];
        const int16_t predictor = frames != 0 ? sample_of(pcm, 0, channels, k) : 0;
        greedy_put(w, static_cast<uint8_t>(channels == 2 && k == 0 ? ~start[k] : start[k]), 8);
        greedy_put(w, static_cast<uint16_t>(predictor), 16);
    }
    for (int k = 0; k < channels; ++k) {
        int s = start[k];
        int32_t p = frames != 0 ? sample_of(pcm, 0, channels, k) : 0;
        for (uint32_t i = 0; i < frames; ++i) {
            const int32_t x = sample_of(pcm, i, channels, k);
            const int width = vima_reference_code_width(s);
            const int escape = (1 << (width - 1)) - 1;
            const bool negative = x < p;
            int best = 0;
            int32_t best_value = p;
            for (int m = 1; m < escape; ++m) {
                const int32_t d = vima_reference_difference(s, m);
                int32_t value = negative ? p - d : p + d;
                value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
                if (std::abs(value - x) >= std::abs(best_value - x))
                    break;   // the values only move further away from here
                best = m;
                best_value = value;
            }
            greedy_put(w, (negative && best != 0 ? 1u << (width - 1) : 0u) | static_cast<uint32_t>(best), width);
            p = best_value;
            s += vima_reference_index_adjust(width, best);
            s = s < 0 ? 0 : (s > 88 ? 88 : s);
        }
    }
    if (w.count != 0)
        greedy_put(w, 0, 8 - w.count);
    return static_cast<uint32_t>(w.at);
}

// ---------------------------------------------------------------------------

constexpr uint32_t BLOCK_SIZE = 8192;   // decoded bytes per block

// The decoded size of the block at byte `at` of the recording: the last
// one shorter.
uint32_t block_size_at(const recording& r, size_t at)
{
    return static_cast<uint32_t>(r.pcm.size() - at < BLOCK_SIZE ? r.pcm.size() - at : BLOCK_SIZE);
}

// Encodes every recording block by block with `encode` (level 0 is the
// greedy baseline), timing the encoding alone, then decodes each block.
tally measure(const std::vector<recording>& recordings, int level)
{
    tally t;
    std::vector<uint8_t> block(vima_encode_bound(BLOCK_SIZE / 2, 2));
    std::vector<uint8_t> decoded(BLOCK_SIZE);
    for (const recording& r : recordings) {
        std::vector<std::vector<uint8_t>> blocks;
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < r.pcm.size(); at += BLOCK_SIZE) {
            const uint32_t size = block_size_at(r, at);
            const uint32_t used = level == 0 ? greedy_encode_block(block.data(), r.pcm.data() + at, size, r.channels)
                                             : vima_encode_block(block.data(), static_cast<uint32_t>(block.size()),
                                                                 r.pcm.data() + at, size, r.channels, level);
            blocks.emplace_back(block.data(), block.data() + used);
        }
        t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t at = 0;
        for (const std::vector<uint8_t>& b : blocks) {
            const uint32_t size = block_size_at(r, at);
            std::memset(decoded.data(), 0, decoded.size());
            vima_decode_block(decoded.data(), b.data(), size, static_cast<uint32_t>(b.size()));
            add_difference(t, r.pcm.data() + at, decoded.data(), size);
            t.bits += 8 * b.size();
            at += size;
        }
    }
    return t;
}

void print_row(const char* name, const tally& t)
{
    std::printf("| %-22s | %8.2f | %15.3f | %12.2f |\n", name, snr(t), static_cast<double>(t.bits) / t.samples,
                t.samples / t.seconds / 1e6);
}

// The default level through vima_encode_blocks on `threads` threads: the
// encoding's wall-clock speed, in millions of samples per second, the best
// of three runs over all the recordings. One run's figure moves by a fifth
// from run to run on a shared machine, with whichever cores it lands on,
// and the speed-ups are fractions of the one-thread figure.
double stream_speed(const std::vector<recording>& recordings, unsigned threads)
{
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        double seconds = 0;
        uint64_t samples = 0;
        for (const recording& r : recordings) {
            std::vector<uint32_t> sizes(r.pcm.size() / BLOCK_SIZE, BLOCK_SIZE);
            if (r.pcm.size() % BLOCK_SIZE != 0)
                sizes.push_back(static_cast<uint32_t>(r.pcm.size() % BLOCK_SIZE));
            std::vector<uint32_t> stored_sizes(sizes.size());
            std::vector<uint8_t> stored;
            const auto start = std::chrono::steady_clock::now();
            if (!vima_encode_blocks(r.pcm.data(), sizes.data(), static_cast<uint32_t>(sizes.size()), r.channels,
                                    VIMA_ENCODE_DEFAULT, threads, stored, stored_sizes.data()))
                std::exit(1);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            samples += r.pcm.size() / 2;
        }
        const double speed = samples / seconds / 1e6;
        best = speed > best ? speed : best;
    }
    return best;
}

int compare(int argc, char** argv)
{
    tally t;
    for (int i = 2; i + 1 < argc; i += 2) {
        recording a, b;
        if (!read_wav(argv[i], a) || !read_wav(argv[i + 1], b)) {
            std::fprintf(stderr, "cannot read %s or %s as 16-bit PCM\n", argv[i], argv[i + 1]);
            return 1;
        }
        add_difference(t, a.pcm.data(), b.pcm.data(), a.pcm.size() < b.pcm.size() ? a.pcm.size() : b.pcm.size());
    }
    std::printf("%.2f\n", snr(t));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--compare") == 0)
        return compare(argc, argv);
    vima_reset();
    std::vector<int> levels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<recording> recordings;
    unsigned most_threads = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
            most_threads = static_cast<unsigned>(std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--levels") == 0 && i + 1 < argc) {
            levels.clear();
            for (const char* p = argv[++i]; *p != 0; ++p)
                if (*p >= '1' && *p <= '9')
                    levels.push_back(*p - '0');
            continue;
        }
        recording r;
        if (!read_wav(argv[i], r)) {
            std::fprintf(stderr, "cannot read %s as 16-bit PCM of one or two channels\n", argv[i]);
            return 1;
        }
        recordings.push_back(std::move(r));
    }
    std::printf("| %-22s | %8s | %15s | %12s |\n", "encoder", "SNR dB", "bits per sample", "M samples/s");
    std::printf("|%s|%s|%s|%s|\n", "------------------------", "---------:", "----------------:", "-------------:");
    const tally greedy = measure(recordings, 0);
    print_row("greedy (baseline)", greedy);
    tally by_level[VIMA_ENCODE_BEST + 1];
    for (int level : levels) {
        char name[32];
        std::snprintf(name, sizeof name, "level %d%s", level, level == VIMA_ENCODE_DEFAULT ? " (default)" : "");
        by_level[level] = measure(recordings, level);
        print_row(name, by_level[level]);
    }

    // Each level against the baseline: decibels gained, bits and speed as
    // fractions of its own.
    std::printf("\n| level | dB over greedy | bits / greedy's | speed / greedy's |\n");
    std::printf("|------:|---------:|--------:|--------:|\n");
    const double greedy_bits = static_cast<double>(greedy.bits) / greedy.samples;
    const double greedy_speed = greedy.samples / greedy.seconds;
    for (int level : levels) {
        const tally& t = by_level[level];
        std::printf("| %d | %+.2f | %.3f | %.3f |\n", level, snr(t) - snr(greedy),
                    static_cast<double>(t.bits) / t.samples / greedy_bits, t.samples / t.seconds / greedy_speed);
    }

    if (most_threads == 0)
        most_threads = std::thread::hardware_concurrency();
    std::printf("\n| threads | M samples/s, default level | speed-up | speed-up / threads |\n");
    std::printf("|--------:|------:|------:|------:|\n");
    const double one = stream_speed(recordings, 1);
    for (unsigned threads = 1; threads <= most_threads; threads *= 2) {
        const double speed = threads == 1 ? one : stream_speed(recordings, threads);
        std::printf("| %u | %.2f | %.2f | %.2f |\n", threads, speed, speed / one, speed / one / threads);
        if (threads * 2 > most_threads && threads != most_threads) {
            const double all = stream_speed(recordings, most_threads);
            std::printf("| %u | %.2f | %.2f | %.2f |\n", most_threads, all, all / one, all / one / most_threads);
        }
    }
    return 0;
}
