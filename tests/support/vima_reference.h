// A plain second VIMA decoder for tests and benchmarks, written for being
// obviously right rather than fast: a 16-bit window fed one byte at a time,
// the scaled difference summed bit by bit for every sample, and tables of its
// own. The fast decoder in formats/vima.cpp is checked against it.
#pragma once

#include <cstdint>
#include <vector>

struct vima_reference_channel {
    int8_t step_index;
    int16_t predictor;
};

// Decodes one block as vima_decode_block does, with the same arguments, and
// writes the final step index and predictor of each channel that the block
// holds into state[0] and, for a stereo block, state[1]; a mono block leaves
// state[1] alone. A starting step index above 88 is clamped to 88.
void vima_reference_decode_block(uint8_t* output, const uint8_t* block, uint32_t output_size,
                                 uint32_t input_size, vima_reference_channel state[2]);

// The pieces of one decoding step, shared with the test encoder so that it
// follows the decoder's state exactly.
extern const uint16_t vima_reference_step_table[89];
// Code width (4 to 7) at a step index 0 to 88.
int vima_reference_code_width(int step_index);
// Step-index adjustment of a code of that width and magnitude (sign not included).
int vima_reference_index_adjust(int width, int magnitude);
// Scaled difference of a non-escape magnitude at a step index, rounding term
// included; 0 for magnitude 0.
int32_t vima_reference_difference(int step_index, int magnitude);

// A block decoded from channel records at zero into a zero-filled buffer of
// output_size bytes, as a container's first block is.
inline std::vector<uint8_t> vima_reference_decode(const std::vector<uint8_t>& block, uint32_t output_size)
{
    std::vector<uint8_t> out(output_size);
    vima_reference_channel state[2] = {};
    vima_reference_decode_block(out.data(), block.data(), output_size, static_cast<uint32_t>(block.size()), state);
    return out;
}
