// The MCMP block container: a block table, a codec-name table and the
// blocks' stored bytes, back to back. All its numbers are big-endian.
//
//   offset 0                 "MCMP"
//   offset 4                 block count, 16 bits
//   offset 6                 block count records of 9 bytes (mcmp_block)
//   6 + 9 * count            codec-name table size, 16 bits
//   8 + 9 * count            codec names, each ended by NUL
//   8 + 9 * count + size     block data, to the end of the entry
//
// "VIMA" blocks are decoded into 16-bit PCM; every other block is copied as
// stored. The rebuilt file is the blocks' decompressed bytes back to back.
#pragma once

#include "byte_sink.h"
#include "byte_source.h"
#include "files.h"

#include <cstddef>
#include <cstdint>

// The bytes read at an entry's start: "MCMP" and the big-endian block count.
constexpr uint32_t MCMP_HEAD_SIZE = 6;
constexpr uint32_t MCMP_BLOCK_RECORD_SIZE = 9;
// The codec-name table is read into a fixed buffer of this size; a larger
// table is refused. At most MCMP_MAX_CODEC_NAMES names are listed.
constexpr size_t MCMP_NAME_BUFFER_SIZE = 500;
constexpr size_t MCMP_MAX_CODEC_NAMES = 100;

// An entry's stored bytes are read a window of at most this many bytes at a
// time, and its rebuilt bytes are gathered into writes of at most this many.
// With the block table they bound an entry's memory whatever its sizes
// claim; only a VIMA block whose stored bytes exceed the window is held whole
// beside it while it is decoded, since the decoder reads a block in one piece.
constexpr size_t MCMP_READ_WINDOW_SIZE = size_t{1} << 20;
constexpr size_t MCMP_WRITE_GATHER_SIZE = size_t{1} << 20;

// One block record: codec index, then the two sizes (big-endian in the
// archive, host order here).
struct mcmp_block {
    uint8_t codec_index;         // position in the list of codec names
    uint32_t decompressed_size;  // bytes the block adds to the output
    uint32_t compressed_size;    // bytes the block occupies in the block data
};

// What a codec index (0 to 255) of an entry stands for: no listed codec,
// a codec copied as stored, or "VIMA".
enum mcmp_codec_kind : uint8_t { CODEC_UNLISTED, CODEC_RAW, CODEC_VIMA };

// Why an MCMP entry is not rebuilt at all.
enum class mcmp_refusal : uint8_t {
    none,
    too_small,       // the entry's size cannot hold its block table and codec-name table
    names_too_long,  // a codec-name table of more than MCMP_NAME_BUFFER_SIZE bytes
    no_memory,       // the block table cannot be held
};

// The codecs an entry's blocks can name, in table order.
struct mcmp_codec_names {
    const char* names[MCMP_MAX_CODEC_NAMES];
    size_t count;
};

// An MCMP entry's head and tables, read and checked; its block data is not
// read. Only block_count, names_size and refusal are set when refusal is not
// none.
struct mcmp_entry {
    uint16_t block_count = 0;
    work_buffer records;                   // block_count mcmp_block records (mcmp_blocks)
    mcmp_codec_kind kinds[256] = {};       // what each codec index stands for
    uint16_t names_size = 0;               // bytes of the codec-name table
    uint64_t header_size = 0;              // 8 + 9 * block_count + names_size
    uint64_t claimed = 0;                  // the blocks' decompressed sizes added up
    uint64_t data_length = 0;              // bytes of block data the entry's size gives
    uint64_t header_missing = 0;           // bytes of the tables past the archive's end, read as zero
    mcmp_refusal refusal = mcmp_refusal::none;
    char name_table[MCMP_NAME_BUFFER_SIZE] = {};  // the codec-name table as stored
    mcmp_codec_names codec_names = {};            // the names listed in it, pointing into name_table
};

inline mcmp_block* mcmp_blocks(const mcmp_entry& parsed)
{
    return reinterpret_cast<mcmp_block*>(parsed.records.data());
}

