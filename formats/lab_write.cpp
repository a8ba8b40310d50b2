#include "lab_write.h"

#include "byte_order.h"
#include "files.h"

#include <algorithm>
#include <cstring>

namespace {

// Where the old archive's bytes after its tables go: the old entries that
// own their bytes and are replaced, in the order of their bytes, and what
// each one's replacement adds to the length before the bytes after it.
struct replaced_run {
    const uint32_t* entries;  // in the order of their data_offset
    const uint64_t* growth;   // growth[j]: what the runs before entries[j] added, as a signed 64-bit difference
    size_t count;
    uint64_t table_growth;    // what the written tables add to the old ones
};

// Where the old position p (from the end of the old tables to the old
// archive's end) lies in the written archive. A position inside a
// replaced entry's bytes maps to that entry's written start: only an entry
// of no bytes can begin there.
uint64_t map_position(const replaced_run& run, const lab_layout_entry* entries, uint64_t p)
{
    // The last run that begins at or before p.
    size_t low = 0;
    size_t high = run.count;
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (entries[run.entries[middle]].data_offset <= p)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return p + run.table_growth;
    const lab_layout_entry& entry = entries[run.entries[low - 1]];
    const uint64_t start = entry.data_offset;
    if (p < start + entry.size)
        return start + run.table_growth + run.growth[low - 1];
    return p + run.table_growth + run.growth[low - 1] + entry.new_size - entry.size;
}

// Marks the old entries that own their bytes: at least one byte, all of
// them between the old tables' end and the old archive's end, none shared
// with another entry. order receives the entries of at least one byte in
// the order of their data_offset; their number is returned.
size_t find_own_bytes(const lab_layout_old& old, const lab_layout_entry* entries, uint32_t* order, bool* own)
{
    size_t with_bytes = 0;
    for (uint32_t i = 0; i < old.count; ++i) {
        own[i] = false;
        if (entries[i].size != 0)
            order[with_bytes++] = i;
    }
    std::sort(order, order + with_bytes, [entries](uint32_t a, uint32_t b) {
        return entries[a].data_offset != entries[b].data_offset ? entries[a].data_offset < entries[b].data_offset
                                                                : a < b;
    });
    uint64_t end_so_far = 0;
    for (size_t k = 0; k < with_bytes; ++k) {
        const lab_layout_entry& entry = entries[order[k]];
        const uint64_t start = entry.data_offset;
        const uint64_t end = start + entry.size;
        bool shared = start < end_so_far || (k + 1 < with_bytes && entries[order[k + 1]].data_offset < end);
        own[order[k]] = !shared && start >= old.table_end && end <= old.size;
        end_so_far = std::max(end_so_far, end);
    }
    return with_bytes;
}

// One record of the entry table, its fields in their order.
void put_record(byte_sink& sink, const lab_record& record)
{
    uint8_t bytes[LAB_ENTRY_SIZE];
    store_le32(bytes, record.name_offset);
    store_le32(bytes + 4, record.data_offset);
    store_le32(bytes + 8, record.size);
    store_le32(bytes + 12, record.unused);
    sink_put(sink, bytes, sizeof bytes);
}

// The header: "LABN", the unused 4 bytes, entry_count, name_table_size.
void put_header(byte_sink& sink, uint32_t unused, uint32_t entry_count, uint32_t name_table_size)
{
    uint8_t bytes[LAB_HEADER_SIZE] = {'L', 'A', 'B', 'N'};
    store_le32(bytes + 4, unused);
    store_le32(bytes + 8, entry_count);
    store_le32(bytes + 12, name_table_size);
    sink_put(sink, bytes, sizeof bytes);
}

// Old bytes of no length are no piece; a file of none is, for its line.
void add_piece(lab_piece* pieces, size_t& piece_count, uint64_t old_offset, uint64_t length, uint32_t entry)
{
    if (length != 0 || entry != LAB_PIECE_OLD)
        pieces[piece_count++] = lab_piece{old_offset, length, entry};
}

}  // namespace

