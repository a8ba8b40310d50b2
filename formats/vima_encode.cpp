#include "vima_encode.h"

#include "byte_order.h"
#include "vima.h"

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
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

// A stream's blocks are claimed one at a time, in table order, by the
// calling thread and the helpers that join it; each is encoded into a slot
// of a window of slots, its PCM fetched into the slot first, and the
// caller hands the finished blocks on in table order as they come. A block
// is claimed only once its slot's last block is handed on, so memory stays
// a few blocks per thread, whatever the stream's length; nothing waits for
// a whole batch.
constexpr uint32_t VIMA_WINDOW_BLOCKS_PER_THREAD = 8;
// The most that the window's slots take, where blocks are so large that
// eight per thread would take more; it never holds fewer slots than
// threads.
constexpr uint64_t VIMA_WINDOW_MOST_BYTES = uint64_t{32} << 20;

// One block's place in the window: its PCM, when the stream's source gives
// it into room, and its encoded bytes.
struct vima_slot {
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> block;
};

struct vima_stream {
    const uint32_t* block_sizes;
    uint32_t block_count;
    int channels;
    int level;
    const vima_stream_io* io;
    uint32_t* stored_sizes;

    std::mutex lock;
    std::mutex reading;                        // the source gives PCM to one thread at a time
    std::condition_variable changed;
    std::vector<vima_slot> slots;              // block k is encoded in slots[k % window]
    std::vector<uint8_t> finished;             // per slot: its block is encoded
    uint32_t claimed = 0;                      // blocks handed out
    uint64_t claimed_pcm = 0;                  // pcm offset of the next block to hand out
    uint32_t packed = 0;                       // blocks handed on
    unsigned helpers = 0;                      // helpers still working on the stream
    vima_stream_result failure = vima_stream_result::done;  // set once: nothing more is claimed
};

bool vima_stream_failed(const vima_stream& stream)
{
    return stream.failure != vima_stream_result::done;
}

// Encodes block k, handed out at pcm offset `at`, into its slot: what
// failed, if anything.
vima_stream_result vima_encode_claimed(vima_stream& stream, uint32_t k, uint64_t at)
{
    vima_slot& slot = stream.slots[k % stream.slots.size()];
    const uint32_t size = stream.block_sizes[k];
    const uint32_t frames = size / (2u * static_cast<uint32_t>(stream.channels));
    const uint32_t bound = vima_encode_bound(frames, stream.channels);
    try {
        if (slot.block.size() < bound)
            slot.block.resize(bound);
        if (slot.pcm.size() < size)
            slot.pcm.resize(size);
    } catch (const std::bad_alloc&) {
        return vima_stream_result::no_memory;
    }
    const uint8_t* pcm = nullptr;
    {
        std::lock_guard<std::mutex> hold(stream.reading);
        pcm = stream.io->pcm(stream.io->context, at, size, slot.pcm.data());
    }
    if (pcm == nullptr)
        return vima_stream_result::read_failed;
    stream.stored_sizes[k] = vima_encode_block(slot.block.data(), bound, pcm, size, stream.channels, stream.level);
    return vima_stream_result::done;
}

// Hands the finished blocks that come next in table order on. Called by
// the caller alone, with the lock held; the lock is let go while a block
// is handed on, since no one touches a finished slot.
void vima_pack_finished(vima_stream& stream, std::unique_lock<std::mutex>& hold)
{
    const size_t window = stream.slots.size();
    while (!vima_stream_failed(stream) && stream.packed < stream.claimed && stream.finished[stream.packed % window]) {
        const uint32_t k = stream.packed;
        const vima_slot& slot = stream.slots[k % window];
        hold.unlock();
        const bool taken = stream.io->take(stream.io->context, k, slot.block.data(), stream.stored_sizes[k]);
        hold.lock();
        if (!taken) {
            stream.failure = vima_stream_result::take_failed;
            break;
        }
        stream.finished[k % window] = 0;
        stream.packed = k + 1;
        stream.changed.notify_all();
    }
}

// The work of one thread on the stream: claim the next block while the
// window has room, encode it, and, for the caller, store what is finished.
// Returns when nothing is left to claim (a helper) or every block is stored
// (the caller), or memory ran out.
void vima_work_on_stream(vima_stream& stream, bool caller)
{
    const uint32_t window = static_cast<uint32_t>(stream.slots.size());
    std::unique_lock<std::mutex> hold(stream.lock);
    for (;;) {
        if (caller) {
            vima_pack_finished(stream, hold);
            if (stream.packed == stream.block_count || vima_stream_failed(stream))
                return;
        } else if (stream.claimed == stream.block_count || vima_stream_failed(stream)) {
            return;
        }
        if (stream.claimed < stream.block_count && stream.claimed - stream.packed < window) {
            const uint32_t k = stream.claimed++;
            const uint64_t at = stream.claimed_pcm;
            stream.claimed_pcm += stream.block_sizes[k];
            hold.unlock();
            const vima_stream_result encoded = vima_encode_claimed(stream, k, at);
            hold.lock();
            if (encoded != vima_stream_result::done && !vima_stream_failed(stream))
                stream.failure = encoded;
            stream.finished[k % window] = 1;
            stream.changed.notify_all();
            continue;
        }
        stream.changed.wait(hold);
    }
}

