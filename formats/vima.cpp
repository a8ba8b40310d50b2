#include "vima.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

#ifdef VIMA_NAMESPACE
namespace VIMA_NAMESPACE {
#endif

constexpr uint16_t vima_step_table[VIMA_STEP_COUNT] = {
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

// The same tables by width.
constexpr const int8_t* VIMA_ADJUST_BY_WIDTH[VIMA_MAX_CODE_WIDTH + 1] = {
    nullptr, nullptr, nullptr, nullptr,
    vima_index_adjust_4, vima_index_adjust_5, vima_index_adjust_6, vima_index_adjust_7,
};

}  // namespace

int vima_step_adjustment(int width, int magnitude)
{
    return VIMA_ADJUST_BY_WIDTH[width][magnitude];
}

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

// The bit window is the machine word: 64 bits where registers are that
// wide, 32 on i686, whose seven registers cannot hold two lanes' 64-bit
// windows and where every shift of one takes two instructions and a test.
// VIMA_WINDOW_32 gives any machine the 32-bit window: the tests and the
// fuzzer check that one natively too, in a second build of the decoder.
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(VIMA_WINDOW_32)
using vima_window = uint64_t;
#else
using vima_window = uint32_t;
#endif
constexpr uint32_t VIMA_WINDOW_BITS = sizeof(vima_window) * 8;
// A narrow window, refilled with whole bytes, holds 24 to 31 valid bits: two
// codes without escape after one refill, but not always an escape's 16 bits
// or the code after them, so an escape tops the window up on its own path.
constexpr bool VIMA_NARROW_WINDOW = VIMA_WINDOW_BITS == 32;

struct vima_cell {
    int32_t difference;   // added to the biased predictor
    uint16_t next_row;    // first cell of the next step index's row
    uint8_t used;         // bits taken: the code, and an escape's 16
    uint8_t shift;        // window width - code width at the next step index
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

constexpr size_t VIMA_FALLBACK_DISTANCE = offsetof(vima_decode_table, fallback) - offsetof(vima_decode_table, cell);
static_assert(sizeof(vima_cell) == sizeof(vima_cell_fallback));

constexpr int32_t vima_clamp_step_index(int32_t s)
{
    return s < 0 ? 0 : (s > VIMA_MAX_STEP_INDEX ? VIMA_MAX_STEP_INDEX : s);
}

// The scaled difference of a 6-bit magnitude v (a code's magnitude bits
// aligned to the top) at step index s: step >> k summed over the set bits
// of v, bit 5 selecting k = 0 and bit 0 k = 5. Each term is truncated on
// its own before it is added, as the shift-and-add over the magnitude's
// bits would do per sample.
constexpr int32_t vima_product(int s, uint32_t v)
{
    int32_t sum = 0;
    int32_t term = vima_step_table[s];
    for (uint32_t mask = 32; mask != 0; mask >>= 1) {
        if ((v & mask) != 0)
            sum += term;
        term >>= 1;
    }
    return sum;
}

constexpr vima_decode_table vima_make_decode_table()
{
    vima_decode_table table{};
    uint32_t start = 0;
    for (int s = 0; s < VIMA_STEP_COUNT; ++s) {
        table.row_start[s] = static_cast<uint16_t>(start);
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
            int32_t difference = vima_product(s, magnitude << (VIMA_MAX_CODE_WIDTH - width));
            if (magnitude != 0)
                difference += vima_step_table[s] >> magnitude_bits;
            const int32_t next = vima_clamp_step_index(s + VIMA_ADJUST_BY_WIDTH[width][magnitude]);

            const uint32_t at = table.row_start[s] + code;
            table.step_index[at] = static_cast<uint8_t>(s);
            vima_cell& cell = table.cell[at];
            cell.difference = escape ? VIMA_ESCAPE_DIFFERENCE : (negative ? -difference : difference);
            cell.next_row = table.row_start[next];
            cell.used = static_cast<uint8_t>(width + (escape ? 16 : 0));
            cell.shift = static_cast<uint8_t>(VIMA_WINDOW_BITS - vima_code_width[next]);
            vima_cell_fallback& fallback = table.fallback[at];
            fallback.verbatim_mask = escape ? 0xFFFFu : 0u;
            fallback.flip = escape ? VIMA_PREDICTOR_BIAS : (negative ? 0u : 0xFFFFu);
        }
    }
    return table;
}

// Computed by the compiler: constant data that any number of decodes may
// read at once.
constexpr vima_decode_table vima_table = vima_make_decode_table();

// ---------------------------------------------------------------------------
// Bit streams.
//
// A lane is one channel being decoded from a block's bit stream: a window
// of the machine word with the next code in its top bits, `count` of them
// valid (the window may hold more bits below those, always the stream's
// own, so loading their bytes again changes nothing), the next byte to
// load, the cell of the code at the top of the window (its step index's row
// and the code already cut out), the biased predictor and the output
// position.
//
// Two samples are decoded per refill: a refill of a 64-bit window leaves 56
// to 63 valid bits, a sample takes at most 23, and the code after the second
// needs 7 more (a narrow window: 24 to 31 valid bits, and two codes of at
// most 7 with the next one, escapes aside). The next sample's code is cut
// from the window before the refill's bits are ORed in (they lie below the
// bits it needs), so the refill stays off the chain from one sample to the
// next.
struct vima_lane {
    vima_window window;
    uint32_t count;
    const uint8_t* next;
    const vima_cell* cell;   // of the next code
    uint32_t predictor;   // biased by 32768
    uint8_t* out;
};

// Big-endian loads for the two windows: a build takes the one of its window
// (and only a narrow window the escape path and pair count below), so each
// may go unused.
[[maybe_unused]] VIMA_INLINE uint32_t vima_load_be32(const uint8_t* bytes)
{
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
        value = __builtin_bswap32(value);
#else
        value = ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) | ((value & 0x00FF0000u) >> 8) |
                ((value & 0xFF000000u) >> 24);
#endif
    }
    return value;
}