// The block loop's window and gather, kept from one entry to the next so
// that a run of many entries obtains them once. Each grows to what the
// largest entry so far needed, up to MCMP_READ_WINDOW_SIZE and
// MCMP_WRITE_GATHER_SIZE; what they hold between entries means nothing.
struct mcmp_scratch {
    work_buffer window;
    work_buffer gather;
    size_t gather_size = 0;  // what the present entry uses of the gather
};

// What a rebuild met, for the caller to report after the progress line.
struct mcmp_report {
    uint64_t bytes_missing;    // stored bytes (tables included) beyond the block data or the archive, read as zero
    uint32_t unlisted_codecs;  // blocks whose codec index names no listed codec, copied as stored
    bool out_of_memory;        // the rest of the entry was not written: its window, gather or a
                               // large block's stored bytes could not be held
    bool write_failed;         // the sink failed; nothing else of the entry counts
};

// Called once per block, before the block's bytes are put: a progress dot.
using mcmp_block_note = void (*)();

// Whether an entry of entry_size bytes, whose first got bytes are first, is
// an MCMP container: it holds a whole head (MCMP_HEAD_SIZE bytes) by its
// size and begins with "MCMP", byte for byte. Any other entry is stored data,
// whatever bytes follow it in the archive.
bool mcmp_is_container(const uint8_t* first, uint32_t got, uint32_t entry_size);

// Reads the head, the block table and the codec-name table of an MCMP entry
// of entry_size bytes from entry, a source standing at the entry's first
// byte and ending where the entry or the archive ends, into parsed, and
// checks them against the entry's size. On return the source stands at the
// block data, which is not read. Table bytes that the source does not hold
// read as zero and are counted in header_missing.
void mcmp_parse_entry(byte_source& entry, uint32_t entry_size, mcmp_entry& parsed);

// What a rebuild of a parsed entry reads as zero because the archive or the
// block data ends before the stored bytes do, from the tables alone, when
// data_held bytes of its block data exist: the count that a rebuild reports,
// as long as every block's stored bytes can be held.
uint64_t mcmp_bytes_missing(const mcmp_entry& parsed, uint64_t data_held);

// How many blocks of a parsed entry name no listed codec.
unsigned long mcmp_unlisted_blocks(const mcmp_entry& parsed);

// Readies scratch for the block loop of a parsed entry whose block data the
// source holds from its position on: the window, which a file source reads
// through from now on, sized by the data that exists, and the gather
// (scratch.gather, scratch.gather_size bytes), sized by the claim. False
// when memory for either cannot be had.
bool mcmp_ready_scratch(const mcmp_entry& parsed, byte_source& blocks, mcmp_scratch& scratch);

// The block loop: every block of the parsed entry decoded or copied, in
// table order, from blocks (standing at the block data) into sink, each
// block's stored bytes starting where the previous one's compressed_size
// ended. Consecutive VIMA blocks are decoded two at a time where both lie in
// the source's window (up to MCMP_READ_WINDOW_SIZE) and both outputs fit the
// sink's room (up to MCMP_WRITE_GATHER_SIZE); the first block is flushed on
// its own, so that a file that takes no write at all stops the entry after
// one block. It stops at a failed write or at a block whose stored bytes
// cannot be held. note (may be nullptr) is called before each block's
// bytes are put. The report counts only what the blocks met. It keeps no
// state between calls, so entries with sources, sinks and scratch of their
// own may be rebuilt on several threads at once.
mcmp_report mcmp_write_blocks(const mcmp_entry& parsed, byte_source& blocks, byte_sink& sink,
                              mcmp_block_note note);

// Rebuilds a parsed entry: the block loop, then the sink flushed; the report
// adds the tables' missing bytes to the blocks'. Prints nothing.
mcmp_report mcmp_extract_entry(const mcmp_entry& parsed, byte_source& blocks, byte_sink& sink,
                               mcmp_block_note note);

// Lists the NUL-terminated names of a codec-name table of table_size bytes;
// a last name without its NUL inside the table is not listed.
void mcmp_list_codec_names(const char* table, size_t table_size, mcmp_codec_names& list);
