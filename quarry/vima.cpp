#include "vima.h"

#include <bit>
#include <cstddef>
#include <cstring>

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
constexpr int8_t vima_index_adjust_4[8] = {-1, -1, -1, -1, 1, 2, 4, 6};
constexpr int8_t vima_index_adjust_5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 2, 2, 4, 5, 6};
constexpr int8_t vima_index_adjust_6[32] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  5,  5,  6,  6,
};
constexpr int8_t vima_index_adjust_7[64] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  2,  2,
    2,  2,  4,  4,  4,  4,  4,  4,  5,  5,  5,  5,  6,  6,  6,  6,
};

// The same tables by width, fixed for good: the decode table is built from
// these, so decoding never goes through the rebindable pointers below.
constexpr const int8_t* VIMA_ADJUST_BY_WIDTH[VIMA_MAX_CODE_WIDTH + 1] = {
    nullptr, nullptr, nullptr, nullptr,
    vima_index_adjust_4, vima_index_adjust_5, vima_index_adjust_6, vima_index_adjust_7,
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

#if defined(__GNUC__) || defined(__clang__)
#define VIMA_INLINE [[gnu::always_inline]] inline
#else
#define VIMA_INLINE inline
#endif

namespace {

// Header sizes: step index and predictor per channel.
constexpr uint32_t VIMA_MONO_HEADER_SIZE = 3;
constexpr uint32_t VIMA_STEREO_HEADER_SIZE = 6;

// ---------------------------------------------------------------------------
// The decode table.
//
// One row per step index, with one cell per code of that step index's width
// (the sign bit included), so a row of width w has 2^w cells and the whole
// table 45 x 16 + 14 x 32 + 15 x 64 + 15 x 128 cells. A cell holds everything
// a sample needs: the signed difference, the bits the code takes (an escape's
// 16 included), and where the next step index's row starts together with its
// code width. The step-index update, the width lookup and the escape test of
// a sample are then one load, and the only work on the chain from one sample
// to the next is that load and two shifts of the bit window.
//
// The predictor is kept biased by 32768, as 0 to 65535, so that one unsigned
// compare tells whether the sum left the 16-bit range. An escape's cell holds
// a difference that always leaves it, so the escape takes the same path as a
// clamp: the replacement value is (window rotated by the bits used, whose low
// 16 bits are then the verbatim sample) masked and flipped by the cell's
// fallback half, which lies at a fixed distance from the cell.

constexpr uint32_t vima_cell_count()
{
    uint32_t cells = 0;
    for (uint8_t width : vima_code_width)
        cells += 1u << width;
    return cells;
}
constexpr uint32_t VIMA_CELL_COUNT = vima_cell_count();

// An escape's difference: larger than any biased predictor can absorb.
constexpr int32_t VIMA_ESCAPE_DIFFERENCE = 0x100000;
constexpr uint32_t VIMA_PREDICTOR_BIAS = 0x8000;

struct vima_cell {
    int32_t difference;   // added to the biased predictor
    uint16_t next_row;    // first cell of the next step index's row
    uint8_t used;         // bits taken: the code, and an escape's 16
    uint8_t shift;        // 64 - code width at the next step index
};

// The cell's replacement for a sum outside 0 to 65535: (window rotated by
// `used`) & verbatim_mask ^ flip. An escape keeps the 16 verbatim bits and
// flips their top bit into the bias; a clamp masks everything and gives
// 65535 (a positive difference) or 0 (a negative one).
struct vima_cell_fallback {
    uint32_t verbatim_mask;
    uint32_t flip;
};

struct vima_decode_table {
    vima_cell cell[VIMA_CELL_COUNT];
    vima_cell_fallback fallback[VIMA_CELL_COUNT];
    uint16_t row_start[VIMA_STEP_COUNT];   // first cell of each step index's row
    uint8_t step_index[VIMA_CELL_COUNT];   // the step index of each cell's row
};

vima_decode_table vima_table;

constexpr size_t VIMA_FALLBACK_DISTANCE = offsetof(vima_decode_table, fallback) - offsetof(vima_decode_table, cell);
static_assert(sizeof(vima_cell) == sizeof(vima_cell_fallback));

int32_t vima_clamp_step_index(int32_t s)
{
    return s < 0 ? 0 : (s > VIMA_MAX_STEP_INDEX ? VIMA_MAX_STEP_INDEX : s);
}

// Each term is truncated on its own before it is added, as the shift-and-add
// over the magnitude's bits would do per sample. The decode table is derived
// from the product table at the same moment.
void vima_build_tables()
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

    uint32_t start = 0;
    for (int s = 0; s < VIMA_STEP_COUNT; ++s) {
        vima_table.row_start[s] = static_cast<uint16_t>(start);
        start += 1u << vima_code_width[s];
    }
    for (int s = 0; s < VIMA_STEP_COUNT; ++s) {
        const uint32_t width = vima_code_width[s];
        const uint32_t magnitude_bits = width - 1;
        const uint32_t escape_magnitude = (1u << magnitude_bits) - 1;
        for (uint32_t code = 0; code < (1u << width); ++code) {
            const uint32_t magnitude = code & escape_magnitude;
            const bool negative = (code >> magnitude_bits) != 0;
            const bool escape = magnitude == escape_magnitude;
            // The rounding term is left out for magnitude 0, so such a code
            // changes nothing whatever its sign.
            int32_t difference = vima_product_table[s][magnitude << (VIMA_MAX_CODE_WIDTH - width)];
            if (magnitude != 0)
                difference += vima_step_table[s] >> magnitude_bits;
            const int32_t next = vima_clamp_step_index(s + VIMA_ADJUST_BY_WIDTH[width][magnitude]);

            const uint32_t at = vima_table.row_start[s] + code;
            vima_table.step_index[at] = static_cast<uint8_t>(s);
            vima_cell& cell = vima_table.cell[at];
            cell.difference = escape ? VIMA_ESCAPE_DIFFERENCE : (negative ? -difference : difference);
            cell.next_row = vima_table.row_start[next];
            cell.used = static_cast<uint8_t>(width + (escape ? 16 : 0));
            cell.shift = static_cast<uint8_t>(64 - vima_code_width[next]);
            vima_cell_fallback& fallback = vima_table.fallback[at];
            fallback.verbatim_mask = escape ? 0xFFFFu : 0u;
            fallback.flip = escape ? VIMA_PREDICTOR_BIAS : (negative ? 0u : 0xFFFFu);
        }
    }
    vima_product_table_built = true;
}

// ---------------------------------------------------------------------------
// Bit streams.
//
// A lane is one channel being decoded from a block's bit stream: a 64-bit
// window with the next code in its top bits, `count` of them valid (the
// window may hold more bits below those, always the stream's own, so loading
// their bytes again changes nothing), the next byte to load, the cell of the
// code at the top of the window (its step index's row and the code already
// cut out), the biased predictor and the output position.
//
// Two samples are decoded per refill: a refill leaves 56 to 63 valid bits, a
// sample takes at most 23, and the code after the second needs 7 more. The
// next sample's code is cut from the window before the refill's bits are
// ORed in (they lie below the bits it needs), so the refill stays off the
// chain from one sample to the next.
struct vima_lane {
    uint64_t window;
    uint32_t count;
    const uint8_t* next;
    const vima_cell* cell;   // of the next code
    uint32_t predictor;   // biased by 32768
    uint8_t* out;
};

VIMA_INLINE uint64_t vima_load_be64(const uint8_t* bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
        value = __builtin_bswap64(value);
#else
        value = ((value & 0x00000000000000FFull) << 56) | ((value & 0x000000000000FF00ull) << 40) |
                ((value & 0x0000000000FF0000ull) << 24) | ((value & 0x00000000FF000000ull) << 8) |
                ((value & 0x000000FF00000000ull) >> 8) | ((value & 0x0000FF0000000000ull) >> 24) |
                ((value & 0x00FF000000000000ull) >> 40) | ((value & 0xFF00000000000000ull) >> 56);
#endif
    }
    return value;
}