[[maybe_unused]] VIMA_INLINE uint64_t vima_load_be64(const uint8_t* bytes)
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
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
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

// Tops the window up with whole bytes, to 56 to 63 valid bits (24 to 31 in
// a narrow window); the window's bytes from `next` must be readable.
VIMA_INLINE void vima_refill(vima_lane& lane)
{
    if constexpr (VIMA_NARROW_WINDOW)
        lane.window |= vima_load_be32(lane.next) >> lane.count;
    else
        lane.window |= vima_load_be64(lane.next) >> lane.count;
    lane.next += (VIMA_WINDOW_BITS - 1 - lane.count) >> 3;
    lane.count |= VIMA_WINDOW_BITS - 8;
}

// An escape in a narrow window, whose bits may not all be in yet: topped up
// before the escape is taken, which brings in its 16 bits, and again after
// it, for the next code.
[[maybe_unused]] VIMA_INLINE void vima_escape_narrow(vima_lane& lane, uint8_t* out)
{
    const vima_cell& cell = *lane.cell;
    vima_refill(lane);
    const uint32_t used = cell.used;
    const uint32_t verbatim = static_cast<uint32_t>(std::rotl(lane.window, static_cast<int>(used)));
    lane.window <<= used;
    lane.count -= used;
    vima_refill(lane);
    lane.cell = vima_table.cell + cell.next_row + (lane.window >> cell.shift);
    lane.predictor = (verbatim & 0xFFFF) ^ VIMA_PREDICTOR_BIAS;
    vima_store_sample(out, lane.predictor);
}

// One sample. An escape is handled either without a branch, by selecting
// the verbatim sample through the cell's fallback (one lane alone, whose
// speed is the chain's latency, where a mispredicted branch would cost the
// most), or with a branch that is rarely taken (two lanes side by side,
// whose speed is the number of instructions, and where the other lane's
// work fills the time of a mispredicted branch). A narrow window always
// branches: its escape takes a path of its own.
template <bool BranchOnEscape>
VIMA_INLINE void vima_decode_sample(vima_lane& lane, uint8_t* out)
{
    const vima_cell& cell = *lane.cell;
    // The chain to the next sample first, so that the processor, which
    // favours older instructions, starts it as soon as the cell is in: the
    // bits taken, the next code and the next cell.
    const uint32_t used = cell.used;
    if constexpr (VIMA_NARROW_WINDOW) {
        if (used > 16) [[unlikely]] {
            vima_escape_narrow(lane, out);
            return;
        }
    }
    const vima_window window = lane.window;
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
    if constexpr (VIMA_NARROW_WINDOW) {
        lane.predictor = vima_in_range_or(sum, flip);
    } else if constexpr (BranchOnEscape) {
        lane.predictor = vima_in_range_or(sum, flip);
        if (used > 16) [[unlikely]]
            lane.predictor = (verbatim & 0xFFFF) ^ VIMA_PREDICTOR_BIAS;
    } else {
        lane.predictor = vima_in_range_or(sum, (verbatim & verbatim_mask) ^ flip);
    }
    vima_store_sample(out, lane.predictor);
}

