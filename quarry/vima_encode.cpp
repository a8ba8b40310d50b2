#include "vima_encode.h"

#include "byte_order.h"
#include "vima.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

namespace {

constexpr uint32_t VIMA_MONO_HEADER_SIZE = 3;
constexpr uint32_t VIMA_STEREO_HEADER_SIZE = 6;
// The widest code and the verbatim sample of an escape.
constexpr uint32_t VIMA_MAX_SAMPLE_BITS = VIMA_MAX_CODE_WIDTH + 16;
constexpr int VIMA_ESCAPE_BITS = 16;

// What the decoder does with each code at one step index: the difference
// of every magnitude (rounding term included, 0 for magnitude 0) and the
// step index after it.
struct vima_code_row {
    int32_t difference[64];
    uint8_t next[64];
    // 2^(w - 2 + 20) / step: the magnitude whose difference lies nearest to
    // a wanted one is about that one times this, shifted right by 20.
    uint32_t reciprocal;
    uint8_t width;
    uint8_t escape;   // the escape magnitude, 2^(w-1) - 1
};

struct vima_code_tables {
    vima_code_row row[VIMA_STEP_COUNT];
};

vima_code_tables vima_build_code_tables()
{
    vima_code_tables tables{};
    for (int s = 0; s < VIMA_STEP_COUNT; ++s) {
        vima_code_row& row = tables.row[s];
        const int width = vima_code_width[s];
        const int32_t step = vima_step_table[s];
        row.width = static_cast<uint8_t>(width);
        row.escape = static_cast<uint8_t>((1 << (width - 1)) - 1);
        row.reciprocal = static_cast<uint32_t>((uint64_t{1} << (width - 2 + 20)) / static_cast<uint64_t>(step));
        for (int m = 0; m <= row.escape; ++m) {
            // Each set bit j of the magnitude adds the step shifted right by
            // w - 2 - j, truncated on its own; the rounding term comes with
            // any magnitude but 0.
            int32_t difference = m != 0 ? step >> (width - 1) : 0;
            for (int j = 0; j < width - 1; ++j)
                if (m & (1 << j))
                    difference += step >> (width - 2 - j);
            row.difference[m] = difference;
            int next = s + vima_step_adjustment(width, m);
            next = next < 0 ? 0 : (next > VIMA_MAX_STEP_INDEX ? VIMA_MAX_STEP_INDEX : next);
            row.next[m] = static_cast<uint8_t>(next);
        }
    }
    return tables;
}

const vima_code_tables& vima_tables()
{
    static const vima_code_tables tables = vima_build_code_tables();
    return tables;
}

// What an effort level searches: how many samples ahead each code looks,
// how many magnitudes over the two around the wanted difference it tries,
// and the price of one bit in squared error. Measured on music and
// speech (bench/encoder.sh): trying one magnitude above the two gains more
// than a deeper search at the same speed, and one below gains nothing; a
// lower bit price buys decibels with escapes.
struct vima_effort {
    uint8_t depth;
    uint8_t above;   // magnitudes tried over the one just above the wanted difference
    int64_t bit_price;
};

constexpr vima_effort VIMA_EFFORTS[VIMA_ENCODE_BEST + 1] = {
    {1, 0, 30000},   // (no level 0)
    {1, 0, 30000}, {2, 0, 20000}, {2, 1, 20000}, {2, 2, 20000}, {3, 1, 20000},
    {4, 1, 15000}, {4, 1, 10000}, {5, 1, 6000},  {6, 1, 4000},
};

// One channel of a block being encoded: its samples, found every `stride`
// bytes, and the search's settings.
struct vima_channel_search {
    const uint8_t* pcm;
    uint32_t stride;
    uint32_t frames;
    const vima_code_tables* tables;
    vima_effort effort;
};

int32_t vima_sample(const vima_channel_search& c, uint32_t i)
{
    return static_cast<int16_t>(load_le16(c.pcm + static_cast<size_t>(i) * c.stride));
}

// A code the search may choose at some sample, with what it costs there.
struct vima_choice {
    int64_t cost;       // squared error plus the price of its bits
    int32_t value;      // the sample it decodes to
    uint8_t magnitude;  // the escape magnitude for an escape
    uint8_t next;       // the step index after it
};

// The two magnitudes around the wanted difference, those over them, and
// the escape.
constexpr int vima_most_choices()
{
    int most = 0;
    for (const vima_effort& effort : VIMA_EFFORTS)
        most = effort.above > most ? effort.above : most;
    return 2 + most + 1;
}
constexpr int VIMA_MAX_CHOICES = vima_most_choices();

// The largest non-escape magnitude whose difference does not pass `wanted`.
int vima_magnitude_below(const vima_code_row& row, int32_t wanted)
{
    int m = static_cast<int>((static_cast<uint64_t>(wanted) * row.reciprocal) >> 20);
    const int top = row.escape - 1;
    if (m > top)
        m = top;
    while (m > 0 && row.difference[m] > wanted)
        --m;
    while (m < top && row.difference[m + 1] <= wanted)
        ++m;
    return m;
}

// The codes worth trying at one sample, cheapest first: the magnitudes
// just below and just above the wanted difference, and as many more over
// them as the level asks, each signed towards the sample, and the escape.
// A larger magnitude than the nearest raises the step index further, which
// lets the search grow the step ahead of an attack.
int vima_choices(const vima_channel_search& c, int s, int32_t p, int32_t x, vima_choice* out)
{
    const vima_code_row& row = c.tables->row[s];
    const int64_t code_price = c.effort.bit_price * row.width;
    const bool negative = x < p;
    const int32_t wanted = negative ? p - x : x - p;
    const int below = vima_magnitude_below(row, wanted);
    int last = below + 1 + c.effort.above;
    last = last > row.escape - 1 ? row.escape - 1 : last;

    int count = 0;
    for (int m = below; m <= last; ++m) {
        int32_t value = negative ? p - row.difference[m] : p + row.difference[m];
        value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
        const int64_t error = x - value;
        out[count++] = {error * error + code_price, value, static_cast<uint8_t>(m), row.next[m]};
    }
    out[count++] = {code_price + c.effort.bit_price * VIMA_ESCAPE_BITS, x, row.escape, row.next[row.escape]};

    for (int i = 1; i < count; ++i) {
        const vima_choice held = out[i];
        int j = i;
        for (; j > 0 && out[j - 1].cost > held.cost; --j)
            out[j] = out[j - 1];
        out[j] = held;
    }
    return count;
}

// The least that any way over `depth` samples from sample i on can cost:
// each takes a code of at least 4 bits.
int64_t vima_least_possible(const vima_channel_search& c, uint32_t i, int depth)
{
    const uint32_t left = c.frames - i;
    const uint32_t ahead = left < static_cast<uint32_t>(depth) ? left : static_cast<uint32_t>(depth);
    return c.effort.bit_price * VIMA_MIN_CODE_WIDTH * static_cast<int64_t>(ahead);
}

// The least cost of coding `depth` samples from sample i on, starting from
// step index s and predictor p, or `budget` when no way is cheaper; ways
// whose cost reaches the budget are not followed further.
int64_t vima_least_cost(const vima_channel_search& c, int s, int32_t p, uint32_t i, int depth, int64_t budget)
{
    if (depth == 0 || i == c.frames)
        return 0;
    vima_choice choices[VIMA_MAX_CHOICES];
    const int count = vima_choices(c, s, p, vima_sample(c, i), choices);
    int64_t best = budget;
    const int64_t rest = vima_least_possible(c, i + 1, depth - 1);
    for (int k = 0; k < count && choices[k].cost + rest < best; ++k) {
        const vima_choice& choice = choices[k];
        const int64_t total =
            choice.cost + vima_least_cost(c, choice.next, choice.value, i + 1, depth - 1, best - choice.cost);
        if (total < best)
            best = total;
    }
    return best;
}

// The code for sample i whose way over the next `depth` samples costs least.
vima_choice vima_best_choice(const vima_channel_search& c, int s, int32_t p, uint32_t i, int depth,
                             int64_t* way_cost = nullptr)
{
    vima_choice choices[VIMA_MAX_CHOICES];
    const int count = vima_choices(c, s, p, vima_sample(c, i), choices);
    int64_t best = INT64_MAX;
    int chosen = 0;
    const int64_t rest = vima_least_possible(c, i + 1, depth - 1);
    for (int k = 0; k < count && choices[k].cost + rest < best; ++k) {
        const vima_choice& choice = choices[k];
        const int64_t total =
            choice.cost + vima_least_cost(c, choice.next, choice.value, i + 1, depth - 1, best - choice.cost);
        if (total < best) {
            best = total;
            chosen = k;
        }
    }
    if (way_cost != nullptr)
        *way_cost = choices[chosen].cost;
    return choices[chosen];
}

// What coding the channel's first samples from start step index s costs,
// one code at a time.
int64_t vima_start_cost(const vima_channel_search& c, int s)
{
    constexpr uint32_t PROBE_FRAMES = 32;
    const uint32_t frames = c.frames < PROBE_FRAMES ? c.frames : PROBE_FRAMES;
    int32_t p = vima_sample(c, 0);
    int64_t total = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        int64_t cost = 0;
        const vima_choice choice = vima_best_choice(c, s, p, i, 1, &cost);
        total += cost;
        s = choice.next;
        p = choice.value;
    }
    return total;
}

