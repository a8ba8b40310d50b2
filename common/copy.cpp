#include "copy.h"

#include "console.h"
#include "constants.h"

#include <cstring>

copy_result copy_chunked(platform_file* source, platform_file* target, uint32_t count,
                         uint8_t* chunk_buffer)
{
    return copy_chunked_after(nullptr, 0, source, target, count, chunk_buffer);
}

copy_result copy_chunked_after(const uint8_t* lead, uint32_t lead_count, platform_file* source,
                               platform_file* target, uint32_t count, uint8_t* chunk_buffer)
{
    copy_result result{0, false};
    uint32_t remaining = count;
    while (remaining != 0) {
        console_print(".");
        uint32_t chunk = remaining < COPY_CHUNK_SIZE ? remaining : COPY_CHUNK_SIZE;
        // Bytes read ahead go first, through the chunk buffer.
        uint32_t led = lead_count < chunk ? lead_count : chunk;
        if (led != 0)
            std::memcpy(chunk_buffer, lead, led);
        lead_count = 0;
        // The kernel moves what it can without the bytes passing through
        // the chunk buffer; whatever it leaves goes the ordinary way. A
        // source that has ended gives neither path anything more.
        uint32_t moved = led == 0 ? platform_copy_range(source, target, chunk) : 0;
        result.bytes_read += moved;
        if (moved < chunk) {
            uint32_t got = led + platform_read(source, chunk_buffer + led, chunk - moved - led);
            if (got != 0 && !platform_write(target, chunk_buffer, got))
                result.write_failed = true;
            result.bytes_read += got;
        }
        remaining -= chunk;
        if (remaining != 0)
            platform_stop_at(STOP_BETWEEN_CHUNKS);
    }
    return result;
}