// Up to `pairs` times two samples of one lane, for as long as `next` lies
// at or before `limit`; returns how many pairs it gave.
// Stride is the output's bytes per frame, or 0 to keep no samples (they all
// land on the same two bytes).
template <uint32_t Stride>
uint32_t vima_run_one(vima_lane& lane, uint32_t pairs, const uint8_t* limit)
{
    vima_lane a = lane;
    uint32_t left = pairs;
    do {
        vima_refill(a);
        vima_decode_sample<false>(a, a.out);
        vima_decode_sample<false>(a, a.out + Stride);
        a.out += 2 * Stride;
    } while (--left != 0 && a.next <= limit);
    lane = a;
    return pairs - left;
}

// Two samples of each of two lanes, interleaved.
template <uint32_t StrideA, uint32_t StrideB>
VIMA_INLINE void vima_two_pairs(vima_lane& a, vima_lane& b)
{
    vima_refill(a);
    vima_refill(b);
    vima_decode_sample<true>(a, a.out);
    vima_decode_sample<true>(b, b.out);
    vima_decode_sample<true>(a, a.out + StrideA);
    vima_decode_sample<true>(b, b.out + StrideB);
    a.out += 2 * StrideA;
    b.out += 2 * StrideB;
}

// How many pairs of samples may start with `next` no further on than the
// limit, from `bytes` before it. After j pairs `next` lies at most
// (46 j + 31) / 8 bytes further on (the window's top has moved on 46 bits a
// pair at most, and `next` lies less than 32 bits past it), so bytes / 6
// pairs may; the first pair may always start.
[[maybe_unused]] VIMA_INLINE uint32_t vima_pairs_within(uint32_t bytes)
{
    return bytes < 6 ? 1 : bytes / 6;
}

// The same for two lanes at once: their chains are independent, so the
// processor works on both side by side. The loop counts by lane b's output,
// leaving one more register to the lanes. With a narrow window, on i686,
// the pairs both lanes have room for are counted up front, which leaves
// the limits' registers to the lanes as well.
template <uint32_t StrideA, uint32_t StrideB>
uint32_t vima_run_two(vima_lane& lane_a, const uint8_t* limit_a, vima_lane& lane_b, const uint8_t* limit_b,
                      uint32_t pairs)
{
    vima_lane a = lane_a;
    vima_lane b = lane_b;
    if constexpr (VIMA_NARROW_WINDOW) {
        const uint32_t room_a = vima_pairs_within(static_cast<uint32_t>(limit_a - a.next));
        const uint32_t room_b = vima_pairs_within(static_cast<uint32_t>(limit_b - b.next));
        pairs = pairs < room_a ? pairs : room_a;
        pairs = pairs < room_b ? pairs : room_b;
        uint32_t left = pairs;
        do
            vima_two_pairs<StrideA, StrideB>(a, b);
        while (--left != 0);
        lane_a = a;
        lane_b = b;
        return pairs;
    }
    uint8_t* const start_b = b.out;
    uint8_t* const end_b = b.out + size_t{pairs} * 2 * StrideB;
    do
        vima_two_pairs<StrideA, StrideB>(a, b);
    while (b.out != end_b && a.next <= limit_a && b.next <= limit_b);
    lane_a = a;
    lane_b = b;
    return static_cast<uint32_t>((b.out - start_b) / (2 * StrideB));
}

// Where a reader of a block's bit stream stands: inside the block, in a
// zero-padded copy of its last few bytes, or run out. Once every bit left is
// a zero bit, every further code is all zero: magnitude 0, so the predictor
// repeats while the step index falls by one per sample down to 0, and no
// decoding is needed.
enum vima_phase : uint8_t { VIMA_IN_BLOCK, VIMA_IN_TAIL, VIMA_RUN_OUT };

// The bytes from `next` that the loads of one pair of samples may read: one
// refill of eight in a 64-bit window; in a narrow one up to five refills of
// four (one for the pair and two for each escape), while the pair takes at
// most 46 bits and `next` stays less than 32 bits past the window's top.
constexpr uint32_t VIMA_LOAD_REACH = VIMA_NARROW_WINDOW ? 16 : 8;

