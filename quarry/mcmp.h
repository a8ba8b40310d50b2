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

#include "lab.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

// The bytes read at an entry's start: "MCMP" and the big-endian block count.
constexpr uint32_t MCMP_HEAD_SIZE = 6;
constexpr uint32_t MCMP_BLOCK_RECORD_SIZE = 9;
// The codec-name table is read into a fixed buffer of this size; a larger
// table is refused. At most MCMP_MAX_CODEC_NAMES names are listed.
constexpr size_t MCMP_NAME_BUFFER_SIZE = 500;
constexpr size_t MCMP_MAX_CODEC_NAMES = 100;

// One block record: codec index, then the two sizes (big-endian in the
// archive, host order here).
struct mcmp_block {
    uint8_t codec_index;         // position in the list of codec names
    uint32_t decompressed_size;  // bytes the block adds to the output
    uint32_t compressed_size;    // bytes the block occupies in the block data
};

// The codecs an entry's blocks can name, in table order.
struct mcmp_codec_names {
    const char* names[MCMP_MAX_CODEC_NAMES];
    size_t count;
};

// What the block loop met that the caller reports after the progress line.
struct mcmp_block_report {
    uint64_t bytes_missing;     // stored bytes of blocks beyond the block data
    uint32_t unlisted_codecs;   // blocks whose codec index names no listed codec
    bool out_of_memory;         // a block's output buffer could not be obtained
    bool write_failed;
};

// Rebuilds one MCMP entry into output. archive stands just after the head.
void mcmp_extract_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE],
                        const lab_entry& entry, const char* name, platform_file* output);

// The block loop: decodes or copies every block, in table order, printing
// one "." per block before its bytes are written. block_data holds the
// block_data_length bytes of block data that exist; stored bytes beyond
// them read as zero.
mcmp_block_report mcmp_write_blocks(const mcmp_block* blocks, uint16_t block_count,
                                    const mcmp_codec_names& codec_names, const uint8_t* block_data,
                                    size_t block_data_length, platform_file* output);

// Lists the NUL-terminated names of a codec-name table of table_size bytes;
// a last name without its NUL inside the table is not listed.
void mcmp_list_codec_names(const char* table, size_t table_size, mcmp_codec_names& list);
