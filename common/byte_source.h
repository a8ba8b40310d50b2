// A byte source: a stream of bytes read in large pieces, from a stretch of
// a file through a window the caller owns, from a file that can only be
// read forward (a pipe, a terminal) through such a window, or from bytes
// already in memory.
// A format is parsed and rebuilt over one without knowing which it is.
//
// Bytes past what the file holds are missing: the calls give fewer bytes,
// never invented ones, and the caller counts what was short. A walk takes
// the stream in a few coarse calls: fill the window, use what stands there
// (source_bytes, source_take), skip what it does not need, or take a large
// piece whole.
#pragma once

#include "files.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

enum class byte_source_kind : uint8_t { file, stream, memory };

// Plain data, set up by source_from_file or source_from_memory and changed
// only by the calls below.
struct byte_source {
    byte_source_kind kind;
    platform_file* file;   // file: read sequentially, from `next` on; stream: read at its position
    uint8_t* window;       // file, stream: the caller's window; memory: nullptr
    const uint8_t* bytes;  // where the stream's bytes stand: the window, or the memory
    size_t capacity;       // file: the window's size; memory: the length
    size_t start;          // first byte at `bytes` not yet used
    size_t end;            // end of the bytes that stand at `bytes`
    uint64_t unread;       // file: bytes of the stream not yet read into the window; stream:
                           // UINT64_MAX until a read comes up short, then 0
    uint64_t next;         // file: the file offset of the first of them; stream: the bytes read
};

// The `length` bytes of file from offset on, read into window (capacity
// bytes, kept by the caller for as long as the source is used). The source
// reads at offsets of its own (platform_read_at), so other reads of the
// file between its calls do it no harm; the file's position is not defined
// while it is used. A file that turns out to hold fewer bytes ends the
// stream there.
byte_source source_from_file(platform_file* file, uint64_t offset, uint64_t length, uint8_t* window,
                             size_t capacity);

// The bytes of file from its position on, read forward only into window
// (capacity bytes, kept by the caller), each read asking no more than the
// call needs, so that a pipe is never waited on for bytes the walk does
// not use yet. The stream ends at the first read that comes up short.
byte_source source_from_stream(platform_file* file, uint8_t* window, size_t capacity);

// The length bytes at bytes, which stay the caller's and are never written.
byte_source source_from_memory(const uint8_t* bytes, size_t length);

// Makes at least `wanted` bytes stand at source_bytes (at most
// source_window of them), fewer only where the stream ends, and returns how
// many stand there. A file source moves its unused bytes to the window's
// front first, so pointers from source_bytes before the call are stale.
size_t source_fill(byte_source& source, size_t wanted);

// The first byte of the stream not yet used; source_held tells how many
// stand from there without a fill.
const uint8_t* source_bytes(const byte_source& source);
size_t source_held(const byte_source& source);

// Uses count bytes of those that stand at source_bytes (count <= held).
void source_take(byte_source& source, size_t count);

// Drops the next count bytes of the stream, read or not; a file source
// does not read those not yet read (a forward-only one reads them over).
// Skipping past the end ends the stream.
void source_skip(byte_source& source, uint64_t count);

// The bytes of the stream still to come: held plus not yet read; UINT64_MAX
// for a forward-only source that has not yet come to its end, which is
// known only once reached.
uint64_t source_remaining(const byte_source& source);

// The offset of the first byte not yet used: in the file for a source over
// a file, from the start for memory and for a forward-only source.
uint64_t source_position(const byte_source& source);

// From now on a file source reads through window, capacity bytes, kept by
// the caller; called only while nothing stands in the source's old window
// (source_held is 0). A memory source is left as it is.
void source_use_window(byte_source& source, uint8_t* window, size_t capacity);

// The most bytes that source_fill can make stand at once.
size_t source_window(const byte_source& source);

// Copies the next count bytes of the stream into `to` (those that stand,
// then the rest straight from the file, past the window) and uses them.
// Returns how many were copied, fewer only where the stream ends.
size_t source_read(byte_source& source, void* to, size_t count);

// Takes the next size bytes of the stream whole into a zero-filled buffer of
// their own, as source_read does; taken tells how many the stream gave, the
// rest of the buffer staying zero. An empty buffer when none could be
// obtained; the stream is then as it was.
work_buffer source_take_whole(byte_source& source, uint32_t size, uint32_t& taken);
