#include "mcmp.h"

#include "byte_order.h"
#include "vima.h"

#include <cstring>

namespace {

constexpr char VIMA_CODEC[] = "VIMA";

// A block decoded in pieces gets fresh room once less than this is left.
constexpr size_t MCMP_MIN_PIECE_ROOM = 65536;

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

size_t smaller(size_t a, size_t b)
{
    return a < b ? a : b;
}

// The room the block loop decodes into: the sink's, up to a gather.
size_t gather_limit(const byte_sink& sink)
{
    return smaller(sink_most_room(sink), MCMP_WRITE_GATHER_SIZE);
}

// The stored bytes the block loop holds at once: the source's window, up to
// a read window.
size_t window_limit(const byte_source& source)
{
    return smaller(source_window(source), MCMP_READ_WINDOW_SIZE);
}

// The decoder writes whole sample frames only and leaves the 1 to 3 bytes of
// a part frame at the end of a block's output untouched, for a zero-filled
// buffer to give. The gather is reused from block to block, so they are
// cleared here.
void clear_part_frame(uint8_t* output, uint32_t size)
{
    uint32_t tail = size < 3 ? size : 3;
    std::memset(output + size - tail, 0, tail);
}

void note_blocks(mcmp_block_note note, uint32_t count)
{
    if (note != nullptr) {
        for (uint32_t i = 0; i < count; ++i)
            note();
    }
}

// What one call of decode_pairs_in_place decoded, and what the pair after it
// waits for.
struct pair_step {
    uint32_t blocks;      // decoded, two by two
    size_t stored;        // stored bytes they took
    size_t decoded;       // bytes they wrote into the room
    bool next_waits;      // the next two blocks pair, once the source holds
    size_t next_stored;   //   their next_stored stored bytes
    size_t next_decoded;  //   and the sink has next_decoded bytes of room
};

// Two consecutive VIMA blocks go together when both stored blocks fit one
// window and both outputs one gather. From blocks[0] on (count consecutive
// VIMA blocks), decodes pair after pair for as long as the next pair lies
// whole in the held bytes and fits the room.
pair_step decode_pairs_in_place(vima_decoder& decoder, const mcmp_block* blocks, uint32_t count,
                                const uint8_t* stored, size_t held, size_t window, uint8_t* room, size_t room_size,
                                size_t gather)
{
    pair_step step{0, 0, 0, false, 0, 0};
    while (step.blocks + 2 <= count) {
        const mcmp_block& a = blocks[step.blocks];
        const mcmp_block& b = blocks[step.blocks + 1];
        const uint64_t pair_stored = uint64_t{a.compressed_size} + b.compressed_size;
        const uint64_t pair_decoded = uint64_t{a.decompressed_size} + b.decompressed_size;
        if (pair_stored > window || pair_decoded > gather)
            break;
        if (step.stored + pair_stored > held || step.decoded + pair_decoded > room_size) {
            step.next_waits = true;
            step.next_stored = static_cast<size_t>(pair_stored);
            step.next_decoded = static_cast<size_t>(pair_decoded);
            break;
        }
        uint8_t* output_a = room + step.decoded;
        uint8_t* output_b = output_a + a.decompressed_size;
        const uint8_t* block_a = stored + step.stored;
        clear_part_frame(output_a, a.decompressed_size);
        clear_part_frame(output_b, b.decompressed_size);
        vima_decode_block_pair(decoder, output_a, block_a, a.decompressed_size, a.compressed_size, output_b,
                               block_a + a.compressed_size, b.decompressed_size, b.compressed_size);
        step.blocks += 2;
        step.stored += static_cast<size_t>(pair_stored);
        step.decoded += static_cast<size_t>(pair_decoded);
    }
    return step;
}

// Consecutive VIMA blocks from blocks[0] on, decoded two at a time;
// `paired` tells how many, 0 when blocks[0] pairs with none. The entry's
// first block pairs with none: it is written on its own. False after a
// failed write.
bool decode_vima_pairs(vima_decoder& decoder, const mcmp_entry& parsed, uint32_t first, byte_source& source,
                       byte_sink& sink, mcmp_block_note note, uint32_t& paired)
{
    paired = 0;
    if (first == 0)
        return true;
    const mcmp_block* blocks = mcmp_blocks(parsed) + first;
    uint32_t count = 0;
    while (first + count < parsed.block_count && parsed.kinds[blocks[count].codec_index] == CODEC_VIMA)
        ++count;
    for (;;) {
        uint8_t* room = sink_room(sink, 0);
        if (room == nullptr)
            return false;
        pair_step step = decode_pairs_in_place(decoder, blocks, count, source_bytes(source), source_held(source),
                                               window_limit(source), room, sink_free(sink), gather_limit(sink));
        note_blocks(note, step.blocks);
        source_take(source, step.stored);
        sink_commit(sink, step.decoded);
        paired += step.blocks;
        blocks += step.blocks;
        count -= step.blocks;
        if (!step.next_waits || source_fill(source, step.next_stored) < step.next_stored)
            return true;
        if (sink_room(sink, step.next_decoded) == nullptr)
            return false;
    }
}

// A block whose output exceeds a gather: decoded a gather's room at a time.
bool decode_vima_in_pieces(vima_decoder& decoder, const mcmp_block& block, const uint8_t* stored, uint32_t present,
                           byte_sink& sink)
{
    vima_piece_decoder pieces;
    vima_pieces_begin(pieces, decoder, stored, block.decompressed_size, present);
    for (;;) {
        if (sink_room(sink, MCMP_MIN_PIECE_ROOM) == nullptr)
            return false;
        // Pieces come in whole multiples of 4 bytes.
        size_t free = smaller(sink_free(sink), UINT32_MAX);
        auto room = static_cast<uint32_t>(free) & ~3u;
        uint32_t length = vima_pieces_next(pieces, sink_room(sink, room), room);
        if (length == 0)
            return true;
        sink_commit(sink, length);
    }
}

bool decode_vima_block(vima_decoder& decoder, const mcmp_block& block, byte_source& source, byte_sink& sink,
                       mcmp_block_note note, mcmp_report& report)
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

