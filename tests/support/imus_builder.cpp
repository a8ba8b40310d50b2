/*
 * Assembles a music file from the inside out: fields become a record, records a map, and chunks a
 * file. Tags and declared sizes are written as given, so malformed files can be built too.
 */
#include "imus_builder.h"

bytes imus_chunk(std::string_view tag, const bytes& body)
{
    return imus_chunk_declaring(tag, static_cast<uint32_t>(body.size()), body);
}

bytes imus_chunk_declaring(std::string_view tag, uint32_t declared_size, const bytes& body)
{
    bytes out;
    put_text(out, tag);
    put_be32(out, declared_size);
    // The body may stay empty under a nonzero size, for a caller that supplies the data
    // separately.
    put_bytes(out, body);
    return out;
}

bytes imus_frmt(uint32_t bits_per_sample, uint32_t sample_rate, uint32_t channels, uint32_t unused_first,
                uint32_t unused_second)
{
    bytes record;
    put_be32(record, unused_first);
    put_be32(record, unused_second);
    put_be32(record, bits_per_sample);
    put_be32(record, sample_rate);
    put_be32(record, channels);
    return imus_chunk("FRMT", record);
}

bytes imus_map(std::initializer_list<bytes> sub_chunks, std::string_view tag)
{
    bytes body;
    for (const bytes& sub : sub_chunks)
        put_bytes(body, sub);
    // The size covers the sub-chunks' own headers: a single FRMT counts 28, not 20.
    return imus_chunk(tag, body);
}

bytes imus_file(std::initializer_list<bytes> chunks, std::string_view magic, uint32_t unused)
{
    bytes out;
    put_text(out, magic);
    put_be32(out, unused);
    for (const bytes& chunk : chunks)
        put_bytes(out, chunk);
    return out;
}