// One 16-bit store of a sample, little-endian.
VIMA_INLINE void vima_store_sample(uint8_t* out, uint32_t predictor)
{
    const uint16_t sample = static_cast<uint16_t>(predictor ^ VIMA_PREDICTOR_BIAS);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &sample, sizeof sample);
    } else {
        out[0] = static_cast<uint8_t>(sample);
        out[1] = static_cast<uint8_t>(sample >> 8);
    }
}

// The sum if it lies in 0 to 65535, else the replacement, without a branch:
// escapes and clamps come at random in noisy blocks, where a branch would
// often be mispredicted, and compilers do not always see that.
VIMA_INLINE uint32_t vima_in_range_or(uint32_t sum, uint32_t replacement)
{
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("cmpl $0xFFFF, %0\n\tcmoval %1, %0" : "+r"(sum) : "rm"(replacement) : "cc");
    return sum;
#else
    return sum > 0xFFFF ? replacement : sum;
#endif
}

// The pointer as it is, kept in a register of its own: the next row is
// found while the code is still being cut from the window, and must not be
// folded into one sum with it, which would put an addition on the chain.
template <typename T>
VIMA_INLINE T* vima_opaque(T* pointer)
{
#if defined(__GNUC__)
    __asm__("" : "+r"(pointer));
#endif
    return pointer;
}

