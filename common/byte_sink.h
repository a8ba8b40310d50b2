// A byte sink: where a walk puts the bytes it makes, gathered into large
// writes. Backed by a file (through the caller's gather), by a console
// stream (the same, written with platform_console_write), by memory that
// grows as bytes come, by the discard (the gather is filled and dropped,
// for a run that makes the bytes only to check them), by a comparison
// with the bytes of a source (a run that asks whether it would make them),
// or by a SHA-256 digest (a run that states what it would make).
//
// A walk puts bytes in a few coarse calls: copies (sink_put), runs of zeros
// (sink_zeros), or bytes made in place (sink_room, then sink_commit); a
// sink that allows it also takes bytes put earlier again (sink_patch), as
// a container's tables are filled in once its blocks are written. After
// the first failed write nothing more is written, every call after it
// reports the failure, and sink_failed tells it at the end.
#pragma once

#include "byte_source.h"
#include "files.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

enum class byte_sink_kind : uint8_t { file, stream, memory, discard, compare, digest };

// Plain data, set up by sink_to_file, sink_to_memory or sink_to_discard and
// changed only by the calls below.
struct byte_sink {
    byte_sink_kind kind;
    platform_file* file;   // file: where the gather is written
    platform_stream stream;  // stream: where the gather is written
    work_buffer* memory;   // memory: holds every byte put, from its start
    byte_source* against;  // compare: the bytes that the bytes put must equal
    uint8_t* gather;       // where the bytes not yet passed on stand
    size_t capacity;       // the gather's size
    size_t used;           // bytes of the gather filled
    uint64_t passed_on;    // bytes written out (or dropped) before the gather's
    bool failed;
    bool patchable;        // sink_patch may rewrite bytes put earlier
    uint64_t file_base;    // file, patchable: the file's offset of the sink's first byte
    platform_sha256* digest;  // digest: what takes the bytes
};

// Bytes written to file at its position, gathered in the caller's gather of
// capacity bytes (kept by the caller for as long as the sink is used).
byte_sink sink_to_file(platform_file* file, uint8_t* gather, size_t capacity);

// Bytes written to a console stream, gathered in the caller's gather of
// capacity bytes.
byte_sink sink_to_stream(platform_stream stream, uint8_t* gather, size_t capacity);

// Bytes kept in memory, the caller's buffer, from its start: it is grown
// (moved to a larger work buffer) whenever room runs out, and after the last
// call holds the sink_written bytes at its front. A buffer that cannot grow
// fails the sink.
byte_sink sink_to_memory(work_buffer& memory);

// Bytes made in the caller's gather and dropped: nothing is written, no call
// of the platform is made.
byte_sink sink_to_discard(uint8_t* gather, size_t capacity);

// Bytes compared with the next bytes of `against`, gathered in the caller's
// gather: the first byte that differs, or that the source does not hold,
// fails the sink, so that the walk putting them stops there. The bytes put
// equal the source's when the sink has not failed once flushed and the
// source has no bytes left (source_remaining).
byte_sink sink_to_compare(byte_source& against, uint8_t* gather, size_t capacity);

// Bytes added to the digest, gathered in the caller's gather; the caller
// finishes the digest once the sink is flushed.
byte_sink sink_to_digest(platform_sha256* digest, uint8_t* gather, size_t capacity);

// Puts count bytes. A file sink with an empty gather writes a piece of a
// gather's size or more as it stands. False once the sink has failed.
bool sink_put(byte_sink& sink, const void* bytes, size_t count);

// Puts the next count bytes of source, read straight into the sink's room
// (a gather at a time), and returns how many the source gave: fewer where
// it ended, or where the sink failed first.
uint64_t sink_put_from(byte_sink& sink, byte_source& source, uint64_t count);

// Puts count zero bytes. False once the sink has failed.
bool sink_zeros(byte_sink& sink, uint64_t count);

// Room for size bytes made in place, at most sink_most_room: the gather is
// written out first when too little of it is free (a memory sink grows
// instead). The bytes count once sink_commit says so. nullptr once the sink
// has failed. A later call may move the room: the pointer is good until
// the next call on the sink. sink_room(sink, 0) is where the next bytes go.
uint8_t* sink_room(byte_sink& sink, size_t size);

// Free bytes at sink_room(sink, 0) without a write or a growth.
size_t sink_free(const byte_sink& sink);

// The most that one sink_room call can give: the gather's size; SIZE_MAX for
// memory, which grows.
size_t sink_most_room(const byte_sink& sink);

// The next count bytes at the room (count <= sink_free) are put.
void sink_commit(byte_sink& sink, size_t count);

// Writes out what the gather holds (for memory, nothing to do). False once
// the sink has failed.
bool sink_flush(byte_sink& sink);

// Lets a file sink rewrite bytes it has written (sink_patch): its file can
// be positioned, and the sink's first byte lies at file_offset of it.
void sink_let_patch(byte_sink& sink, uint64_t file_offset);

// Whether sink_patch can rewrite bytes put earlier: a memory sink, the
// discard, and a file sink that sink_let_patch was called for.
bool sink_can_patch(const byte_sink& sink);

// Puts count bytes in place of those put from `at` on (counted from the
// sink's first byte, as sink_written counts; at + count <= sink_written):
// in the gather where they still stand there, in the file where they were
// written out, the file positioned back after them. The discard drops them.
// False once the sink has failed, or when it cannot patch.
bool sink_patch(byte_sink& sink, uint64_t at, const void* bytes, size_t count);

// Whether a write failed (or memory could not grow).
bool sink_failed(const byte_sink& sink);

// Every byte put so far, passed on or still in the gather.
uint64_t sink_written(const byte_sink& sink);
