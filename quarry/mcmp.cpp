#include "mcmp.h"

#include "byte_order.h"
#include "byte_sink.h"
#include "byte_source.h"
#include "console.h"
#include "files.h"
#include "texts.h"
#include "vima.h"
#include "vima_run.h"

#include <cstring>

namespace {

constexpr char VIMA_CODEC[] = "VIMA";

// A block decoded in pieces gets a fresh gather once less than this is left.
constexpr size_t MCMP_MIN_PIECE_ROOM = 65536;

// Entries that rebuild to less are not worth a call to set room aside.
constexpr uint64_t MCMP_RESERVE_MIN = 1 << 20;

// Makes the buffer hold at least size bytes, keeping it when it does.
bool scratch_fit(work_buffer& buffer, size_t size)
{
    if (buffer && buffer.size() >= size)
        return true;
    buffer.release();
    buffer = work_buffer(size);
    return static_cast<bool>(buffer);
}

mcmp_block read_block_fields(const uint8_t* record)
{
    return mcmp_block{record[0], load_be32(record + 1), load_be32(record + 5)};
}

void classify_codecs(const mcmp_codec_names& names, mcmp_codec_kind (&kinds)[256])
{
    for (size_t index = 0; index < 256; ++index) {
        if (index >= names.count)
            kinds[index] = CODEC_UNLISTED;
        else
            kinds[index] = std::strcmp(names.names[index], VIMA_CODEC) == 0 ? CODEC_VIMA : CODEC_RAW;
    }
}

// What the block loop met that the caller reports after the progress line.
struct block_report {
    uint64_t bytes_missing;     // stored bytes beyond the block data or the archive
    uint32_t unlisted_codecs;   // blocks whose codec index names no listed codec
    bool out_of_memory;         // a large block's stored bytes could not be held
};

// Consecutive VIMA blocks from blocks[0] on, decoded two at a time by the
// pairing rule; `paired` tells how many, 0 when blocks[0] pairs with none.
// False after a failed write.
bool decode_vima_pairs(const mcmp_block* blocks, uint32_t count, bool starts_entry,
                       const mcmp_codec_kind (&kinds)[256], byte_source& source, byte_sink& sink,
                       uint32_t& paired)
{
    vima_run run{blocks, 0, starts_entry};
    while (run.count < count && kinds[blocks[run.count].codec_index] == CODEC_VIMA)
        ++run.count;
    paired = 0;
    for (;;) {
        uint8_t* gather = sink_room(sink, 0);
        if (gather == nullptr)
            return false;
        vima_run_memory memory{source_bytes(source), source_held(source), source_window(source),
                               gather, sink_free(sink), sink_most_room(sink)};
        vima_run_step step = vima_decode_run(run, memory);
        for (uint32_t i = 0; i < step.blocks; ++i)
            console_print(QUARRY_DOT);
        source_take(source, step.stored);
        sink_commit(sink, step.decoded);
        paired += step.blocks;
        run.blocks += step.blocks;
        run.count -= step.blocks;
        if (!step.next_waits || source_fill(source, step.next_stored) < step.next_stored)
            return true;
        if (sink_room(sink, step.next_decoded) == nullptr)
            return false;
    }
}

// A block whose output exceeds a gather: decoded a gather's room at a time.
bool decode_vima_in_pieces(const mcmp_block& block, const uint8_t* stored, uint32_t present,
                           byte_sink& sink)
{
    vima_piece_decoder decoder;
    vima_pieces_begin(decoder, stored, block.decompressed_size, present);
    for (;;) {
        if (sink_room(sink, MCMP_MIN_PIECE_ROOM) == nullptr)
            return false;
        // Pieces come in whole multiples of 4 bytes.
        size_t free = sink_free(sink);
        auto room = static_cast<uint32_t>(free < UINT32_MAX ? free : UINT32_MAX) & ~3u;
        uint32_t length = vima_pieces_next(decoder, sink_room(sink, room), room);
        if (length == 0)
            return true;
        sink_commit(sink, length);
    }
}

bool decode_vima_block(const mcmp_block& block, byte_source& source, byte_sink& sink,
                       block_report& report)
{
    // Only the stored bytes that exist are held: a block that claims more
    // than the archive holds costs no memory for the claim.
    uint64_t in_stream = source_remaining(source);
    auto held = static_cast<uint32_t>(block.compressed_size < in_stream ? block.compressed_size : in_stream);
    const uint8_t* stored = nullptr;
    uint32_t present = 0;
    work_buffer whole;
    if (held <= source_window(source)) {
        size_t there = source_fill(source, held);
        present = there < held ? static_cast<uint32_t>(there) : held;
        stored = source_bytes(source);
    } else {
        whole = source_take_whole(source, held, present);
        if (!whole) {
            report.out_of_memory = true;
            return false;
        }
        stored = whole.data();
    }
    report.bytes_missing += block.compressed_size - present;

    if (block.decompressed_size <= sink_most_room(sink)) {
        uint8_t* output = sink_room(sink, block.decompressed_size);
        if (output == nullptr)
            return false;
        console_print(QUARRY_DOT);
        vima_clear_part_frame(output, block.decompressed_size);
        vima_decode_block(output, stored, block.decompressed_size, present);
        sink_commit(sink, block.decompressed_size);
    } else {
        console_print(QUARRY_DOT);
        if (!decode_vima_in_pieces(block, stored, present, sink))
            return false;
    }
    // What the window still holds of the block, and any claimed rest.
    source_skip(source, whole ? block.compressed_size - present : block.compressed_size);
    return true;
}

// Copied as stored: at most decompressed_size bytes, zeros after them.
bool copy_raw_block(const mcmp_block& block, byte_source& source, byte_sink& sink, block_report& report)
{
    uint32_t wanted = block.compressed_size < block.decompressed_size ? block.compressed_size
                                                                      : block.decompressed_size;
    console_print(QUARRY_DOT);
    uint32_t copied = 0;
    while (copied < wanted) {
        size_t there = source_fill(source, 1);
        if (there == 0)
            break;
        size_t piece = there < wanted - copied ? there : wanted - copied;
        if (!sink_put(sink, source_bytes(source), piece))
            return false;
        source_take(source, piece);
        copied += static_cast<uint32_t>(piece);
    }
    report.bytes_missing += wanted - copied;
    if (!sink_zeros(sink, block.decompressed_size - copied))
        return false;
    source_skip(source, block.compressed_size - copied);
    return true;
}

// The block loop: decodes or copies every block, in table order, each
// starting where the previous one's compressed_size ended. It stops at a
// failed write or at a block whose stored bytes cannot be held. The first
// block is written on its own, so that a file that takes no write at all
// stops the entry after one dot; later blocks are written in gathers.
block_report mcmp_write_blocks(const mcmp_block* blocks, uint16_t block_count, const mcmp_codec_kind (&kinds)[256],
                               byte_source& source, byte_sink& sink)
{
    block_report report{0, 0, false};
    for (uint32_t index = 0; index < block_count; ++index) {
        const mcmp_block& block = blocks[index];
        mcmp_codec_kind kind = kinds[block.codec_index];
        bool go_on = false;
        if (kind == CODEC_VIMA) {
            uint32_t paired = 0;
            go_on = decode_vima_pairs(blocks + index, block_count - index, index == 0, kinds, source, sink, paired);
            if (go_on && paired == 0)
                go_on = decode_vima_block(block, source, sink, report);
            if (paired != 0)
                index += paired - 1;
        } else {
            if (kind == CODEC_UNLISTED)
                ++report.unlisted_codecs;
            go_on = copy_raw_block(block, source, sink, report);
        }
        if (!go_on || (index == 0 && !sink_flush(sink)))
            break;
    }
    return report;
}

// The bytes of the entry's block data that the archive holds.
uint64_t block_data_held(const mcmp_entry& parsed, uint64_t archive_size)
{
    uint64_t in_archive = parsed.data_start < archive_size ? archive_size - parsed.data_start : 0;
    return parsed.data_length < in_archive ? parsed.data_length : in_archive;
}

// The source over a parsed entry's block data, read through the scratch
// window. Memory follows the archive, not the claim: only the block data
// that exists is read; what lies past the archive's end reads as zero.
// False when the window cannot be had.
bool begin_block_data(platform_file* archive, const mcmp_entry& parsed, mcmp_scratch& scratch, byte_source& source)
{
    uint64_t held = block_data_held(parsed, platform_size(archive));
    size_t window_size = static_cast<size_t>(held < MCMP_READ_WINDOW_SIZE ? held : MCMP_READ_WINDOW_SIZE);
    if (!scratch_fit(scratch.window, window_size))
        return false;
    source = source_from_file(archive, parsed.data_start, held, scratch.window.data(), window_size);
    return true;
}

}  // namespace