// The start step index whose first samples cost least: every fourth one,
// then the three on either side of the best.
int vima_start_step_index(const vima_channel_search& c)
{
    int best = 0;
    int64_t best_cost = INT64_MAX;
    for (int s = 0; s <= VIMA_MAX_STEP_INDEX; s += 4) {
        const int64_t cost = vima_start_cost(c, s);
        if (cost < best_cost) {
            best_cost = cost;
            best = s;
        }
    }
    const int around = best;
    for (int s = around - 3; s <= around + 3; ++s) {
        if (s < 0 || s > VIMA_MAX_STEP_INDEX || s == around)
            continue;
        const int64_t cost = vima_start_cost(c, s);
        if (cost < best_cost) {
            best_cost = cost;
            best = s;
        }
    }
    return best;
}

// Writes codes most significant bit first into the caller's block, with
// no alignment anywhere (channel 1's codes follow channel 0's mid-byte).
struct vima_bit_sink {
    uint8_t* out;
    uint32_t at;
    uint64_t pending;   // the low `count` bits are not yet written
    uint32_t count;
};

void vima_put_bits(vima_bit_sink& sink, uint32_t value, uint32_t width)
{
    sink.pending = (sink.pending << width) | value;
    sink.count += width;
    while (sink.count >= 8) {
        sink.count -= 8;
        sink.out[sink.at++] = static_cast<uint8_t>(sink.pending >> sink.count);
    }
}

