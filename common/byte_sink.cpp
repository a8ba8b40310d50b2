// The byte sink: the gather, and where its bytes go (a file, a console
// stream, memory, the discard, or a comparison).
#include "byte_sink.h"

#include <cstring>
#include <utility>

namespace {

// The largest write asked of the platform at once.
constexpr size_t LARGEST_WRITE = size_t{1} << 30;

// A memory sink's first buffer.
constexpr size_t MEMORY_START_SIZE = 4096;

// Whether the next count bytes of the source are these, taken from it.
bool source_matches(byte_source& source, const uint8_t* bytes, size_t count)
{
    while (count != 0) {
        // The request is held to the window's size; a fill of zero with bytes still to compare
        // means the source ended early, which counts as a difference.
        size_t there = source_fill(source, count < source_window(source) ? count : source_window(source));
        if (there == 0)
            return false;
        size_t piece = there < count ? there : count;
        if (std::memcmp(source_bytes(source), bytes, piece) != 0)
            return false;
        source_take(source, piece);
        bytes += piece;
        count -= piece;
    }
    return true;
}

// Bytes that leave the sink: written to the file, compared, or dropped.
bool pass_on(byte_sink& sink, const uint8_t* bytes, size_t count)
{
    // Counted for every kind, the discard included. sink_flush has just emptied used by the same
    // amount, so their sum, which sink_written returns, does not change.
    sink.passed_on += count;
    if (sink.kind == byte_sink_kind::stream) {
        if (!platform_console_write(sink.stream, bytes, count))
            sink.failed = true;
        return !sink.failed;
    }
    if (sink.kind == byte_sink_kind::digest && !sink.failed && !platform_sha256_add(sink.digest, bytes, count))
        sink.failed = true;
    if (sink.kind == byte_sink_kind::compare && !sink.failed && !source_matches(*sink.against, bytes, count))
        sink.failed = true;
    // Digest, comparison and discard end here; only a file goes on to the write loop.
    if (sink.kind != byte_sink_kind::file)
        return !sink.failed;
    // Pieces of at most 1 GiB keep the cast to uint32_t exact: 2.5 GiB goes out as 1, 1 and 0.5
    // GiB.
    while (count != 0 && !sink.failed) {
        size_t piece = count < LARGEST_WRITE ? count : LARGEST_WRITE;
        if (!platform_write(sink.file, bytes, static_cast<uint32_t>(piece)))
            sink.failed = true;
        bytes += piece;
        count -= piece;
    }
    return !sink.failed;
}

// A memory sink with at least size bytes free, the bytes so far kept.
bool grow(byte_sink& sink, size_t size)
{
    // Tested by subtraction because used + size could itself wrap round and pass for a small
    // request.
    if (size > SIZE_MAX - sink.used) {
        sink.failed = true;
        return false;
    }
    size_t wanted = sink.used + size;
    // Doubling keeps the number of copies low over many small puts. With 4096 bytes of capacity,
    // 4000 used and 10000 asked, wanted is 14000 and the size goes 4096, 8192, 16384. Past half of
    // SIZE_MAX a doubling would overflow, so the wanted size is taken as it is.
    size_t grown = sink.capacity < MEMORY_START_SIZE ? MEMORY_START_SIZE : sink.capacity;
    while (grown < wanted)
        grown = grown > SIZE_MAX / 2 ? wanted : grown * 2;
    work_buffer larger(grown);
    if (!larger) {
        sink.failed = true;
        return false;
    }
    // An empty sink may have no buffer yet, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (sink.used != 0)
        std::memcpy(larger.data(), sink.gather, sink.used);
    *sink.memory = std::move(larger);
    // gather and capacity mirror the work buffer and must follow it after the move; pointers that
    // sink_room gave out earlier are stale from here on.
    sink.gather = sink.memory->data();
    sink.capacity = sink.memory->size();
    return true;
}

}  // namespace

byte_sink sink_to_file(platform_file* file, uint8_t* gather, size_t capacity)
{
    return byte_sink{byte_sink_kind::file, file, platform_stream::output, nullptr, nullptr, gather, capacity, 0, 0,
                     false, false, 0, nullptr};
}

byte_sink sink_to_stream(platform_stream stream, uint8_t* gather, size_t capacity)
{
    return byte_sink{byte_sink_kind::stream, nullptr, stream, nullptr, nullptr, gather, capacity, 0, 0, false, false, 0,
                     nullptr};
}

