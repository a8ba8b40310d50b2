#include "vima.h"

#include "byte_order.h"

const uint16_t vima_step_table[VIMA_STEP_COUNT] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

// 4 bits up to step index 44, 5 up to 58, 6 up to 73, 7 up to 88.
constexpr uint8_t vima_code_width[VIMA_STEP_COUNT] = {
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
};

namespace {

// The lower half of every adjustment table lowers the step index by one; the
// escape magnitude, last in each, raises it by six.
const int8_t vima_index_adjust_4[8] = {-1, -1, -1, -1, 1, 2, 4, 6};
const int8_t vima_index_adjust_5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 2, 2, 4, 5, 6};
const int8_t vima_index_adjust_6[32] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  5,  5,  6,  6,
};
const int8_t vima_index_adjust_7[64] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  2,  2,
    2,  2,  4,  4,  4,  4,  4,  4,  5,  5,  5,  5,  6,  6,  6,  6,
};

}  // namespace

// Bound statically as well, so that a decode that comes before vima_reset
// still finds its tables; vima_reset binds them again at the start of a run.
const int8_t* vima_index_adjust[VIMA_MAX_CODE_WIDTH + 1] = {
    nullptr, nullptr, nullptr, nullptr,
    vima_index_adjust_4, vima_index_adjust_5, vima_index_adjust_6, vima_index_adjust_7,
};

uint16_t vima_product_table[VIMA_STEP_COUNT][VIMA_PRODUCT_COLUMNS];
bool vima_product_table_built = false;

vima_channel vima_channel_state[2];