uint64_t lab_lay_out(const lab_layout_old& old, uint64_t table_end, lab_layout_entry* entries, uint32_t count,
                     lab_piece* pieces, size_t& piece_count, size_t* fixed_pieces)
{
    piece_count = 0;
    const uint32_t n = old.count;
    work_buffer order_buffer(sizeof(uint32_t) * n);
    work_buffer growth_buffer(sizeof(uint64_t) * n);
    work_buffer own_buffer(n);
    work_buffer written_buffer(sizeof(uint64_t) * count);
    if (!order_buffer || !growth_buffer || !own_buffer || !written_buffer)
        return UINT64_MAX;
    auto* order = reinterpret_cast<uint32_t*>(order_buffer.data());
    auto* growth = reinterpret_cast<uint64_t*>(growth_buffer.data());
    auto* own = reinterpret_cast<bool*>(own_buffer.data());
    auto* written = reinterpret_cast<uint64_t*>(written_buffer.data());
    const size_t with_bytes = find_own_bytes(old, entries, order, own);

    // The replaced entries that own their bytes are replaced where they
    // stand, in the order of their bytes; the tables change whenever a
    // record does.
    bool tables_change = count > n;
    size_t runs = 0;
    uint64_t grown = 0;  // unsigned: a smaller entry wraps it, as the sums below undo
    for (size_t k = 0; k < with_bytes; ++k) {
        const lab_layout_entry& entry = entries[order[k]];
        if (!entry.replaced || !own[order[k]])
            continue;
        growth[runs] = grown;
        order[runs++] = order[k];
        grown += uint64_t{entry.new_size} - entry.size;
        tables_change = tables_change || entry.new_size != entry.size;
    }
    for (uint32_t i = 0; i < n; ++i)
        tables_change = tables_change || (entries[i].replaced && !own[i]);
    const replaced_run run{order, growth, runs, table_end - old.table_end};

    // The old bytes after the tables, with each run's bytes replaced.
    uint64_t at = old.table_end;
    for (size_t j = 0; j < runs; ++j) {
        const lab_layout_entry& entry = entries[order[j]];
        add_piece(pieces, piece_count, at, entry.data_offset - at, LAB_PIECE_OLD);
        add_piece(pieces, piece_count, 0, entry.new_size, order[j]);
        written[order[j]] = map_position(run, entries, entry.data_offset);
        at = uint64_t{entry.data_offset} + entry.size;
    }
    add_piece(pieces, piece_count, at, old.size - at, LAB_PIECE_OLD);
    if (fixed_pieces != nullptr)
        *fixed_pieces = piece_count;
    uint64_t end = table_end + (old.size - old.table_end) + grown;

    // After them: replaced entries whose old bytes are not their own, old
    // entries that read the old tables when those change, and the new
    // entries. An entry that runs past the old archive's end waits for the
    // tail.
    uint64_t tail_start = old.size;
    bool any_tail = false;
    const uint64_t appended_from = end;
    for (uint32_t i = 0; i < count; ++i) {
        const lab_layout_entry& entry = entries[i];
        const uint64_t start = entry.data_offset;
        const bool past_end = i < n && !entry.replaced && entry.size != 0 && start < old.size &&
                              start + entry.size > old.size;
        written[i] = i < n && entry.replaced && own[i] ? written[i] : UINT64_MAX;
        if (past_end) {
            any_tail = true;
            tail_start = std::min(tail_start, start);
        } else if (entry.replaced && (i >= n || !own[i])) {
            add_piece(pieces, piece_count, 0, entry.new_size, i);
            written[i] = end;
            end += entry.new_size;
        } else if (!entry.replaced && tables_change && entry.size != 0 && start < old.table_end) {
            add_piece(pieces, piece_count, start, entry.size, LAB_PIECE_OLD);
            written[i] = end;
            end += entry.size;
        }
    }
    // Entries that run past the old end keep doing so: when anything was
    // appended, or their start lies in tables that change, the old bytes
    // from the first of them to the old end are written once more, last.
    const bool tail = any_tail && (end != appended_from || (tables_change && tail_start < old.table_end));
    const uint64_t tail_written = end;
    if (tail) {
        add_piece(pieces, piece_count, tail_start, old.size - tail_start, LAB_PIECE_OLD);
        end += old.size - tail_start;
    }

    // Every other old entry's offset follows its bytes; one past the old
    // end stays past the new end. An entry of no bytes may stand anywhere.
    for (uint32_t i = 0; i < n; ++i) {
        const lab_layout_entry& entry = entries[i];
        const uint64_t start = entry.data_offset;
        if (written[i] != UINT64_MAX)
            continue;
        const bool past_end = entry.size != 0 && start < old.size && start + entry.size > old.size;
        if (past_end && tail)
            written[i] = tail_written + (start - tail_start);
        else if (start > old.size || (start == old.size && entry.size != 0))
            written[i] = std::min<uint64_t>(end + (start - old.size), UINT32_MAX);
        else if (start >= old.table_end)
            written[i] = map_position(run, entries, start);
        else
            written[i] = start;
    }
    for (uint32_t i = 0; i < count; ++i) {
        entries[i].data_offset = static_cast<uint32_t>(written[i]);
        if (entries[i].replaced)
            entries[i].size = entries[i].new_size;
    }
    return end;
}

uint64_t lab_tables_size(const lab_tables& tables, uint32_t count)
{
    const uint32_t old_names_size = tables.old != nullptr ? tables.old->header.name_table_size : 0;
    return LAB_HEADER_SIZE + uint64_t{LAB_ENTRY_SIZE} * count + old_names_size + uint64_t{tables.new_names_size};
}

bool lab_write_tables(byte_sink& sink, const lab_tables& tables, const lab_layout_entry* entries, uint32_t count)
{
    const lab_archive* old = tables.old;
    const uint32_t old_count = old != nullptr ? old->header.entry_count : 0;
    const uint32_t old_names_size = old != nullptr ? old->header.name_table_size : 0;
    put_header(sink, old != nullptr ? old->header.unused : 0, count, old_names_size + tables.new_names_size);

    // A new entry's name begins where the one before it ended.
    uint32_t new_name_offset = old_names_size;
    for (uint32_t i = 0; i < count; ++i) {
        lab_record record{new_name_offset, 0, 0, 0};
        if (i < old_count) {
            record = lab_record_at(*old, i);
        } else {
            const uint32_t at = new_name_offset - old_names_size;
            const void* end = std::memchr(tables.new_names + at, 0, tables.new_names_size - at);
            new_name_offset += static_cast<uint32_t>(static_cast<const char*>(end) - (tables.new_names + at)) + 1;
        }
        record.data_offset = entries[i].data_offset;
        record.size = entries[i].size;
        put_record(sink, record);
    }
    if (old_names_size != 0)
        sink_put(sink, old->names.data(), old_names_size);
    return sink_put(sink, tables.new_names, tables.new_names_size);
}
