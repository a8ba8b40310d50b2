// The VIMA encoder: every block it writes decodes, with the decoder and
// with the plain reference decoder, to exactly the samples it reports; the
// error stays within bounds on plain signals; the format's traps, one case
// each; and a whole stream gives the same bytes on any number of threads.
#include "byte_order.h"
#include "bytes.h"
#include "pcm.h"
#include "vima.h"
#include "vima_encode.h"
#include "vima_encoder.h"
#include "vima_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using pcm_samples = std::vector<int16_t>;

pcm_samples samples_of(const bytes& pcm)
{
    pcm_samples out(pcm.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(load_le16(pcm.data() + 2 * i));
    return out;
}

struct encoded {
    bytes block;
    bytes decoded;   // what the encoder says the block decodes to
};

// Encodes one block into an exactly bounded buffer, then checks that both
// decoders, reading an exactly sized copy of the block, give the encoder's
// own samples.
encoded encode_checked(const bytes& pcm, int channels, int level)
{
    const uint32_t size = static_cast<uint32_t>(pcm.size());
    const uint32_t frames = size / (2 * channels);
    bytes buffer(vima_encode_bound(frames, channels));
    encoded result{{}, bytes(size, 0)};
    const uint32_t used = vima_encode_block(buffer.data(), static_cast<uint32_t>(buffer.size()), pcm.data(), size,
                                            channels, level, result.decoded.data());
    EXPECT_GE(used, channels == 2 ? 6u : 3u);
    result.block.assign(buffer.begin(), buffer.begin() + used);

    bytes fast(size, 0);
    vima_decoder decoder;
    vima_decode_block(decoder, fast.data(), result.block.data(), size, used);
    bytes reference(size, 0);
    vima_reference_channel state[2] = {};
    vima_reference_decode_block(reference.data(), result.block.data(), size, used, state);
    EXPECT_EQ(fast, result.decoded) << "level " << level << ", " << channels << " channels";
    EXPECT_EQ(reference, result.decoded) << "level " << level << ", " << channels << " channels";
    return result;
}

pcm_samples square(uint32_t frames, int channels)
{
    pcm_samples out(size_t{frames} * channels);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (i / channels / 37) % 2 == 0 ? 32767 : -32768;
    return out;
}

pcm_samples noise(uint32_t frames, int channels)
{
    std::mt19937 random(23);
    pcm_samples out(size_t{frames} * channels);
    for (int16_t& s : out)
        s = static_cast<int16_t>(random() & 0xFFFF);
    return out;
}

// A sine at 0.8 of full scale whose pitch rises from 40 Hz to 9 kHz.
pcm_samples sweep(uint32_t frames, int channels)
{
    pcm_samples out(size_t{frames} * channels);
    double phase = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        phase += 2 * 3.14159265358979 * (40.0 + 8960.0 * i / frames) / 22050.0;
        for (int k = 0; k < channels; ++k)
            out[size_t{i} * channels + k] = static_cast<int16_t>(std::lround(26214 * std::sin(phase + k)));
    }
    return out;
}

pcm_samples silence(uint32_t frames, int channels)
{
    return pcm_samples(size_t{frames} * channels, 0);
}

struct signal_case {
    const char* name;
    pcm_samples (*make)(uint32_t frames, int channels);
    double least_snr_db;   // at the fastest level
    double best_gain_db;   // the least the best level gains over the fastest
};

// The default level may fall a little below the fastest on one signal (its
// price per bit buys a smaller block), but the best level's deeper search
// must show: the square and silence are exact at every level.
const signal_case SIGNALS[] = {
    {"silence", silence, INFINITY, 0},
    {"full-scale square", square, 30, 0},
    {"noise", noise, 33, 3},
    {"sweep", sweep, 35, 3},
    {"tune", vima_synthetic_tune, 42, 0.25},
};

