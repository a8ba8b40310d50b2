/*
 * Writes the block records, the codec table and the stored bytes in turn, without encoding or
 * checking them.
 */
#include "mcmp_builder.h"

bytes build_mcmp(const std::vector<mcmp_fixture_block>& blocks, const bytes& codec_table)
{
    bytes out;
    put_text(out, "MCMP");
    put_be16(out, static_cast<uint16_t>(blocks.size()));
    for (const auto& block : blocks) {
        out.push_back(block.codec_index);
        put_be32(out, block.decompressed_size);
        put_be32(out, block.compressed_size.value_or(static_cast<uint32_t>(block.stored.size())));
    }
    put_be16(out, static_cast<uint16_t>(codec_table.size()));
    put_bytes(out, codec_table);
    // Records carry no offsets, so the data has to follow in record order.
    for (const auto& block : blocks)
        put_bytes(out, block.stored);
    return out;
}
