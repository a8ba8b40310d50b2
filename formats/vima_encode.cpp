#include "vima_encode.h"

#include "byte_order.h"
#include "vima.h"

#include <condition_variable>
#include <algorithm>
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

// What each level searches, as the settings record of vima_encode.h holds
// it. Measured on music and speech with bench/encoder.sh at one rate: each
// level's bit price is set so that it spends the default's bits per sample
// on both (a level that spends more bits buys decibels with them, which
// says nothing of its search), so a level trades speed alone.
// - Levels 1 to 5 follow every code a few samples ahead. Trying the largest
//   magnitude towards the sample, which raises the step index most at once
//   and so catches an attack, pays from level 2 on; magnitude 0 and the one
//   below the two around the wanted difference cost more time in the
//   lookahead than they give.
// - Levels 6 to 9 keep the cheapest ways through the whole block in a beam,
//   one way per cell of step index and predictor, and take every extra
//   magnitude: past level 5, the same time buys more there than a deeper
//   lookahead does. More survivors find more; 64, at level 9, keep a whole
//   track within seconds on all cores.
// The searches that find better codes spend fewer bits at the same price,
// so the higher levels take lower prices to stay at the default's rate.
constexpr uint8_t VIMA_TRY_ALL = VIMA_TRY_LARGEST | VIMA_TRY_ZERO | VIMA_TRY_LOWER;
constexpr vima_encode_settings VIMA_LEVELS[VIMA_ENCODE_BEST + 1] = {
    // depth, above, extras, survivors, bit price
    {1, 0, 0, 0, 52750},   // (no level 0)
    {1, 0, 0, 0, 52750},
    {2, 0, VIMA_TRY_LARGEST, 0, 31906},
    {2, 1, VIMA_TRY_LARGEST, 0, 26015},
    {3, 0, VIMA_TRY_LARGEST, 0, 18765},
    {3, 1, VIMA_TRY_LARGEST, 0, 13328},
    {1, 0, VIMA_TRY_ALL, 16, 14234},
    {1, 0, VIMA_TRY_ALL, 24, 11968},
    {1, 0, VIMA_TRY_ALL, 44, 7890},
    {1, 0, VIMA_TRY_ALL, 64, 6000},
};

// The settings as the search takes them: every field brought into range.
vima_encode_settings vima_settings_in_range(const vima_encode_settings& wanted)
{
    vima_encode_settings s = wanted;
    s.depth = s.depth < 1 ? 1 : (s.depth > VIMA_ENCODE_MAX_DEPTH ? VIMA_ENCODE_MAX_DEPTH : s.depth);
    s.above = s.above > VIMA_ENCODE_MAX_ABOVE ? VIMA_ENCODE_MAX_ABOVE : s.above;
    s.extras &= VIMA_TRY_LARGEST | VIMA_TRY_ZERO | VIMA_TRY_LOWER;
    s.survivors = s.survivors > VIMA_ENCODE_MAX_SURVIVORS ? VIMA_ENCODE_MAX_SURVIVORS : s.survivors;
    s.bit_price = s.bit_price < 0 ? 0 : (s.bit_price > VIMA_ENCODE_MAX_BIT_PRICE ? VIMA_ENCODE_MAX_BIT_PRICE : s.bit_price);
    return s;
}