// The copy of the last bytes. At the switch fewer than VIMA_LOAD_REACH
// unread bytes are left and the window holds fewer bits than its width; a
// sample takes at least 4, so after VIMA_TAIL_SAMPLES samples in the copy
// (32 with a 64-bit window, 40 with a narrow one) only zero bits are left.
// Meanwhile the window's top moves on at most 23 bits a sample, `next` lies
// less than the window's width past it, and a load reads the window's bytes.
constexpr uint32_t VIMA_TAIL_SAMPLES = (8 * VIMA_LOAD_REACH + VIMA_WINDOW_BITS) / VIMA_MIN_CODE_WIDTH;
constexpr uint32_t VIMA_TAIL_SIZE = 256;
static_assert((23 * VIMA_TAIL_SAMPLES + VIMA_WINDOW_BITS) / 8 + sizeof(vima_window) <= VIMA_TAIL_SIZE);

// One lane reading a block's bit stream, and where it stands in it.
struct vima_reader {
    vima_lane lane;
    const uint8_t* block;
    uint32_t input_size;
    vima_phase phase;
    const uint8_t* limit;    // last place for `next` at the start of a pair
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

void vima_copy_tail(vima_reader& reader)
{
    const uint32_t length = reader.input_size - reader.tail_start;
    std::memset(reader.tail, 0, sizeof reader.tail);
    if (length != 0)
        std::memcpy(reader.tail, reader.block + reader.tail_start, length);
}

// From here on the reader reads from the zero-padded copy of its last bytes;
// a reader whose bits left are all zero has run out at once.
void vima_enter_tail(vima_reader& reader)
{
    reader.tail_start = static_cast<uint32_t>(reader.lane.next - reader.block);
    vima_copy_tail(reader);
    reader.lane.next = reader.tail;
    reader.limit = reader.tail + VIMA_TAIL_SIZE - VIMA_LOAD_REACH;
    reader.phase = VIMA_IN_TAIL;
    reader.tail_samples = VIMA_TAIL_SAMPLES;
    bool zero = reader.lane.window == 0;
    for (uint32_t i = 0; i < reader.input_size - reader.tail_start; ++i)
        zero = zero && reader.tail[i] == 0;
    if (zero)
        reader.phase = VIMA_RUN_OUT;
}

// Readies the window for the first code. Past the header's end the bit
// stream holds no bits at all.
void vima_open_reader(vima_reader& reader, const uint8_t* block, uint32_t input_size, uint32_t header_size)
{
    reader.block = block;
    reader.input_size = input_size;
    reader.lane.window = 0;
    reader.lane.count = 0;
    reader.tail_samples = 0;
    reader.tail_start = 0;
    reader.limit = block;
    if (input_size <= header_size) {
        reader.phase = VIMA_RUN_OUT;
        reader.lane.next = block;
        return;
    }
    reader.phase = VIMA_IN_BLOCK;
    reader.lane.next = block + header_size;
    if (input_size - header_size < VIMA_LOAD_REACH)
        vima_enter_tail(reader);
    else
        reader.limit = block + input_size - VIMA_LOAD_REACH;
    if (reader.phase != VIMA_RUN_OUT)
        vima_refill(reader.lane);
}

// Sets the lane to a channel's starting state; its codes begin at the
// window's top.
void vima_start_channel(vima_reader& reader, vima_channel start, uint8_t* out)
{
    const uint32_t shift = VIMA_WINDOW_BITS - vima_code_width[start.step_index];
    reader.lane.cell = vima_row(start.step_index) + (reader.lane.window >> shift);
    reader.lane.predictor = static_cast<uint32_t>(start.predictor + 32768);
    reader.lane.out = out;
}

vima_channel vima_channel_now(const vima_reader& reader)
{
    return {static_cast<int8_t>(vima_cell_step_index(reader.lane.cell)),
            static_cast<int16_t>(static_cast<uint16_t>(reader.lane.predictor ^ VIMA_PREDICTOR_BIAS))};
}

// Sample pairs the reader may decode of the `left` samples still to give,
// with the loads checked against its limit as they go.
uint32_t vima_reader_pairs(const vima_reader& reader, uint32_t left)
{
    if (reader.phase == VIMA_IN_TAIL)
        return (reader.tail_samples < left ? reader.tail_samples : left) / 2;
    if (reader.phase == VIMA_RUN_OUT || reader.lane.next > reader.limit)
        return 0;
    return left / 2;
}

void vima_pairs_done(vima_reader& reader, uint32_t pairs)
{
    if (reader.phase == VIMA_IN_TAIL)
        reader.tail_samples -= 2 * pairs;
}

// Moves a reader on where pairs of samples cannot: a channel's last odd
// sample, the switch to the copy of the last bytes, the end of the copy, and
// the samples of a run-out reader, which it gives all at once. Returns how
// many of the `left` samples it gave.
uint32_t vima_reader_step(vima_reader& reader, uint32_t left, uint32_t stride)
{
    vima_lane& lane = reader.lane;
    switch (reader.phase) {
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
        if (reader.tail_samples == 0) {
            reader.phase = VIMA_RUN_OUT;
            return 0;
        }
        --reader.tail_samples;
        break;
    case VIMA_IN_BLOCK:
        if (lane.next > reader.limit) {
            vima_enter_tail(reader);
            return 0;
        }
        break;
    }
    vima_refill(lane);
    vima_decode_sample<false>(lane, lane.out);
    lane.out += stride;
    return 1;
}

template <uint32_t Stride>
void vima_decode_one(vima_reader& reader, uint32_t left)
{
    while (left != 0) {
        const uint32_t pairs = vima_reader_pairs(reader, left);
        if (pairs != 0) {
            const uint32_t done = vima_run_one<Stride>(reader.lane, pairs, reader.limit);
            vima_pairs_done(reader, done);
            left -= 2 * done;
        } else {
            left -= vima_reader_step(reader, left, Stride);
        }
    }
}

void vima_decode_one(vima_reader& reader, uint32_t left, uint32_t stride)
{
    switch (stride) {
    case 0:
        vima_decode_one<0>(reader, left);
        break;
    case 2:
        vima_decode_one<2>(reader, left);
        break;
    default:
        vima_decode_one<4>(reader, left);
        break;
    }
}

// Two readers side by side until one of them has given its `left` samples.
template <uint32_t StrideA, uint32_t StrideB>
void vima_decode_two(vima_reader& a, uint32_t& left_a, vima_reader& b, uint32_t& left_b)
{
    while (left_a != 0 && left_b != 0) {
        const uint32_t pairs_a = vima_reader_pairs(a, left_a);
        const uint32_t pairs_b = vima_reader_pairs(b, left_b);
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
            left_a -= vima_reader_step(a, left_a, StrideA);
        if (pairs_b == 0)
            left_b -= vima_reader_step(b, left_b, StrideB);
    }
}

void vima_decode_two(vima_reader& a, uint32_t& left_a, uint32_t stride_a, vima_reader& b, uint32_t& left_b,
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

// A copy of a reader that reads on by itself: a place in the copy of the
// last bytes is a place in the new reader's own copy.
void vima_copy_reader(vima_reader& to, const vima_reader& from)
{
    to = from;
    if (from.phase == VIMA_IN_TAIL) {
        to.lane.next = to.tail + (from.lane.next - from.tail);
        to.limit = to.tail + VIMA_TAIL_SIZE - VIMA_LOAD_REACH;
    }
}

// ---------------------------------------------------------------------------
// Blocks.

// A header's step index is not computed by the decoder and may lie past 88;
// clamping it keeps every table access in range and lets the block play.
int8_t vima_clamped_step_index(uint8_t header_byte)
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
    start[0].step_index = vima_clamped_step_index(stereo ? static_cast<uint8_t>(~header[0]) : header[0]);
    start[0].predictor = static_cast<int16_t>((header[1] << 8) | header[2]);
    if (stereo) {
        start[1].step_index = vima_clamped_step_index(header[3]);
        start[1].predictor = static_cast<int16_t>((header[4] << 8) | header[5]);
    }
    return stereo ? 2 : 1;
}

// One block's place in its output, advanced a piece at a time.
//
// Channel 1's codes follow all of channel 0's at the very next bit, while
// the output interleaves the two. A piece that runs to the block's end
// decodes channel 0 and then channel 1 on the one reader, so reader[0]
// serves both (`channel` and `left` say where it is). A piece that stops
// short needs channel 1 from its first sample on: reader[1] is found once,
// by a pass over channel 0's codes that keeps no sample, and from then on
// each reader keeps to its channel ("apart").
struct vima_block {
    vima_reader reader[2];
    vima_decoder* decoder;   // where the channel records are left at the end
    vima_channel state[2];   // the header's, until a channel's last sample
    uint8_t* output;         // the piece under way
    uint32_t channels;
    uint32_t n;              // samples per channel
    uint32_t frames_left;    // frames still to give
    uint32_t zeros_left;     // bytes of a part frame after the last frame
    uint32_t channel;        // on reader[0] in a piece to the end; == channels when done
    uint32_t left;           // samples of it still to give
    bool apart;
};

void vima_block_begin(vima_block& job, vima_decoder& decoder, const uint8_t* block, uint32_t output_size,
                      uint32_t input_size)
{
    job.decoder = &decoder;
    job.state[0] = decoder.channel[0];
    job.state[1] = decoder.channel[1];
    job.channels = vima_read_header(block, input_size, job.state);
    job.n = output_size / (2 * job.channels);
    job.frames_left = job.n;
    job.zeros_left = output_size - 2 * job.channels * job.n;
    job.channel = 0;
    job.left = 0;
    job.apart = false;
    job.output = nullptr;
    // With no sample no code is read; each channel keeps its header's state.
    if (job.n != 0) {
        vima_open_reader(job.reader[0], block, input_size,
                         job.channels == 2 ? VIMA_STEREO_HEADER_SIZE : VIMA_MONO_HEADER_SIZE);
        vima_start_channel(job.reader[0], job.state[0], nullptr);
    }
}

// A piece to the block's end: every channel's samples still to give, one
// channel after the other on reader[0].
void vima_block_to_end(vima_block& job, uint8_t* output)
{
    job.output = output;
    job.channel = job.n == 0 ? job.channels : 0;
    job.left = job.frames_left;
    job.reader[0].lane.out = output;
    job.frames_left = 0;
}

bool vima_block_done(const vima_block& job)
{
    return job.channel == job.channels;
}

// After a channel's last sample: its state, and the next channel's start.
void vima_block_next_channel(vima_block& job)
{
    job.state[job.channel] = vima_channel_now(job.reader[0]);
    ++job.channel;
    if (job.channel < job.channels) {
        vima_start_channel(job.reader[0], job.state[job.channel], job.output + 2 * job.channel);
        job.left = job.n;
    }
}

void vima_block_finish(vima_block& job)
{
    while (!vima_block_done(job)) {
        vima_decode_one(job.reader[0], job.left, 2 * job.channels);
        job.left = 0;
        vima_block_next_channel(job);
    }
}

// From here on each channel has a reader of its own; channel 0 has given
// none of its samples yet (only a piece to the end could have, and it is
// the last).
void vima_block_set_apart(vima_block& job)
{
    uint8_t skipped[2];
    vima_copy_reader(job.reader[1], job.reader[0]);
    vima_start_channel(job.reader[1], job.state[0], skipped);
    // Once the stream has run out the pass stops costing anything, and
    // channel 1 reads zero bits only.
    vima_decode_one(job.reader[1], job.n, 0);
    vima_start_channel(job.reader[1], job.state[1], skipped);
    job.apart = true;
}

// A piece of frames that every channel has run out for: one frame over and
// over, written eight bytes at a time, and each step index down by one per
// frame.
void vima_block_repeat(vima_block& job, uint8_t* piece, uint32_t frames)
{
    uint8_t pattern[8];
    for (uint32_t at = 0; at < 8; at += 2)
        vima_store_sample(pattern + at, job.reader[(at / 2) % job.channels].lane.predictor);
    const uint64_t bytes = uint64_t{frames} * 2 * job.channels;
    uint64_t at = 0;
    for (; at + 8 <= bytes; at += 8)
        std::memcpy(piece + at, pattern, 8);
    std::memcpy(piece + at, pattern, static_cast<size_t>(bytes - at));
    for (uint32_t k = 0; k < job.channels; ++k) {
        vima_lane& lane = job.reader[k].lane;
        const int32_t s = vima_cell_step_index(lane.cell);
        lane.cell = vima_row(frames >= static_cast<uint32_t>(s) ? 0 : s - static_cast<int32_t>(frames));
    }
}

// A piece that stops short of the block's end: each channel's next
// `frames` samples, side by side when there are two.
void vima_block_part(vima_block& job, uint8_t* piece, uint32_t frames)
{
    if (job.channels == 2 && !job.apart)
        vima_block_set_apart(job);
    bool run_out = true;
    for (uint32_t k = 0; k < job.channels; ++k)
        run_out = run_out && job.reader[k].phase == VIMA_RUN_OUT;
    if (run_out) {
        vima_block_repeat(job, piece, frames);
    } else if (job.channels == 1) {
        job.reader[0].lane.out = piece;
        vima_decode_one(job.reader[0], frames, 2);
    } else {
        job.reader[0].lane.out = piece;
        job.reader[1].lane.out = piece + 2;
        uint32_t left_a = frames;
        uint32_t left_b = frames;
        vima_decode_two(job.reader[0], left_a, 4, job.reader[1], left_b, 4);
        vima_decode_one(job.reader[0], left_a, 4);
        vima_decode_one(job.reader[1], left_b, 4);
    }
    job.frames_left -= frames;
    if (job.frames_left == 0) {
        for (uint32_t k = 0; k < job.channels; ++k)
            job.state[k] = vima_channel_now(job.reader[k]);
        job.channel = job.channels;
    }
}

// Writes the next piece of at most `capacity` bytes and returns its length:
// whole frames, then the zeros of a part frame once the last frame is out.
// A first piece that holds every frame is the whole block's decoding.
uint32_t vima_block_piece(vima_block& job, uint8_t* piece, uint32_t capacity)
{
    const uint32_t stride = 2 * job.channels;
    const uint32_t frames = capacity / stride < job.frames_left ? capacity / stride : job.frames_left;
    if (frames != 0 && frames == job.n) {
        vima_block_to_end(job, piece);
        vima_block_finish(job);
    } else if (frames != 0) {
        vima_block_part(job, piece, frames);
    }
    uint32_t length = frames * stride;
    if (job.frames_left == 0) {
        const uint32_t room = capacity - length;
        const uint32_t zeros = job.zeros_left < room ? job.zeros_left : room;
        // An output of no bytes may come without a buffer.
        if (zeros != 0)
            std::memset(piece + length, 0, zeros);
        job.zeros_left -= zeros;
        length += zeros;
    }
    return length;
}

void vima_block_store_state(const vima_block& job)
{
    for (uint32_t k = 0; k < job.channels; ++k)
        job.decoder->channel[k] = job.state[k];
}

}  // namespace

