#include "imus.h"

#include "ascii.h"
#include "byte_order.h"
#include "console.h"
#include "copy.h"
#include "files.h"
#include "texts.h"
#include "wav.h"

#include <cstring>

namespace {

constexpr uint32_t IMUS_HEAD_SIZE = 8;  // the magic and 4 unused bytes
constexpr uint32_t IMUS_MAGIC_SIZE = 4;
constexpr uint32_t IMUS_CHUNK_HEADER_SIZE = 8;
constexpr uint32_t IMUS_FRMT_SIZE = 20;

constexpr imus_format IMUS_DEFAULT_FORMAT = {16, 22050, 2};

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
    header.size = swap32(load_u32(raw + 4));
    return true;
}

void print_format_line(const imus_format& format)
{
    console_print(KALIMBA_FORMAT_LINE, static_cast<unsigned long>(format.sample_rate),
                  static_cast<unsigned long>(format.bits_per_sample));
    if (format.channels == 1)
        console_print(KALIMBA_FORMAT_MONO);
    else
        console_print(KALIMBA_FORMAT_STEREO);
}

// Looks at the first sub-chunk of the MAP chunk whose header the source was
// just read from, at map_offset. An FRMT record of exactly 20 bytes replaces
// the format and prints its line; anything else, or a sub-chunk cut short by
// the end of the source, leaves the format as it is. The sub-chunk is read
// as far as the source holds it, whatever size the MAP chunk declares.
void read_map_format(platform_file* source, uint64_t map_offset, uint64_t source_size,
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
    format.bits_per_sample = swap32(load_u32(record + 8));
    format.sample_rate = swap32(load_u32(record + 12));
    format.channels = swap32(load_u32(record + 16));
    print_format_line(format);
}

// Walks the top-level chunks from offset 8 to the data chunk and leaves the
// source at its first audio byte. Offsets are 64-bit: a chunk size that
// carries the walk past 2^32 never wraps back to an earlier chunk, and every
// offset the 32-bit sizes lead to is reached, also in sources of 2^31 bytes
// and more. False when no data chunk header lies whole within the source.
bool walk_to_data_chunk(platform_file* source, imus_format& format, uint32_t& data_size)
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
            read_map_format(source, offset, source_size, format);
        offset += uint64_t{IMUS_CHUNK_HEADER_SIZE} + chunk.size;
        if (tag_equals_folded(chunk.tag, "data")) {
            data_size = chunk.size;
            return true;
        }
    }
}

}  // namespace

void convert_imus_to_wav(const convert_job& job)
{
    scoped_file source = open_for_reading(job.source_path);
    if (!source) {
        console_print(KALIMBA_ERROR_NO_SOURCE, job.source_path);
        return;
    }

    uint8_t head[IMUS_HEAD_SIZE] = {};
    uint32_t head_read = platform_read(source.get(), head, sizeof head);
    if (head_read < IMUS_MAGIC_SIZE || !tag_equals_folded(head, "imus")) {
        source.close();
        console_print(KALIMBA_ERROR_NOT_IMUS, job.source_path);
        return;
    }

    imus_format format = IMUS_DEFAULT_FORMAT;
    uint32_t data_size = 0;
    if (!walk_to_data_chunk(source.get(), format, data_size)) {
        source.close();
        console_print(KALIMBA_ERROR_NO_DATA);
        return;
    }

    // The platform refuses a target that is the open source under any other
    // path, before anything is cut; and standard output that is the source.
    scoped_file target =
        job.to_standard_output ? scoped_file(platform_standard_output()) : create_for_writing(job.target_path);
    if (!target) {
        source.close();
        console_print(KALIMBA_ERROR_CREATE, job.target_path);
        return;
    }

    uint8_t header[WAV_HEADER_SIZE];
    wav_store_header(wav_header_for(format.bits_per_sample, format.sample_rate, format.channels, data_size),
                     header);
    // A failed header write is reported together with the copy's, after the
    // line of dots.
    bool write_failed = !platform_write(target.get(), header, sizeof header);

    work_buffer chunk(COPY_CHUNK_SIZE);
    if (!chunk) {
        target.close();
        source.close();
        console_print(KALIMBA_ERROR_NO_MEMORY, job.source_path);
        return;
    }

    console_print(KALIMBA_CONVERTING, job.source_path, job.target_path);
    copy_result copied = copy_chunked(source.get(), target.get(), data_size, chunk.data());
    write_failed = write_failed || copied.write_failed;

    // Both files are closed before the source may be deleted.
    target.close();
    chunk.release();
    source.close();

    // Only a complete conversion may cost the source. A failure ends the
    // line of dots first, so that its message stands on a line of its own.
    if (write_failed) {
        console_print(KALIMBA_LINE_END);
        console_print(KALIMBA_ERROR_WRITE, job.target_path);
        return;
    }
    if (copied.bytes_read != data_size) {
        console_print(KALIMBA_LINE_END);
        console_print(KALIMBA_ERROR_CUT_SHORT, job.source_path, static_cast<unsigned long>(copied.bytes_read),
                      static_cast<unsigned long>(data_size));
        return;
    }
    if (job.delete_source)
        platform_delete_file(job.source_path);
    console_print(KALIMBA_DONE);
}
