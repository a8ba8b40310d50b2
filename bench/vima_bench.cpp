// VIMA decoding speed in processor cycles per decoded sample (one sample is
// one channel's 16-bit value) and in samples per second: the decoder as the
// release build compiles it (-O3), the same source compiled at -O2 (the
// vima_o2 copy, see CMakeLists.txt), and the plain reference decoder, all in
// one run.
//
// Cycles come from a clock calibrated in the same process, right before and
// after each measurement (cycle_clock.h).
//
// Blocks decode to 0x2000 bytes each, 2048 stereo frames, as the containers
// typically hold them. "music" blocks are four seconds of the synthetic tune
// run through the test encoder; "random" blocks hold random bytes behind a
// valid stereo header, which keeps codes wide and escapes frequent, with
// enough stream that it never runs out. "single" decodes the blocks one at a
// time with vima_decode_block, "pair" two consecutive blocks at a time with
// vima_decode_block_pair (the reference decodes a pair's blocks one after
// the other).
//
// bench/decoder.sh turns the figures into one small table.
#include "bytes.h"
#include "cycle_clock.h"
#include "vima.h"
#include "vima_encoder.h"
#include "vima_reference.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

// The calls of the -O2 copy, which CMake builds from formats/vima.cpp in the
// namespace vima_o2. A call whose arguments drift from vima.h's fails to link.
namespace vima_o2 {
void vima_decode_block(vima_decoder& decoder, uint8_t* output, const uint8_t* block, uint32_t output_size,
                       uint32_t input_size);
void vima_decode_block_pair(vima_decoder& decoder, uint8_t* output_a, const uint8_t* block_a,
                            uint32_t output_size_a, uint32_t input_size_a, uint8_t* output_b,
                            const uint8_t* block_b, uint32_t output_size_b, uint32_t input_size_b);
}  // namespace vima_o2