// Starts with used at 0, so what the buffer held before is overwritten. The sink keeps a pointer
// to the work buffer, which must therefore outlive it.
byte_sink sink_to_memory(work_buffer& memory)
{
    return byte_sink{byte_sink_kind::memory, nullptr, platform_stream::output, &memory, nullptr, memory.data(),
                     memory.size(), 0, 0, false, true, 0, nullptr};
}

byte_sink sink_to_discard(uint8_t* gather, size_t capacity)
{
    return byte_sink{byte_sink_kind::discard, nullptr, platform_stream::output, nullptr, nullptr, gather, capacity, 0,
                     0, false, true, 0, nullptr};
}

// Not patchable: bytes that left the gather have already been compared and taken from the source.
byte_sink sink_to_compare(byte_source& against, uint8_t* gather, size_t capacity)
{
    return byte_sink{byte_sink_kind::compare, nullptr, platform_stream::output, nullptr, &against, gather, capacity, 0,
                     0, false, false, 0, nullptr};
}

byte_sink sink_to_digest(platform_sha256* digest, uint8_t* gather, size_t capacity)
{
    return byte_sink{byte_sink_kind::digest, nullptr, platform_stream::output, nullptr, nullptr, gather, capacity, 0,
                     0, false, false, 0, digest};
}

bool sink_flush(byte_sink& sink)
{
    if (sink.kind == byte_sink_kind::memory || sink.failed)
        return !sink.failed;
    size_t count = sink.used;
    // Emptied before the bytes are passed on, so a failed write is not tried again with the same
    // bytes. A memory sink returned above, as there used is the length of the whole result.
    sink.used = 0;
    return count == 0 || pass_on(sink, sink.gather, count);
}

uint8_t* sink_room(byte_sink& sink, size_t size)
{
    if (sink.failed)
        return nullptr;
    if (sink.capacity - sink.used < size) {
        bool made = sink.kind == byte_sink_kind::memory ? grow(sink, size) : sink_flush(sink);
        if (!made)
            return nullptr;
    }
    return sink.gather + sink.used;
}

size_t sink_free(const byte_sink& sink)
{
    return sink.capacity - sink.used;
}

size_t sink_most_room(const byte_sink& sink)
{
    return sink.kind == byte_sink_kind::memory ? SIZE_MAX : sink.capacity;
}

void sink_commit(byte_sink& sink, size_t count)
{
    // Nothing is checked here: a count beyond sink_free would make capacity - used wrap round in
    // later calls.
    sink.used += count;
}

bool sink_put(byte_sink& sink, const void* bytes, size_t count)
{
    const auto* from = static_cast<const uint8_t*>(bytes);
    if (sink.failed)
        return false;
    if (sink.kind == byte_sink_kind::memory) {
        uint8_t* room = sink_room(sink, count);
        if (room == nullptr)
            return false;
        if (count != 0)
            std::memcpy(room, from, count);
        sink.used += count;
        return true;
    }
    while (count != 0) {
        // Only an empty gather may be bypassed, or these bytes would overtake the ones waiting.
        // With a gather of 4096 holding 100, a put of 10000 copies 3996, flushes, then passes on
        // the other 6004 in one go. A sink with no gather always takes this way.
        if (sink.used == 0 && count >= sink.capacity) {
            // As much as a whole gather: passed on as it stands.
            return pass_on(sink, from, count);
        }
        size_t room = sink.capacity - sink.used;
        size_t piece = count < room ? count : room;
        std::memcpy(sink.gather + sink.used, from, piece);
        sink.used += piece;
        from += piece;
        count -= piece;
        // Flushed as soon as it is full, so the next turn finds an empty gather and can take the
        // direct way.
        if (sink.used == sink.capacity && !sink_flush(sink))
            return false;
    }
    return true;
}

