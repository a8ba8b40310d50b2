// The VIMA decoder: one block of the ADPCM variant into 16-bit PCM.
//
// A block is a header (starting step index and big-endian predictor of one or
// two channels) followed by one bit stream, most significant bit first: the
// codes of all of channel 0's samples, then those of channel 1. A code is 4 to
// 7 bits wide, by the channel's step index; its first bit is the sign and the
// rest the magnitude. A magnitude with all bits set is an escape: the next 16
// bits are the sample itself.
#pragma once

#include <cstdint>

struct vima_channel {
    int8_t step_index;   // 0 to 88
    int16_t predictor;   // the channel's last decoded sample
};

// A decoder's own state: the records of channels 0 and 1 after the last
// block that held them, both zero at first. Each block's header sets its
// channels' starting state, so the records change no block's samples; they
// tell the caller where a block left its channels. The decoder's tables
// are constant data, so any number of contexts may decode at once, each on
// one thread at a time. The records are the same in every build of the
// decoder.
struct vima_decoder {
    vima_channel channel[2] = {};
};

// A second build of the decoder beside the first (the benchmark's -O2 copy)
// sets VIMA_NAMESPACE, which moves every name below into that namespace.
#ifdef VIMA_NAMESPACE
namespace VIMA_NAMESPACE {
#endif

constexpr int VIMA_STEP_COUNT = 89;           // step indexes 0 to 88
constexpr int VIMA_MAX_STEP_INDEX = 88;
constexpr int VIMA_MIN_CODE_WIDTH = 4;
constexpr int VIMA_MAX_CODE_WIDTH = 7;

// Step sizes and code widths by step index.
extern const uint16_t vima_step_table[VIMA_STEP_COUNT];
extern const uint8_t vima_code_width[VIMA_STEP_COUNT];

// The adjustment that the decoder adds to the step index after a code of
// width w (4 to 7) and magnitude m (0 to 2^(w-1) - 1, the escape last), read
// from the tables the decoder itself steps by.
int vima_step_adjustment(int width, int magnitude);

// Decodes one block.
//   output       the caller's buffer of output_size bytes
//   block        the block's bytes, header first
//   output_size  decoded size in bytes; n = output_size / (2 x channels)
//                samples per channel are written, interleaved little-endian,
//                into the first 2 x channels x n bytes, and nothing after them
//   input_size   bytes of the block; no byte at or past it is read, and the
//                decoder treats them all as zero, header bytes included
// A starting step index above 88 in the header is clamped to 88.
// The channel records are left in decoder.
void vima_decode_block(vima_decoder& decoder, uint8_t* output, const uint8_t* block, uint32_t output_size,
                       uint32_t input_size);

// Decodes two blocks of an entry, a and b, with exactly the outputs and the
// channel records afterwards of vima_decode_block(a) then vima_decode_block(b).
// Blocks are independent (each header sets its channels' state), so the two
// can be worked on side by side.
void vima_decode_block_pair(vima_decoder& decoder, uint8_t* output_a, const uint8_t* block_a,
                            uint32_t output_size_a, uint32_t input_size_a, uint8_t* output_b,
                            const uint8_t* block_b, uint32_t output_size_b, uint32_t input_size_b);

// A block decoded a piece of its output at a time, for a block whose decoded
// size is too large to hold at once. Its pieces, back to back, are the
// output_size bytes that vima_decode_block writes into a zero-filled buffer,
// trailing zeros of a part frame included. The record is the decoder's: it
// refers to itself, so it stays where vima_pieces_begin set it up until the
// last piece.
constexpr unsigned VIMA_PIECE_DECODER_SIZE = 1024;
struct vima_piece_decoder {
    alignas(8) unsigned char storage[VIMA_PIECE_DECODER_SIZE];
};

// Reads the block's header. The block and the decoder context stay the
// caller's and must outlive the pieces; the context is left alone until the
// last piece.
void vima_pieces_begin(vima_piece_decoder& pieces, vima_decoder& decoder, const uint8_t* block,
                       uint32_t output_size, uint32_t input_size);

// Writes the next piece of the block's output, at most capacity bytes (a
// multiple of 4, at least 4), into piece and returns its length; 0 once the
// whole output has been given. After the last piece the context's channel
// records are those vima_decode_block leaves.
uint32_t vima_pieces_next(vima_piece_decoder& pieces, uint8_t* piece, uint32_t capacity);

#ifdef VIMA_NAMESPACE
}  // namespace VIMA_NAMESPACE
#endif