namespace {

constexpr uint32_t BLOCK_OUTPUT_SIZE = 0x2000;
constexpr int CHANNELS = 2;
constexpr uint32_t BLOCK_FRAMES = BLOCK_OUTPUT_SIZE / (2 * CHANNELS);
constexpr uint32_t BLOCK_COUNT = 44;   // about four seconds at 22050 Hz, an even count for the pairs

const std::vector<bytes>& music_blocks()
{
    static const std::vector<bytes> blocks = [] {
        const std::vector<int16_t> pcm = vima_synthetic_tune(BLOCK_FRAMES * BLOCK_COUNT, CHANNELS);
        std::vector<bytes> result;
        for (uint32_t b = 0; b < BLOCK_COUNT; ++b)
            result.push_back(
                vima_nearest_encode(pcm.data() + size_t{b} * BLOCK_FRAMES * CHANNELS, BLOCK_FRAMES, CHANNELS));
        return result;
    }();
    return blocks;
}

const std::vector<bytes>& random_blocks()
{
    static const std::vector<bytes> blocks = [] {
        std::mt19937 rng(5);
        std::vector<bytes> result;
        for (uint32_t b = 0; b < BLOCK_COUNT; ++b) {
            bytes block;
            block.push_back(static_cast<uint8_t>(~(rng() % 89)));
            put_be16(block, static_cast<uint16_t>(rng()));
            block.push_back(static_cast<uint8_t>(rng() % 89));
            put_be16(block, static_cast<uint16_t>(rng()));
            // 23 bits, the widest code with its escape, for every sample.
            for (uint32_t i = 0; i < BLOCK_FRAMES * CHANNELS * 23 / 8 + 8; ++i)
                block.push_back(static_cast<uint8_t>(rng()));
            result.push_back(block);
        }
        return result;
    }();
    return blocks;
}

struct decoder {
    void (*single)(vima_decoder& context, uint8_t* output, const uint8_t* block, uint32_t output_size,
                   uint32_t input_size);
    void (*pair)(vima_decoder& context, uint8_t* output_a, const uint8_t* block_a, uint32_t output_size_a,
                 uint32_t input_size_a, uint8_t* output_b, const uint8_t* block_b, uint32_t output_size_b,
                 uint32_t input_size_b);
};

// The reference keeps its channel records in a record of its own.
void reference_single(vima_decoder&, uint8_t* output, const uint8_t* block, uint32_t output_size,
                      uint32_t input_size)
{
    vima_reference_channel state[2] = {};
    vima_reference_decode_block(output, block, output_size, input_size, state);
}

void reference_pair(vima_decoder& context, uint8_t* output_a, const uint8_t* block_a, uint32_t output_size_a,
                    uint32_t input_size_a, uint8_t* output_b, const uint8_t* block_b, uint32_t output_size_b,
                    uint32_t input_size_b)
{
    reference_single(context, output_a, block_a, output_size_a, input_size_a);
    reference_single(context, output_b, block_b, output_size_b, input_size_b);
}

const decoder O3 = {vima_decode_block, vima_decode_block_pair};
const decoder O2 = {vima_o2::vima_decode_block, vima_o2::vima_decode_block_pair};
const decoder REFERENCE = {reference_single, reference_pair};

void decode_all(const decoder& d, vima_decoder& context, bool pairs, const std::vector<bytes>& blocks,
                std::vector<uint8_t>& output)
{
    for (size_t b = 0; b < blocks.size(); b += pairs ? 2 : 1) {
        // Two output buffers serve all blocks, as a caller that writes each
        // block out before the next would reuse its memory.
        uint8_t* out = output.data();
        const bytes& first = blocks[b];
        if (pairs) {
            const bytes& second = blocks[b + 1];
            d.pair(context, out, first.data(), BLOCK_OUTPUT_SIZE, static_cast<uint32_t>(first.size()),
                   out + BLOCK_OUTPUT_SIZE, second.data(), BLOCK_OUTPUT_SIZE, static_cast<uint32_t>(second.size()));
        } else {
            d.single(context, out + (b % 2) * BLOCK_OUTPUT_SIZE, first.data(), BLOCK_OUTPUT_SIZE,
                     static_cast<uint32_t>(first.size()));
        }
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
}

void decode_blocks(benchmark::State& state, const decoder* d, bool pairs, const std::vector<bytes>& (*corpus)())
{
    const std::vector<bytes>& blocks = corpus();
    std::vector<uint8_t> output(size_t{BLOCK_OUTPUT_SIZE} * 2);
    vima_decoder context;
    decode_all(*d, context, pairs, blocks, output);   // warms the caches

    const double clock_before = calibrated_clock();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        decode_all(*d, context, pairs, blocks, output);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double clock_after = calibrated_clock();

    const double samples = static_cast<double>(state.iterations()) * BLOCK_FRAMES * CHANNELS * blocks.size();
    const double clock = clock_before > clock_after ? clock_before : clock_after;
    state.counters["cycles/sample"] = seconds * clock / samples;
    state.counters["Msamples/s"] = samples / seconds / 1e6;
    state.counters["GHz"] = clock / 1e9;
}

}  // namespace

BENCHMARK_CAPTURE(decode_blocks, music/single/O3, &O3, false, music_blocks);
BENCHMARK_CAPTURE(decode_blocks, music/single/O2, &O2, false, music_blocks);
BENCHMARK_CAPTURE(decode_blocks, music/single/reference, &REFERENCE, false, music_blocks);
BENCHMARK_CAPTURE(decode_blocks, random/single/O3, &O3, false, random_blocks);
BENCHMARK_CAPTURE(decode_blocks, random/single/O2, &O2, false, random_blocks);
BENCHMARK_CAPTURE(decode_blocks, random/single/reference, &REFERENCE, false, random_blocks);
BENCHMARK_CAPTURE(decode_blocks, music/pair/O3, &O3, true, music_blocks);
BENCHMARK_CAPTURE(decode_blocks, music/pair/O2, &O2, true, music_blocks);
BENCHMARK_CAPTURE(decode_blocks, music/pair/reference, &REFERENCE, true, music_blocks);
BENCHMARK_CAPTURE(decode_blocks, random/pair/O3, &O3, true, random_blocks);
BENCHMARK_CAPTURE(decode_blocks, random/pair/O2, &O2, true, random_blocks);
BENCHMARK_CAPTURE(decode_blocks, random/pair/reference, &REFERENCE, true, random_blocks);

BENCHMARK_MAIN();
