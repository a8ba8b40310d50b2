#pragma once

#include "platform.h"

#include <cstdint>

// What a chunked copy achieved. The copy always runs its full number of
// chunks; callers report a shortfall after their progress line.
struct copy_result {
    uint32_t bytes_read;  // bytes the source delivered, all of them written on
    bool write_failed;    // some write of the target did not complete
};

// Copies count bytes from source to target in chunks of COPY_CHUNK_SIZE,
// printing "." before each chunk is moved: one dot for every started million
// bytes, none for 0. Each chunk is copied by the kernel where the platform
// can; what it leaves goes through chunk_buffer (at least COPY_CHUNK_SIZE
// bytes), which a kernel copy leaves untouched. A source that ends early
// gives the target only the bytes that exist, never invented ones.
copy_result copy_chunked(platform_file* source, platform_file* target, uint32_t count,
                         uint8_t* chunk_buffer);

// As copy_chunked, for a source whose first lead_count bytes were read
// already and stand at lead: they begin the first chunk, and the same dots
// are printed. lead_count is below COPY_CHUNK_SIZE.
copy_result copy_chunked_after(const uint8_t* lead, uint32_t lead_count, platform_file* source,
                               platform_file* target, uint32_t count, uint8_t* chunk_buffer);