namespace {

// Header sizes: step index and predictor per channel.
constexpr uint32_t VIMA_MONO_HEADER_SIZE = 3;
constexpr uint32_t VIMA_STEREO_HEADER_SIZE = 6;

// Bits one sample can take: the widest code and the 16 bits of an escape.
// The window is topped up whenever it holds fewer.
constexpr uint32_t VIMA_MAX_SAMPLE_BITS = VIMA_MAX_CODE_WIDTH + 16;

// Each term is truncated on its own before it is added, as the shift-and-add
// over the magnitude's bits would do per sample.
void vima_build_product_table()
{
    for (int v = 0; v < VIMA_PRODUCT_COLUMNS; ++v) {
        for (int s = 0; s < VIMA_STEP_COUNT; ++s) {
            uint32_t sum = 0;
            uint32_t term = vima_step_table[s];
            for (int mask = 32; mask != 0; mask >>= 1) {
                if (v & mask)
                    sum += term;
                term >>= 1;
            }
            vima_product_table[s][v] = static_cast<uint16_t>(sum);
        }
    }
    vima_product_table_built = true;
}

// The stream's unread bits, next bit in bit 63. Below the first `count` bits
// the window may already hold bits of the bytes from `next` on, in their
// right places, so loading those bytes again changes nothing.
struct vima_bit_window {
    uint64_t bits;
    uint32_t count;
    uint64_t next;   // block offset of the next byte to load; may pass the end
};

// Eight bytes from `next`, first byte highest, the block known to hold them.
inline uint64_t vima_load_fast(const uint8_t* block, uint64_t next)
{
    const uint8_t* p = block + next;
    return (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
           (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
           (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
           (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
}

// The same near the block's end: bytes at or past input_size count as zero.
inline uint64_t vima_load_careful(const uint8_t* block, uint64_t next, uint32_t input_size)
{
    uint64_t loaded = 0;
    for (uint64_t i = next; i < next + 8; ++i)
        loaded = (loaded << 8) | (i < input_size ? block[i] : 0u);
    return loaded;
}

// Tops the window up to 56 to 63 bits with whole bytes.
inline void vima_refill(vima_bit_window& window, uint64_t loaded)
{
    window.bits |= loaded >> window.count;
    window.next += (63 - window.count) >> 3;
    window.count |= 56;
}

// One sample of a channel at step index s with predictor p, from a code of
// `width` bits at the top of the window; s and p are updated. Every caller
// passes a constant width, so that all shifts and masks here are constants.
inline void vima_decode_code(vima_bit_window& window, int32_t& s, int32_t& p, const uint32_t width)
{
    const uint32_t magnitude_bits = width - 1;
    const uint32_t escape_magnitude = (1u << magnitude_bits) - 1;
    const uint32_t code = static_cast<uint32_t>(window.bits >> (64 - width));
    const uint32_t magnitude = code & escape_magnitude;
    const bool negative = (code >> magnitude_bits) != 0;
    const bool escape = magnitude == escape_magnitude;

    // The magnitude aligned to six bits is its product table column. The
    // rounding term is left out for magnitude 0, so such a code changes
    // nothing whatever its sign.
    int32_t difference = vima_product_table[s][magnitude << (VIMA_MAX_CODE_WIDTH - width)];
    difference += (vima_step_table[s] >> magnitude_bits) & -static_cast<int32_t>(magnitude != 0);
    int32_t coded = p + (negative ? -difference : difference);
    coded = coded < -32768 ? -32768 : (coded > 32767 ? 32767 : coded);
    // An escape's 16 bits behind the code are the sample; its sign bit is
    // unused. Both values are worked out, so escapes cost no branch.
    const int32_t verbatim = static_cast<int16_t>(static_cast<uint16_t>((window.bits << width) >> 48));
    p = escape ? verbatim : coded;

    const uint32_t used = width + (escape ? 16 : 0);
    window.bits <<= used;
    window.count -= used;

    s += vima_index_adjust[width][magnitude];
    s = s < 0 ? 0 : (s > VIMA_MAX_STEP_INDEX ? VIMA_MAX_STEP_INDEX : s);
}

// One sample at whatever width the step index gives.
inline void vima_decode_sample(vima_bit_window& window, int32_t& s, int32_t& p)
{
    switch (vima_code_width[s]) {
    case 4:
        vima_decode_code(window, s, p, 4);
        break;
    case 5:
        vima_decode_code(window, s, p, 5);
        break;
    case 6:
        vima_decode_code(window, s, p, 6);
        break;
    default:
        vima_decode_code(window, s, p, 7);
        break;
    }
}

// The step indexes of each code width, 4 to 7, as vima_code_width has them.
constexpr int32_t VIMA_WIDTH_FIRST_STEP[VIMA_MAX_CODE_WIDTH + 1] = {0, 0, 0, 0, 0, 45, 59, 74};
constexpr int32_t VIMA_WIDTH_LAST_STEP[VIMA_MAX_CODE_WIDTH + 1] = {0, 0, 0, 0, 44, 58, 73, 88};

constexpr bool vima_width_ranges_match_table()
{
    int32_t next = 0;
    for (uint32_t width = VIMA_MIN_CODE_WIDTH; width <= VIMA_MAX_CODE_WIDTH; ++width) {
        if (VIMA_WIDTH_FIRST_STEP[width] != next)
            return false;
        for (int32_t s = VIMA_WIDTH_FIRST_STEP[width]; s <= VIMA_WIDTH_LAST_STEP[width]; ++s)
            if (vima_code_width[s] != width)
                return false;
        next = VIMA_WIDTH_LAST_STEP[width] + 1;
    }
    return next == VIMA_STEP_COUNT;
}
static_assert(vima_width_ranges_match_table());

// Samples far from the block's end, for as long as the code width stays
// `width`: the step index moves by a few steps per sample and stays within
// one width for long stretches of real audio, so the loop's test of it is
// well predicted and the next code can be taken apart before the step index
// that confirms its width is known.
inline void vima_decode_run(vima_bit_window& window, int32_t& s, int32_t& p, uint8_t*& out, uint32_t stride,
                            uint32_t& remaining, const uint8_t* block, uint64_t last_fast, const uint32_t width)
{
    const int32_t first = VIMA_WIDTH_FIRST_STEP[width];
    const int32_t last = VIMA_WIDTH_LAST_STEP[width];
    do {
        if (window.count < VIMA_MAX_SAMPLE_BITS)
            vima_refill(window, vima_load_fast(block, window.next));
        vima_decode_code(window, s, p, width);
        store_u16(out, static_cast<uint16_t>(p));
        out += stride;
    } while (--remaining != 0 && s >= first && s <= last && window.next <= last_fast);
}

// Decodes n samples of one channel, writing every stride-th byte pair from
// out, and leaves the channel's final state in its record.
void vima_decode_channel(vima_bit_window& window, const uint8_t* block, uint32_t input_size, uint8_t* out,
                         uint32_t stride, uint32_t n, vima_channel& channel)
{
    int32_t s = channel.step_index;
    int32_t p = channel.predictor;
    uint32_t remaining = n;
    // A copy of the window, so that it stays in registers however the output
    // stores might alias.
    vima_bit_window w = window;

    // Far from the block's end, while eight whole bytes remain to load.
    if (input_size >= 8) {
        const uint64_t last_fast = input_size - 8;
        while (remaining != 0 && w.next <= last_fast) {
            switch (vima_code_width[s]) {
            case 4:
                vima_decode_run(w, s, p, out, stride, remaining, block, last_fast, 4);
                break;
            case 5:
                vima_decode_run(w, s, p, out, stride, remaining, block, last_fast, 5);
                break;
            case 6:
                vima_decode_run(w, s, p, out, stride, remaining, block, last_fast, 6);
                break;
            default:
                vima_decode_run(w, s, p, out, stride, remaining, block, last_fast, 7);
                break;
            }
        }
    }

    // Near the end: bytes at or past it load as zero.
    for (; remaining != 0; --remaining, out += stride) {
        if (w.next >= input_size && w.bits == 0) {
            // The stream has run out: every further code is all zero bits,
            // magnitude 0, so the predictor repeats while the step index falls
            // by one per sample down to 0.
            s = remaining >= static_cast<uint32_t>(s) ? 0 : s - static_cast<int32_t>(remaining);
            for (; remaining != 0; --remaining, out += stride)
                store_u16(out, static_cast<uint16_t>(p));
            break;
        }
        if (w.count < VIMA_MAX_SAMPLE_BITS)
            vima_refill(w, vima_load_careful(block, w.next, input_size));
        vima_decode_sample(w, s, p);
        store_u16(out, static_cast<uint16_t>(p));
    }

    window = w;
    channel.step_index = static_cast<int8_t>(s);
    channel.predictor = static_cast<int16_t>(p);
}

// A header's step index is not computed by the decoder and may lie past 88;
// clamping it keeps every table access in range and lets the block play.
inline int8_t vima_start_step_index(uint8_t header_byte)
{
    return static_cast<int8_t>(header_byte > VIMA_MAX_STEP_INDEX ? VIMA_MAX_STEP_INDEX : header_byte);
}

// Sets the channel records from the block's header and returns its channel
// count. A block shorter than its header reads as if zero bytes followed it.
uint32_t vima_read_header(const uint8_t* block, uint32_t input_size)
{
    uint8_t header[VIMA_STEREO_HEADER_SIZE];
    for (uint32_t i = 0; i < VIMA_STEREO_HEADER_SIZE; ++i)
        header[i] = i < input_size ? block[i] : 0;

    // The top bit of the first byte marks a stereo block, whose channel 0
    // step index is stored complemented.
    const bool stereo = (header[0] & 0x80) != 0;
    vima_channel_state[0].step_index =
        vima_start_step_index(stereo ? static_cast<uint8_t>(~header[0]) : header[0]);
    vima_channel_state[0].predictor = static_cast<int16_t>((header[1] << 8) | header[2]);
    if (stereo) {
        vima_channel_state[1].step_index = vima_start_step_index(header[3]);
        vima_channel_state[1].predictor = static_cast<int16_t>((header[4] << 8) | header[5]);
    }
    return stereo ? 2 : 1;
}

}  // namespace

void vima_reset()
{
    vima_index_adjust[4] = vima_index_adjust_4;
    vima_index_adjust[5] = vima_index_adjust_5;
    vima_index_adjust[6] = vima_index_adjust_6;
    vima_index_adjust[7] = vima_index_adjust_7;
    for (vima_channel& channel : vima_channel_state)
        channel = {0, 0};
    for (auto& row : vima_product_table)
        for (uint16_t& entry : row)
            entry = 0;
    vima_product_table_built = false;
}

void vima_decode_block(uint8_t* output, const uint8_t* block, uint32_t output_size, uint32_t input_size)
{
    if (!vima_product_table_built)
        vima_build_product_table();

    const uint32_t channels = vima_read_header(block, input_size);
    const uint32_t stride = 2 * channels;
    const uint32_t n = output_size / stride;

    // One stream for the whole block: channel 1's codes follow channel 0's
    // at the very next bit, with no byte alignment between them.
    vima_bit_window window = {0, 0, channels == 2 ? VIMA_STEREO_HEADER_SIZE : VIMA_MONO_HEADER_SIZE};
    for (uint32_t k = 0; k < channels; ++k)
        vima_decode_channel(window, block, input_size, output + 2 * k, stride, n, vima_channel_state[k]);
}

void vima_decode_block_pair(uint8_t* output_a, const uint8_t* block_a, uint32_t output_size_a,
                            uint32_t input_size_a, uint8_t* output_b, const uint8_t* block_b,
                            uint32_t output_size_b, uint32_t input_size_b)
{
    vima_decode_block(output_a, block_a, output_size_a, input_size_a);
    vima_decode_block(output_b, block_b, output_size_b, input_size_b);
}

namespace {

// Frames decoded at a time when a channel is only passed over.
constexpr uint32_t VIMA_SKIP_FRAMES = 4096;

// Passes over n samples of one channel without keeping them, so that the
// window ends where the next channel's codes begin.
void vima_skip_channel(vima_bit_window& window, const uint8_t* block, uint32_t input_size, uint32_t n,
                       vima_channel channel)
{
    uint8_t scratch[2 * VIMA_SKIP_FRAMES];
    while (n != 0) {
        // Once the stream has run out nothing more is consumed.
        if (window.next >= input_size && window.bits == 0)
            return;
        uint32_t run = n < VIMA_SKIP_FRAMES ? n : VIMA_SKIP_FRAMES;
        vima_decode_channel(window, block, input_size, scratch, 2, run, channel);
        n -= run;
    }
}

}  // namespace

void vima_pieces_begin(vima_piece_decoder& decoder, const uint8_t* block, uint32_t output_size,
                       uint32_t input_size)
{
    if (!vima_product_table_built)
        vima_build_product_table();

    const uint32_t channels = vima_read_header(block, input_size);
    const uint32_t n = output_size / (2 * channels);
    decoder.block = block;
    decoder.input_size = input_size;
    decoder.channels = channels;
    decoder.frames_left = n;
    decoder.tail_left = output_size - 2 * channels * n;

    vima_bit_window window = {0, 0, channels == 2 ? VIMA_STEREO_HEADER_SIZE : VIMA_MONO_HEADER_SIZE};
    for (uint32_t k = 0; k < channels; ++k) {
        decoder.channel[k] = {window.bits, window.count, window.next, vima_channel_state[k]};
        if (k + 1 < channels)
            vima_skip_channel(window, block, input_size, n, vima_channel_state[k]);
    }
    if (channels == 1)
        decoder.channel[1] = {0, 0, 0, vima_channel_state[1]};
}

uint32_t vima_pieces_next(vima_piece_decoder& decoder, uint8_t* piece, uint32_t capacity)
{
    const uint32_t stride = 2 * decoder.channels;
    uint32_t frames = capacity / stride;
    if (frames > decoder.frames_left)
        frames = decoder.frames_left;
    for (uint32_t k = 0; k < decoder.channels && frames != 0; ++k) {
        vima_piece_channel& channel = decoder.channel[k];
        vima_bit_window window = {channel.bits, channel.count, channel.next};
        vima_decode_channel(window, decoder.block, decoder.input_size, piece + 2 * k, stride, frames,
                            channel.state);
        channel.bits = window.bits;
        channel.count = window.count;
        channel.next = window.next;
    }
    decoder.frames_left -= frames;
    uint32_t length = frames * stride;

    // The bytes of a part frame after the last whole one are zeros.
    if (decoder.frames_left == 0) {
        uint32_t room = capacity - length;
        uint32_t zeros = decoder.tail_left < room ? decoder.tail_left : room;
        for (uint32_t i = 0; i < zeros; ++i)
            piece[length + i] = 0;
        decoder.tail_left -= zeros;
        length += zeros;
        for (uint32_t k = 0; k < decoder.channels; ++k)
            vima_channel_state[k] = decoder.channel[k].state;
    }
    return length;
}
