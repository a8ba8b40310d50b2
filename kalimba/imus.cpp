#include "imus.h"

#include "ascii.h"
#include "byte_order.h"

#include <cstring>

namespace {

constexpr uint32_t IMUS_HEAD_SIZE = 8;  // the magic and 4 unused bytes
constexpr uint32_t IMUS_MAGIC_SIZE = 4;
constexpr uint32_t IMUS_CHUNK_HEADER_SIZE = 8;
constexpr uint32_t IMUS_FRMT_SIZE = 20;

// Header of a chunk or sub-chunk: four-byte tag, then the body size.
struct imus_chunk_header {
    uint8_t tag[4];
    uint32_t size;
};

// Compares a four-byte tag with a lower-case name, letters A to Z folded.
bool tag_equals_folded(const uint8_t* tag, const char* name)
{
    for (int i = 0; i < 4; ++i) {
        if (ascii_lower(tag[i]) != static_cast<uint8_t>(name[i]))
            return false;
    }
    return true;
}

bool tag_equals(const uint8_t* tag, const char* name)
{
    return std::memcmp(tag, name, 4) == 0;
}

// Reads a chunk header at the current position; false when the source did
// not deliver all 8 bytes.
bool read_chunk_header(platform_file* source, imus_chunk_header& header)
{
    uint8_t raw[IMUS_CHUNK_HEADER_SIZE];
    if (platform_read(source, raw, sizeof raw) != sizeof raw)
        return false;
    std::memcpy(header.tag, raw, 4);
    header.size = load_be32(raw + 4);
    return true;
}

// Looks at the first sub-chunk of the MAP chunk whose header the source was
// just read from, at map_offset. An FRMT record of exactly 20 bytes replaces
// the format and is passed to seen; anything else, or a sub-chunk cut short by
// the end of the source, leaves the format as it is. The sub-chunk is read
// as far as the source holds it, whatever size the MAP chunk declares.
void read_map_format(platform_file* source, uint64_t map_offset, uint64_t source_size, imus_format_seen seen,
                     imus_format& format)
{
    const uint64_t sub_offset = map_offset + IMUS_CHUNK_HEADER_SIZE;
    if (sub_offset + IMUS_CHUNK_HEADER_SIZE > source_size)
        return;
    imus_chunk_header sub{};
    if (!read_chunk_header(source, sub) || !tag_equals(sub.tag, "FRMT") || sub.size != IMUS_FRMT_SIZE)
        return;
    if (sub_offset + IMUS_CHUNK_HEADER_SIZE + IMUS_FRMT_SIZE > source_size)
        return;
    uint8_t record[IMUS_FRMT_SIZE];
    if (platform_read(source, record, sizeof record) != sizeof record)
        return;
    // Offsets 0 and 4 of the record are not used.
    format.bits_per_sample = load_be32(record + 8);
    format.sample_rate = load_be32(record + 12);
    format.channels = load_be32(record + 16);
    seen(format);
}

// Walks the top-level chunks from offset 8 to the data chunk and leaves the
// source at its first audio byte. Offsets are 64-bit: a chunk size that
// carries the walk past 2^32 never wraps back to an earlier chunk, and every
// offset the 32-bit sizes lead to is reached, also in sources of 2^31 bytes
// and more. False when no data chunk header lies whole within the source.
bool walk_to_data_chunk(platform_file* source, imus_format_seen seen, imus_format& format, uint32_t& data_size)
{
    const uint64_t source_size = platform_size(source);
    uint64_t offset = IMUS_HEAD_SIZE;
    for (;;) {
        if (offset + IMUS_CHUNK_HEADER_SIZE > source_size)
            return false;
        imus_chunk_header chunk{};
        // A short read here means the source shrank under the walk.
        if (!platform_seek(source, offset) || !read_chunk_header(source, chunk))
            return false;
        if (tag_equals(chunk.tag, "MAP "))
            read_map_format(source, offset, source_size, seen, format);
        offset += uint64_t{IMUS_CHUNK_HEADER_SIZE} + chunk.size;
        if (tag_equals_folded(chunk.tag, "data")) {
            data_size = chunk.size;
            return true;
        }
    }
}

}  // namespace

bool imus_is_music_head(const uint8_t* head, uint32_t got)
{
    return got >= IMUS_MAGIC_SIZE && tag_equals_folded(head, "imus");
}

imus_walk_result imus_walk_to_audio(platform_file* source, imus_format_seen seen, imus_format& format,
                                    uint32_t& data_size)
{
    format = IMUS_DEFAULT_FORMAT;
    uint8_t head[IMUS_HEAD_SIZE] = {};
    uint32_t head_read = platform_read(source, head, sizeof head);
    if (!imus_is_music_head(head, head_read))
        return imus_walk_result::not_imus;
    if (!walk_to_data_chunk(source, seen, format, data_size))
        return imus_walk_result::no_data;
    return imus_walk_result::at_audio;
}
