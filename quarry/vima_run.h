// Runs of an entry's VIMA blocks decoded two at a time, side by side, into
// a gather: the rule for which two blocks go together, in one place for the
// extractor and for the in-process benchmark.
#pragma once

#include "mcmp.h"

#include <cstddef>
#include <cstdint>

// Consecutive VIMA blocks of one entry, from the next one to decode on.
struct vima_run {
    const mcmp_block* blocks;   // in table order
    uint32_t count;             // how many of them follow one another
    bool starts_entry;          // blocks[0] is the entry's first block
};

// Where the run's stored bytes are and where its decoded bytes go.
struct vima_run_memory {
    const uint8_t* stored;   // blocks[0]'s stored bytes, each later block's behind them
    size_t held;             // how many of those bytes lie in memory
    size_t window;           // the most stored bytes that memory ever holds at once
    uint8_t* gather;         // the first free byte of the gather
    size_t room;             // free bytes from there
    size_t capacity;         // the bytes of a whole gather
};

// What one call decoded, and what the pair after it waits for.
struct vima_run_step {
    uint32_t blocks;       // decoded, two by two
    size_t stored;         // stored bytes they took
    size_t decoded;        // bytes they wrote into the gather
    bool next_waits;       // the next two blocks pair, once memory holds
    size_t next_stored;    //   their next_stored stored bytes
    size_t next_decoded;   //   and the gather has next_decoded bytes of room
};

// The decoder writes whole sample frames only; the 1 to 3 bytes of a part
// frame at the end of a block of size bytes are zeros. A gather is reused, so
// they are cleared here rather than by a fresh buffer.
void vima_clear_part_frame(uint8_t* output, uint32_t size);

// Two consecutive VIMA blocks go together when neither is the entry's first
// (which is written on its own), both stored blocks fit one window and both
// outputs one gather. From the run's start, decodes pair after pair for as
// long as the next pair lies whole in the held bytes and fits the room; the
// 1 to 3 bytes of a part frame after a block's last whole frame are zeros.
vima_run_step vima_decode_run(const vima_run& run, const vima_run_memory& memory);
