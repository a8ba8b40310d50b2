// The byte source: the same few calls over a stretch of a file, a file
// read forward only, and memory.
#include "byte_source.h"

#include <cstring>

namespace {

// The largest read asked of the platform at once.
constexpr uint32_t LARGEST_READ = uint32_t{1} << 30;

// Reads up to count bytes of the file from the source's offset into `to`;
// fewer only where the file ends (or a read fails), which ends the stream
// there.
size_t read_from_file(byte_source& source, uint8_t* to, uint64_t count)
{
    size_t got_total = 0;
    const bool forward = source.kind == byte_source_kind::stream;
    while (count != 0) {
        auto asked = static_cast<uint32_t>(count < LARGEST_READ ? count : LARGEST_READ);
        uint32_t got = forward ? platform_read(source.file, to + got_total, asked)
                               : platform_read_at(source.file, source.next, to + got_total, asked);
        got_total += got;
        source.next += got;
        count -= got;
        // A file that shrank since its size was taken: the rest is missing.
        if (got < asked) {
            source.unread = 0;
            return got_total;
        }
        if (!forward)
            source.unread -= got;
    }
    return got_total;
}

// A forward-only source drops count bytes by reading them over, through
// its window; true when all of them were there.
bool read_over(byte_source& source, uint64_t count)
{
    source.start = source.end = 0;
    while (count != 0) {
        size_t piece = count < source.capacity ? static_cast<size_t>(count) : source.capacity;
        if (read_from_file(source, source.window, piece) != piece)
            return false;
        count -= piece;
    }
    return true;
}

}  // namespace

byte_source source_from_file(platform_file* file, uint64_t offset, uint64_t length, uint8_t* window,
                             size_t capacity)
{
    // Nothing is read yet: start and end are 0 until the first fill.
    return byte_source{byte_source_kind::file, file, window, window, capacity, 0, 0, length, offset};
}

byte_source source_from_stream(platform_file* file, uint8_t* window, size_t capacity)
{
    return byte_source{byte_source_kind::stream, file, window, window, capacity, 0, 0, UINT64_MAX, 0};
}

byte_source source_from_memory(const uint8_t* bytes, size_t length)
{
    return byte_source{byte_source_kind::memory, nullptr, nullptr, bytes, length, 0, length, 0, 0};
}

size_t source_fill(byte_source& source, size_t wanted)
{
    size_t held = source.end - source.start;
    if (held >= wanted || source.unread == 0)
        return held;
    // Only a source over a file has bytes unread.
    std::memmove(source.window, source.window + source.start, held);
    source.start = 0;
    source.end = held;
    size_t room = source.capacity - held;
    // A forward-only source reads no more than is wanted: a pipe is not
    // waited on for bytes that nobody asked for yet.
    if (source.kind == byte_source_kind::stream && wanted < source.capacity)
        room = wanted - held;
    source.end += read_from_file(source, source.window + held, room < source.unread ? room : source.unread);
    return source.end;
}

const uint8_t* source_bytes(const byte_source& source)
{
    return source.bytes + source.start;
}

size_t source_held(const byte_source& source)
{
    return source.end - source.start;
}

void source_take(byte_source& source, size_t count)
{
    source.start += count;
}

void source_skip(byte_source& source, uint64_t count)
{
    size_t held = source.end - source.start;
    if (count <= held) {
        source.start += static_cast<size_t>(count);
        return;
    }
    count -= held;
    source.start = source.end;
    if (source.kind == byte_source_kind::stream) {
        if (!read_over(source, count))
            source.unread = 0;
        return;
    }
    if (count >= source.unread) {
        source.unread = 0;
        return;
    }
    source.start = source.end = 0;
    source.unread -= count;
    source.next += count;
}

uint64_t source_remaining(const byte_source& source)
{
    if (source.unread == UINT64_MAX)
        return UINT64_MAX;
    return source_held(source) + source.unread;
}

uint64_t source_position(const byte_source& source)
{
    if (source.kind == byte_source_kind::memory)
        return source.start;
    return source.next - source_held(source);
}

void source_use_window(byte_source& source, uint8_t* window, size_t capacity)
{
    if (source.kind == byte_source_kind::memory)
        return;
    source.window = window;
    source.bytes = window;
    source.capacity = capacity;
    source.start = source.end = 0;
}

size_t source_window(const byte_source& source)
{
    return source.capacity;
}

size_t source_read(byte_source& source, void* to, size_t count)
{
    auto* out = static_cast<uint8_t*>(to);
    size_t held = source.end - source.start;
    size_t from_window = held < count ? held : count;
    if (from_window != 0)
        std::memcpy(out, source.bytes + source.start, from_window);
    source.start += from_window;
    size_t rest = count - from_window;
    if (rest == 0 || source.unread == 0)
        return from_window;
    // Reached only when every held byte has been copied, so reading past the window keeps the
    // bytes in order.
    return from_window + read_from_file(source, out + from_window, rest < source.unread ? rest : source.unread);
}

work_buffer source_take_whole(byte_source& source, uint32_t size, uint32_t& taken)
{
    work_buffer whole(size);
    // The buffer comes before any read, which is what leaves the stream untouched on failure;
    // taken is not set on this path.
    if (!whole)
        return whole;
    taken = static_cast<uint32_t>(source_read(source, whole.data(), size));
    return whole;
}