// Tops the window up to 56 to 63 valid bits with whole bytes; the eight
// bytes from `next` must be readable.
VIMA_INLINE void vima_refill(vima_lane& lane)
{
    lane.window |= vima_load_be64(lane.next) >> lane.count;
    lane.next += (63 - lane.count) >> 3;
    lane.count |= 56;
}

// One sample. An escape is handled either without a branch, by selecting
// the verbatim sample through the cell's fallback (one lane alone, whose
// speed is the chain's latency, where a mispredicted branch would cost the
// most), or with a branch that is rarely taken (two lanes side by side,
// whose speed is the number of instructions, and where the other lane's
// work fills the time of a mispredicted branch).
template <bool BranchOnEscape>
VIMA_INLINE void vima_sample(vima_lane& lane, uint8_t* out)
{
    const vima_cell& cell = *lane.cell;
    // The chain to the next sample first, so that the processor, which
    // favours older instructions, starts it as soon as the cell is in: the
    // bits taken, the next code and the next cell.
    const uint32_t used = cell.used;
    const uint64_t window = lane.window;
    const uint32_t verbatim = static_cast<uint32_t>(std::rotl(window, static_cast<int>(used)));
    lane.window = window << used;
    // Zero-extended and absolute: a sign-extending load would take a cycle
    // longer, on a path as long as the one through the code.
    const vima_cell* row = vima_opaque(vima_table.cell + cell.next_row);
    lane.cell = row + (lane.window >> cell.shift);
    lane.count -= used;

    // The cell's fallback half lies at a fixed distance from it.
    const unsigned char* fallback = reinterpret_cast<const unsigned char*>(&cell) + VIMA_FALLBACK_DISTANCE;
    uint32_t verbatim_mask;
    uint32_t flip;
    std::memcpy(&verbatim_mask, fallback + offsetof(vima_cell_fallback, verbatim_mask), sizeof verbatim_mask);
    std::memcpy(&flip, fallback + offsetof(vima_cell_fallback, flip), sizeof flip);
    const uint32_t sum = lane.predictor + static_cast<uint32_t>(cell.difference);
    if constexpr (BranchOnEscape) {
        lane.predictor = vima_in_range_or(sum, flip);
        if (used > 16) [[unlikely]]
            lane.predictor = (verbatim & 0xFFFF) ^ VIMA_PREDICTOR_BIAS;
    } else {
        lane.predictor = vima_in_range_or(sum, (verbatim & verbatim_mask) ^ flip);
    }
    vima_store_sample(out, lane.predictor);
}

