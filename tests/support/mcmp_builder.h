// Builds MCMP containers for tests and the demo: block table, codec-name
// table and block data, all numbers big-endian.
#pragma once

#include "bytes.h"

#include <optional>
#include <vector>

struct mcmp_fixture_block {
    uint8_t codec_index;
    uint32_t decompressed_size;
    bytes stored;
    // When set, the record claims this compressed size instead of stored's.
    std::optional<uint32_t> compressed_size = std::nullopt;
};

// codec_table is the codec-name table exactly as stored, NULs included.
bytes build_mcmp(const std::vector<mcmp_fixture_block>& blocks, const bytes& codec_table);

// The usual table: an empty name at index 0 and "VIMA" at index 1.
inline bytes raw_and_vima_codecs()
{
    bytes table;
    table.push_back(0);
    put_text(table, "VIMA");
    table.push_back(0);
    return table;
}