TEST(VimaEncode, SignalsRoundTripWithinTheirBounds)
{
    for (const signal_case& signal : SIGNALS) {
        for (int channels = 1; channels <= 2; ++channels) {
            const bytes pcm = pcm_bytes(signal.make(2048, channels));
            double fastest = 0;
            for (int level : {VIMA_ENCODE_FASTEST, VIMA_ENCODE_DEFAULT, VIMA_ENCODE_BEST}) {
                const encoded e = encode_checked(pcm, channels, level);
                const double snr = pcm_snr_db(pcm, e.decoded);
                SCOPED_TRACE(std::string(signal.name) + ", level " + std::to_string(level) + ", " +
                             std::to_string(channels) + " channels, SNR " + std::to_string(snr));
                EXPECT_GE(snr, signal.least_snr_db);
                if (level == VIMA_ENCODE_FASTEST) {
                    fastest = snr;
                } else if (level == VIMA_ENCODE_BEST) {
                    EXPECT_GE(snr, fastest + signal.best_gain_db);
                } else {
                    EXPECT_GE(snr, fastest - 0.5);
                }
            }
        }
    }
}

// Random lengths, levels and loudness, every length of a short block
// included: the decoders always give the encoder's samples.
TEST(VimaEncode, RandomBlocksDecodeToTheEncodersSamples)
{
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        const int channels = 1 + static_cast<int>(random() % 2);
        const uint32_t frames = round < 40 ? static_cast<uint32_t>(round) : random() % 3000;
        const int shift = static_cast<int>(random() % 16);
        pcm_samples samples = vima_synthetic_tune(frames, channels);
        for (int16_t& s : samples)
            s = static_cast<int16_t>(s + (static_cast<int16_t>(random() & 0xFFFF) >> shift));
        encode_checked(pcm_bytes(samples), channels, 1 + static_cast<int>(random() % 9));
    }
}

// The bit stream of a mono block: its codes as the reference reads them,
// for checking what the encoder chose.
struct code_walk {
    int width;
    int magnitude;
    bool negative;
};

std::vector<code_walk> mono_codes(const bytes& block, uint32_t frames)
{
    std::vector<code_walk> codes;
    uint64_t bit = 24;
    auto take = [&](int width) {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i, ++bit) {
            const size_t at = bit / 8;
            const uint32_t b = at < block.size() ? block[at] : 0;
            value = (value << 1) | ((b >> (7 - bit % 8)) & 1);
        }
        return value;
    };
    int s = block[0];
    for (uint32_t i = 0; i < frames; ++i) {
        const int width = vima_reference_code_width(s);
        const uint32_t code = take(width);
        const int magnitude = static_cast<int>(code & ((1u << (width - 1)) - 1));
        codes.push_back({width, magnitude, (code >> (width - 1)) != 0});
        if (magnitude == (1 << (width - 1)) - 1)
            take(16);
        s += vima_reference_index_adjust(width, magnitude);
        s = s < 0 ? 0 : (s > 88 ? 88 : s);
    }
    return codes;
}

TEST(VimaEncode, ALeapIsAnEscapeWithItsSignBitClear)
{
    // Quiet, then a leap down to near the floor that no code can reach.
    pcm_samples samples(64, 3);
    samples[40] = -30001;
    for (size_t i = 41; i < samples.size(); ++i)
        samples[i] = -30001;
    for (int level : {VIMA_ENCODE_FASTEST, VIMA_ENCODE_BEST}) {
        const encoded e = encode_checked(pcm_bytes(samples), 1, level);
        EXPECT_EQ(static_cast<int16_t>(load_le16(e.decoded.data() + 80)), -30001);
        bool escaped = false;
        for (const code_walk& code : mono_codes(e.block, 64)) {
            if (code.magnitude == (1 << (code.width - 1)) - 1) {
                escaped = true;
                EXPECT_FALSE(code.negative);
            }
            if (code.magnitude == 0) {
                EXPECT_FALSE(code.negative);
            }
        }
        EXPECT_TRUE(escaped) << "level " << level;
    }
}

// A constant signal is all magnitude-0 codes, which change nothing but the
// step index and are all zero bits: the block is its header alone. So is
// silence, and a silent tail costs only the bytes of its first codes.
TEST(VimaEncode, StillStretchesAreDroppedZeroBytes)
{
    for (int channels = 1; channels <= 2; ++channels) {
        const uint32_t header = channels == 2 ? 6 : 3;
        const encoded constant = encode_checked(pcm_bytes(pcm_samples(3000 * channels, 1234)), channels, 5);
        EXPECT_EQ(constant.block.size(), header);
        EXPECT_EQ(constant.decoded, pcm_bytes(pcm_samples(3000 * channels, 1234)));
        EXPECT_EQ(encode_checked(pcm_bytes(silence(3000, channels)), channels, 9).block.size(), header);
    }
    pcm_samples tune = vima_synthetic_tune(500, 1);
    const size_t tune_size = encode_checked(pcm_bytes(tune), 1, 5).block.size();
    tune.resize(4000, 0);
    EXPECT_LE(encode_checked(pcm_bytes(tune), 1, 5).block.size(), tune_size + 16);
}

