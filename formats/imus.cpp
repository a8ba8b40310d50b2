// The IMC/IMU music file: the chunk walk to the audio over a byte source,
// with the format records met on the way, and the writers of a file's head
// (its own, or an original's bytes with a new format) and tail to a sink.
#include "imus.h"

#include "ascii.h"
#include "byte_order.h"
#include "constants.h"

#include <cstring>

namespace {

constexpr uint32_t IMUS_HEAD_SIZE = 8;  // the magic and 4 unused bytes
constexpr uint32_t IMUS_MAGIC_SIZE = 4;
constexpr uint32_t IMUS_CHUNK_HEADER_SIZE = 8;
constexpr uint32_t IMUS_FRMT_SIZE = 20;
// Where bits per sample, sample rate and channel count begin in the record,
// and the bytes they take.
constexpr uint32_t IMUS_FRMT_FIELDS = 8;
constexpr uint32_t IMUS_FORMAT_FIELDS_SIZE = 12;
// A sub-chunk header and a format record: how far a walk may go back.
constexpr uint32_t IMUS_KEPT_SIZE = IMUS_CHUNK_HEADER_SIZE + IMUS_FRMT_SIZE;
static_assert(IMUS_WALK_WINDOW == IMUS_CHUNK_HEADER_SIZE + IMUS_KEPT_SIZE);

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

// The source as a walk reads it: a byte source, forward only. The walk
// stands at a chunk's header until it moves on to the next chunk, and reads
// the chunk's first bytes where they stand without taking them, since a
// "MAP " chunk that declares less than its first sub-chunk sends the walk
// to a next chunk inside what it read, by at most that sub-chunk's header
// and format record.
//
// A file may also be walked as it will be written: the bytes of patches
// are laid over its own where a read meets them, its size is that of the
// file to be written, and a read that reaches view_end (the first byte that
// the writer does not take from the file) is noted.
struct walk_patch {
    uint64_t offset;
    const uint8_t* bytes;
    uint32_t count;
};

struct walk_source {
    byte_source* bytes;
    uint64_t position;   // of the byte that stands at source_bytes
    uint64_t size;       // of the file; UINT64_MAX for a stream: a short read ends it
    const walk_patch* patches;
    uint32_t patch_count;
    uint64_t view_end;   // UINT64_MAX but for a file walked as it will be written
    bool past_view;      // a read reached view_end
};

walk_source walk_source_of(byte_source& bytes)
{
    walk_source source{};
    source.bytes = &bytes;
    source.size = source_remaining(bytes);
    source.view_end = UINT64_MAX;
    return source;
}

// Lays the patches over the got bytes just read at offset start.
void lay_patches(const walk_source& source, uint64_t start, uint8_t* bytes, uint32_t got)
{
    for (uint32_t i = 0; i < source.patch_count; ++i) {
        const walk_patch& patch = source.patches[i];
        const uint64_t from = patch.offset > start ? patch.offset : start;
        const uint64_t to = patch.offset + patch.count < start + got ? patch.offset + patch.count : start + got;
        for (uint64_t at = from; at < to; ++at)
            bytes[at - start] = patch.bytes[at - patch.offset];
    }
}

// Moves the walk on to offset, which lies at or after where it stands.
void walk_move(walk_source& source, uint64_t offset)
{
    source_skip(*source.bytes, offset - source.position);
    source.position = offset;
}

// Copies up to count bytes from offset (at most IMUS_KEPT_SIZE + 8 past
// where the walk stands) and returns how many the source holds there.
uint32_t walk_read(walk_source& source, uint64_t offset, void* buffer, uint32_t count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    const auto ahead = static_cast<size_t>(offset - source.position);
    const size_t there = source_fill(*source.bytes, ahead + count);
    const uint32_t got = there <= ahead ? 0 : static_cast<uint32_t>(there - ahead < count ? there - ahead : count);
    std::memcpy(bytes, source_bytes(*source.bytes) + ahead, got);
    lay_patches(source, offset, bytes, got);
    if (offset + count > source.view_end)
        source.past_view = true;
    return got;
}

// Reads a chunk header at offset; false when the source did not deliver
// all 8 bytes.
bool read_chunk_header(walk_source& source, uint64_t offset, imus_chunk_header& header)
{
    uint8_t raw[IMUS_CHUNK_HEADER_SIZE];
    if (walk_read(source, offset, raw, sizeof raw) != sizeof raw)
        return false;
    std::memcpy(header.tag, raw, 4);
    header.size = load_be32(raw + 4);
    return true;
}

// Looks at the first sub-chunk of the MAP chunk whose header the source was
// just read from, at map_offset. An FRMT record of exactly 20 bytes is read
// into format (true); anything else, or a sub-chunk cut short by the end of
// the source, is no record. The sub-chunk is read as far as the source holds
// it, whatever size the MAP chunk declares.
bool read_map_format(walk_source& source, uint64_t map_offset, imus_format& format)
{
    const uint64_t source_size = source.size;
    const uint64_t sub_offset = map_offset + IMUS_CHUNK_HEADER_SIZE;
    if (sub_offset + IMUS_CHUNK_HEADER_SIZE > source_size)
        return false;
    imus_chunk_header sub{};
    if (!read_chunk_header(source, sub_offset, sub) || !tag_equals(sub.tag, "FRMT") || sub.size != IMUS_FRMT_SIZE)
        return false;
    if (sub_offset + IMUS_CHUNK_HEADER_SIZE + IMUS_FRMT_SIZE > source_size)
        return false;
    uint8_t record[IMUS_FRMT_SIZE];
    if (walk_read(source, sub_offset + IMUS_CHUNK_HEADER_SIZE, record, sizeof record) != sizeof record)
        return false;
    // Offsets 0 and 4 of the record are not used.
    format.bits_per_sample = load_be32(record + IMUS_FRMT_FIELDS);
    format.sample_rate = load_be32(record + IMUS_FRMT_FIELDS + 4);
    format.channels = load_be32(record + IMUS_FRMT_FIELDS + 8);
    return true;
}

// One top-level chunk as the walk meets it.
struct walk_chunk {
    uint64_t offset;  // of its header
    imus_chunk_header header;
    bool has_format;  // a "MAP " chunk that begins with a format record, read into format
    imus_format format;
};

bool is_data_chunk(const walk_chunk& chunk)
{
    return tag_equals_folded(chunk.header.tag, "data");
}

// Reads the chunk at offset and moves offset past it; false when no chunk
// header lies whole at offset. Offsets are 64-bit: a chunk size that
// carries the walk past 2^32 never wraps back to an earlier chunk, and every
// offset the 32-bit sizes lead to is reached, also in sources of 2^31 bytes
// and more. A chunk other than "MAP " leaves the source at its body.
bool next_chunk(walk_source& source, uint64_t& offset, walk_chunk& chunk)
{
    if (offset + IMUS_CHUNK_HEADER_SIZE > source.size)
        return false;
    chunk = walk_chunk{};
    chunk.offset = offset;
    // A short read here means the source shrank under the walk, or a
    // stream ended.
    walk_move(source, offset);
    if (!read_chunk_header(source, offset, chunk.header))
        return false;
    if (tag_equals(chunk.header.tag, "MAP "))
        chunk.has_format = read_map_format(source, offset, chunk.format);
    offset += uint64_t{IMUS_CHUNK_HEADER_SIZE} + chunk.header.size;
    return true;
}

bool read_magic(walk_source& source)
{
    uint8_t head[IMUS_HEAD_SIZE] = {};
    uint32_t head_read = walk_read(source, 0, head, sizeof head);
    return imus_is_music_head(head, head_read);
}

// What a walk found on its way to the data chunk.
struct walk_found {
    walk_chunk data;         // the data chunk
    bool has_format;         // a format record came before it
    imus_format format;      // with has_format: the last record's
    uint64_t fields_offset;  // with has_format: where that record's bits, rate and channels lie
};

// Walks the source from its magic to the data chunk; false when it has no
// magic (magic_read then false) or no data chunk. Every format record met
// on the way is passed to seen, when given.
bool walk_to_data(walk_source& source, imus_format_seen seen, walk_found& found, bool& magic_read)
{
    found = walk_found{};
    magic_read = read_magic(source);
    if (!magic_read)
        return false;
    uint64_t offset = IMUS_HEAD_SIZE;
    walk_chunk chunk{};
    while (next_chunk(source, offset, chunk)) {
        if (chunk.has_format) {
            found.has_format = true;
            found.format = chunk.format;
            found.fields_offset = chunk.offset + 2 * IMUS_CHUNK_HEADER_SIZE + IMUS_FRMT_FIELDS;
            if (seen != nullptr)
                seen(chunk.format);
        }
        if (is_data_chunk(chunk)) {
            found.data = chunk;
            return true;
        }
    }
    return false;
}

// Puts the original's bytes from where the source stands (at offset `at`)
// up to offset to, adding to result what fell short.
void copy_span(byte_source& original, uint64_t& at, uint64_t to, byte_sink& target, imus_copy_result& result)
{
    if (at >= to)
        return;
    const uint64_t count = to - at;
    at = to;
    if (sink_put_from(target, original, count) != count && !sink_failed(target))
        result.read_short = true;
}

// Steps the source, standing at offset at, on to offset to.
void skip_to(byte_source& original, uint64_t& at, uint64_t to)
{
    source_skip(original, to - at);
    at = to;
}

// Reads the chunk header at offset, at or past position (the offset of
// the source's next byte, moved on to offset); false when none lies whole
// within size bytes.
bool listed_header_at(byte_source& source, uint64_t& position, uint64_t size, uint64_t offset,
                      imus_chunk_header& header)
{
    if (offset + IMUS_CHUNK_HEADER_SIZE > size)
        return false;
    source_skip(source, offset - position);
    position = offset;
    if (source_fill(source, IMUS_CHUNK_HEADER_SIZE) < IMUS_CHUNK_HEADER_SIZE)
        return false;
    std::memcpy(header.tag, source_bytes(source), 4);
    header.size = load_be32(source_bytes(source) + 4);
    return true;
}

void note_chunk(imus_chunk_list& list, const imus_chunk_header& header, uint64_t offset, bool in_map)
{
    if (list.count == IMUS_MOST_LISTED) {
        ++list.not_listed;
        return;
    }
    imus_listed_chunk& listed = list.chunks[list.count++];
    std::memcpy(listed.tag, header.tag, 4);
    listed.offset = offset;
    listed.size = header.size;
    listed.in_map = in_map;
}

}  // namespace