    if (block.decompressed_size <= gather_limit(sink)) {
        uint8_t* output = sink_room(sink, block.decompressed_size);
        if (output == nullptr)
            return false;
        note_blocks(note, 1);
        clear_part_frame(output, block.decompressed_size);
        vima_decode_block(decoder, output, stored, block.decompressed_size, present);
        sink_commit(sink, block.decompressed_size);
    } else {
        note_blocks(note, 1);
        if (!decode_vima_in_pieces(decoder, block, stored, present, sink))
            return false;
    }
    // What the window still holds of the block, and any claimed rest.
    source_skip(source, whole ? block.compressed_size - present : block.compressed_size);
    return true;
}

// Copied as stored: at most decompressed_size bytes, zeros after them.
bool copy_raw_block(const mcmp_block& block, byte_source& source, byte_sink& sink, mcmp_block_note note,
                    mcmp_report& report)
{
    uint32_t wanted = block.compressed_size < block.decompressed_size ? block.compressed_size
                                                                      : block.decompressed_size;
    note_blocks(note, 1);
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

}  // namespace

bool mcmp_is_container(const uint8_t* first, uint32_t got, uint32_t entry_size)
{
    static constexpr uint8_t MCMP_MAGIC[4] = {'M', 'C', 'M', 'P'};
    return entry_size >= MCMP_HEAD_SIZE && got >= sizeof MCMP_MAGIC &&
           std::memcmp(first, MCMP_MAGIC, sizeof MCMP_MAGIC) == 0;
}