// The piece decoder's record is the block's own, in the caller's storage.
static_assert(sizeof(vima_block) <= sizeof(vima_piece_decoder));
static_assert(alignof(vima_block) <= alignof(vima_piece_decoder));

// One piece of every whole frame. The bytes of a part frame after them are
// left as the caller gave them.
void vima_decode_block(vima_decoder& decoder, uint8_t* output, const uint8_t* block, uint32_t output_size,
                       uint32_t input_size)
{
    vima_block job;
    vima_block_begin(job, decoder, block, output_size, input_size);
    vima_block_piece(job, output, 2 * job.channels * job.n);
    vima_block_store_state(job);
}

void vima_decode_block_pair(vima_decoder& decoder, uint8_t* output_a, const uint8_t* block_a,
                            uint32_t output_size_a, uint32_t input_size_a, uint8_t* output_b,
                            const uint8_t* block_b, uint32_t output_size_b, uint32_t input_size_b)
{
    vima_block a;
    vima_block b;
    vima_block_begin(a, decoder, block_a, output_size_a, input_size_a);
    vima_block_begin(b, decoder, block_b, output_size_b, input_size_b);
    vima_block_to_end(a, output_a);
    vima_block_to_end(b, output_b);
    // Side by side while both have a channel to decode; each goes on to its
    // next channel as soon as it has finished one.
    while (!vima_block_done(a) && !vima_block_done(b)) {
        vima_decode_two(a.reader[0], a.left, 2 * a.channels, b.reader[0], b.left, 2 * b.channels);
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

void vima_pieces_begin(vima_piece_decoder& pieces, vima_decoder& decoder, const uint8_t* block,
                       uint32_t output_size, uint32_t input_size)
{
    vima_block_begin(*new (pieces.storage) vima_block, decoder, block, output_size, input_size);
}

uint32_t vima_pieces_next(vima_piece_decoder& pieces, uint8_t* piece, uint32_t capacity)
{
    vima_block& job = *std::launder(reinterpret_cast<vima_block*>(pieces.storage));
    const uint32_t length = vima_block_piece(job, piece, capacity);
    if (job.frames_left == 0)
        vima_block_store_state(job);
    return length;
}

#ifdef VIMA_NAMESPACE
}  // namespace VIMA_NAMESPACE
#endif