void mcmp_rebuild_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE], const lab_entry& entry,
                        byte_sink& sink, mcmp_scratch& scratch)
{
    mcmp_entry parsed;
    mcmp_parse_entry(archive, head, entry, parsed);
    byte_source source{};
    if (parsed.refusal != mcmp_refusal::none || !begin_block_data(archive, parsed, scratch, source))
        return;
    mcmp_write_blocks(mcmp_blocks(parsed), parsed.block_count, parsed.kinds, source, sink);
    sink_flush(sink);
}

bool mcmp_is_head(const uint8_t* bytes, uint32_t got)
{
    static constexpr uint8_t MCMP_MAGIC[4] = {'M', 'C', 'M', 'P'};
    return got >= sizeof MCMP_MAGIC && std::memcmp(bytes, MCMP_MAGIC, sizeof MCMP_MAGIC) == 0;
}

uint64_t mcmp_bytes_missing(const mcmp_entry& parsed, uint64_t archive_size)
{
    // As the block loop reads them: each block's stored bytes follow the
    // previous block's compressed_size; a VIMA block wants all of its
    // stored bytes, any other block at most its decompressed size of them.
    const uint64_t held = block_data_held(parsed, archive_size);
    const mcmp_block* blocks = mcmp_blocks(parsed);
    uint64_t missing = parsed.header_missing;
    uint64_t position = 0;
    for (uint32_t i = 0; i < parsed.block_count; ++i) {
        const mcmp_block& block = blocks[i];
        uint64_t wanted = block.compressed_size;
        if (parsed.kinds[block.codec_index] != CODEC_VIMA && block.decompressed_size < wanted)
            wanted = block.decompressed_size;
        uint64_t there = position < held ? held - position : 0;
        missing += wanted - (there < wanted ? there : wanted);
        position += block.compressed_size;
    }
    return missing;
}