// Up to `pairs` times two samples of one lane, for as long as the eight
// bytes at `next` lie at or before `limit`; returns how many pairs it gave.
// Stride is the output's bytes per frame, or 0 to keep no samples (they all
// land on the same two bytes).
template <uint32_t Stride>
uint32_t vima_run_one(vima_lane& lane, uint32_t pairs, const uint8_t* limit)
{
    vima_lane a = lane;
    uint32_t left = pairs;
    do {
        vima_refill(a);
        vima_sample<false>(a, a.out);
        vima_sample<false>(a, a.out + Stride);
        a.out += 2 * Stride;
    } while (--left != 0 && a.next <= limit);
    lane = a;
    return pairs - left;
}

// The same for two lanes at once: their chains are independent, so the
// processor works on both side by side. The loop counts by lane a's output,
// leaving one more register to the lanes.
template <uint32_t StrideA, uint32_t StrideB>
uint32_t vima_run_two(vima_lane& lane_a, const uint8_t* limit_a, vima_lane& lane_b, const uint8_t* limit_b,
                      uint32_t pairs)
{
    vima_lane a = lane_a;
    vima_lane b = lane_b;
    uint8_t* const start_b = b.out;
    uint8_t* const end_b = b.out + size_t{pairs} * 2 * StrideB;
    do {
        vima_refill(a);
        vima_refill(b);
        vima_sample<true>(a, a.out);
        vima_sample<true>(b, b.out);
        vima_sample<true>(a, a.out + StrideA);
        vima_sample<true>(b, b.out + StrideB);
        a.out += 2 * StrideA;
        b.out += 2 * StrideB;
    } while (b.out != end_b && a.next <= limit_a && b.next <= limit_b);
    lane_a = a;
    lane_b = b;
    return static_cast<uint32_t>((b.out - start_b) / (2 * StrideB));
}

// Where a stream stands: inside the block, in a zero-padded copy of its last
// few bytes, or run out. Once every bit left is a zero bit, every further
// code is all zero: magnitude 0, so the predictor repeats while the step
// index falls by one per sample down to 0, and no decoding is needed.
enum vima_phase : uint8_t { VIMA_IN_BLOCK, VIMA_IN_TAIL, VIMA_RUN_OUT };

// The copy of the last bytes. At the switch fewer than 8 unread bytes are
// left and the window holds at most 64 bits, so fewer than 128 bits of the
// stream lie ahead; a sample takes at least 4, so after 32 samples in the
// copy only zero bits are left. Those 32 samples refill at most 32 times,
// moving on at most 7 bytes each and reading 8.
constexpr uint32_t VIMA_TAIL_SAMPLES = 32;
constexpr uint32_t VIMA_TAIL_SIZE = 256;
static_assert(7 * VIMA_TAIL_SAMPLES + 8 <= VIMA_TAIL_SIZE);

struct vima_stream {
    vima_lane lane;
    const uint8_t* block;
    uint32_t input_size;
    vima_phase phase;
    const uint8_t* limit;    // last place for an eight-byte load
    uint32_t tail_start;     // block offset of the copy's first byte
    uint32_t tail_samples;   // samples left to decode from the copy
    uint8_t tail[VIMA_TAIL_SIZE];
};

const vima_cell* vima_row(int32_t step_index)
{
    return vima_table.cell + vima_table.row_start[step_index];
}

int32_t vima_cell_step_index(const vima_cell* cell)
{
    return vima_table.step_index[cell - vima_table.cell];
}

void vima_copy_tail(vima_stream& stream)
{
    const uint32_t length = stream.input_size - stream.tail_start;
    std::memset(stream.tail, 0, sizeof stream.tail);
    if (length != 0)
        std::memcpy(stream.tail, stream.block + stream.tail_start, length);
}

// From here on the stream reads from the zero-padded copy of its last bytes;
// a stream whose bits left are all zero has run out at once.
void vima_enter_tail(vima_stream& stream)
{
    stream.tail_start = static_cast<uint32_t>(stream.lane.next - stream.block);
    vima_copy_tail(stream);
    stream.lane.next = stream.tail;
    stream.limit = stream.tail + VIMA_TAIL_SIZE - 8;
    stream.phase = VIMA_IN_TAIL;
    stream.tail_samples = VIMA_TAIL_SAMPLES;
    bool zero = stream.lane.window == 0;
    for (uint32_t i = 0; i < stream.input_size - stream.tail_start; ++i)
        zero = zero && stream.tail[i] == 0;
    if (zero)
        stream.phase = VIMA_RUN_OUT;
}