// The full-scale square lives on the clamps at both ends and drives the step
// index to 88; silence after a loud start walks it down to 0 and holds it.
TEST(VimaEncode, ClampsAndStepIndexBounds)
{
    const bytes loud = pcm_bytes(square(1000, 2));
    const encoded e = encode_checked(loud, 2, 5);
    int exact = 0;
    const pcm_samples in = samples_of(loud), out = samples_of(e.decoded);
    for (size_t i = 0; i < in.size(); ++i)
        exact += in[i] == out[i];
    EXPECT_GT(exact, static_cast<int>(in.size() * 9 / 10));

    pcm_samples falling = noise(200, 1);
    falling.resize(3000, 0);
    falling.push_back(32767);
    falling.push_back(-32768);
    encode_checked(pcm_bytes(falling), 1, 5);
}

// Channel 0's codes end in every bit position of a byte, so channel 1's
// stream starts at many bit positions; the last code of either channel may be an
// escape, whose 16 bits end the stream.
TEST(VimaEncode, StreamEdges)
{
    for (uint32_t frames = 40; frames < 64; ++frames) {
        pcm_samples samples = vima_synthetic_tune(frames, 2);
        encode_checked(pcm_bytes(samples), 2, 5);
        // Channel 1 still, then a leap that only an escape reaches.
        for (size_t i = 1; i < samples.size(); i += 2)
            samples[i] = 0;
        samples[samples.size() - 1] = 31000;
        const encoded e = encode_checked(pcm_bytes(samples), 2, 1);
        const pcm_samples out = samples_of(e.decoded);
        EXPECT_EQ(out[out.size() - 1], 31000) << frames << " frames";
    }
}

TEST(VimaEncode, SizesAtTheEdges)
{
    // No frame: the header alone, with predictor 0.
    uint8_t block[16];
    EXPECT_EQ(vima_encode_block(block, sizeof block, nullptr, 0, 1, 5), 3u);
    EXPECT_EQ(bytes(block, block + 3), (bytes{0, 0, 0}));
    EXPECT_EQ(vima_encode_block(block, sizeof block, nullptr, 3, 2, 5), 6u);
    EXPECT_EQ(bytes(block, block + 6), (bytes{0xFF, 0, 0, 0, 0, 0}));

    // A part frame is not encoded, and its bytes of decoded are left alone.
    bytes pcm = pcm_bytes(vima_synthetic_tune(100, 2));
    pcm.resize(pcm.size() + 3, 0x11);
    bytes buffer(vima_encode_bound(100, 2));
    bytes decoded(pcm.size(), 0xEE);
    const uint32_t used = vima_encode_block(buffer.data(), static_cast<uint32_t>(buffer.size()), pcm.data(),
                                            static_cast<uint32_t>(pcm.size()), 2, 5, decoded.data());
    EXPECT_EQ(bytes(decoded.end() - 3, decoded.end()), (bytes{0xEE, 0xEE, 0xEE}));
    bytes out(pcm.size(), 0xEE);
    vima_decoder decoder;
    vima_decode_block(decoder, out.data(), buffer.data(), static_cast<uint32_t>(pcm.size()), used);
    EXPECT_EQ(out, decoded);

    // Too little room: nothing written.
    EXPECT_EQ(vima_encode_block(buffer.data(), vima_encode_bound(100, 2) - 1, pcm.data(),
                                static_cast<uint32_t>(pcm.size()), 2, 5),
              0u);
}

// Each block of the stream as vima_encode_block writes it, after `before`.
struct expected_stream {
    bytes stored;
    std::vector<uint32_t> stored_sizes;
};

