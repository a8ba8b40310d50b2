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
    put_bytes(out, body);
    return out;
}

bytes imus_frmt(uint32_t bits_per_sample, uint32_t sample_rate, uint32_t channels)
{
    bytes record;
    // The unused fields carry values of their own, so a reader that takes a
    // field from the wrong place shows.
    put_be32(record, 0xC0FFEE01u);
    put_be32(record, 0xC0FFEE02u);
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
    return imus_chunk(tag, body);
}

bytes imus_file(std::initializer_list<bytes> chunks, std::string_view magic)
{
    bytes out;
    put_text(out, magic);
    put_be32(out, 0x5EED5EEDu);
    for (const bytes& chunk : chunks)
        put_bytes(out, chunk);
    return out;
}
