#include "wav.h"

#include "byte_order.h"

#include <cstring>

namespace {

constexpr uint32_t WAV_FMT_SIZE = 16;
constexpr uint16_t WAV_FORMAT_PCM = 1;
// What the RIFF size counts besides the audio: the 44-byte header less the
// 8 bytes of "RIFF" and the size itself.
constexpr uint32_t WAV_RIFF_OVERHEAD = WAV_HEADER_SIZE - 8;

}  // namespace

wav_header wav_header_for(uint32_t bits_per_sample, uint32_t sample_rate, uint32_t channels,
                          uint32_t data_size)
{
    const uint16_t channel_count = static_cast<uint16_t>(channels);
    const uint16_t sample_bits = static_cast<uint16_t>(bits_per_sample);
    const uint32_t bytes_per_sample = sample_bits / 8u;

    wav_header header{};
    // Wraps for a data size within 36 bytes of 2^32; the field has no more bits.
    header.riff_size = data_size + WAV_RIFF_OVERHEAD;
    header.format_tag = WAV_FORMAT_PCM;
    header.channels = channel_count;
    header.sample_rate = sample_rate;
    header.byte_rate = sample_rate * uint32_t{channel_count} * bytes_per_sample;
    header.block_align = static_cast<uint16_t>(uint32_t{channel_count} * bytes_per_sample);
    header.bits_per_sample = sample_bits;
    header.data_size = data_size;
    return header;
}

void wav_store_header(const wav_header& header, uint8_t (&out)[WAV_HEADER_SIZE])
{
    std::memcpy(out + 0, "RIFF", 4);
    store_le32(out + 4, header.riff_size);
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    store_le32(out + 16, WAV_FMT_SIZE);
    store_le16(out + 20, header.format_tag);
    store_le16(out + 22, header.channels);
    store_le32(out + 24, header.sample_rate);
    store_le32(out + 28, header.byte_rate);
    store_le16(out + 32, header.block_align);
    store_le16(out + 34, header.bits_per_sample);
    std::memcpy(out + 36, "data", 4);
    store_le32(out + 40, header.data_size);
}
