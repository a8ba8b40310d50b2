#include "copy.h"

#include "console.h"
#include "constants.h"

copy_result copy_chunked(platform_file* source, platform_file* target, uint32_t count,
                         uint8_t* chunk_buffer)
{
    copy_result result{0, false};
    uint32_t remaining = count;
    while (remaining != 0) {
        console_print(".");
        uint32_t chunk = remaining < COPY_CHUNK_SIZE ? remaining : COPY_CHUNK_SIZE;
        // The kernel moves what it can without the bytes passing through
        // the chunk buffer; whatever it leaves goes the ordinary way. A
        // source that has ended gives neither path anything more.
        uint32_t moved = platform_copy_range(source, target, chunk);
        result.bytes_read += moved;
        if (moved < chunk) {
            uint32_t got = platform_read(source, chunk_buffer, chunk - moved);
            if (got != 0 && !platform_write(target, chunk_buffer, got))
                result.write_failed = true;
            result.bytes_read += got;
        }
        remaining -= chunk;
    }
    return result;
}
