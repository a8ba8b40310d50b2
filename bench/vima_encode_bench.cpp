// VIMA encoding quality and speed on recordings, at equal rate: for every
// effort level, for settings given on the command line and for a plain
// greedy encoder of the bench's own (the baseline), the SNR and segmental
// SNR of each group of files (each the mean over its files of that file's
// figure, not pooled), bits per sample, the SNR of the first 32 samples
// after digital silence and of the 224 after them (pooled over every such
// onset), and millions of samples per second on one core; then the default
// and the best level through the whole-stream routine on 1, 2, 4 ... N
// threads (-j N, all the machine's cores by default), each row of the
// default the best of three runs. Every block is decoded with vima_decode_block.
//
//   vima_encode_bench [-j N] [--threads-only] [--levels DIGITS] [--try D,A,E,S,P]... [--csv OUT]
//                     [--group NAME] FILE.wav... [--group NAME] FILE.wav...
//   vima_encode_bench --compare NAME SECONDS [--csv OUT] [--group NAME]
//                     ORIGINAL.wav DECODED.wav CODED.wav ...
//
// The files are 16-bit PCM WAVs of one or two channels; --group names the
// group of the files after it (default "all"). --try adds a row for one
// settings record: depth, magnitudes above, extras (the VIMA_TRY_* bits),
// survivors and bit price. --compare takes triples for an outside encoder's
// round trip (the input, its decoding, and the coded file, whose data chunk
// gives the bits) and prints its row, SECONDS being its encoding time.
// --csv appends each row's figures per group to OUT, for the plot;
// --threads-only prints the thread tables alone, -j 1 leaves them out.
// bench/encoder.sh runs both.
#include "byte_order.h"
#include "vima.h"
#include "vima_encode.h"
#include "vima_reference.h"
#include "wav.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct recording {
    std::string name;
    std::string group;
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

// Signal and error energy.
struct energy {
    double signal = 0;
    double error = 0;
};

double snr_of(const energy& e)
{
    return e.error == 0 ? 100.0 : 10.0 * std::log10(e.signal / e.error);
}

// One file's figures.
struct file_figures {
    double snr = 0;
    double segmental_snr = 0;
};

// Segmental SNR: the mean over segments of 256 samples of each one's SNR,
// held within -10 to 60 dB as is usual (so a segment coded exactly counts
// 60, and a faint one coded badly no worse than -10); segments of digital
// silence in the input are left out.
constexpr size_t SEGMENT = 256;

file_figures figures_of(const uint8_t* original, const uint8_t* decoded, size_t bytes)
{
    energy whole;
    double segments = 0;
    double sum = 0;
    for (size_t at = 0; at + 1 < bytes; at += 2 * SEGMENT) {
        energy part;
        for (size_t i = at; i + 1 < bytes && i < at + 2 * SEGMENT; i += 2) {
            const double x = static_cast<int16_t>(load_le16(original + i));
            const double y = static_cast<int16_t>(load_le16(decoded + i));
            part.signal += x * x;
            part.error += (x - y) * (x - y);
        }
        whole.signal += part.signal;
        whole.error += part.error;
        if (part.signal == 0)
            continue;
        double db = snr_of(part);
        db = db < -10 ? -10 : (db > 60 ? 60 : db);
        sum += db;
        segments += 1;
    }
    return {snr_of(whole), segments == 0 ? 60 : sum / segments};
}

// The first 32 samples of each channel after at least 32 samples of digital
// silence, and the 224 after them, pooled over every such onset.
constexpr uint32_t ONSET_SILENCE = 32;
constexpr uint32_t ONSET_FIRST = 32;
constexpr uint32_t ONSET_REST = 224;

