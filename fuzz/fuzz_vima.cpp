// Fuzzes the VIMA decoder against the plain reference decoder: any block,
// any output size, mono or stereo, must decode to the same bytes and channel
// records, whole, as the second block of a pair with another, and in pieces,
// and never touch memory outside the blocks or the decoded frames.
#include "vima.h"
#include "vima_reference.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Built a second time as fuzz_vima32, against the decoder with the 32-bit
// window, whose names then live in a namespace of their own.
#ifdef VIMA_NAMESPACE
using namespace VIMA_NAMESPACE;
#endif

namespace {

using bytes = std::vector<uint8_t>;

struct reference_result {
    bytes output;
    vima_reference_channel state[2];
};

// Every output buffer has one guard byte past its output_size bytes: the
// extractor always hands the decoder a real buffer, also for an empty
// output, and the guard must keep its fill.
bytes output_buffer(uint32_t output_size, uint8_t fill)
{
    return bytes(size_t{output_size} + 1, fill);
}

// The reference decoding `block` into `fill` bytes from the given records.
void reference_decode(reference_result& result, const bytes& block, uint32_t output_size, uint8_t fill)
{
    result.output = output_buffer(output_size, fill);
    vima_reference_decode_block(result.output.data(), block.data(), output_size,
                                static_cast<uint32_t>(block.size()), result.state);
}

void check_state(const vima_decoder& decoder, const vima_reference_channel (&expected)[2])
{
    for (int k = 0; k < 2; ++k)
        if (decoder.channel[k].step_index != expected[k].step_index ||
            decoder.channel[k].predictor != expected[k].predictor)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first two bytes choose the output size (up to 16 KiB), the third
    // the second block's output size, where the input is cut into the pair's
    // two blocks and the capacity of the pieces; the rest is the block.
    const uint32_t output_size = (static_cast<uint32_t>(data[0]) << 6 | data[1] >> 2) & 0x3FFF;
    const uint8_t choice = data[2];
    const bytes block(data + 3, data + size);   // exactly sized, so overreads show

    // Whole.
    reference_result reference{{}, {{0, 0}, {0, 0}}};
    reference_decode(reference, block, output_size, 0xA5);
    bytes fast = output_buffer(output_size, 0xA5);
    vima_decoder whole;
    vima_decode_block(whole, fast.data(), block.data(), output_size, static_cast<uint32_t>(block.size()));
    if (fast != reference.output)
        std::abort();
    check_state(whole, reference.state);

    // A pair: the input cut in two, the second block's output size a
    // fraction of the first's or the same.
    const size_t cut = block.size() * (choice >> 4) / 16;
    const bytes first(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
    const bytes second(block.begin() + static_cast<std::ptrdiff_t>(cut), block.end());
    const uint32_t first_size = output_size;
    const uint32_t second_size = (choice & 8) != 0 ? output_size : output_size * (choice & 7) / 7 + (choice & 3);
    reference_result reference_first{{}, {{1, 1}, {2, 2}}};
    reference_decode(reference_first, first, first_size, 0xA5);
    reference_result reference_second{{}, {reference_first.state[0], reference_first.state[1]}};
    reference_decode(reference_second, second, second_size, 0xA5);
    bytes out_first = output_buffer(first_size, 0xA5);
    bytes out_second = output_buffer(second_size, 0xA5);
    vima_decoder pair{{{1, 1}, {2, 2}}};
    vima_decode_block_pair(pair, out_first.data(), first.data(), first_size, static_cast<uint32_t>(first.size()),
                           out_second.data(), second.data(), second_size, static_cast<uint32_t>(second.size()));
    if (out_first != reference_first.output || out_second != reference_second.output)
        std::abort();
    check_state(pair, reference_second.state);

    // Pieces of 4 bytes to 64 KiB, joined, against the reference's output
    // in a zero-filled buffer.
    const uint32_t capacity = 4u << (choice & 7) << ((choice & 8) != 0 ? 6 : 0);
    reference_result reference_zeros{{}, {{3, 3}, {4, 4}}};
    reference_decode(reference_zeros, block, output_size, 0);
    vima_decoder in_pieces{{{3, 3}, {4, 4}}};
    vima_piece_decoder pieces{};
    vima_pieces_begin(pieces, in_pieces, block.data(), output_size, static_cast<uint32_t>(block.size()));
    bytes joined;
    bytes piece(capacity);
    for (uint32_t got; (got = vima_pieces_next(pieces, piece.data(), capacity)) != 0;) {
        if (got > capacity)
            std::abort();
        joined.insert(joined.end(), piece.begin(), piece.begin() + got);
    }
    reference_zeros.output.pop_back();
    if (joined != reference_zeros.output)
        std::abort();
    check_state(in_pieces, reference_zeros.state);
    return 0;
}