unsigned long mcmp_unlisted_blocks(const mcmp_entry& parsed)
{
    unsigned long unlisted = 0;
    const mcmp_block* blocks = mcmp_blocks(parsed);
    for (uint32_t i = 0; i < parsed.block_count; ++i) {
        if (parsed.kinds[blocks[i].codec_index] == CODEC_UNLISTED)
            ++unlisted;
    }
    return unlisted;
}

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

void mcmp_parse_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE], const lab_entry& entry,
                      mcmp_entry& parsed)
{
    parsed.block_count = load_be16(head + 4);
    uint32_t table_bytes = MCMP_BLOCK_RECORD_SIZE * parsed.block_count;
    parsed.header_missing = 0;
    parsed.refusal = mcmp_refusal::none;

    platform_seek(archive, uint64_t{entry.data_offset} + MCMP_HEAD_SIZE);
    work_buffer table(table_bytes);
    if (!table) {
        parsed.refusal = mcmp_refusal::no_memory;
        return;
    }
    parsed.header_missing += table_bytes - platform_read(archive, table.data(), table_bytes);

    uint8_t raw_names_size[2] = {};
    parsed.header_missing += 2 - platform_read(archive, raw_names_size, sizeof raw_names_size);
    parsed.names_size = load_be16(raw_names_size);

    parsed.header_size = 8 + uint64_t{table_bytes} + parsed.names_size;
    if (entry.size < parsed.header_size) {
        parsed.refusal = mcmp_refusal::too_small;
        return;
    }
    if (parsed.names_size > MCMP_NAME_BUFFER_SIZE) {
        parsed.refusal = mcmp_refusal::names_too_long;
        return;
    }

    parsed.header_missing += parsed.names_size - platform_read(archive, parsed.name_table, parsed.names_size);
    mcmp_list_codec_names(parsed.name_table, parsed.names_size, parsed.codec_names);
    classify_codecs(parsed.codec_names, parsed.kinds);

    // Records are read field by field into host order.
    parsed.records = work_buffer(sizeof(mcmp_block) * parsed.block_count);
    if (!parsed.records) {
        parsed.refusal = mcmp_refusal::no_memory;
        return;
    }
    mcmp_block* blocks = mcmp_blocks(parsed);
    parsed.claimed = 0;
    for (uint32_t i = 0; i < parsed.block_count; ++i) {
        blocks[i] = read_block_fields(table.data() + MCMP_BLOCK_RECORD_SIZE * i);
        parsed.claimed += blocks[i].decompressed_size;
    }
    parsed.data_start = uint64_t{entry.data_offset} + parsed.header_size;
    parsed.data_length = entry.size - parsed.header_size;
}

