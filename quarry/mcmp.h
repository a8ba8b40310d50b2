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
#include "files.h"
#include "lab.h"
#include "platform.h"
#include "step_result.h"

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
// read. Only refusal is set when it is not none.
struct mcmp_entry {
    uint16_t block_count = 0;
    work_buffer records;                   // block_count mcmp_block records (mcmp_blocks)
    mcmp_codec_kind kinds[256] = {};       // what each codec index stands for
    uint16_t names_size = 0;               // bytes of the codec-name table
    uint64_t header_size = 0;              // 8 + 9 * block_count + names_size
    uint64_t claimed = 0;                  // the blocks' decompressed sizes added up
    uint64_t data_start = 0;               // archive offset of the block data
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
};

// Whether the first bytes of an entry, got of them read, begin an MCMP
// container: "MCMP", byte for byte. The caller tells that the entry holds
// a whole head (MCMP_HEAD_SIZE bytes); a shorter one is stored data.
bool mcmp_is_head(const uint8_t* bytes, uint32_t got);

// Reads the block table and the codec-name table of the MCMP entry whose
// first MCMP_HEAD_SIZE bytes are head, into parsed, and checks them against
// the entry's size; no block data is read and nothing is printed. Table
// bytes past the archive's end read as zero and are counted in
// header_missing. The archive's position is not defined on return.
void mcmp_parse_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE], const lab_entry& entry,
                      mcmp_entry& parsed);

// What a rebuild of a parsed entry reads as zero because the archive or
// the block data ends before the stored bytes do, from the tables alone:
// the count that the rebuild's error line gives, as long as every block's
// stored bytes can be held.
uint64_t mcmp_bytes_missing(const mcmp_entry& parsed, uint64_t archive_size);

// How many blocks of a parsed entry name no listed codec.
unsigned long mcmp_unlisted_blocks(const mcmp_entry& parsed);

// Prints the error line of an entry that parsed.refusal refuses.
void mcmp_print_refusal(const char* name, const mcmp_entry& parsed);

// Rebuilds one MCMP entry into output, which may be any file the platform
// writes to: every block decoded or copied, in table order, one "." per
// block printed before its bytes are written, after the entry's
// "Decompressing" line and before its error lines. head holds the entry's
// first MCMP_HEAD_SIZE bytes; the archive's position does not matter on
// entry and is not defined on return. entry_dropped when the entry was
// refused or its output is not whole (a failed write, no memory);
// entry_failed when it is whole but not exactly what its tables declare
// (missing bytes read as zero, blocks copied as stored); every such case
// has its error line; done otherwise.
step_result mcmp_extract_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE],
                               const lab_entry& entry, platform_file* output, mcmp_scratch& scratch);

// Rebuilds one MCMP entry into sink, as mcmp_extract_entry would rebuild it
// into a file, and prints nothing of its own: no line, no error line (only
// the block loop's dots, which a quiet console drops). An entry that
// extraction refuses, or whose window cannot be had, puts nothing; a
// failed sink ends the rebuild.
void mcmp_rebuild_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE], const lab_entry& entry,
                        byte_sink& sink, mcmp_scratch& scratch);

// Lists the NUL-terminated names of a codec-name table of table_size bytes;
// a last name without its NUL inside the table is not listed.
void mcmp_list_codec_names(const char* table, size_t table_size, mcmp_codec_names& list);