// Readies the window for the first code. Past the header's end the stream
// holds no bits at all.
void vima_open_stream(vima_stream& stream, const uint8_t* block, uint32_t input_size, uint32_t header_size)
{
    stream.block = block;
    stream.input_size = input_size;
    stream.lane.window = 0;
    stream.lane.count = 0;
    stream.tail_samples = 0;
    stream.tail_start = 0;
    stream.limit = block;
    if (input_size <= header_size) {
        stream.phase = VIMA_RUN_OUT;
        stream.lane.next = block;
        return;
    }
    stream.phase = VIMA_IN_BLOCK;
    stream.lane.next = block + header_size;
    if (input_size - header_size < 8)
        vima_enter_tail(stream);
    else
        stream.limit = block + input_size - 8;
    if (stream.phase != VIMA_RUN_OUT)
        vima_refill(stream.lane);
}

// Sets the lane to a channel's starting state; its codes begin at the
// window's top.
void vima_start_channel(vima_stream& stream, vima_channel start, uint8_t* out)
{
    stream.lane.cell = vima_row(start.step_index) + (stream.lane.window >> (64 - vima_code_width[start.step_index]));
    stream.lane.predictor = static_cast<uint32_t>(start.predictor + 32768);
    stream.lane.out = out;
}

vima_channel vima_channel_now(const vima_stream& stream)
{
    return {static_cast<int8_t>(vima_cell_step_index(stream.lane.cell)),
            static_cast<int16_t>(static_cast<uint16_t>(stream.lane.predictor ^ VIMA_PREDICTOR_BIAS))};
}

// Sample pairs the stream may decode of the `left` samples still to give,
// with the loads checked against its limit as they go.
uint32_t vima_stream_pairs(const vima_stream& stream, uint32_t left)
{
    if (stream.phase == VIMA_IN_TAIL)
        return (stream.tail_samples < left ? stream.tail_samples : left) / 2;
    if (stream.phase == VIMA_RUN_OUT || stream.lane.next > stream.limit)
        return 0;
    return left / 2;
}

void vima_pairs_done(vima_stream& stream, uint32_t pairs)
{
    if (stream.phase == VIMA_IN_TAIL)
        stream.tail_samples -= 2 * pairs;
}

// Moves a stream on where pairs of samples cannot: a channel's last odd
// sample, the switch to the copy of the last bytes, the end of the copy, and
// the samples of a run-out stream, which it gives all at once. Returns how
// many of the `left` samples it gave.
uint32_t vima_stream_step(vima_stream& stream, uint32_t left, uint32_t stride)
{
    vima_lane& lane = stream.lane;
    switch (stream.phase) {
    case VIMA_RUN_OUT: {
        if (stride != 0) {
            uint8_t* out = lane.out;
            for (uint32_t i = 0; i < left; ++i, out += stride)
                vima_store_sample(out, lane.predictor);
            lane.out = out;
        }
        const int32_t s = vima_cell_step_index(lane.cell);
        lane.cell = vima_row(left >= static_cast<uint32_t>(s) ? 0 : s - static_cast<int32_t>(left));
        return left;
    }
    case VIMA_IN_TAIL:
        if (stream.tail_samples == 0) {
            stream.phase = VIMA_RUN_OUT;
            return 0;
        }
        --stream.tail_samples;
        break;
    case VIMA_IN_BLOCK:
        if (lane.next > stream.limit) {
            vima_enter_tail(stream);
            return 0;
        }
        break;
    }
    vima_refill(lane);
    vima_sample<false>(lane, lane.out);
    lane.out += stride;
    return 1;
}

template <uint32_t Stride>
void vima_decode_one(vima_stream& stream, uint32_t left)
{
    while (left != 0) {
        const uint32_t pairs = vima_stream_pairs(stream, left);
        if (pairs != 0) {
            const uint32_t done = vima_run_one<Stride>(stream.lane, pairs, stream.limit);
            vima_pairs_done(stream, done);
            left -= 2 * done;
        } else {
            left -= vima_stream_step(stream, left, Stride);
        }
    }
}

