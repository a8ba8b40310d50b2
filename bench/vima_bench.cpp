// VIMA decoding speed in decoded samples per second (one sample is one
// channel's 16-bit value), for the fast decoder and the reference decoder.
//
// Blocks decode to 0x2000 bytes each, 2048 stereo frames, as the containers
// typically hold them. "music" blocks are four seconds of the synthetic tune
// run through the test encoder; "random" blocks hold random bytes behind a
// valid stereo header, which keeps codes wide and escapes frequent, with
// enough stream that it never runs out.
#include "bytes.h"
#include "vima.h"
#include "vima_encoder.h"
#include "vima_reference.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr uint32_t BLOCK_OUTPUT_SIZE = 0x2000;
constexpr int CHANNELS = 2;
constexpr uint32_t BLOCK_FRAMES = BLOCK_OUTPUT_SIZE / (2 * CHANNELS);
constexpr uint32_t BLOCK_COUNT = 43;   // about four seconds at 22050 Hz

const std::vector<bytes>& music_blocks()
{
    static const std::vector<bytes> blocks = [] {
        const std::vector<int16_t> pcm = vima_synthetic_tune(BLOCK_FRAMES * BLOCK_COUNT, CHANNELS);
        std::vector<bytes> result;
        for (uint32_t b = 0; b < BLOCK_COUNT; ++b)
            result.push_back(
                vima_encode_block(pcm.data() + size_t{b} * BLOCK_FRAMES * CHANNELS, BLOCK_FRAMES, CHANNELS));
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

void decode_fast(uint8_t* output, const bytes& block)
{
    vima_decode_block(output, block.data(), BLOCK_OUTPUT_SIZE, static_cast<uint32_t>(block.size()));
}

void decode_reference(uint8_t* output, const bytes& block)
{
    vima_reference_channel state[2] = {};
    vima_reference_decode_block(output, block.data(), BLOCK_OUTPUT_SIZE, static_cast<uint32_t>(block.size()),
                                state);
}

void decode_blocks(benchmark::State& state, void (*decode)(uint8_t*, const bytes&),
                   const std::vector<bytes>& (*blocks)())
{
    vima_reset();
    std::vector<uint8_t> output(BLOCK_OUTPUT_SIZE);
    decode(output.data(), blocks().front());   // builds the product table
    double samples = 0;
    for (auto _ : state) {
        for (const bytes& block : blocks()) {
            decode(output.data(), block);
            benchmark::DoNotOptimize(output.data());
            benchmark::ClobberMemory();
        }
        samples += double{BLOCK_FRAMES} * CHANNELS * BLOCK_COUNT;
    }
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(decode_blocks, fast_music, decode_fast, music_blocks);
BENCHMARK_CAPTURE(decode_blocks, reference_music, decode_reference, music_blocks);
BENCHMARK_CAPTURE(decode_blocks, fast_random, decode_fast, random_blocks);
BENCHMARK_CAPTURE(decode_blocks, reference_random, decode_reference, random_blocks);

BENCHMARK_MAIN();
