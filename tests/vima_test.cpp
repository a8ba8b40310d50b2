// The VIMA decoder: worked blocks, agreement with the plain reference decoder
// on random and encoded blocks, whole, in pairs and in pieces, memory bounds,
// and the encoder's round trip.
#include "byte_order.h"
#include "bytes.h"
#include "guarded_buffer.h"
#include "vima.h"
#include "vima_encoder.h"
#include "vima_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

// Built a second time against the decoder with the 32-bit window, whose
// names then live in a namespace of their own (tests/CMakeLists.txt).
#ifdef VIMA_NAMESPACE
using namespace VIMA_NAMESPACE;
#endif

namespace {

// Output bytes the decoder must not touch keep this value, not zero.
constexpr uint8_t SENTINEL = 0xA5;
// Channel record values no block produces, to see a record left alone.
constexpr vima_channel UNTOUCHED = {77, 7777};

struct decoded {
    bytes output;
    vima_channel state[2];
};

// Decodes with the fast decoder from an exactly sized heap copy of the block
// (so a sanitizer build also sees any read past it) into sentinel bytes.
decoded decode_fast(const bytes& block, uint32_t output_size, vima_channel preset = UNTOUCHED)
{
    const bytes copy = block;
    decoded result{bytes(output_size, SENTINEL), {preset, preset}};
    vima_decoder decoder{{preset, preset}};
    vima_decode_block(decoder, result.output.data(), copy.data(), output_size, static_cast<uint32_t>(copy.size()));
    result.state[0] = decoder.channel[0];
    result.state[1] = decoder.channel[1];
    return result;
}

decoded decode_reference(const bytes& block, uint32_t output_size, vima_channel preset = UNTOUCHED)
{
    decoded result{bytes(output_size, SENTINEL), {preset, preset}};
    vima_reference_channel state[2] = {{preset.step_index, preset.predictor},
                                       {preset.step_index, preset.predictor}};
    vima_reference_decode_block(result.output.data(), block.data(), output_size,
                                static_cast<uint32_t>(block.size()), state);
    for (int k = 0; k < 2; ++k)
        result.state[k] = {state[k].step_index, state[k].predictor};
    return result;
}

std::string hex(const bytes& data)
{
    std::string text;
    char byte[4];
    for (uint8_t b : data) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

// Decodes the block with both decoders from the same preset channel records
// and expects the same output bytes and the same records left behind.
void expect_both_agree(const bytes& block, uint32_t output_size, vima_channel preset = UNTOUCHED)
{
    const decoded fast = decode_fast(block, output_size, preset);
    const decoded reference = decode_reference(block, output_size, preset);
    // The messages are only built on a failure.
    EXPECT_EQ(fast.output, reference.output) << hex(block) << "output_size " << output_size;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(fast.state[k].step_index, reference.state[k].step_index) << hex(block) << "channel " << k;
        EXPECT_EQ(fast.state[k].predictor, reference.state[k].predictor) << hex(block) << "channel " << k;
    }
}

}  // namespace