void vima_decode_one(vima_stream& stream, uint32_t left, uint32_t stride)
{
    switch (stride) {
    case 0:
        vima_decode_one<0>(stream, left);
        break;
    case 2:
        vima_decode_one<2>(stream, left);
        break;
    default:
        vima_decode_one<4>(stream, left);
        break;
    }
}

// Two streams side by side until one of them has given its `left` samples.
template <uint32_t StrideA, uint32_t StrideB>
void vima_decode_two(vima_stream& a, uint32_t& left_a, vima_stream& b, uint32_t& left_b)
{
    while (left_a != 0 && left_b != 0) {
        const uint32_t pairs_a = vima_stream_pairs(a, left_a);
        const uint32_t pairs_b = vima_stream_pairs(b, left_b);
        if (pairs_a != 0 && pairs_b != 0) {
            const uint32_t done = vima_run_two<StrideA, StrideB>(a.lane, a.limit, b.lane, b.limit,
                                                                 pairs_a < pairs_b ? pairs_a : pairs_b);
            vima_pairs_done(a, done);
            vima_pairs_done(b, done);
            left_a -= 2 * done;
            left_b -= 2 * done;
            continue;
        }
        if (pairs_a == 0)
            left_a -= vima_stream_step(a, left_a, StrideA);
        if (pairs_b == 0)
            left_b -= vima_stream_step(b, left_b, StrideB);
    }
}

void vima_decode_two(vima_stream& a, uint32_t& left_a, uint32_t stride_a, vima_stream& b, uint32_t& left_b,
                     uint32_t stride_b)
{
    if (stride_a == 4 && stride_b == 4)
        vima_decode_two<4, 4>(a, left_a, b, left_b);
    else if (stride_a == 4)
        vima_decode_two<4, 2>(a, left_a, b, left_b);
    else if (stride_b == 4)
        vima_decode_two<2, 4>(a, left_a, b, left_b);
    else
        vima_decode_two<2, 2>(a, left_a, b, left_b);
}

// ---------------------------------------------------------------------------
// Blocks.

// A header's step index is not computed by the decoder and may lie past 88;
// clamping it keeps every table access in range and lets the block play.
int8_t vima_start_step_index(uint8_t header_byte)
{
    return static_cast<int8_t>(header_byte > VIMA_MAX_STEP_INDEX ? VIMA_MAX_STEP_INDEX : header_byte);
}

// Reads the block's header into start[] (start[1] for a stereo block only)
// and returns its channel count. A block shorter than its header reads as if
// zero bytes followed it.
uint32_t vima_read_header(const uint8_t* block, uint32_t input_size, vima_channel start[2])
{
    uint8_t header[VIMA_STEREO_HEADER_SIZE];
    for (uint32_t i = 0; i < VIMA_STEREO_HEADER_SIZE; ++i)
        header[i] = i < input_size ? block[i] : 0;

    // The top bit of the first byte marks a stereo block, whose channel 0
    // step index is stored complemented.
    const bool stereo = (header[0] & 0x80) != 0;
    start[0].step_index = vima_start_step_index(stereo ? static_cast<uint8_t>(~header[0]) : header[0]);
    start[0].predictor = static_cast<int16_t>((header[1] << 8) | header[2]);
    if (stereo) {
        start[1].step_index = vima_start_step_index(header[3]);
        start[1].predictor = static_cast<int16_t>((header[4] << 8) | header[5]);
    }
    return stereo ? 2 : 1;
}

// One block on its way: its stream and the channel being decoded. One
// stream serves the whole block: channel 1's codes follow channel 0's at the
// very next bit, with no byte alignment between them.
struct vima_block {
    vima_stream stream;
    uint8_t* output;
    uint32_t channels;
    uint32_t n;          // samples per channel
    uint32_t channel;    // being decoded; == channels when done
    uint32_t left;       // samples of it still to give
    vima_channel state[2];
};