void imus_list_chunks(byte_source& source, imus_chunk_list& list)
{
    list.count = 0;
    list.not_listed = 0;
    const uint64_t size = source_remaining(source);
    uint64_t position = 0;
    imus_chunk_header header{};
    for (uint64_t offset = IMUS_HEAD_SIZE; listed_header_at(source, position, size, offset, header);) {
        note_chunk(list, header, offset, false);
        const uint64_t end = offset + IMUS_CHUNK_HEADER_SIZE + header.size;
        if (tag_equals(header.tag, "MAP ")) {
            // The sub-chunks lie within the body, before the next chunk:
            // the source is still read forward only.
            const uint64_t body_end = end < size ? end : size;
            imus_chunk_header sub{};
            for (uint64_t at = offset + IMUS_CHUNK_HEADER_SIZE;
                 listed_header_at(source, position, body_end, at, sub); at += IMUS_CHUNK_HEADER_SIZE + sub.size)
                note_chunk(list, sub, at, true);
        }
        offset = end;
    }
}

bool imus_is_music_head(const uint8_t* head, uint32_t got)
{
    return got >= IMUS_MAGIC_SIZE && tag_equals_folded(head, "imus");
}

imus_walk_result imus_walk_to_audio(byte_source& bytes, imus_format_seen seen, imus_format& format,
                                    uint32_t& data_size)
{
    walk_source source = walk_source_of(bytes);
    walk_found found{};
    bool magic_read = false;
    const bool at_data = walk_to_data(source, seen, found, magic_read);
    format = found.has_format ? found.format : IMUS_DEFAULT_FORMAT;
    if (!magic_read)
        return imus_walk_result::not_imus;
    if (!at_data)
        return imus_walk_result::no_data;
    data_size = found.data.header.size;
    // Bytes read past the data chunk's header stay in the source: they are
    // the audio's first.
    walk_move(source, found.data.offset + IMUS_CHUNK_HEADER_SIZE);
    return imus_walk_result::at_audio;
}