uint64_t mcmp_bytes_missing(const mcmp_entry& parsed, uint64_t data_held)
{
    // As the block loop reads them: each block's stored bytes follow the
    // previous block's compressed_size; a VIMA block wants all of its
    // stored bytes, any other block at most its decompressed size of them.
    const mcmp_block* blocks = mcmp_blocks(parsed);
    uint64_t missing = parsed.header_missing;
    uint64_t position = 0;
    for (uint32_t i = 0; i < parsed.block_count; ++i) {
        const mcmp_block& block = blocks[i];
        uint64_t wanted = block.compressed_size;
        if (parsed.kinds[block.codec_index] != CODEC_VIMA && block.decompressed_size < wanted)
            wanted = block.decompressed_size;
        uint64_t there = position < data_held ? data_held - position : 0;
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

void mcmp_parse_entry(byte_source& entry, uint32_t entry_size, mcmp_entry& parsed)
{
    // Head bytes past the archive's end read as zero; they are not counted
    // as missing, since the head test already took the entry for what it is.
    uint8_t head[MCMP_HEAD_SIZE] = {};
    source_read(entry, head, sizeof head);
    parsed.header_missing = 0;
    parsed.block_count = load_be16(head + 4);
    uint32_t table_bytes = MCMP_BLOCK_RECORD_SIZE * parsed.block_count;
    parsed.refusal = mcmp_refusal::none;

    work_buffer table(table_bytes);
    if (!table) {
        parsed.refusal = mcmp_refusal::no_memory;
        return;
    }
    parsed.header_missing += table_bytes - source_read(entry, table.data(), table_bytes);

    uint8_t raw_names_size[2] = {};
    parsed.header_missing += 2 - source_read(entry, raw_names_size, sizeof raw_names_size);
    parsed.names_size = load_be16(raw_names_size);

    parsed.header_size = 8 + uint64_t{table_bytes} + parsed.names_size;
    if (entry_size < parsed.header_size) {
        parsed.refusal = mcmp_refusal::too_small;
        return;
    }
    if (parsed.names_size > MCMP_NAME_BUFFER_SIZE) {
        parsed.refusal = mcmp_refusal::names_too_long;
        return;
    }

    parsed.header_missing += parsed.names_size - source_read(entry, parsed.name_table, parsed.names_size);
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
    parsed.data_length = entry_size - parsed.header_size;
}

bool mcmp_ready_scratch(const mcmp_entry& parsed, byte_source& blocks, mcmp_scratch& scratch)
{
    // Memory follows the archive, not the claim: the window holds no more
    // than the block data that exists, the gather no more than the claim.
    uint64_t held = source_remaining(blocks);
    size_t window_size = static_cast<size_t>(held < MCMP_READ_WINDOW_SIZE ? held : MCMP_READ_WINDOW_SIZE);
    scratch.gather_size =
        static_cast<size_t>(parsed.claimed < MCMP_WRITE_GATHER_SIZE ? parsed.claimed : MCMP_WRITE_GATHER_SIZE);
    if (!scratch_fit(scratch.window, window_size) || !scratch_fit(scratch.gather, scratch.gather_size))
        return false;
    source_use_window(blocks, scratch.window.data(), window_size);
    return true;
}

mcmp_report mcmp_write_blocks(const mcmp_entry& parsed, byte_source& blocks, byte_sink& sink,
                              mcmp_block_note note)
{
    mcmp_report report{0, 0, false, false};
    // The entry's own decoder: an entry is rebuilt on one thread, and
    // entries on other threads have theirs.
    vima_decoder decoder;
    const mcmp_block* table = mcmp_blocks(parsed);
    for (uint32_t index = 0; index < parsed.block_count; ++index) {
        const mcmp_block& block = table[index];
        mcmp_codec_kind kind = parsed.kinds[block.codec_index];
        bool go_on = false;
        if (kind == CODEC_VIMA) {
            uint32_t paired = 0;
            go_on = decode_vima_pairs(decoder, parsed, index, blocks, sink, note, paired);
            if (go_on && paired == 0)
                go_on = decode_vima_block(decoder, block, blocks, sink, note, report);
            if (paired != 0)
                index += paired - 1;
        } else {
            if (kind == CODEC_UNLISTED)
                ++report.unlisted_codecs;
            go_on = copy_raw_block(block, blocks, sink, note, report);
        }
        if (!go_on || (index == 0 && !sink_flush(sink)))
            break;
    }
    report.write_failed = sink_failed(sink);
    return report;
}

mcmp_report mcmp_extract_entry(const mcmp_entry& parsed, byte_source& blocks, byte_sink& sink,
                               mcmp_block_note note)
{
    mcmp_report report = mcmp_write_blocks(parsed, blocks, sink, note);
    sink_flush(sink);
    report.write_failed = sink_failed(sink);
    report.bytes_missing += parsed.header_missing;
    return report;
}
