#include "mcmp.h"

#include "byte_order.h"
#include "console.h"
#include "files.h"
#include "texts.h"
#include "vima.h"

#include <cstring>

namespace {

constexpr char VIMA_CODEC[] = "VIMA";

mcmp_block read_block_fields(const uint8_t* record)
{
    return mcmp_block{record[0], swap32(load_u32(record + 1)), swap32(load_u32(record + 5))};
}

// Zero bytes for padding raw blocks, written a piece at a time so that a
// large decompressed size costs no memory.
const uint8_t zero_fill[65536] = {};

bool write_zeros(platform_file* output, uint64_t count)
{
    bool ok = true;
    while (count != 0) {
        uint32_t piece = count < sizeof zero_fill ? static_cast<uint32_t>(count) : sizeof zero_fill;
        ok = platform_write(output, zero_fill, piece) && ok;
        count -= piece;
    }
    return ok;
}

}  // namespace

void mcmp_list_codec_names(const char* table, size_t table_size, mcmp_codec_names& list)
{
    list.count = 0;
    size_t start = 0;
    for (size_t position = 0; position < table_size; ++position) {
        if (table[position] != '\0')
            continue;
        if (list.count < MCMP_MAX_CODEC_NAMES)
            list.names[list.count++] = table + start;
        start = position + 1;
    }
}

mcmp_block_report mcmp_write_blocks(const mcmp_block* blocks, uint16_t block_count,
                                    const mcmp_codec_names& codec_names, const uint8_t* block_data,
                                    size_t block_data_length, platform_file* output)
{
    mcmp_block_report report{0, 0, false, false};
    // 64 bits: the compressed sizes of 65535 blocks can sum past 2^32.
    uint64_t offset = 0;
    for (uint32_t index = 0; index < block_count; ++index) {
        const mcmp_block& block = blocks[index];
        // The part of the block's stored bytes that lies inside the data.
        size_t present = 0;
        if (offset < block_data_length)
            present = static_cast<size_t>(
                block.compressed_size < block_data_length - offset ? block.compressed_size
                                                                   : block_data_length - offset);
        const uint8_t* stored = block_data + (offset < block_data_length ? offset : 0);

        bool listed = block.codec_index < codec_names.count;
        if (!listed)
            ++report.unlisted_codecs;
        bool vima = listed && std::strcmp(codec_names.names[block.codec_index], VIMA_CODEC) == 0;

        if (vima) {
            work_buffer decoded(block.decompressed_size);
            if (!decoded) {
                report.out_of_memory = true;
                return report;
            }
            // Bytes past `present` read as zero, as they would from a
            // zero-filled copy of the block.
            vima_decode_block(decoded.data(), stored, block.decompressed_size, static_cast<uint32_t>(present));
            report.bytes_missing += block.compressed_size - present;
            console_print(QUARRY_DOT);
            if (!platform_write(output, decoded.data(), block.decompressed_size))
                report.write_failed = true;
            decoded.release();
        } else {
            // Copied as stored: at most decompressed_size bytes, zeros after.
            uint32_t wanted = block.compressed_size < block.decompressed_size ? block.compressed_size
                                                                              : block.decompressed_size;
            size_t copied = present < wanted ? present : wanted;
            report.bytes_missing += wanted - copied;
            console_print(QUARRY_DOT);
            bool ok = platform_write(output, stored, static_cast<uint32_t>(copied));
            ok = write_zeros(output, block.decompressed_size - copied) && ok;
            if (!ok)
                report.write_failed = true;
        }
        offset += block.compressed_size;
    }
    return report;
}

void mcmp_extract_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE],
                        const lab_entry& entry, const char* name, platform_file* output)
{
    uint16_t block_count = swap16(load_u16(head + 4));
    uint32_t table_bytes = MCMP_BLOCK_RECORD_SIZE * block_count;
    uint64_t bytes_missing = 0;

    work_buffer table(table_bytes);
    if (!table) {
        console_print(QUARRY_ERROR_MCMP_NO_MEMORY, name);
        return;
    }
    bytes_missing += table_bytes - platform_read(archive, table.data(), table_bytes);

    uint8_t raw_names_size[2] = {};
    bytes_missing += 2 - platform_read(archive, raw_names_size, sizeof raw_names_size);
    uint16_t names_size = swap16(load_u16(raw_names_size));

    uint64_t header_size = 8 + uint64_t{table_bytes} + names_size;
    if (entry.size < header_size) {
        console_print(QUARRY_ERROR_MCMP_TOO_SMALL, name);
        return;
    }
    if (names_size > MCMP_NAME_BUFFER_SIZE) {
        console_print(QUARRY_ERROR_MCMP_NAMES_TOO_LONG, name, static_cast<unsigned long>(names_size));
        return;
    }

    char name_buffer[MCMP_NAME_BUFFER_SIZE] = {};
    bytes_missing += names_size - platform_read(archive, name_buffer, names_size);
    mcmp_codec_names codec_names{};
    mcmp_list_codec_names(name_buffer, names_size, codec_names);

    // Records are read field by field into host order.
    work_buffer records(sizeof(mcmp_block) * block_count);
    if (!records) {
        console_print(QUARRY_ERROR_MCMP_NO_MEMORY, name);
        return;
    }
    auto* blocks = reinterpret_cast<mcmp_block*>(records.data());
    for (uint32_t i = 0; i < block_count; ++i)
        blocks[i] = read_block_fields(table.data() + MCMP_BLOCK_RECORD_SIZE * i);

    uint64_t data_start = uint64_t{entry.data_offset} + header_size;
    uint32_t data_length = static_cast<uint32_t>(entry.size - header_size);
    // Memory follows the archive, not the claim: only the block data that
    // exists is held; what lies past the archive's end reads as zero.
    uint64_t archive_size = platform_size(archive);
    uint64_t in_archive = data_start < archive_size ? archive_size - data_start : 0;
    uint32_t held = data_length < in_archive ? data_length : static_cast<uint32_t>(in_archive);

    console_print(QUARRY_DECOMPRESSING, name);
    work_buffer data(held);
    if (!data) {
        console_print(QUARRY_LINE_END);
        console_print(QUARRY_ERROR_MCMP_NO_MEMORY, name);
        return;
    }
    platform_seek(archive, data_start);
    uint32_t data_read = platform_read(archive, data.data(), held);

    mcmp_block_report report = mcmp_write_blocks(blocks, block_count, codec_names, data.data(), data_read, output);

    data.release();
    records.release();
    table.release();
    platform_seek(archive, data_start);
    console_print(QUARRY_LINE_END);

    bytes_missing += report.bytes_missing;
    if (report.out_of_memory)
        console_print(QUARRY_ERROR_MCMP_NO_MEMORY, name);
    if (bytes_missing != 0)
        console_print(QUARRY_ERROR_MCMP_MISSING, name, static_cast<unsigned long long>(bytes_missing));
    if (report.unlisted_codecs != 0)
        console_print(QUARRY_ERROR_MCMP_UNLISTED, name, static_cast<unsigned long>(report.unlisted_codecs));
    if (report.write_failed)
        console_print(QUARRY_ERROR_MCMP_WRITE, name);
}