void mcmp_print_refusal(const char* name, const mcmp_entry& parsed)
{
    switch (parsed.refusal) {
    case mcmp_refusal::none:
        break;
    case mcmp_refusal::too_small:
        console_error(QUARRY_ERROR_MCMP_TOO_SMALL, name);
        break;
    case mcmp_refusal::names_too_long:
        console_error(QUARRY_ERROR_MCMP_NAMES_TOO_LONG, name, static_cast<unsigned long>(parsed.names_size));
        break;
    case mcmp_refusal::no_memory:
        console_error(QUARRY_ERROR_MCMP_NO_MEMORY, name);
        break;
    }
}

step_result mcmp_extract_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE],
                               const lab_entry& entry, platform_file* output, mcmp_scratch& scratch)
{
    const char* name = entry.name;
    mcmp_entry parsed;
    mcmp_parse_entry(archive, head, entry, parsed);
    if (parsed.refusal != mcmp_refusal::none) {
        mcmp_print_refusal(name, parsed);
        return step_result::entry_dropped;
    }

    // 65535 blocks can claim 281 TB from a few hundred kilobytes: a claim
    // that the target cannot take is refused before anything is written.
    uint64_t free_space = platform_free_space(output);
    if (parsed.claimed > free_space) {
        console_error(QUARRY_ERROR_MCMP_NO_ROOM, name, static_cast<unsigned long long>(parsed.claimed),
                      static_cast<unsigned long long>(free_space));
        return step_result::entry_dropped;
    }

    console_print(QUARRY_DECOMPRESSING, name);
    size_t gather_size =
        static_cast<size_t>(parsed.claimed < MCMP_WRITE_GATHER_SIZE ? parsed.claimed : MCMP_WRITE_GATHER_SIZE);
    byte_source source{};
    if (!begin_block_data(archive, parsed, scratch, source) || !scratch_fit(scratch.gather, gather_size)) {
        console_print(QUARRY_LINE_END);
        console_error(QUARRY_ERROR_MCMP_NO_MEMORY, name);
        return step_result::entry_dropped;
    }
    // The rebuilt length is known: the file system sets its room aside at
    // once rather than block by block as the writes come.
    if (parsed.claimed >= MCMP_RESERVE_MIN)
        platform_reserve(output, parsed.claimed);
    byte_sink sink = sink_to_file(output, scratch.gather.data(), gather_size);

    block_report report = mcmp_write_blocks(mcmp_blocks(parsed), parsed.block_count, parsed.kinds, source, sink);
    sink_flush(sink);
    console_print(QUARRY_LINE_END);

    // A failed write ends the entry; it is all that is said of it.
    if (sink_failed(sink)) {
        console_error(QUARRY_ERROR_MCMP_WRITE, name);
        return step_result::entry_dropped;
    }
    uint64_t bytes_missing = parsed.header_missing + report.bytes_missing;
    step_result result = step_result::done;
    if (report.out_of_memory) {
        console_error(QUARRY_ERROR_MCMP_NO_MEMORY, name);
        result = step_result::entry_dropped;
    }
    if (bytes_missing != 0) {
        console_error(QUARRY_ERROR_MCMP_MISSING, name, static_cast<unsigned long long>(bytes_missing));
        result = result == step_result::done ? step_result::entry_failed : result;
    }
    if (report.unlisted_codecs != 0) {
        console_error(QUARRY_ERROR_MCMP_UNLISTED, name, static_cast<unsigned long>(report.unlisted_codecs));
        result = result == step_result::done ? step_result::entry_failed : result;
    }
    return result;
}
