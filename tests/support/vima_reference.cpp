/*
 * Decodes a block in one pass: the header gives each channel a step index and a predictor, then a
 * bit reader delivers all codes of channel 0 followed by all codes of channel 1. Each code moves
 * the predictor by a scaled difference or replaces it with a verbatim sample, and then adjusts the
 * step index, which sets the width of the next code. One misread code therefore throws off
 * everything after it. Input past the end of the block reads as zero.
 */
#include "vima_reference.h"

// Indexed by the step index, so callers must keep that within 0 to 88.
const uint16_t vima_reference_step_table[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

int vima_reference_code_width(int step_index)
{
    if (step_index <= 44)
        return 4;
    if (step_index <= 58)
        return 5;
    if (step_index <= 73)
        return 6;
    return 7;
}

// The bands ascend and the last one reached wins: at width 4, magnitude 5 passes the starts 4 and
// 5 and gives +2, while magnitude 3 passes none and gives -1.
int vima_reference_index_adjust(int width, int magnitude)
{
    // Per width, the first magnitude of each band that raises the step index
    // by 1, 2, 4, 5 and 6; below the first band it falls by 1. Width 4 has no
    // band of +5.
    static const int raise[5] = {1, 2, 4, 5, 6};
    static const int band_start[4][5] = {
        {4, 5, 6, 7, 7},
        {8, 11, 13, 14, 15},
        {16, 21, 25, 28, 30},
        {32, 42, 50, 56, 60},
    };
    int adjust = -1;
    for (int band = 0; band < 5; ++band)
        if (magnitude >= band_start[width - 4][band])
            adjust = raise[band];
    return adjust;
}

// Computes roughly step * (magnitude + 1/2) / 2^(width - 2). With step 16 (index 8, width 4) and
// magnitude 5, that is 2 + 4 + 16 = 22.
int32_t vima_reference_difference(int step_index, int magnitude)
{
    if (magnitude == 0)
        return 0;
    const int width = vima_reference_code_width(step_index);
    const int32_t step = vima_reference_step_table[step_index];
    int32_t difference = step >> (width - 1);
    // Each term is shifted, and so rounded down, on its own. One multiplication would differ: step
    // 7 with magnitude 3 gives 0 + 1 + 3 = 4 here, not 6.
    for (int j = 0; j < width - 1; ++j)
        if (magnitude & (1 << j))
            difference += step >> (width - 2 - j);
    return difference;
}

namespace {

// The stream reader: a 16-bit window, u bits of it used (0 to 7 between
// codes), and the next byte to fetch.
struct reference_reader {
    const uint8_t* block;
    uint32_t input_size;
    // Keeps counting past input_size; 64 bits leave room for that without wrapping back into the
    // block.
    uint64_t next;
    uint32_t window;
    uint32_t used;
};

uint32_t fetch(reference_reader& reader)
{
    const uint32_t byte = reader.next < reader.input_size ? reader.block[reader.next] : 0;
    ++reader.next;
    return byte;
}

// Takes the next width bits, most significant first. With 6 bits used and width 4, used becomes 10
// and the code is window >> 6, masked; then one byte is shifted in and used drops to 2. At most 7
// + 7 = 14 bits are needed, so the window always suffices.
uint32_t read_code(reference_reader& reader, int width)
{
    reader.used += width;
    const uint32_t code = (reader.window >> (16 - reader.used)) & ((1u << width) - 1);
    if (reader.used > 7) {
        reader.window = ((reader.window << 8) | fetch(reader)) & 0xFFFF;
        reader.used -= 8;
    }
    return code;
}

// Reads 16 bits from any bit position. With used = 3, high is the window's bits 3 to 10 from the
// top, and low joins its last 5 bits to the top 3 of b1. Exactly two bytes are consumed, so used
// stays as it was and b1 and b2 become the new window.
int16_t read_escape_sample(reference_reader& reader)
{
    const uint32_t high = (((reader.window << reader.used) & 0xFFFF) >> 8) & 0xFF;
    const uint32_t b1 = fetch(reader);
    const uint32_t low = ((((reader.window & 0xFF) << 8) | b1) >> (8 - reader.used)) & 0xFF;
    const uint32_t b2 = fetch(reader);
    reader.window = (b1 << 8) | b2;
    return static_cast<int16_t>((high << 8) | low);
}

uint8_t header_byte(const uint8_t* block, uint32_t input_size, uint32_t offset)
{
    return offset < input_size ? block[offset] : 0;
}

int clamped_start(int step_index)
{
    return step_index > 88 ? 88 : step_index;
}

}  // namespace

void vima_reference_decode_block(uint8_t* output, const uint8_t* block, uint32_t output_size,
                                 uint32_t input_size, vima_reference_channel state[2])
{
    int start_step[2] = {0, 0};
    int start_predictor[2] = {0, 0};
    const uint8_t first = header_byte(block, input_size, 0);
    const int channels = (first & 0x80) ? 2 : 1;
    // The complement undoes the stereo marking: 0xFF means index 0, and 0x80 means 127, which is
    // clamped to 88.
    start_step[0] = clamped_start(channels == 2 ? static_cast<uint8_t>(~first) : first);
    // The cast to int16_t restores the sign: the bytes FF FE give -2.
    start_predictor[0] = static_cast<int16_t>((header_byte(block, input_size, 1) << 8) |
                                              header_byte(block, input_size, 2));
    if (channels == 2) {
        start_step[1] = clamped_start(header_byte(block, input_size, 3));
        start_predictor[1] = static_cast<int16_t>((header_byte(block, input_size, 4) << 8) |
                                                  header_byte(block, input_size, 5));
    }
    // Whole frames only: 10 bytes of stereo output hold 2 frames, and the last 2 bytes are not
    // written.
    const uint32_t n = output_size / (2 * channels);

    reference_reader reader = {block, input_size, channels == 2 ? 6u : 3u, 0, 0};
    reader.window = fetch(reader) << 8;
    reader.window |= fetch(reader);

    // The reader is shared and not realigned, so channel 1 starts at the bit right after channel
    // 0's last code.
    for (int k = 0; k < channels; ++k) {
        int s = start_step[k];
        int32_t p = start_predictor[k];
        for (uint32_t i = 0; i < n; ++i) {
            const int width = vima_reference_code_width(s);
            const uint32_t code = read_code(reader, width);
            const bool negative = (code >> (width - 1)) != 0;
            const int magnitude = static_cast<int>(code & ((1u << (width - 1)) - 1));
            // A magnitude of all ones (7 at width 4) is the escape. Its sign bit is ignored, and
            // it still goes through the index adjustment below, where it raises the index by 6.
            if (magnitude == (1 << (width - 1)) - 1) {
                p = read_escape_sample(reader);
            } else {
                const int32_t difference = vima_reference_difference(s, magnitude);
                p = negative ? p - difference : p + difference;
                if (p < -32768)
                    p = -32768;
                if (p > 32767)
                    p = 32767;
            }
            // Channels are decoded one after the other but stored interleaved: frame 3 of channel
            // 1 in stereo goes to byte 2 * (3 * 2 + 1) = 14.
            const uint64_t at = 2 * (static_cast<uint64_t>(i) * channels + k);
            output[at] = static_cast<uint8_t>(p & 0xFF);
            output[at + 1] = static_cast<uint8_t>((p >> 8) & 0xFF);
            // Uses the width the code was read with; the new index applies from the next code on.
            s += vima_reference_index_adjust(width, magnitude);
            if (s < 0)
                s = 0;
            if (s > 88)
                s = 88;
        }
        state[k].step_index = static_cast<int8_t>(s);
        state[k].predictor = static_cast<int16_t>(p);
    }
}