uint64_t sink_put_from(byte_sink& sink, byte_source& source, uint64_t count)
{
    // A memory sink grows by pieces of this size, not by the whole count.
    constexpr size_t MEMORY_PIECE = size_t{1} << 20;
    uint64_t moved = 0;
    while (count != 0) {
        size_t most = sink.kind == byte_sink_kind::memory ? MEMORY_PIECE : sink.capacity;
        if (most == 0)
            most = MEMORY_PIECE;
        // Compared as 64-bit values first, so the cast cannot cut off a large count.
        const size_t piece = count < most ? static_cast<size_t>(count) : most;
        if (sink.kind != byte_sink_kind::memory && sink.capacity == 0) {
            // No gather: the bytes go through a small buffer of the call's.
            uint8_t through[4096];
            const size_t small = piece < sizeof through ? piece : sizeof through;
            const size_t got = source_read(source, through, small);
            moved += got;
            if (got != 0 && !pass_on(sink, through, got))
                return moved;
            if (got != small)
                return moved;
            count -= small;
            continue;
        }
        // Asking for a whole gather makes sink_room flush whatever it still holds, so the source
        // is read into its start.
        uint8_t* room = sink_room(sink, piece);
        if (room == nullptr)
            return moved;
        const size_t got = source_read(source, room, piece);
        // A short read still counts what arrived; the source has ended, and the bytes stay in the
        // gather for the next flush.
        sink.used += got;
        moved += got;
        if (got != piece)
            return moved;
        count -= piece;
    }
    return moved;
}

bool sink_zeros(byte_sink& sink, uint64_t count)
{
    static const uint8_t ZEROS[4096] = {};
    if (sink.failed)
        return false;
    if (sink.kind == byte_sink_kind::memory) {
        // Matters where size_t is narrower than 64 bits: the cast below would otherwise shorten
        // the run.
        if (count > SIZE_MAX) {
            sink.failed = true;
            return false;
        }
        uint8_t* room = sink_room(sink, static_cast<size_t>(count));
        if (room == nullptr)
            return false;
        std::memset(room, 0, static_cast<size_t>(count));
        sink.used += static_cast<size_t>(count);
        return true;
    }
    while (count != 0) {
        if (sink.capacity == 0) {
            // No gather to fill: zeros passed on a piece at a time.
            size_t piece = count < sizeof ZEROS ? static_cast<size_t>(count) : sizeof ZEROS;
            if (!pass_on(sink, ZEROS, piece))
                return false;
            count -= piece;
            continue;
        }
        size_t room = sink.capacity - sink.used;
        size_t piece = count < room ? static_cast<size_t>(count) : room;
        std::memset(sink.gather + sink.used, 0, piece);
        sink.used += piece;
        count -= piece;
        if (sink.used == sink.capacity && !sink_flush(sink))
            return false;
    }
    return true;
}

bool sink_failed(const byte_sink& sink)
{
    return sink.failed;
}

uint64_t sink_written(const byte_sink& sink)
{
    return sink.passed_on + sink.used;
}

void sink_let_patch(byte_sink& sink, uint64_t file_offset)
{
    // Other kinds keep the setting they were made with, so a stream, comparison or digest stays
    // unpatchable.
    if (sink.kind == byte_sink_kind::file) {
        sink.patchable = true;
        sink.file_base = file_offset;
    }
}

bool sink_can_patch(const byte_sink& sink)
{
    return sink.patchable;
}

bool sink_patch(byte_sink& sink, uint64_t at, const void* bytes, size_t count)
{
    const auto* from = static_cast<const uint8_t*>(bytes);
    // at is tested first so that the subtraction cannot wrap. A range reaching past the end is
    // refused without marking the sink as failed.
    if (sink.failed || !sink.patchable || at > sink_written(sink) || count > sink_written(sink) - at)
        return false;
    // The part that has left the gather: written into the file where it
    // went, or dropped with the rest of the discard's.
    if (at < sink.passed_on) {
        // A patch may straddle the boundary. With 1000 bytes passed on, 30 bytes at 990 split into
        // 10 for the file and 20 for the start of the gather.
        const uint64_t before = sink.passed_on - at;
        const size_t piece = count < before ? count : static_cast<size_t>(before);
        if (sink.kind == byte_sink_kind::file) {
            // The last seek returns to the end of the written bytes, where the next flush must
            // continue.
            const bool written = platform_seek(sink.file, sink.file_base + at) &&
                                 platform_write(sink.file, from, static_cast<uint32_t>(piece)) &&
                                 platform_seek(sink.file, sink.file_base + sink.passed_on);
            if (!written) {
                sink.failed = true;
                return false;
            }
        }
        at += piece;
        from += piece;
        count -= piece;
    }
    // For a memory sink passed_on stays 0, so at is directly the offset in the buffer.
    if (count != 0)
        std::memcpy(sink.gather + (at - sink.passed_on), from, count);
    return true;
}
