/*
 * Builds WAV files in memory from the inside out: a fmt body is wrapped into a chunk, and finished
 * chunks are joined under one RIFF header.
 */
#include "wav_builder.h"

bytes riff_chunk(std::string_view tag, const bytes& body)
{
    bytes out = riff_chunk_declaring(tag, static_cast<uint32_t>(body.size()), body);
    // The pad byte follows the chunk but is not counted in its declared size.
    if (body.size() % 2 != 0)
        out.push_back(0);
    return out;
}

bytes riff_chunk_declaring(std::string_view tag, uint32_t declared_size, const bytes& body)
{
    bytes out;
    put_text(out, tag);
    put_le32(out, declared_size);
    put_bytes(out, body);
    return out;
}

bytes wav_fmt(uint16_t format_tag, uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample)
{
    // 12-bit stereo takes 2 bytes per sample, so a frame is 4 bytes.
    const uint16_t block_align = static_cast<uint16_t>(channels * ((bits_per_sample + 7) / 8));
    bytes body;
    put_le16(body, format_tag);
    put_le16(body, channels);
    put_le32(body, sample_rate);
    put_le32(body, sample_rate * block_align);
    put_le16(body, block_align);
    put_le16(body, bits_per_sample);
    return body;
}

bytes wav_fmt_extensible(uint16_t sub_format, uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample,
                         uint16_t valid_bits)
{
    bytes body = wav_fmt(0xFFFE, channels, sample_rate, bits_per_sample);
    // Counts the bytes that follow: 2 for valid bits, 4 for the channel mask, 16 for the GUID,
    // whose first four bytes hold sub_format.
    put_le16(body, 22);
    put_le16(body, valid_bits);
    put_le32(body, channels == 1 ? 0x4u : 0x3u);
    put_le32(body, sub_format);
    put_bytes(body, make_bytes({0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}));
    return body;
}

bytes riff_wave(std::initializer_list<bytes> chunks)
{
    bytes rest;
    put_text(rest, "WAVE");
    for (const bytes& chunk : chunks)
        put_bytes(rest, chunk);
    bytes out;
    put_text(out, "RIFF");
    // Includes the four bytes of "WAVE" and any pad bytes already in the chunks.
    put_le32(out, static_cast<uint32_t>(rest.size()));
    put_bytes(out, rest);
    return out;
}