// The helper threads, started when a stream first asks for them and kept
// for the rest of the process: a thread takes milliseconds to be running
// on a core of its own after it is started, as long as a short stream
// takes, and a parked one a fraction of that to wake. One stream is worked
// on at a time; the pool is never destroyed, so its parked threads end with
// the process.
struct vima_helper_pool {
    std::mutex lock;
    std::condition_variable wake;     // a stream wants helpers
    std::condition_variable free;     // the stream slot is free again
    std::vector<std::thread> threads;
    vima_stream* stream = nullptr;    // the stream being worked on
    unsigned seats = 0;               // helpers it still takes
};

vima_helper_pool& vima_helpers()
{
    static vima_helper_pool& pool = *new vima_helper_pool;
    return pool;
}

void vima_helper_main(vima_helper_pool& pool)
{
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        pool.wake.wait(hold, [&pool] { return pool.seats != 0; });
        --pool.seats;
        vima_stream& stream = *pool.stream;
        {
            std::lock_guard<std::mutex> joined(stream.lock);
            ++stream.helpers;
        }
        hold.unlock();
        vima_work_on_stream(stream, false);
        {
            std::lock_guard<std::mutex> left(stream.lock);
            --stream.helpers;
            stream.changed.notify_all();
        }
        hold.lock();
    }
}

// Works on the stream with up to `helpers` helpers beside the caller: the
// pool grows to that many threads (a thread that cannot be started leaves
// its share to the others), the stream waits for the one before it, and it
// is not left until every helper that joined it has gone.
void vima_work_with_helpers(vima_stream& stream, unsigned helpers)
{
    vima_helper_pool& pool = vima_helpers();
    {
        std::unique_lock<std::mutex> hold(pool.lock);
        pool.free.wait(hold, [&pool] { return pool.stream == nullptr; });
        try {
            while (pool.threads.size() < helpers)
                pool.threads.emplace_back(vima_helper_main, std::ref(pool));
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        pool.stream = &stream;
        pool.seats = helpers < pool.threads.size() ? helpers : static_cast<unsigned>(pool.threads.size());
        pool.wake.notify_all();
    }
    vima_work_on_stream(stream, true);
    {
        // Seats not yet taken are withdrawn, so that no helper joins a
        // stream that is over.
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.seats = 0;
    }
    {
        // A helper waiting for room in the window after a failed store
        // is woken to see the failure.
        std::unique_lock<std::mutex> hold(stream.lock);
        stream.changed.notify_all();
        stream.changed.wait(hold, [&stream] { return stream.helpers == 0; });
    }
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.stream = nullptr;
    pool.free.notify_one();
}

}  // namespace

vima_stream_result vima_encode_stream(const uint32_t* block_sizes, uint32_t block_count, int channels, int level,
                                      unsigned threads, const vima_stream_io& io, uint32_t* stored_sizes)
{
    channels = channels == 2 ? 2 : 1;
    if (threads == 0)
        threads = std::thread::hardware_concurrency();
    if (threads == 0)
        threads = 1;
    if (threads > block_count)
        threads = block_count == 0 ? 1 : block_count;
    uint64_t largest = 0;
    for (uint32_t k = 0; k < block_count; ++k)
        largest = block_sizes[k] > largest ? block_sizes[k] : largest;
    const uint64_t slot_bytes = largest + vima_encode_bound(static_cast<uint32_t>(largest / 2), 1);
    uint64_t window = uint64_t{threads} * VIMA_WINDOW_BLOCKS_PER_THREAD;
    if (slot_bytes != 0 && window * slot_bytes > VIMA_WINDOW_MOST_BYTES)
        window = VIMA_WINDOW_MOST_BYTES / slot_bytes > threads ? VIMA_WINDOW_MOST_BYTES / slot_bytes : threads;
    try {
        vima_stream stream;
        stream.block_sizes = block_sizes;
        stream.block_count = block_count;
        stream.channels = channels;
        stream.level = level;
        stream.io = &io;
        stream.stored_sizes = stored_sizes;
        stream.slots.resize(static_cast<size_t>(window));
        stream.finished.resize(static_cast<size_t>(window));
        if (threads == 1)
            vima_work_on_stream(stream, true);
        else
            vima_work_with_helpers(stream, threads - 1);
        if (vima_stream_failed(stream))
            return stream.failure;
        return stream.packed == block_count ? vima_stream_result::done : vima_stream_result::no_memory;
    } catch (const std::bad_alloc&) {
    }
    return vima_stream_result::no_memory;
}

namespace {

// A stream in memory, its blocks appended to a vector.
struct vima_memory_stream {
    const uint8_t* pcm;
    std::vector<uint8_t>* stored;
};

const uint8_t* vima_memory_pcm(void* context, uint64_t at, uint32_t, uint8_t*)
{
    return static_cast<vima_memory_stream*>(context)->pcm + at;
}

bool vima_memory_take(void* context, uint32_t, const uint8_t* block, uint32_t size)
{
    std::vector<uint8_t>& stored = *static_cast<vima_memory_stream*>(context)->stored;
    try {
        stored.insert(stored.end(), block, block + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool vima_encode_blocks(const uint8_t* pcm, const uint32_t* block_sizes, uint32_t block_count, int channels,
                        int level, unsigned threads, std::vector<uint8_t>& stored, uint32_t* stored_sizes)
{
    const size_t stored_before = stored.size();
    vima_memory_stream memory{pcm, &stored};
    const vima_stream_io io{vima_memory_pcm, vima_memory_take, &memory};
    const bool whole =
        vima_encode_stream(block_sizes, block_count, channels, level, threads, io, stored_sizes) ==
        vima_stream_result::done;
    if (!whole)
        stored.resize(stored_before);
    return whole;
}