TEST(VimaTest, WorkedBlocksDecodeToTheirBytesAndState)
{
    const bytes four_codes = make_bytes({0x00, 0x00, 0x00, 0x4A, 0x71, 0x23, 0x48});
    const struct {
        const char* name;
        bytes block;
        uint32_t output_size;
        bytes written;   // the first bytes of the output; every later byte stays SENTINEL
        vima_channel state0;
        vima_channel state1;
    } cases[] = {
        {"mono codes +7, -5, escape 0x1234, signed zero", four_codes, 8,
         make_bytes({0x07, 0x00, 0x02, 0x00, 0x34, 0x12, 0x34, 0x12}), {5, 4660}, UNTOUCHED},
        {"output size one past the frames", four_codes, 9,
         make_bytes({0x07, 0x00, 0x02, 0x00, 0x34, 0x12, 0x34, 0x12}), {5, 4660}, UNTOUCHED},
        {"output size one short of four frames", four_codes, 7,
         make_bytes({0x07, 0x00, 0x02, 0x00, 0x34, 0x12}), {6, 4660}, UNTOUCHED},
        {"stereo, channel 1 starts mid-byte and escapes at the top step index",
         make_bytes({0xF5, 0x01, 0x00, 0x58, 0xFF, 0xFE, 0x3E, 0x50, 0x30, 0x1F, 0xD5, 0xE6, 0x80}), 12,
         make_bytes({0x0F, 0x01, 0xFC, 0x05, 0xF4, 0x00, 0xFC, 0x05, 0x16, 0x01, 0xCD, 0xAB}), {15, 278},
         {88, -21555}},
        {"clamped at +32767", make_bytes({0x58, 0x7D, 0x00, 0x7C, 0x00, 0x00}), 2, make_bytes({0xFF, 0x7F}),
         {88, 32767}, UNTOUCHED},
        {"clamped at -32768", make_bytes({0x58, 0x83, 0x00, 0xFC, 0x00, 0x00}), 2, make_bytes({0x00, 0x80}),
         {88, -32768}, UNTOUCHED},
        {"escapes ignore their sign bit", make_bytes({0x00, 0x00, 0x00, 0xF8, 0x00, 0x17, 0xFF, 0xE0}), 4,
         make_bytes({0x01, 0x80, 0xE0, 0xFF}), {12, -32}, UNTOUCHED},
        {"mono header only", make_bytes({0x28, 0x04, 0xD2}), 10,
         make_bytes({0xD2, 0x04, 0xD2, 0x04, 0xD2, 0x04, 0xD2, 0x04, 0xD2, 0x04}), {35, 1234}, UNTOUCHED},
        {"stereo header only", make_bytes({0xD7, 0x04, 0xD2, 0x07, 0xFF, 0xFB}), 12,
         make_bytes({0xD2, 0x04, 0xFB, 0xFF, 0xD2, 0x04, 0xFB, 0xFF, 0xD2, 0x04, 0xFB, 0xFF}), {37, 1234},
         {4, -5}},
        {"first byte 0xFF: stereo at step index 0", make_bytes({0xFF, 0x00, 0x01, 0x00, 0x00, 0x02}), 4,
         make_bytes({0x01, 0x00, 0x02, 0x00}), {0, 1}, {0, 2}},
        {"first byte 0xA7: stereo at step index 88", make_bytes({0xA7, 0x11, 0x11, 0x00, 0x22, 0x22}), 0,
         bytes{}, {88, 0x1111}, {0, 0x2222}},
        {"first byte 0x58: mono at step index 88", make_bytes({0x58, 0x12, 0x34}), 4,
         make_bytes({0x34, 0x12, 0x34, 0x12}), {86, 0x1234}, UNTOUCHED},
        {"stereo output size below one frame", make_bytes({0xFF, 0x00, 0x01, 0x00, 0x00, 0x02}), 3, bytes{},
         {0, 1}, {0, 2}},
        {"empty block: mono, step index 0, predictor 0", bytes{}, 6, bytes(6, 0x00), {0, 0}, UNTOUCHED},
        {"block cut inside the header", make_bytes({0x80, 0x12}), 4, make_bytes({0x00, 0x12, 0x00, 0x00}),
         {87, 0x1200}, {0, 0}},
        // Starting step indexes past 88 are clamped to 88, so these play like
        // the clamping blocks above.
        {"mono start 0x7F", make_bytes({0x7F, 0x7D, 0x00, 0x7C, 0x00, 0x00}), 2, make_bytes({0xFF, 0x7F}),
         {88, 32767}, UNTOUCHED},
        {"mono start 0x59", make_bytes({0x59, 0x83, 0x00, 0xFC, 0x00, 0x00}), 2, make_bytes({0x00, 0x80}),
         {88, -32768}, UNTOUCHED},
        {"stereo starts 0x80 and 0xFF", make_bytes({0x80, 0x7D, 0x00, 0xFF, 0x83, 0x00, 0x7D, 0xF8}), 4,
         make_bytes({0xFF, 0x7F, 0x00, 0x80}), {88, 32767}, {88, -32768}},
        {"stereo starts 0xA6 and 0x59, no samples", make_bytes({0xA6, 0x00, 0x05, 0x59, 0x00, 0x06}), 0,
         bytes{}, {88, 5}, {88, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const decoded fast = decode_fast(c.block, c.output_size);
        bytes expected = c.written;
        expected.resize(c.output_size, SENTINEL);
        EXPECT_EQ(hex(fast.output), hex(expected));
        EXPECT_EQ(fast.state[0].step_index, c.state0.step_index);
        EXPECT_EQ(fast.state[0].predictor, c.state0.predictor);
        EXPECT_EQ(fast.state[1].step_index, c.state1.step_index);
        EXPECT_EQ(fast.state[1].predictor, c.state1.predictor);
        // The reference decoder has to agree on the worked blocks too, or
        // the differential tests below would prove nothing.
        expect_both_agree(c.block, c.output_size);
    }
}

namespace {

// A random block: mono or stereo, any starting step index (out-of-range
// ones included), any predictors, and a stream whose bytes lean one way or
// another: uniform bytes drive wide codes and frequent escapes, sparse ones
// keep the step index low, dense ones hold it at the top, and all-one bytes
// make every code an escape, the most bits a pair of samples can take.
bytes random_block(std::mt19937& rng)
{
    auto pick = [&](uint32_t below) { return static_cast<uint32_t>(rng() % below); };
    bytes block;
    const bool stereo = pick(2) == 0;
    uint8_t first = static_cast<uint8_t>(pick(pick(4) == 0 ? 256 : 89));
    first = stereo ? static_cast<uint8_t>(first | 0x80) : static_cast<uint8_t>(first & 0x7F);
    if (stereo && pick(2) == 0)
        first = static_cast<uint8_t>(~pick(89));
    block.push_back(first);
    put_be16(block, static_cast<uint16_t>(rng()));
    if (stereo) {
        block.push_back(static_cast<uint8_t>(pick(4) == 0 ? pick(256) : pick(89)));
        put_be16(block, static_cast<uint16_t>(rng()));
    }

    const uint32_t sizes[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 40, 200, 1500};
    const uint32_t stream_size = pick(3) == 0 ? sizes[pick(12)] : pick(700);
    const uint32_t lean = pick(4);
    for (uint32_t i = 0; i < stream_size; ++i) {
        uint8_t b = static_cast<uint8_t>(rng());
        if (lean == 1)
            b = pick(8) == 0 ? b : 0;
        else if (lean == 2)
            b = static_cast<uint8_t>(b | 0x77);
        else if (lean == 3)
            b = 0xFF;
        block.push_back(b);
    }
    // Sometimes cut inside the header, or leave it off altogether.
    if (pick(10) == 0)
        block.resize(pick(static_cast<uint32_t>(block.size()) + 1));
    return block;
}

// Cuts a few seconds of the synthetic tune into encoded blocks of the given
// number of frames each.
std::vector<bytes> encoded_blocks(int channels, uint32_t frames_per_block, uint32_t blocks)
{
    const std::vector<int16_t> pcm = vima_synthetic_tune(frames_per_block * blocks, channels);
    std::vector<bytes> result;
    for (uint32_t b = 0; b < blocks; ++b)
        result.push_back(vima_nearest_encode(pcm.data() + size_t{b} * frames_per_block * channels,
                                             frames_per_block, channels));
    return result;
}

}  // namespace

TEST(VimaTest, AgreesWithTheReferenceOnRandomBlocks)
{
    std::mt19937 rng(20240611);
    for (int i = 0; i < 10000; ++i) {
        const bytes block = random_block(rng);
        // Output sizes from none to far more samples than the stream holds,
        // whole frames or not.
        uint32_t output_size = rng() % 3000;
        if (rng() % 8 == 0)
            output_size = rng() % 60000;
        const vima_channel preset = {static_cast<int8_t>(rng() % 89), static_cast<int16_t>(rng())};
        expect_both_agree(block, output_size, preset);
        if (HasFailure())
            return;
    }
}

TEST(VimaTest, AgreesWithTheReferenceOnEncodedBlocks)
{
    std::mt19937 rng(7);
    for (int channels : {1, 2}) {
        for (const bytes& block : encoded_blocks(channels, 2048, 24)) {
            const uint32_t whole = 2048u * 2 * channels;
            expect_both_agree(block, whole);
            // The same block cut short, so the stream runs out mid-channel.
            bytes cut = block;
            cut.resize(rng() % block.size());
            expect_both_agree(cut, whole);
        }
    }
}

namespace {

// Blocks for the pair and piece tests: random ones of every kind, and
// encoded music, mono and stereo, whole or cut so that its stream runs out.
bytes some_block(std::mt19937& rng, const std::vector<bytes>& encoded)
{
    if (rng() % 4 != 0)
        return random_block(rng);
    bytes block = encoded[rng() % encoded.size()];
    if (rng() % 2 == 0)
        block.resize(rng() % block.size());
    return block;
}

// Output sizes from none to far more samples than any stream holds, whole
// frames or not.
uint32_t some_output_size(std::mt19937& rng)
{
    switch (rng() % 6) {
    case 0:
        return rng() % 8;
    case 1:
        return rng() % 60000;
    default:
        return rng() % 6000;
    }
}

std::vector<bytes> encoded_mono_and_stereo()
{
    std::vector<bytes> blocks = encoded_blocks(1, 1500, 3);
    for (const bytes& block : encoded_blocks(2, 1500, 3))
        blocks.push_back(block);
    return blocks;
}

// The reference decoding blocks one after the other from the given channel
// records, into buffers of the sentinel or of zeros.
struct reference_blocks {
    std::vector<bytes> outputs;
    vima_reference_channel state[2];
};

reference_blocks decode_reference_in_turn(const std::vector<const bytes*>& blocks,
                                          const std::vector<uint32_t>& output_sizes, vima_channel preset,
                                          uint8_t fill)
{
    reference_blocks result{{}, {{preset.step_index, preset.predictor}, {preset.step_index, preset.predictor}}};
    for (size_t i = 0; i < blocks.size(); ++i) {
        result.outputs.emplace_back(output_sizes[i], fill);
        vima_reference_decode_block(result.outputs.back().data(), blocks[i]->data(), output_sizes[i],
                                    static_cast<uint32_t>(blocks[i]->size()), result.state);
    }
    return result;
}

void expect_state_is(const vima_decoder& decoder, const vima_reference_channel (&expected)[2],
                     const std::string& context)
{
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(decoder.channel[k].step_index, expected[k].step_index) << context << " channel " << k;
        EXPECT_EQ(decoder.channel[k].predictor, expected[k].predictor) << context << " channel " << k;
    }
}

// A copy of the block that ends at a guard page, so any read past it faults.
struct guarded_block {
    explicit guarded_block(const bytes& block) : buffer(block.size()), size(static_cast<uint32_t>(block.size()))
    {
        if (size != 0)
            std::memcpy(buffer.data(), block.data(), size);
    }
    guarded_buffer buffer;
    uint32_t size;
};

// The bytes of the whole frames that output_size holds for this block.
uint32_t whole_frames_size(const bytes& block, uint32_t output_size)
{
    const uint32_t frame = (!block.empty() && (block[0] & 0x80) != 0) ? 4 : 2;
    return output_size / frame * frame;
}

// All pieces of a block at the given capacity, joined; each piece is written
// into a buffer that ends at a guard page.
bytes decode_in_pieces(vima_decoder& decoder, const uint8_t* block, uint32_t input_size, uint32_t output_size,
                       uint32_t capacity)
{
    bytes joined;
    guarded_buffer piece(capacity);
    vima_piece_decoder pieces{};
    vima_pieces_begin(pieces, decoder, block, output_size, input_size);
    for (uint32_t got; (got = vima_pieces_next(pieces, piece.data(), capacity)) != 0;) {
        EXPECT_LE(got, capacity);
        joined.insert(joined.end(), piece.data(), piece.data() + got);
    }
    return joined;
}

bytes decode_in_pieces(vima_decoder& decoder, const bytes& block, uint32_t output_size, uint32_t capacity)
{
    return decode_in_pieces(decoder, block.data(), static_cast<uint32_t>(block.size()), output_size, capacity);
}

}  // namespace

// Two blocks decoded side by side give exactly what the reference gives for
// the one and then the other, and the second block in pieces of every
// capacity, from one frame to more than the whole output, joined, gives the
// bytes of decoding it whole into a zero-filled buffer: mono and stereo
// mixed, the same or different sizes, one of them empty or without samples,
// streams that run out in either block or in neither. Every block and every
// output's whole frames end at a guard page, while the decoder is told of a
// part frame beyond them that it must not touch.
TEST(VimaTest, PairsAndPiecesAgreeWithTheReference)
{
    std::mt19937 rng(424242);
    const std::vector<bytes> encoded = encoded_mono_and_stereo();
    const uint32_t capacities[] = {4, 8, 12, 20, 44, 4096, 65536};
    for (int i = 0; i < 4000; ++i) {
        const bytes a = i % 50 == 0 ? bytes{} : some_block(rng, encoded);
        const bytes b = i % 50 == 25 ? bytes{} : some_block(rng, encoded);
        const uint32_t size_a = some_output_size(rng);
        // Often the same size, so that both blocks pair up to their ends.
        const uint32_t size_b = rng() % 3 == 0 ? size_a : some_output_size(rng);
        const vima_channel preset = {static_cast<int8_t>(rng() % 89), static_cast<int16_t>(rng())};
        const uint32_t capacity = capacities[rng() % 7];
        const std::string context = hex(a) + "/ " + hex(b) + "sizes " + std::to_string(size_a) + ", " +
                                    std::to_string(size_b) + " capacity " + std::to_string(capacity);

        guarded_block in_a(a);
        guarded_block in_b(b);
        const uint32_t whole_a = whole_frames_size(a, size_a);
        const uint32_t whole_b = whole_frames_size(b, size_b);
        guarded_buffer out_a(whole_a);
        guarded_buffer out_b(whole_b);
        vima_decoder pair{{preset, preset}};
        vima_decode_block_pair(pair, out_a.data(), in_a.buffer.data(), size_a, in_a.size, out_b.data(),
                               in_b.buffer.data(), size_b, in_b.size);
        const reference_blocks reference = decode_reference_in_turn({&a, &b}, {size_a, size_b}, preset, 0);
        EXPECT_EQ(bytes(out_a.data(), out_a.data() + whole_a), bytes(reference.outputs[0].begin(),
                                                                    reference.outputs[0].begin() + whole_a))
            << context;
        EXPECT_EQ(bytes(out_b.data(), out_b.data() + whole_b), bytes(reference.outputs[1].begin(),
                                                                    reference.outputs[1].begin() + whole_b))
            << context;
        expect_state_is(pair, reference.state, context + " pair");

        // Whole, into a zero-filled buffer as the container gives it, and in pieces.
        bytes whole(size_b, 0);
        vima_decoder one{{preset, preset}};
        vima_decode_block(one, whole.data(), in_b.buffer.data(), size_b, in_b.size);
        const reference_blocks reference_b = decode_reference_in_turn({&b}, {size_b}, preset, 0);
        vima_decoder in_pieces{{preset, preset}};
        const bytes joined = decode_in_pieces(in_pieces, in_b.buffer.data(), in_b.size, size_b, capacity);
        EXPECT_EQ(joined, whole) << context;
        EXPECT_EQ(joined, reference_b.outputs[0]) << context;
        expect_state_is(in_pieces, reference_b.state, context + " pieces");
        if (HasFailure())
            return;
    }
}

// A block whose stream runs out early still gives every sample of its
// claim: the predictor repeats and the step index falls to 0. Whole, in
// pieces of a few frames and of a megabyte, mono and stereo.
TEST(VimaTest, BlocksThatRunOutGiveTheirWholeClaim)
{
    std::mt19937 rng(1234);
    std::vector<bytes> blocks = {make_bytes({0xD7, 0x04, 0xD2, 0x07, 0xFF, 0xFB}), make_bytes({0x28, 0x04, 0xD2})};
    for (const bytes& block : encoded_mono_and_stereo()) {
        bytes cut = block;
        cut.resize(100);
        blocks.push_back(cut);
    }
    for (int i = 0; i < 2; ++i) {
        bytes block = random_block(rng);
        block.resize(std::min<size_t>(block.size(), 100));
        blocks.push_back(block);
    }
    const uint32_t output_size = 6 * 1024 * 1024 + 3;
    for (const bytes& block : blocks) {
        const vima_channel preset = UNTOUCHED;
        const reference_blocks reference = decode_reference_in_turn({&block}, {output_size}, preset, 0);

        vima_decoder one{{preset, preset}};
        bytes whole(output_size, 0);
        vima_decode_block(one, whole.data(), block.data(), output_size, static_cast<uint32_t>(block.size()));
        EXPECT_TRUE(whole == reference.outputs[0]) << hex(block);
        expect_state_is(one, reference.state, hex(block) + "whole");

        for (uint32_t capacity : {1u << 20, 16u, 4u}) {
            if (capacity < 1024 && block.size() > 10)
                continue;   // tiny pieces are covered elsewhere; here only the run-out part is long
            vima_decoder in_pieces{{preset, preset}};
            EXPECT_TRUE(decode_in_pieces(in_pieces, block, output_size, capacity) == reference.outputs[0])
                << hex(block) << "capacity " << capacity;
            expect_state_is(in_pieces, reference.state, hex(block) + "pieces");
        }
        if (HasFailure())
            return;
    }
}

// The largest claim a block can make. Channel 0 begins as in any smaller
// claim; channel 1 of a stereo block begins after 2^30 codes of channel 0,
// far past the stream, so it only repeats its starting predictor. Neither
// needs a pass over anything but the stream's own bits.
TEST(VimaTest, PiecesOfTheLargestClaimBeginAsExpected)
{
    const uint32_t capacity = 1 << 20;
    for (const bytes& whole_block : encoded_mono_and_stereo()) {
        bytes block = whole_block;
        block.resize(100);
        const bool stereo = (block[0] & 0x80) != 0;
        const uint32_t output_size = 0xFFFFFFFF;

        vima_decoder decoder{{UNTOUCHED, UNTOUCHED}};
        vima_piece_decoder pieces{};
        vima_pieces_begin(pieces, decoder, block.data(), output_size, static_cast<uint32_t>(block.size()));
        bytes piece(capacity);
        ASSERT_EQ(vima_pieces_next(pieces, piece.data(), capacity), capacity);

        const reference_blocks reference = decode_reference_in_turn({&block}, {capacity}, UNTOUCHED, 0);
        bytes expected = reference.outputs[0];
        if (stereo)
            for (uint32_t at = 2; at < capacity; at += 4) {
                expected[at] = block[5];
                expected[at + 1] = block[4];
            }
        EXPECT_TRUE(piece == expected) << hex(block);
        // The second piece goes on where the first ended.
        ASSERT_EQ(vima_pieces_next(pieces, piece.data(), capacity), capacity);
        const int16_t predictor0 = static_cast<int16_t>(load_le16(&expected[capacity - (stereo ? 4 : 2)]));
        EXPECT_EQ(static_cast<int16_t>(load_le16(&piece[0])), predictor0);
    }
}

TEST(VimaTest, StaysInsideTheBlockAndTheWholeFrames)
{
    // Each block ends at a guard page. So does the output's region of whole
    // frames, while the decoder is told of up to three bytes more: an
    // incomplete last frame that lies in the guard page and must not be touched.
    std::mt19937 rng(99);
    std::vector<bytes> blocks = encoded_blocks(2, 300, 2);
    for (const bytes& mono : encoded_blocks(1, 300, 2))
        blocks.push_back(mono);
    for (int i = 0; i < 300; ++i)
        blocks.push_back(random_block(rng));
    for (const bytes& block : blocks) {
        guarded_buffer input(block.size());
        if (!block.empty())
            std::memcpy(input.data(), block.data(), block.size());
        const uint32_t frame = (!block.empty() && (block[0] & 0x80) != 0) ? 4 : 2;
        const uint32_t whole = (rng() % 1200) * frame;
        const uint32_t spare = rng() % frame;

        guarded_buffer output(whole);
        std::memset(output.data(), SENTINEL, whole);
        vima_decoder decoder;
        vima_decode_block(decoder, output.data(), input.data(), whole + spare, static_cast<uint32_t>(block.size()));

        EXPECT_EQ(bytes(output.data(), output.data() + whole), decode_reference(block, whole).output) << hex(block);
    }
}

namespace {

constexpr double PI = 3.14159265358979323846;

std::vector<int16_t> sine_mix(uint32_t frames, int channels)
{
    std::vector<int16_t> pcm(size_t{frames} * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (int k = 0; k < channels; ++k)
            pcm[size_t{i} * channels + k] = static_cast<int16_t>(std::lround(
                9000 * std::sin(2 * PI * 440 * i / 22050.0 + k) + 5000 * std::sin(2 * PI * 1250 * i / 22050.0) +
                2500 * std::sin(2 * PI * 3100 * i / 22050.0 + 2 * k)));
    return pcm;
}

// 100 Hz rising by 40 kHz per second: near 3.8 kHz by the end of a block.
std::vector<int16_t> chirp(uint32_t frames, int channels)
{
    std::vector<int16_t> pcm(size_t{frames} * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / 22050.0;
        for (int k = 0; k < channels; ++k)
            pcm[size_t{i} * channels + k] =
                static_cast<int16_t>(std::lround(20000 * std::sin(2 * PI * (100 * t + 20000 * t * t) + k)));
    }
    return pcm;
}

}  // namespace

TEST(VimaTest, EncodedSignalsSurviveTheRoundTrip)
{
    const uint32_t frames = 2048;
    const struct {
        const char* name;
        std::vector<int16_t> (*make)(uint32_t, int);
    } signals[] = {{"sine mix", sine_mix}, {"chirp", chirp}, {"tune", vima_synthetic_tune}};

    // Error bound: the decoded signal stays at least 36 dB above its error,
    // and no sample misses by more than 1/32 of full scale.
    for (const auto& signal : signals) {
        for (int channels : {1, 2}) {
            const std::vector<int16_t> pcm = signal.make(frames, channels);
            const bytes block = vima_nearest_encode(pcm.data(), frames, channels);
            const decoded result = decode_fast(block, frames * 2 * channels);
            double signal_power = 0;
            double error_power = 0;
            int worst = 0;
            for (size_t i = 0; i < pcm.size(); ++i) {
                const int sample = static_cast<int16_t>(load_le16(&result.output[2 * i]));
                const int error = sample - pcm[i];
                signal_power += double(pcm[i]) * pcm[i];
                error_power += double(error) * error;
                worst = std::max(worst, std::abs(error));
            }
            const double snr = 10 * std::log10(signal_power / std::max(error_power, 1.0));
            EXPECT_GT(snr, 36.0) << signal.name << ", " << channels << " channels, worst " << worst;
            EXPECT_LE(worst, 1024) << signal.name << ", " << channels << " channels, SNR " << snr;
        }
    }
}
