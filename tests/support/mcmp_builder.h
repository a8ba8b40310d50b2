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

// A mono block whose four samples decode to 7, 2, 4660, 4660.
const bytes MCMP_FIXTURE_VIMA_BLOCK = make_bytes({0x00, 0x00, 0x00, 0x4A, 0x71, 0x23, 0x48});
const bytes MCMP_FIXTURE_VIMA_SAMPLES = make_bytes({0x07, 0x00, 0x02, 0x00, 0x34, 0x12, 0x34, 0x12});

// A stereo header and three bytes of codes: past them the stream reads as
// zero bits, so any decompressed size can be claimed from nine bytes.
const bytes MCMP_FIXTURE_TINY_STEREO_BLOCK = make_bytes({0xF5, 0x01, 0x00, 0x58, 0xFF, 0xFE, 0x3E, 0x50, 0x30});

// Blocks of each rule of the container, codecs raw_and_vima_codecs(): raw
// and VIMA, a raw block short (padded with zeros) and long (cut, the next
// block still starting after its stored bytes), a VIMA block that is not
// whole frames, one that adds nothing and a raw one with nothing stored.
inline std::vector<mcmp_fixture_block> mcmp_every_rule_blocks()
{
    return {
        {0, 5, to_bytes("hello")},
        {1, 8, MCMP_FIXTURE_VIMA_BLOCK},
        {0, 6, to_bytes("ab")},    // short: padded with zeros
        {0, 2, to_bytes("xyzw")},  // long: cut, yet the next block starts after "zw"
        {0, 4, to_bytes("next")},
        {1, 9, MCMP_FIXTURE_VIMA_BLOCK},  // not whole frames: the last byte stays zero
        {1, 0, MCMP_FIXTURE_VIMA_BLOCK},  // adds nothing, still a dot
        {0, 3, {}},                       // nothing stored: three zeros
    };
}

// What mcmp_every_rule_blocks() rebuilds to.
inline bytes mcmp_every_rule_output()
{
    bytes out;
    for (const bytes& part : {to_bytes("hello"), MCMP_FIXTURE_VIMA_SAMPLES, to_bytes("ab"), bytes(4), to_bytes("xy"),
                              to_bytes("next"), MCMP_FIXTURE_VIMA_SAMPLES, bytes(1), bytes(3)})
        put_bytes(out, part);
    return out;
}