void add_onsets(energy& first, energy& rest, const uint8_t* original, const uint8_t* decoded, size_t bytes,
                int channels)
{
    const size_t frames = bytes / (2 * static_cast<size_t>(channels));
    for (int k = 0; k < channels; ++k) {
        const auto at = [&](const uint8_t* pcm, size_t i) {
            return static_cast<double>(static_cast<int16_t>(load_le16(pcm + 2 * (i * channels + k))));
        };
        size_t still = 0;
        for (size_t i = 0; i + ONSET_FIRST + ONSET_REST <= frames; ++i) {
            if (at(original, i) == 0) {
                ++still;
                continue;
            }
            if (still >= ONSET_SILENCE) {
                for (size_t j = i; j < i + ONSET_FIRST + ONSET_REST; ++j) {
                    energy& e = j < i + ONSET_FIRST ? first : rest;
                    const double x = at(original, j);
                    const double y = at(decoded, j);
                    e.signal += x * x;
                    e.error += (x - y) * (x - y);
                }
            }
            still = 0;
        }
    }
}

// What one encoder gives on each group of files.
struct group_figures {
    std::string group;
    double snr_sum = 0;
    double segmental_sum = 0;
    int files = 0;
    uint64_t samples = 0;
    uint64_t bits = 0;
};

struct row {
    std::string name;
    std::vector<group_figures> groups;
    energy onset_first;
    energy onset_rest;
    uint64_t samples = 0;
    double seconds = 0;
};

group_figures& group_in(row& r, const std::string& group)
{
    for (group_figures& g : r.groups)
        if (g.group == group)
            return g;
    r.groups.emplace_back();
    r.groups.back().group = group;
    return r.groups.back();
}

void add_file(row& r, const recording& original, const uint8_t* decoded, uint64_t bits)
{
    const file_figures f = figures_of(original.pcm.data(), decoded, original.pcm.size());
    group_figures& g = group_in(r, original.group);
    g.snr_sum += f.snr;
    g.segmental_sum += f.segmental_snr;
    g.files += 1;
    g.samples += original.pcm.size() / 2;
    g.bits += bits;
    r.samples += original.pcm.size() / 2;
    add_onsets(r.onset_first, r.onset_rest, original.pcm.data(), decoded, original.pcm.size(), original.channels);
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

// Encodes every recording block by block with the settings (null: the
// greedy baseline), timing the encoding alone, then decodes each block.
row measure(const std::string& name, const std::vector<recording>& recordings, const vima_encode_settings* settings)
{
    row r;
    r.name = name;
    std::vector<uint8_t> block(vima_encode_bound(BLOCK_SIZE / 2, 2));
    for (const recording& rec : recordings) {
        std::vector<std::vector<uint8_t>> blocks;
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < rec.pcm.size(); at += BLOCK_SIZE) {
            const uint32_t size = block_size_at(rec, at);
            const uint32_t used =
                settings == nullptr ? greedy_encode_block(block.data(), rec.pcm.data() + at, size, rec.channels)
                                    : vima_encode_block(block.data(), static_cast<uint32_t>(block.size()),
                                                        rec.pcm.data() + at, size, rec.channels, *settings);
            blocks.emplace_back(block.data(), block.data() + used);
        }
        r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<uint8_t> decoded(rec.pcm.size(), 0);
        vima_decoder decoder;
        size_t at = 0;
        uint64_t bits = 0;
        for (const std::vector<uint8_t>& b : blocks) {
            const uint32_t size = block_size_at(rec, at);
            vima_decode_block(decoder, decoded.data() + at, b.data(), size, static_cast<uint32_t>(b.size()));
            bits += 8 * b.size();
            at += size;
        }
        add_file(r, rec, decoded.data(), bits);
    }
    return r;
}

void print_head(const std::vector<std::string>& groups)
{
    std::printf("| %-24s |", "encoder");
    for (const std::string& g : groups)
        std::printf(" %s SNR dB | %s seg. SNR dB | %s bits/sample |", g.c_str(), g.c_str(), g.c_str());
    std::printf(" onset: first 32 dB | next 224 dB | M samples/s |\n|--------------------------|");
    for (size_t i = 0; i < groups.size(); ++i)
        std::printf("------:|------:|------:|");
    std::printf("------:|------:|------:|\n");
}

