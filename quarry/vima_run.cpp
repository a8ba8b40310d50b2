/*
 * Walks a run two blocks at a time, checks each pair against the limits of one window and one
 * gather, then against the bytes held and the room left now, and hands both blocks to one decoder
 * call. The step's totals are also the cursor into blocks, stored bytes and gather, so they
 * advance together after each pair.
 */
#include "vima_run.h"

#include "vima.h"

#include <cstring>

void vima_clear_part_frame(uint8_t* output, uint32_t size)
{
    // A block of 2 bytes clears 2; without the limit the clear would begin before output.
    uint32_t tail = size < 3 ? size : 3;
    std::memset(output + size - tail, 0, tail);
}

vima_run_step vima_decode_run(const vima_run& run, const vima_run_memory& memory)
{
    vima_run_step step{0, 0, 0, false, 0, 0};
    if (run.starts_entry)
        return step;
    while (step.blocks + 2 <= run.count) {
        const mcmp_block& a = run.blocks[step.blocks];
        const mcmp_block& b = run.blocks[step.blocks + 1];
        const uint64_t stored = uint64_t{a.compressed_size} + b.compressed_size;
        const uint64_t decoded = uint64_t{a.decompressed_size} + b.decompressed_size;
        // Waiting cannot help a pair over these limits, so next_waits stays false.
        if (stored > memory.window || decoded > memory.capacity)
            break;
        if (step.stored + stored > memory.held || step.decoded + decoded > memory.room) {
            step.next_waits = true;
            step.next_stored = static_cast<size_t>(stored);
            step.next_decoded = static_cast<size_t>(decoded);
            break;
        }
        uint8_t* output_a = memory.gather + step.decoded;
        uint8_t* output_b = output_a + a.decompressed_size;
        const uint8_t* block_a = memory.stored + step.stored;
        // Cleared before decoding, because these bytes may belong to a whole frame that the
        // decoder then writes.
        vima_clear_part_frame(output_a, a.decompressed_size);
        vima_clear_part_frame(output_b, b.decompressed_size);
        vima_decode_block_pair(output_a, block_a, a.decompressed_size, a.compressed_size, output_b,
                               block_a + a.compressed_size, b.decompressed_size, b.compressed_size);
        step.blocks += 2;
        step.stored += static_cast<size_t>(stored);
        step.decoded += static_cast<size_t>(decoded);
    }
    return step;
}