void imus_store_head(const imus_format& format, uint32_t data_size, uint8_t (&out)[IMUS_WRITTEN_HEAD_SIZE])
{
    std::memcpy(out + 0, "iMUS", 4);
    store_be32(out + 4, data_size + (IMUS_WRITTEN_HEAD_SIZE - IMUS_HEAD_SIZE));
    std::memcpy(out + 8, "MAP ", 4);
    store_be32(out + 12, IMUS_CHUNK_HEADER_SIZE + IMUS_FRMT_SIZE);
    std::memcpy(out + 16, "FRMT", 4);
    store_be32(out + 20, IMUS_FRMT_SIZE);
    // The record's first two fields are not read; they are written as 0.
    store_be32(out + 24, 0);
    store_be32(out + 28, 0);
    store_be32(out + 32, format.bits_per_sample);
    store_be32(out + 36, format.sample_rate);
    store_be32(out + 40, format.channels);
    std::memcpy(out + 44, "DATA", 4);
    store_be32(out + 48, data_size);
}

bool imus_write_head(const imus_format& format, uint32_t data_size, byte_sink& target)
{
    uint8_t head[IMUS_WRITTEN_HEAD_SIZE];
    imus_store_head(format, data_size, head);
    return sink_put(target, head, sizeof head);
}