void print_row(const row& r, FILE* csv)
{
    std::printf("| %-24s |", r.name.c_str());
    for (const group_figures& g : r.groups) {
        const double bits = static_cast<double>(g.bits) / static_cast<double>(g.samples);
        std::printf(" %.2f | %.2f | %.3f |", g.snr_sum / g.files, g.segmental_sum / g.files, bits);
        if (csv != nullptr)
            std::fprintf(csv, "%s,%s,%.4f,%.4f,%.5f,%.4f\n", r.name.c_str(), g.group.c_str(), g.snr_sum / g.files,
                         g.segmental_sum / g.files, bits, r.samples / r.seconds / 1e6);
    }
    if (r.onset_first.signal == 0)
        std::printf(" - | - |");
    else
        std::printf(" %.2f | %.2f |", snr_of(r.onset_first), snr_of(r.onset_rest));
    std::printf(" %.2f |\n", r.samples / r.seconds / 1e6);
}

// A level through vima_encode_blocks on `threads` threads: the encoding's
// wall-clock speed, in millions of samples per second, the best of three
// runs over all the recordings. One run's figure moves by a fifth from run
// to run on a shared machine, with whichever cores it lands on, and the
// speed-ups are fractions of the one-thread figure. The pool's helpers stay
// from one run to the next, as a pack's do from one file to the next.
double stream_speed(vima_encode_pool& pool, const std::vector<recording>& recordings, int level, unsigned threads)
{
    double best = 0;
    // The best level takes a minute a run on one core: one run of it.
    const int runs = level == VIMA_ENCODE_BEST ? 1 : 3;
    for (int run = 0; run < runs; ++run) {
        double seconds = 0;
        uint64_t samples = 0;
        for (const recording& r : recordings) {
            std::vector<uint32_t> sizes(r.pcm.size() / BLOCK_SIZE, BLOCK_SIZE);
            if (r.pcm.size() % BLOCK_SIZE != 0)
                sizes.push_back(static_cast<uint32_t>(r.pcm.size() % BLOCK_SIZE));
            std::vector<uint32_t> stored_sizes(sizes.size());
            std::vector<uint8_t> stored;
            const auto start = std::chrono::steady_clock::now();
            if (!vima_encode_blocks(pool, r.pcm.data(), sizes.data(), static_cast<uint32_t>(sizes.size()),
                                    r.channels, level, threads, stored, stored_sizes.data()))
                std::exit(1);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            samples += r.pcm.size() / 2;
        }
        const double speed = samples / seconds / 1e6;
        best = speed > best ? speed : best;
    }
    return best;
}

void print_threads(vima_encode_pool& pool, const std::vector<recording>& recordings, int level,
                   unsigned most_threads)
{
    std::printf("\n| threads | M samples/s, level %d | speed-up | speed-up / threads |\n", level);
    std::printf("|--------:|------:|------:|------:|\n");
    const double one = stream_speed(pool, recordings, level, 1);
    double all = one;
    for (unsigned threads = 1;; threads = threads * 2 > most_threads ? most_threads : threads * 2) {
        const double speed = threads == 1 ? one : stream_speed(pool, recordings, level, threads);
        std::printf("| %u | %.2f | %.2f | %.2f |\n", threads, speed, speed / one, speed / one / threads);
        all = speed;
        if (threads == most_threads)
            break;
    }
    std::printf("(a stereo track of 3 minutes at 22050 Hz: %.1f s on %u threads)\n", 22050.0 * 2 * 180 / all / 1e6,
                most_threads);
}

// The number of bits in a WAV file's data chunk.
uint64_t data_bits(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return 0;
    uint8_t head[12];
    uint64_t bits = 0;
    if (std::fread(head, 1, 12, file) == 12) {
        uint8_t chunk[8];
        while (std::fread(chunk, 1, 8, file) == 8) {
            const uint32_t size = load_le32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                bits = 8 * uint64_t{size};
                break;
            }
            if (std::fseek(file, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0)
                break;
        }
    }
    std::fclose(file);
    return bits;
}