expected_stream encode_block_by_block(const bytes& pcm, const std::vector<uint32_t>& sizes, const bytes& before)
{
    expected_stream e{before, {}};
    size_t pcm_at = 0;
    for (uint32_t size : sizes) {
        const encoded block = encode_checked(bytes(pcm.begin() + pcm_at, pcm.begin() + pcm_at + size), 2, 5);
        e.stored.insert(e.stored.end(), block.block.begin(), block.block.end());
        e.stored_sizes.push_back(static_cast<uint32_t>(block.block.size()));
        pcm_at += size;
    }
    return e;
}

// Runs work on a thread of its own and waits for it, up to a bound far
// beyond what it needs: threads that wait for each other for ever (a slot
// used again before its block was taken) fail the test with what ran,
// rather than hang it. The threads left waiting cannot be joined, so the
// test program ends there.
template <typename Work>
void finishes(const std::string& what, Work work)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    if (finished.wait_for(std::chrono::minutes(4)) != std::future_status::ready) {
        ADD_FAILURE() << what << " never finished: its threads wait for each other";
        std::fflush(stdout);
        std::_Exit(1);
    }
    worker.join();
}

TEST(VimaEncode, AStreamIsTheSameOnAnyNumberOfThreads)
{
    const bytes pcm = pcm_bytes(vima_synthetic_tune(22050 * 4, 2));
    const bytes before = {0xAB, 0xCD};
    // Blocks of uneven sizes, more of them than the threads keep in hand at
    // once, so that every slot is used again; and one long block ahead of
    // many short ones, so that the other threads run a window ahead of the
    // one that encodes it.
    std::vector<uint32_t> uneven;
    const uint32_t cycle[] = {512, 8192, 1024, 4096, 2048};
    for (size_t at = 0; at < pcm.size(); at += uneven.back())
        uneven.push_back(static_cast<uint32_t>(std::min<size_t>(cycle[uneven.size() % 5], pcm.size() - at)));
    std::vector<uint32_t> long_first = {static_cast<uint32_t>(pcm.size() / 2)};
    while (long_first.size() < 200)
        long_first.push_back(64);

    // One pool for every stream, as a pack has: its helpers stay for the
    // next stream, whatever its thread count; one more thread than blocks,
    // or none asked (every core), changes nothing.
    vima_encode_pool pool;
    for (const std::vector<uint32_t>& sizes : {uneven, long_first}) {
        const uint32_t count = static_cast<uint32_t>(sizes.size());
        const expected_stream expected = encode_block_by_block(pcm, sizes, before);
        for (unsigned threads : {1u, 7u, 2u, 16u, count + 1, 0u}) {
            const std::string label = std::to_string(count) + " blocks, " + std::to_string(threads) + " threads";
            bytes stored = before;
            std::vector<uint32_t> stored_sizes(count);
            bool all_encoded = false;
            finishes(label, [&] {
                all_encoded = vima_encode_blocks(pool, pcm.data(), sizes.data(), count, 2, 5, threads, stored,
                                                 stored_sizes.data());
            });
            ASSERT_TRUE(all_encoded) << label;
            EXPECT_EQ(stored, expected.stored) << count << " blocks, " << threads << " threads";
            EXPECT_EQ(stored_sizes, expected.stored_sizes) << count << " blocks, " << threads << " threads";
        }
    }

    // Streams that start at once on the one pool, from threads of their
    // own, take turns with the helpers and come out the same.
    const uint32_t count = static_cast<uint32_t>(uneven.size());
    const expected_stream expected = encode_block_by_block(pcm, uneven, before);
    bytes stored[3];
    std::vector<uint32_t> stored_sizes[3];
    finishes("three streams at once", [&] {
        std::vector<std::thread> callers;
        for (int c = 0; c < 3; ++c) {
            stored[c] = before;
            stored_sizes[c].resize(count);
            callers.emplace_back([&, c] {
                vima_encode_blocks(pool, pcm.data(), uneven.data(), count, 2, 5, 4, stored[c],
                                   stored_sizes[c].data());
            });
        }
        for (std::thread& caller : callers)
            caller.join();
    });
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(stored[c], expected.stored) << "stream " << c;
        EXPECT_EQ(stored_sizes[c], expected.stored_sizes) << "stream " << c;
    }

    // No blocks: nothing stored, and true.
    bytes none = before;
    EXPECT_TRUE(vima_encode_blocks(pool, pcm.data(), uneven.data(), 0, 2, 5, 4, none, nullptr));
    EXPECT_EQ(none, before);
}

}  // namespace