imus_walk_result imus_read_original(byte_source& bytes, imus_original& original)
{
    original = imus_original{};
    walk_source source = walk_source_of(bytes);
    walk_found found{};
    bool magic_read = false;
    const bool at_data = walk_to_data(source, nullptr, found, magic_read);
    if (!magic_read)
        return imus_walk_result::not_imus;
    if (!at_data)
        return imus_walk_result::no_data;
    original.size = source.size;
    original.data_offset = found.data.offset;
    original.data_size = found.data.header.size;
    // A record that reaches into the data chunk's header (its MAP chunk
    // declares less than the record) cannot be replaced without changing
    // that header.
    original.has_format =
        found.has_format && found.fields_offset + IMUS_FORMAT_FIELDS_SIZE <= found.data.offset;
    original.format = found.format;
    original.fields_offset = found.fields_offset;
    return imus_walk_result::at_audio;
}

bool imus_head_like_reads_back(byte_source& bytes, const imus_original& original, const imus_format& format,
                               uint32_t data_size)
{
    walk_source source = walk_source_of(bytes);
    // The head as imus_write_head_like writes it: the original's bytes with
    // the record's three fields and the data chunk's size laid over them
    // (the size at offset 4 is not read by a walk), in a file of the length
    // the new audio gives. Nothing past the data chunk's header may be read
    // on the way: those bytes are the new audio, not the original's.
    uint8_t fields[IMUS_FORMAT_FIELDS_SIZE];
    store_be32(fields + 0, format.bits_per_sample);
    store_be32(fields + 4, format.sample_rate);
    store_be32(fields + 8, format.channels);
    uint8_t size[4];
    store_be32(size, data_size);
    const walk_patch patches[] = {{original.data_offset + 4, size, sizeof size},
                                  {original.fields_offset, fields, sizeof fields}};
    source.patches = patches;
    source.patch_count = original.has_format ? 2 : 1;
    source.view_end = original.data_offset + IMUS_CHUNK_HEADER_SIZE;
    const uint64_t tail_offset = source.view_end + original.data_size;
    source.size = source.view_end + data_size + (original.size > tail_offset ? original.size - tail_offset : 0);

    walk_found found{};
    bool magic_read = false;
    if (!walk_to_data(source, nullptr, found, magic_read) || source.past_view)
        return false;
    const imus_format expected = original.has_format ? format : IMUS_DEFAULT_FORMAT;
    const imus_format read = found.has_format ? found.format : IMUS_DEFAULT_FORMAT;
    return found.data.offset == original.data_offset && found.data.header.size == data_size &&
           read.bits_per_sample == expected.bits_per_sample && read.sample_rate == expected.sample_rate &&
           read.channels == expected.channels;
}

imus_copy_result imus_write_head_like(byte_source& bytes, const imus_original& original, const imus_format& format,
                                      uint32_t data_size, byte_sink& target)
{
    imus_copy_result result{false, false};
    // The size at offset 4 counts the original's audio as far as it holds
    // it; it moves by as much as the new audio is longer or shorter, in its
    // 32 bits, whatever else it counted.
    uint8_t head[IMUS_HEAD_SIZE] = {};
    if (source_read(bytes, head, sizeof head) != sizeof head) {
        result.read_short = true;
        return result;
    }
    const uint64_t held = original.size - (original.data_offset + IMUS_CHUNK_HEADER_SIZE);
    const uint32_t audio_held = held < original.data_size ? static_cast<uint32_t>(held) : original.data_size;
    store_be32(head + 4, load_be32(head + 4) - audio_held + data_size);
    sink_put(target, head, sizeof head);

    uint64_t at = IMUS_HEAD_SIZE;
    if (original.has_format) {
        uint8_t fields[IMUS_FORMAT_FIELDS_SIZE];
        store_be32(fields + 0, format.bits_per_sample);
        store_be32(fields + 4, format.sample_rate);
        store_be32(fields + 8, format.channels);
        copy_span(bytes, at, original.fields_offset, target, result);
        sink_put(target, fields, sizeof fields);
        skip_to(bytes, at, original.fields_offset + sizeof fields);
    }
    // The data chunk's tag stays as the original spells it.
    copy_span(bytes, at, original.data_offset + 4, target, result);
    uint8_t size[4];
    store_be32(size, data_size);
    sink_put(target, size, sizeof size);
    skip_to(bytes, at, original.data_offset + IMUS_CHUNK_HEADER_SIZE);
    result.write_failed = sink_failed(target);
    return result;
}

imus_copy_result imus_write_tail_like(byte_source& bytes, const imus_original& original, byte_sink& target)
{
    imus_copy_result result{false, false};
    uint64_t at = original.data_offset + IMUS_CHUNK_HEADER_SIZE;
    const uint64_t tail = at + original.data_size;
    if (tail < original.size) {
        skip_to(bytes, at, tail);
        copy_span(bytes, at, original.size, target, result);
    }
    result.write_failed = sink_failed(target);
    return result;
}