FILE* open_csv(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--csv") == 0)
            return std::fopen(argv[i + 1], "a");
    return nullptr;
}

int compare(int argc, char** argv)
{
    if (argc < 4)
        return 1;
    row r;
    r.name = argv[2];
    r.seconds = std::atof(argv[3]);
    FILE* csv = open_csv(argc, argv);
    std::string group = "all";
    std::vector<std::string> groups;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0) {
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc) {
            group = argv[++i];
            continue;
        }
        if (i + 2 >= argc)
            return 1;
        recording a, b;
        if (!read_wav(argv[i], a) || !read_wav(argv[i + 1], b)) {
            std::fprintf(stderr, "cannot read %s or %s as 16-bit PCM\n", argv[i], argv[i + 1]);
            return 1;
        }
        b.pcm.resize(a.pcm.size(), 0);
        a.group = group;
        add_file(r, a, b.pcm.data(), data_bits(argv[i + 2]));
        i += 2;
    }
    print_row(r, csv);
    if (csv != nullptr)
        std::fclose(csv);
    return 0;
}

// depth,above,extras,survivors,price
bool parse_settings(const char* text, vima_encode_settings& out)
{
    long long v[5];
    if (std::sscanf(text, "%lld,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5)
        return false;
    out = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
           static_cast<uint16_t>(v[3]), v[4]};
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--compare") == 0)
        return compare(argc, argv);
    std::vector<int> levels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<std::pair<std::string, vima_encode_settings>> tried;
    std::vector<recording> recordings;
    std::vector<std::string> groups;
    std::string group = "all";
    unsigned most_threads = 0;
    bool threads_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads-only") == 0) {
            threads_only = true;
            continue;
        }
        if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
            most_threads = static_cast<unsigned>(std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc) {
            group = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--levels") == 0 && i + 1 < argc) {
            levels.clear();
            for (const char* p = argv[++i]; *p != 0; ++p)
                if (*p >= '1' && *p <= '9')
                    levels.push_back(*p - '0');
            continue;
        }
        if (std::strcmp(argv[i], "--try") == 0 && i + 1 < argc) {
            vima_encode_settings settings;
            if (!parse_settings(argv[++i], settings)) {
                std::fprintf(stderr, "--try takes depth,above,extras,survivors,price\n");
                return 1;
            }
            tried.emplace_back(std::string("try ") + argv[i], settings);
            continue;
        }
        recording r;
        if (!read_wav(argv[i], r)) {
            std::fprintf(stderr, "cannot read %s as 16-bit PCM of one or two channels\n", argv[i]);
            return 1;
        }
        r.group = group;
        if (std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
        recordings.push_back(std::move(r));
    }
    if (!threads_only) {
        FILE* csv = open_csv(argc, argv);
        print_head(groups);
        print_row(measure("greedy (baseline)", recordings, nullptr), csv);
        for (int level : levels) {
            char name[32];
            std::snprintf(name, sizeof name, "level %d%s", level, level == VIMA_ENCODE_DEFAULT ? " (default)" : "");
            const vima_encode_settings settings = vima_encode_level(level);
            print_row(measure(name, recordings, &settings), csv);
        }
        for (const auto& [name, settings] : tried)
            print_row(measure(name, recordings, &settings), csv);
        if (csv != nullptr)
            std::fclose(csv);
    }

    if (most_threads == 0)
        most_threads = std::thread::hardware_concurrency();
    if (most_threads > 1) {
        vima_encode_pool pool;
        print_threads(pool, recordings, VIMA_ENCODE_DEFAULT, most_threads);
        print_threads(pool, recordings, VIMA_ENCODE_BEST, most_threads);
    }
    return 0;
}