void vima_block_begin(vima_block& job, uint8_t* output, const uint8_t* block, uint32_t output_size,
                      uint32_t input_size)
{
    job.channels = vima_read_header(block, input_size, job.state);
    job.output = output;
    job.n = output_size / (2 * job.channels);
    job.left = job.n;
    job.channel = 0;
    if (job.n == 0) {
        // No code is read; each channel keeps its header's state.
        job.channel = job.channels;
        return;
    }
    vima_open_stream(job.stream, block, input_size,
                     job.channels == 2 ? VIMA_STEREO_HEADER_SIZE : VIMA_MONO_HEADER_SIZE);
    vima_start_channel(job.stream, job.state[0], output);
}

bool vima_block_done(const vima_block& job)
{
    return job.channel == job.channels;
}

// After a channel's last sample: its state, and the next channel's start.
void vima_block_next_channel(vima_block& job)
{
    job.state[job.channel] = vima_channel_now(job.stream);
    ++job.channel;
    if (job.channel < job.channels) {
        vima_start_channel(job.stream, job.state[job.channel], job.output + 2 * job.channel);
        job.left = job.n;
    }
}

void vima_block_finish(vima_block& job)
{
    while (!vima_block_done(job)) {
        vima_decode_one(job.stream, job.left, 2 * job.channels);
        job.left = 0;
        vima_block_next_channel(job);
    }
}

void vima_block_store_state(const vima_block& job)
{
    for (uint32_t k = 0; k < job.channels; ++k)
        vima_channel_state[k] = job.state[k];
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
        vima_build_tables();
    vima_block job;
    vima_block_begin(job, output, block, output_size, input_size);
    vima_block_finish(job);
    vima_block_store_state(job);
}

void vima_decode_block_pair(uint8_t* output_a, const uint8_t* block_a, uint32_t output_size_a,
                            uint32_t input_size_a, uint8_t* output_b, const uint8_t* block_b,
                            uint32_t output_size_b, uint32_t input_size_b)
{
    if (!vima_product_table_built)
        vima_build_tables();
    vima_block a;
    vima_block b;
    vima_block_begin(a, output_a, block_a, output_size_a, input_size_a);
    vima_block_begin(b, output_b, block_b, output_size_b, input_size_b);
    // Side by side while both have a channel to decode; each goes on to its
    // next channel as soon as it has finished one.
    while (!vima_block_done(a) && !vima_block_done(b)) {
        vima_decode_two(a.stream, a.left, 2 * a.channels, b.stream, b.left, 2 * b.channels);
        if (a.left == 0)
            vima_block_next_channel(a);
        if (b.left == 0)
            vima_block_next_channel(b);
    }
    vima_block_finish(a);
    vima_block_finish(b);
    // As if a had been decoded first: b's channels overwrite a's.
    vima_block_store_state(a);
    vima_block_store_state(b);
}

// ---------------------------------------------------------------------------
// Pieces.

namespace {

// A stream's place kept between pieces, free of pointers into memory that
// the decoder does not own for good.
void vima_save_stream(const vima_stream& stream, vima_piece_channel& channel)
{
    channel.bits = stream.lane.window;
    channel.count = stream.lane.count;
    channel.phase = stream.phase;
    channel.tail_start = stream.tail_start;
    channel.tail_samples = stream.tail_samples;
    channel.next = stream.phase == VIMA_IN_TAIL ? static_cast<uint64_t>(stream.lane.next - stream.tail)
                                                : static_cast<uint64_t>(stream.lane.next - stream.block);
    channel.state = vima_channel_now(stream);
}

void vima_load_stream(vima_stream& stream, const vima_piece_decoder& decoder, const vima_piece_channel& channel,
                      uint8_t* out)
{
    stream.block = decoder.block;
    stream.input_size = decoder.input_size;
    stream.lane.window = channel.bits;
    stream.lane.count = channel.count;
    stream.phase = static_cast<vima_phase>(channel.phase);
    stream.tail_start = channel.tail_start;
    stream.tail_samples = channel.tail_samples;
    if (stream.phase == VIMA_IN_TAIL) {
        vima_copy_tail(stream);
        stream.lane.next = stream.tail + channel.next;
        stream.limit = stream.tail + VIMA_TAIL_SIZE - 8;
    } else {
        stream.lane.next = decoder.block + channel.next;
        stream.limit = decoder.input_size >= 8 ? decoder.block + decoder.input_size - 8 : decoder.block;
    }
    vima_start_channel(stream, channel.state, out);
}

}  // namespace