void vima_flush_bits(vima_bit_sink& sink)
{
    if (sink.count != 0)
        vima_put_bits(sink, 0, 8 - sink.count);
}

void vima_put_choice(vima_bit_sink& sink, const vima_channel_search& c, int s, int32_t p, const vima_choice& choice)
{
        const vima_code_row& row = c.tables->row[s];
        if (choice.magnitude == row.escape) {
            // The decoder ignores an escape's sign bit: 0 keeps the bits
            // plain.
            vima_put_bits(sink, row.escape, row.width);
            vima_put_bits(sink, static_cast<uint16_t>(choice.value), VIMA_ESCAPE_BITS);
        } else {
            // Magnitude 0 changes nothing whatever its sign; sign 0 makes a
            // silent stretch all zero bits, which the block can drop at its
            // end.
            const bool negative = choice.magnitude != 0 && choice.value < p;
            vima_put_bits(sink, (negative ? 1u << (row.width - 1) : 0u) | choice.magnitude, row.width);
        }
}

void vima_encode_channel(vima_bit_sink& sink, const vima_channel_search& c, int s, int32_t p, uint8_t* decoded)
{
    for (uint32_t i = 0; i < c.frames; ++i) {
        const vima_choice choice = vima_best_choice(c, s, p, i, c.effort.depth);
        vima_put_choice(sink, c, s, p, choice);
        if (decoded != nullptr)
            store_le16(decoded + static_cast<size_t>(i) * c.stride, static_cast<uint16_t>(choice.value));
        s = choice.next;
        p = choice.value;
    }
}

// Writes the block's header and returns its size. Mono stores channel 0's
// step index as it is, top bit clear; stereo stores its complement, which
// sets the top bit, and channel 1's as it is.
uint32_t vima_put_header(uint8_t* block, int channels, const int (&step)[2], const int32_t (&predictor)[2])
{
    block[0] = static_cast<uint8_t>(channels == 2 ? ~step[0] : step[0]);
    store_be16(block + 1, static_cast<uint16_t>(predictor[0]));
    if (channels == 1)
        return VIMA_MONO_HEADER_SIZE;
    block[3] = static_cast<uint8_t>(step[1]);
    store_be16(block + 4, static_cast<uint16_t>(predictor[1]));
    return VIMA_STEREO_HEADER_SIZE;
}

}  // namespace

uint32_t vima_encode_bound(uint32_t frames, int channels)
{
    const uint64_t bits = uint64_t{frames} * static_cast<uint64_t>(channels) * VIMA_MAX_SAMPLE_BITS;
    const uint64_t bound = VIMA_STEREO_HEADER_SIZE + (bits + 7) / 8;
    return bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
}

