// The RIFF/WAVE file: its 44-byte PCM header, stored and put to a sink,
// and the walk of a WAV's chunks to its format and audio over a source.
#include "wav.h"

#include "byte_order.h"
#include "byte_sink.h"

#include <cstring>

namespace {

constexpr uint32_t WAV_FMT_SIZE = 16;
constexpr uint32_t WAV_CHUNK_HEADER_SIZE = 8;
constexpr uint32_t WAV_EXTENSIBLE_FMT_SIZE = 40;
// The fmt chunk of WAVE_FORMAT_EXTENSIBLE: the size of what follows the
// first 18 bytes at offset 16, and the sub-format GUID at 24, whose first
// four bytes (little-endian) are the code of the format it stands for and
// whose last twelve are the same for every standard one.
constexpr uint32_t WAV_EXTENSION_SIZE_AT = 16;
constexpr uint16_t WAV_EXTENSION_SIZE = 22;
constexpr uint32_t WAV_SUB_FORMAT_AT = 24;
constexpr uint8_t WAV_SUB_FORMAT_TAIL[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                             0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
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

namespace {

// The format tag, or for WAVE_FORMAT_EXTENSIBLE with a standard sub-format,
// that sub-format's code: 1 for PCM. An extensible chunk that is too short,
// or whose sub-format is no standard one, keeps the tag 0xFFFE.
uint16_t format_code(const uint8_t* fmt, uint32_t fmt_size)
{
    const uint16_t tag = load_le16(fmt);
    if (tag != WAV_FORMAT_EXTENSIBLE || fmt_size < WAV_EXTENSIBLE_FMT_SIZE ||
        load_le16(fmt + WAV_EXTENSION_SIZE_AT) < WAV_EXTENSION_SIZE)
        return tag;
    const uint32_t code = load_le32(fmt + WAV_SUB_FORMAT_AT);
    if (code > 0xFFFF || std::memcmp(fmt + WAV_SUB_FORMAT_AT + 4, WAV_SUB_FORMAT_TAIL, 12) != 0)
        return tag;
    return static_cast<uint16_t>(code);
}

// Reads the fmt chunk whose body begins where the source stands into
// audio; false when it is shorter than 16 bytes or cut short by the end of
// the source.
bool read_fmt(byte_source& source, uint32_t size, wav_audio& audio)
{
    const uint32_t wanted = size < WAV_EXTENSIBLE_FMT_SIZE ? size : WAV_EXTENSIBLE_FMT_SIZE;
    if (size < WAV_FMT_SIZE || source_fill(source, wanted) < wanted)
        return false;
    uint8_t fmt[WAV_EXTENSIBLE_FMT_SIZE] = {};
    std::memcpy(fmt, source_bytes(source), wanted);
    audio.format_tag = format_code(fmt, wanted);
    audio.channels = load_le16(fmt + 2);
    audio.sample_rate = load_le32(fmt + 4);
    audio.bits_per_sample = load_le16(fmt + 14);
    return true;
}

}  // namespace

bool wav_is_riff_head(const uint8_t* head, uint32_t got)
{
    return got >= WAV_RIFF_HEAD_SIZE && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

bool wav_write_header(const wav_header& header, byte_sink& sink)
{
    uint8_t bytes[WAV_HEADER_SIZE];
    wav_store_header(header, bytes);
    return sink_put(sink, bytes, sizeof bytes);
}

wav_read_result wav_read_audio(byte_source& source, wav_audio& audio)
{
    audio = wav_audio{};
    // The RIFF size is not relied on: writers that stream leave it wrong,
    // so the walk goes by the source's own length.
    const uint64_t source_size = source_remaining(source);
    const size_t head_got = source_fill(source, WAV_RIFF_HEAD_SIZE);
    if (!wav_is_riff_head(source_bytes(source), static_cast<uint32_t>(head_got)))
        return wav_read_result::not_wav;

    bool have_format = false;
    bool have_data = false;
    uint64_t position = 0;  // of the byte that stands at source_bytes
    uint64_t offset = WAV_RIFF_HEAD_SIZE;
    while (!(have_format && have_data) && offset + WAV_CHUNK_HEADER_SIZE <= source_size) {
        source_skip(source, offset - position);
        position = offset;
        if (source_fill(source, WAV_CHUNK_HEADER_SIZE) < WAV_CHUNK_HEADER_SIZE)
            break;
        uint8_t header[WAV_CHUNK_HEADER_SIZE];
        std::memcpy(header, source_bytes(source), sizeof header);
        source_take(source, sizeof header);
        const uint32_t size = load_le32(header + 4);
        const uint64_t body = offset + WAV_CHUNK_HEADER_SIZE;
        position = body;
        const uint64_t held = source_size - body;
        if (!have_format && std::memcmp(header, "fmt ", 4) == 0 && size <= held)
            have_format = read_fmt(source, size, audio);
        if (!have_data && std::memcmp(header, "data", 4) == 0) {
            have_data = true;
            audio.audio_offset = body;
            if (size == 0 || size > held) {
                // Written while streaming: the audio runs to the end, and
                // nothing can follow it.
                audio.audio_size = held;
                break;
            }
            audio.audio_size = size;
        }
        // A chunk of odd size is followed by a pad byte.
        offset = body + size + (size & 1u);
    }
    if (!have_data)
        return wav_read_result::no_data;
    if (!have_format)
        return wav_read_result::no_format;
    return wav_read_result::ok;
}