// One channel of a block being encoded: its samples, found every `stride`
// bytes, and the search's settings.
struct vima_channel_search {
    const uint8_t* pcm;
    uint32_t stride;
    uint32_t frames;
    const vima_code_tables* tables;
    vima_encode_settings effort;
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

// The two magnitudes around the wanted difference, those over them, the
// three extras and the escape.
constexpr int VIMA_MAX_CHOICES = 2 + VIMA_ENCODE_MAX_ABOVE + 3 + 1;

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

// The codes worth trying at one sample, unsorted: the magnitudes just below
// and just above the wanted difference, as many more over them as the
// settings ask, the extras they ask for, each signed towards the sample,
// and the escape. A larger magnitude than the nearest raises the step
// index further, which lets the search grow the step ahead of an attack; a
// smaller one lowers it ahead of a quiet stretch.
int vima_choices(const vima_channel_search& c, int s, int32_t p, int32_t x, vima_choice* out)
{
    const vima_code_row& row = c.tables->row[s];
    const int64_t code_price = c.effort.bit_price * row.width;
    const bool negative = x < p;
    const int32_t wanted = negative ? p - x : x - p;
    const int top = row.escape - 1;
    const int below = vima_magnitude_below(row, wanted);
    int last = below + 1 + c.effort.above;
    last = last > top ? top : last;

    int count = 0;
    const auto add = [&](int m) {
        int32_t value = negative ? p - row.difference[m] : p + row.difference[m];
        value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
        const int64_t error = x - value;
        out[count++] = {error * error + code_price, value, static_cast<uint8_t>(m), row.next[m]};
    };
    const int first = (c.effort.extras & VIMA_TRY_LOWER) != 0 && below > 0 ? below - 1 : below;
    if ((c.effort.extras & VIMA_TRY_ZERO) != 0 && first > 0)
        add(0);
    for (int m = first; m <= last; ++m)
        add(m);
    if ((c.effort.extras & VIMA_TRY_LARGEST) != 0 && last < top)
        add(top);
    out[count++] = {code_price + c.effort.bit_price * VIMA_ESCAPE_BITS, x, row.escape, row.next[row.escape]};
    return count;
}

// The same, cheapest first, for the lookahead, which stops at the first
// code whose cost alone passes the best way found.
int vima_sorted_choices(const vima_channel_search& c, int s, int32_t p, int32_t x, vima_choice* out)
{
    const int count = vima_choices(c, s, p, x, out);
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
// each takes a code of at least 4 bits, and so does the code after a way
// that ends before the block.
int64_t vima_least_possible(const vima_channel_search& c, uint32_t i, int depth)
{
    const uint32_t left = c.frames - i;
    const uint32_t ahead = left <= static_cast<uint32_t>(depth) ? left : static_cast<uint32_t>(depth) + 1;
    return c.effort.bit_price * VIMA_MIN_CODE_WIDTH * static_cast<int64_t>(ahead);
}

// The least cost of coding `depth` samples from sample i on, starting from
// step index s and predictor p, or `budget` when no way is cheaper; ways
// whose cost reaches the budget are not followed further. Where the way
// ends before the block does, the code after it costs at least its width
// at the step index it leaves: so a way that leaves wide codes behind pays
// for them, and the bit price sets the rate at every depth.
int64_t vima_least_cost(const vima_channel_search& c, int s, int32_t p, uint32_t i, int depth, int64_t budget)
{
    if (i == c.frames)
        return 0;
    if (depth == 0)
        return c.effort.bit_price * c.tables->row[s].width;
    vima_choice choices[VIMA_MAX_CHOICES];
    const int count = vima_sorted_choices(c, s, p, vima_sample(c, i), choices);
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
    const int count = vima_sorted_choices(c, s, p, vima_sample(c, i), choices);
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

// What coding the channel's samples from sample `from` on costs, one code
// at a time, starting from step index s and predictor p: the first 32 of
// them, which is where a start step index that is too small or too large
// shows.
int64_t vima_probe_cost(const vima_channel_search& c, uint32_t from, int s, int32_t p, int depth = 1)
{
    constexpr uint32_t PROBE_FRAMES = 32;
    const uint32_t end = c.frames - from < PROBE_FRAMES ? c.frames : from + PROBE_FRAMES;
    int64_t total = 0;
    for (uint32_t i = from; i < end; ++i) {
        int64_t cost = 0;
        const vima_choice choice = vima_best_choice(c, s, p, i, depth, &cost);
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
    const int32_t first = vima_sample(c, 0);
    int best = 0;
    int64_t best_cost = INT64_MAX;
    for (int s = 0; s <= VIMA_MAX_STEP_INDEX; s += 4) {
        const int64_t cost = vima_probe_cost(c, 0, s, first);
        if (cost < best_cost) {
            best_cost = cost;
            best = s;
        }
    }
    const int around = best;
    for (int s = around - 3; s <= around + 3; ++s) {
        if (s < 0 || s > VIMA_MAX_STEP_INDEX || s == around)
            continue;
        const int64_t cost = vima_probe_cost(c, 0, s, first);
        if (cost < best_cost) {
            best_cost = cost;
            best = s;
        }
    }
    return best;
}

// Where a still stretch (samples equal to the predictor, coded exactly by
// magnitude 0 while the step index falls by 1 a sample) ends in a signal,
// the step index has fallen to the bottom and would take some samples of
// the signal to climb back. The last few samples of the stretch can raise
// it instead, each by the cheapest code that adds 4 or more to it: an
// escape, which codes its sample exactly, or one of the largest
// magnitudes, signed back towards the stretch's value. Nothing else in the
// search looks that far ahead: 88 / 6 rounds up to 15 samples.
constexpr uint32_t VIMA_ONSET_REACH = 15;
constexpr int VIMA_RAMP_LEAST_RAISE = 4;

struct vima_onset_plan {
    uint32_t onset = 0;   // the first sample after the still stretch; 0 for none
    uint32_t ramp = 0;    // how many of the stretch's last samples raise the step index
};

// The cheapest code at step index s and predictor p for sample x that
// raises the step index by VIMA_RAMP_LEAST_RAISE or more.
vima_choice vima_ramp_choice(const vima_channel_search& c, int s, int32_t p, int32_t x)
{
    const vima_code_row& row = c.tables->row[s];
    const int width = row.width;
    vima_choice best = {c.effort.bit_price * (width + VIMA_ESCAPE_BITS), x, row.escape, row.next[row.escape]};
    const bool negative = x < p;
    for (int m = row.escape - 1; m > 0 && vima_step_adjustment(width, m) >= VIMA_RAMP_LEAST_RAISE; --m) {
        int32_t value = negative ? p - row.difference[m] : p + row.difference[m];
        value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
        const int64_t error = x - value;
        const int64_t cost = error * error + c.effort.bit_price * width;
        if (cost < best.cost)
            best = {cost, value, static_cast<uint8_t>(m), row.next[m]};
    }
    return best;
}

// The plan for the still stretch that sample i lies in, whose value is x:
// how many of its last samples raise the step index, as costs least with
// the first samples of the signal after it, from step index s at sample i.
vima_onset_plan vima_plan_onset(const vima_channel_search& c, uint32_t i, int s, int32_t x)
{
    vima_onset_plan plan;
    // A sample that the predictor happens to hit is no stretch: the one
    // before it must be still too.
    if (i == 0 || vima_sample(c, i - 1) != x)
        return plan;
    uint32_t j = i + 1;
    while (j < c.frames && j - i <= VIMA_ONSET_REACH && vima_sample(c, j) == x)
        ++j;
    if (j == c.frames || j - i > VIMA_ONSET_REACH)
        return plan;
    plan.onset = j;
    const uint32_t still = j - i;
    int64_t best = INT64_MAX;
    for (uint32_t ramp = 0; ramp <= still; ++ramp) {
        int step = s;
        int32_t p = x;
        int64_t cost = 0;
        for (uint32_t k = 0; k < still; ++k) {
            if (k < still - ramp) {
                cost += c.effort.bit_price * c.tables->row[step].width;
                step = c.tables->row[step].next[0];
            } else {
                const vima_choice choice = vima_ramp_choice(c, step, p, x);
                cost += choice.cost;
                step = choice.next;
                p = choice.value;
            }
        }
        cost += vima_probe_cost(c, j, step, p, c.effort.depth);
        if (cost < best) {
            best = cost;
            plan.ramp = ramp;
        }
    }
    return plan;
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

// The lookahead search: each code is the first of the cheapest way over the
// next `depth` samples, and a still stretch's end follows its plan.
void vima_search_ahead(vima_bit_sink& sink, const vima_channel_search& c, int s, int32_t p, uint8_t* decoded)
{
    vima_onset_plan plan;
    for (uint32_t i = 0; i < c.frames; ++i) {
        const int32_t x = vima_sample(c, i);
        vima_choice choice;
        if (x == p && i >= plan.onset)
            plan = vima_plan_onset(c, i, s, x);
        if (i < plan.onset && plan.onset - i <= plan.ramp) {
            choice = vima_ramp_choice(c, s, p, x);
        } else if (i < plan.onset) {
            choice = {0, x, 0, c.tables->row[s].next[0]};
        } else {
            choice = vima_best_choice(c, s, p, i, c.effort.depth);
        }
        vima_put_choice(sink, c, s, p, choice);
        if (decoded != nullptr)
            store_le16(decoded + static_cast<size_t>(i) * c.stride, static_cast<uint16_t>(choice.value));
        s = choice.next;
        p = choice.value;
    }
}

// The beam: the cheapest ways through the channel's samples so far, at most
// one for each cell of step index and predictor / 32 (two ways that reach
// the same cell code the rest alike, near enough, so only the cheaper is
// kept), and of those the `survivors` cheapest. Each way remembers, for
// every sample not yet written, its code and the way it grew from; once
// the ways reach VIMA_BEAM_HISTORY samples past what is written, the
// cheapest way's first VIMA_BEAM_COMMIT codes are written and the ways
// that do not share them are dropped (by then they nearly always do).
// Everything lives on the caller's stack: some 100 KB at the most
// survivors.
constexpr uint32_t VIMA_BEAM_HISTORY = 128;
constexpr uint32_t VIMA_BEAM_COMMIT = 64;
constexpr int VIMA_BEAM_PREDICTOR_SHIFT = 5;
constexpr int VIMA_BEAM_MOST_CELLS = VIMA_ENCODE_MAX_SURVIVORS * VIMA_MAX_CHOICES;
constexpr int VIMA_BEAM_HASH_SLOTS = 8192;   // a power of two, over twice the most cells

struct vima_way {
    int64_t cost;
    int32_t predictor;
    uint8_t step_index;
};

// One sample's step of a way: the code (its magnitude, and the sign in the
// top bit) and the way of the sample before that it extends.
struct vima_way_step {
    uint8_t code;
    uint8_t from;
};

struct vima_cell {
    int64_t cost;
    int32_t predictor;
    uint32_t key;
    uint8_t step_index;
    vima_way_step step;
};

struct vima_beam {
    vima_way ways[VIMA_ENCODE_MAX_SURVIVORS];
    int way_count;
    vima_way_step history[VIMA_BEAM_HISTORY][VIMA_ENCODE_MAX_SURVIVORS];
    vima_cell cells[VIMA_BEAM_MOST_CELLS];
    int64_t costs[VIMA_BEAM_MOST_CELLS];
    int cell_count;
    uint16_t slot_cell[VIMA_BEAM_HASH_SLOTS];
    uint32_t slot_mark[VIMA_BEAM_HASH_SLOTS];
    uint32_t mark;
};

// Offers the beam's next sample a way into a cell; the cheaper way of a
// cell stays.
void vima_beam_offer(vima_beam& beam, int64_t cost, int32_t predictor, uint8_t step_index, vima_way_step step)
{
    const uint32_t key =
        static_cast<uint32_t>(step_index) << 11 | static_cast<uint32_t>((predictor + 32768) >> VIMA_BEAM_PREDICTOR_SHIFT);
    uint32_t slot = (key * 2654435761u) >> 19;
    for (;; slot = (slot + 1) & (VIMA_BEAM_HASH_SLOTS - 1)) {
        if (beam.slot_mark[slot] != beam.mark) {
            beam.slot_mark[slot] = beam.mark;
            beam.slot_cell[slot] = static_cast<uint16_t>(beam.cell_count);
            beam.cells[beam.cell_count++] = {cost, predictor, key, step_index, step};
            return;
        }
        vima_cell& cell = beam.cells[beam.slot_cell[slot]];
        if (cell.key == key) {
            if (cost < cell.cost)
                cell = {cost, predictor, key, step_index, step};
            return;
        }
    }
}

// The decoded value and next step index of a code at step index s from
// predictor p, for sample x (an escape's value).
vima_choice vima_replay(const vima_channel_search& c, int s, int32_t p, int32_t x, uint8_t code)
{
    const vima_code_row& row = c.tables->row[s];
    const int m = code & 0x7F;
    if (m == row.escape)
        return {0, x, row.escape, row.next[m]};
    int32_t value = (code & 0x80) != 0 ? p - row.difference[m] : p + row.difference[m];
    value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
    return {0, value, static_cast<uint8_t>(m), row.next[m]};
}

// The codes of way w of sample `last`'s ways for samples first to last,
// into codes[0 ... last - first].
void vima_trace(const vima_beam& beam, uint32_t first, uint32_t last, int w, uint8_t* codes)
{
    for (uint32_t i = last + 1; i-- > first;) {
        const vima_way_step& step = beam.history[i % VIMA_BEAM_HISTORY][w];
        codes[i - first] = step.code;
        w = step.from;
    }
}

// The way sample `last`'s way w grew from at sample `at`.
int vima_ancestor(const vima_beam& beam, uint32_t at, uint32_t last, int w)
{
    for (uint32_t i = last; i > at; --i)
        w = beam.history[i % VIMA_BEAM_HISTORY][w].from;
    return w;
}

struct vima_written {
    vima_bit_sink* sink;
    uint8_t* decoded;
    int s;
    int32_t p;
};

void vima_write_codes(vima_written& out, const vima_channel_search& c, uint32_t first, const uint8_t* codes,
                      uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = first + k;
        const vima_choice choice = vima_replay(c, out.s, out.p, vima_sample(c, i), codes[k]);
        vima_put_choice(*out.sink, c, out.s, out.p, choice);
        if (out.decoded != nullptr)
            store_le16(out.decoded + static_cast<size_t>(i) * c.stride, static_cast<uint16_t>(choice.value));
        out.s = choice.next;
        out.p = choice.value;
    }
}

void vima_search_beam(vima_bit_sink& sink, const vima_channel_search& c, int s, int32_t p, uint8_t* decoded)
{
    vima_beam beam;
    beam.ways[0] = {0, p, static_cast<uint8_t>(s)};
    beam.way_count = 1;
    beam.mark = 0;
    for (uint32_t& m : beam.slot_mark)
        m = 0;
    const int survivors = c.effort.survivors;
    vima_written out{&sink, decoded, s, p};
    uint32_t written = 0;   // samples whose codes are written
    uint8_t codes[VIMA_BEAM_HISTORY];
    vima_onset_plan plan;
    for (uint32_t i = 0; i < c.frames; ++i) {
        const int32_t x = vima_sample(c, i);
        // A still stretch's end follows the plan made from the cheapest
        // way, as the lookahead's does, in every way still on the stretch:
        // the ramp costs bits before it pays, and the beam would drop it.
        if (i >= plan.onset) {
            for (int w = 0; w < beam.way_count; ++w)
                if (beam.ways[w].cost == 0 && beam.ways[w].predictor == x)
                    plan = vima_plan_onset(c, i, beam.ways[w].step_index, x);
        }
        beam.cell_count = 0;
        if (++beam.mark == 0) {
            for (uint32_t& m : beam.slot_mark)
                m = 0;
            beam.mark = 1;
        }
        for (int w = 0; w < beam.way_count; ++w) {
            const vima_way& way = beam.ways[w];
            if (way.cost == INT64_MAX)
                continue;
            vima_choice choices[VIMA_MAX_CHOICES];
            int count = 1;
            if (i < plan.onset && way.predictor == x && plan.onset - i <= plan.ramp)
                choices[0] = vima_ramp_choice(c, way.step_index, x, x);
            else if (i < plan.onset && way.predictor == x)
                choices[0] = {c.effort.bit_price * c.tables->row[way.step_index].width, x, 0,
                              c.tables->row[way.step_index].next[0]};
            else
                count = vima_choices(c, way.step_index, way.predictor, x, choices);
            for (int k = 0; k < count; ++k) {
                const vima_choice& choice = choices[k];
                const uint8_t sign = choice.value < way.predictor ? 0x80 : 0;
                vima_beam_offer(beam, way.cost + choice.cost, choice.value, choice.next,
                                {static_cast<uint8_t>(sign | choice.magnitude), static_cast<uint8_t>(w)});
            }
        }
        int kept = beam.cell_count;
        if (kept > survivors) {
            // The survivors-th least cost; the cells below it are kept, and
            // of those at it as many as there is room for, in the order
            // they came.
            for (int k = 0; k < kept; ++k)
                beam.costs[k] = beam.cells[k].cost;
            std::nth_element(beam.costs, beam.costs + survivors - 1, beam.costs + kept);
            const int64_t limit = beam.costs[survivors - 1];
            int below = 0;
            for (int k = 0; k < kept; ++k)
                below += beam.cells[k].cost < limit ? 1 : 0;
            int at_limit = survivors - below;
            int taken = 0;
            for (int k = 0; k < kept; ++k) {
                const int64_t cost = beam.cells[k].cost;
                if (cost < limit || (cost == limit && at_limit-- > 0))
                    beam.cells[taken++] = beam.cells[k];
            }
            kept = survivors;
        }
        // Costs are kept small beside the cheapest way, so no block is too
        // long for them.
        int64_t least = INT64_MAX;
        for (int w = 0; w < kept; ++w)
            least = beam.cells[w].cost < least ? beam.cells[w].cost : least;
        vima_way_step* row = beam.history[i % VIMA_BEAM_HISTORY];
        for (int w = 0; w < kept; ++w) {
            const vima_cell& cell = beam.cells[w];
            beam.ways[w] = {cell.cost - least, cell.predictor, cell.step_index};
            row[w] = cell.step;
        }
        beam.way_count = kept;

        if (i + 1 - written == VIMA_BEAM_HISTORY && i + 1 < c.frames) {
            int best = 0;
            for (int w = 1; w < kept; ++w)
                best = beam.ways[w].cost < beam.ways[best].cost ? w : best;
            vima_trace(beam, written, written + VIMA_BEAM_COMMIT - 1, vima_ancestor(beam, written + VIMA_BEAM_COMMIT - 1, i, best), codes);
            const int kept_from = vima_ancestor(beam, written + VIMA_BEAM_COMMIT - 1, i, best);
            for (int w = 0; w < kept; ++w)
                if (vima_ancestor(beam, written + VIMA_BEAM_COMMIT - 1, i, w) != kept_from)
                    beam.ways[w].cost = INT64_MAX;
            vima_write_codes(out, c, written, codes, VIMA_BEAM_COMMIT);
            written += VIMA_BEAM_COMMIT;
        }
    }
    if (written < c.frames) {
        int best = 0;
        for (int w = 1; w < beam.way_count; ++w)
            best = beam.ways[w].cost < beam.ways[best].cost ? w : best;
        vima_trace(beam, written, c.frames - 1, best, codes);
        vima_write_codes(out, c, written, codes, c.frames - written);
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

vima_encode_settings vima_encode_level(int level)
{
    level = level < VIMA_ENCODE_FASTEST ? VIMA_ENCODE_FASTEST : (level > VIMA_ENCODE_BEST ? VIMA_ENCODE_BEST : level);
    return VIMA_LEVELS[level];
}

uint32_t vima_encode_block(uint8_t* block, uint32_t capacity, const uint8_t* pcm, uint32_t pcm_size, int channels,
                           int level, uint8_t* decoded)
{
    return vima_encode_block(block, capacity, pcm, pcm_size, channels, vima_encode_level(level), decoded);
}

uint32_t vima_encode_block(uint8_t* block, uint32_t capacity, const uint8_t* pcm, uint32_t pcm_size, int channels,
                           const vima_encode_settings& settings, uint8_t* decoded)
{
    channels = channels == 2 ? 2 : 1;
    const vima_encode_settings effort = vima_settings_in_range(settings);
    const uint32_t frames = pcm_size / (2u * static_cast<uint32_t>(channels));
    if (capacity < vima_encode_bound(frames, channels))
        return 0;

    vima_channel_search search[2];
    int start_step[2] = {0, 0};
    int32_t start_predictor[2] = {0, 0};
    // With no frame nothing is read, and pcm may be null.
    for (int k = 0; k < channels && frames != 0; ++k) {
        search[k] = {pcm + 2 * k, 2u * static_cast<uint32_t>(channels), frames, &vima_tables(), effort};
        start_predictor[k] = vima_sample(search[k], 0);
        start_step[k] = vima_start_step_index(search[k]);
    }

    const uint32_t header_size = vima_put_header(block, channels, start_step, start_predictor);
    vima_bit_sink sink = {block, header_size, 0, 0};
    for (int k = 0; k < channels && frames != 0; ++k)
        (search[k].effort.survivors > 1 ? vima_search_beam : vima_search_ahead)(
            sink, search[k], start_step[k], start_predictor[k], decoded != nullptr ? decoded + 2 * k : nullptr);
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

}  // namespace

// One block's place in the window: its PCM, when the stream's source gives
// it into room, and its encoded bytes.
struct vima_slot {
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> block;
};

// The work on one stream, shared by its caller and the helpers that join it.
struct vima_stream_work {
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

namespace {

bool vima_stream_failed(const vima_stream_work& stream)
{
    return stream.failure != vima_stream_result::done;
}

// Encodes block k, handed out at pcm offset `at`, into its slot: what
// failed, if anything.
vima_stream_result vima_encode_claimed(vima_stream_work& stream, uint32_t k, uint64_t at)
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
void vima_pack_finished(vima_stream_work& stream, std::unique_lock<std::mutex>& hold)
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
void vima_work_on_stream(vima_stream_work& stream, bool caller)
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

// A helper thread: parked until a stream offers it a seat, then working on
// that stream until nothing is left to claim, for as long as the pool lasts.
void vima_helper_main(vima_encode_pool& pool)
{
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        pool.wake.wait(hold, [&pool] { return pool.seats != 0 || pool.stopping; });
        if (pool.stopping)
            return;
        --pool.seats;
        vima_stream_work& stream = *pool.stream;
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
void vima_work_with_helpers(vima_encode_pool& pool, vima_stream_work& stream, unsigned helpers)
{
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

vima_encode_pool::~vima_encode_pool()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

vima_stream_result vima_encode_stream(vima_encode_pool& pool, const uint32_t* block_sizes, uint32_t block_count,
                                      int channels, int level, unsigned threads, const vima_stream_io& io,
                                      uint32_t* stored_sizes)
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
        vima_stream_work stream;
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
            vima_work_with_helpers(pool, stream, threads - 1);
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

bool vima_encode_blocks(vima_encode_pool& pool, const uint8_t* pcm, const uint32_t* block_sizes,
                        uint32_t block_count, int channels, int level, unsigned threads,
                        std::vector<uint8_t>& stored, uint32_t* stored_sizes)
{
    const size_t stored_before = stored.size();
    vima_memory_stream memory{pcm, &stored};
    const vima_stream_io io{vima_memory_pcm, vima_memory_take, &memory};
    const bool whole =
        vima_encode_stream(pool, block_sizes, block_count, channels, level, threads, io, stored_sizes) ==
        vima_stream_result::done;
    if (!whole)
        stored.resize(stored_before);
    return whole;
}