void vima_pieces_begin(vima_piece_decoder& decoder, const uint8_t* block, uint32_t output_size,
                       uint32_t input_size)
{
    if (!vima_product_table_built)
        vima_build_tables();

    vima_channel start[2] = {vima_channel_state[0], vima_channel_state[1]};
    const uint32_t channels = vima_read_header(block, input_size, start);
    const uint32_t n = output_size / (2 * channels);
    decoder.block = block;
    decoder.input_size = input_size;
    decoder.channels = channels;
    decoder.frames_left = n;
    decoder.tail_left = output_size - 2 * channels * n;

    vima_stream stream;
    vima_open_stream(stream, block, input_size, channels == 2 ? VIMA_STEREO_HEADER_SIZE : VIMA_MONO_HEADER_SIZE);
    uint8_t scratch[2];
    vima_start_channel(stream, start[0], scratch);
    vima_save_stream(stream, decoder.channel[0]);
    if (channels == 2) {
        // Channel 1's codes begin where channel 0's n codes end: pass over
        // them without keeping the samples. Once the stream has run out the
        // pass stops costing anything, and channel 1 reads zero bits only.
        if (n != 0)
            vima_decode_one(stream, n, 0);
        vima_start_channel(stream, start[1], scratch);
        vima_save_stream(stream, decoder.channel[1]);
    } else {
        decoder.channel[1] = decoder.channel[0];
        decoder.channel[1].state = start[1];
    }
}

uint32_t vima_pieces_next(vima_piece_decoder& decoder, uint8_t* piece, uint32_t capacity)
{
    const uint32_t stride = 2 * decoder.channels;
    uint32_t frames = capacity / stride;
    if (frames > decoder.frames_left)
        frames = decoder.frames_left;
    const bool run_out = decoder.channel[0].phase == VIMA_RUN_OUT &&
                         (decoder.channels == 1 || decoder.channel[1].phase == VIMA_RUN_OUT);
    if (frames != 0 && run_out) {
        // Every channel has run out: the piece is one frame over and over,
        // written eight bytes at a time.
        uint8_t pattern[8];
        for (uint32_t at = 0; at < 8; at += 2) {
            const vima_channel& channel = decoder.channel[(at / 2) % decoder.channels].state;
            vima_store_sample(pattern + at, static_cast<uint16_t>(channel.predictor) ^ VIMA_PREDICTOR_BIAS);
        }
        const uint64_t bytes = uint64_t{frames} * stride;
        uint64_t at = 0;
        for (; at + 8 <= bytes; at += 8)
            std::memcpy(piece + at, pattern, 8);
        std::memcpy(piece + at, pattern, static_cast<size_t>(bytes - at));
        for (uint32_t k = 0; k < decoder.channels; ++k) {
            vima_channel& state = decoder.channel[k].state;
            state.step_index = static_cast<int8_t>(frames >= static_cast<uint32_t>(state.step_index)
                                                       ? 0
                                                       : state.step_index - static_cast<int32_t>(frames));
        }
    } else if (frames != 0) {
        vima_stream a;
        vima_load_stream(a, decoder, decoder.channel[0], piece);
        if (decoder.channels == 1) {
            vima_decode_one(a, frames, 2);
        } else {
            vima_stream b;
            vima_load_stream(b, decoder, decoder.channel[1], piece + 2);
            uint32_t left_a = frames;
            uint32_t left_b = frames;
            vima_decode_two(a, left_a, 4, b, left_b, 4);
            vima_decode_one(a, left_a, 4);
            vima_decode_one(b, left_b, 4);
            vima_save_stream(b, decoder.channel[1]);
        }
        vima_save_stream(a, decoder.channel[0]);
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