uint32_t vima_encode_block(uint8_t* block, uint32_t capacity, const uint8_t* pcm, uint32_t pcm_size, int channels,
                           int level, uint8_t* decoded)
{
    channels = channels == 2 ? 2 : 1;
    level = level < VIMA_ENCODE_FASTEST ? VIMA_ENCODE_FASTEST : (level > VIMA_ENCODE_BEST ? VIMA_ENCODE_BEST : level);
    const uint32_t frames = pcm_size / (2u * static_cast<uint32_t>(channels));
    if (capacity < vima_encode_bound(frames, channels))
        return 0;

    vima_channel_search search[2];
    int start_step[2] = {0, 0};
    int32_t start_predictor[2] = {0, 0};
    // With no frame nothing is read, and pcm may be null.
    for (int k = 0; k < channels && frames != 0; ++k) {
        search[k] = {pcm + 2 * k, 2u * static_cast<uint32_t>(channels), frames, &vima_tables(), VIMA_EFFORTS[level]};
        start_predictor[k] = vima_sample(search[k], 0);
        start_step[k] = vima_start_step_index(search[k]);
    }

    const uint32_t header_size = vima_put_header(block, channels, start_step, start_predictor);
    vima_bit_sink sink = {block, header_size, 0, 0};
    for (int k = 0; k < channels && frames != 0; ++k)
        vima_encode_channel(sink, search[k], start_step[k], start_predictor[k],
                            decoded != nullptr ? decoded + 2 * k : nullptr);
    vima_flush_bits(sink);

    uint32_t size = sink.at;
    while (size > header_size && block[size - 1] == 0)
        --size;
    return size;
}

namespace {

// Blocks are encoded a batch at a time, each into a slot of its bound, and
// the batch is then packed onto the stored bytes in table order: memory
// stays a few blocks per thread, whatever the stream's length.
constexpr uint32_t VIMA_BATCH_BLOCKS_PER_THREAD = 16;

struct vima_batch {
    const uint8_t* pcm;
    const uint32_t* block_sizes;
    const uint64_t* block_starts;   // pcm offset of each block of the batch
    const uint64_t* slot_starts;    // slot offset of each block of the batch
    uint32_t count;
    int channels;
    int level;
    uint8_t* slots;
    uint32_t* stored_sizes;
    std::atomic<uint32_t> next{0};
};

void vima_encode_batch_blocks(vima_batch& batch)
{
    for (uint32_t k; (k = batch.next.fetch_add(1, std::memory_order_relaxed)) < batch.count;) {
        const uint32_t frames = batch.block_sizes[k] / (2u * static_cast<uint32_t>(batch.channels));
        batch.stored_sizes[k] = vima_encode_block(batch.slots + batch.slot_starts[k],
                                                  vima_encode_bound(frames, batch.channels),
                                                  batch.pcm + batch.block_starts[k], batch.block_sizes[k],
                                                  batch.channels, batch.level);
    }
}

}  // namespace

bool vima_encode_blocks(const uint8_t* pcm, const uint32_t* block_sizes, uint32_t block_count, int channels,
                        int level, unsigned threads, std::vector<uint8_t>& stored, uint32_t* stored_sizes)
{
    channels = channels == 2 ? 2 : 1;
    if (threads == 0)
        threads = std::thread::hardware_concurrency();
    if (threads == 0)
        threads = 1;
    const uint32_t batch_blocks = threads * VIMA_BATCH_BLOCKS_PER_THREAD;
    const size_t stored_before = stored.size();
    try {
        std::vector<uint64_t> block_starts(batch_blocks);
        std::vector<uint64_t> slot_starts(batch_blocks);
        std::vector<uint8_t> slots;
        std::vector<std::thread> helpers;
        uint64_t pcm_at = 0;
        for (uint32_t first = 0; first < block_count; first += batch_blocks) {
            const uint32_t count = block_count - first < batch_blocks ? block_count - first : batch_blocks;
            uint64_t slot_at = 0;
            for (uint32_t k = 0; k < count; ++k) {
                block_starts[k] = pcm_at;
                slot_starts[k] = slot_at;
                pcm_at += block_sizes[first + k];
                slot_at += vima_encode_bound(block_sizes[first + k] / (2u * static_cast<uint32_t>(channels)), channels);
            }
            slots.resize(slot_at);
            vima_batch batch{pcm, block_sizes + first, block_starts.data(), slot_starts.data(), count, channels,
                             level, slots.data(), stored_sizes + first};
            const unsigned helper_count = (threads < count ? threads : count) - 1;
            // A thread that cannot be started leaves its share to the others.
            try {
                for (unsigned t = 0; t < helper_count; ++t)
                    helpers.emplace_back(vima_encode_batch_blocks, std::ref(batch));
            } catch (const std::system_error&) {
            }
            vima_encode_batch_blocks(batch);
            for (std::thread& helper : helpers)
                helper.join();
            helpers.clear();
            for (uint32_t k = 0; k < count; ++k)
                stored.insert(stored.end(), slots.begin() + static_cast<std::ptrdiff_t>(slot_starts[k]),
                              slots.begin() + static_cast<std::ptrdiff_t>(slot_starts[k] + stored_sizes[first + k]));
        }
    } catch (const std::exception&) {
        stored.resize(stored_before);
        return false;
    }
    return true;
}
