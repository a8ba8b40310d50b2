// Writing LAB archives: where every entry's bytes go in the archive
// written, and the header, entry table and name table in front of them.
//
// One layout serves both ways of packing. An archive packed afresh is laid
// out as if it replaced an empty archive (a bare header) by new entries
// only: header, entry table and name table, then the entries' bytes back to
// back in table order. An archive repacked in the layout of an old one
// keeps the old one's bytes wherever it can: its header, entry table and
// name table (the new entries' records and names added at their ends), and
// every byte from the end of its tables to its end, gaps included, with
// only the bytes of replaced entries changed. Bytes that are not an entry's
// own (shared with another entry, or inside the tables) are never changed:
// a replaced entry whose old bytes are not its own gets new bytes after the
// old archive's.
#pragma once

#include "byte_sink.h"
#include "lab.h"

#include <cstddef>
#include <cstdint>

// One entry of the archive to write: the first entries are the old
// archive's, in its table order, and the new ones follow.
struct lab_layout_entry {
    uint32_t data_offset;  // in: the old record's (0 for a new entry); out: the written record's
    uint32_t size;         // in: the old record's; out: the written record's
    uint32_t new_size;     // the size of the bytes that replace the entry's, when `replaced`
    bool replaced;         // its bytes come from a file (a changed or new entry)
};

// A stretch of the written archive's bytes after its tables: either old
// bytes, copied from the old archive, or the file of one entry.
struct lab_piece {
    uint64_t old_offset;  // old bytes: where they begin in the old archive
    uint64_t length;
    uint32_t entry;       // the entry whose file fills the piece; LAB_PIECE_OLD for old bytes
};
constexpr uint32_t LAB_PIECE_OLD = UINT32_MAX;

// The old archive as the layout needs it.
struct lab_layout_old {
    uint64_t table_end;  // 16 + 16 * its entry count + its name-table size
    uint64_t size;       // the old archive's length
    uint32_t count;      // its entries: the first `count` of the layout's
};

// The old archive that an archive packed afresh replaces: no tables, no
// bytes after its header.
constexpr lab_layout_old LAB_EMPTY_OLD = {LAB_HEADER_SIZE, LAB_HEADER_SIZE, 0};

// Lays out `count` entries (old.count old ones, then the new ones) after
// tables of table_end bytes: sets each entry's data_offset and size and
// fills pieces (room for 2 * count + 2) with the stretches to write after
// the tables, in order; piece_count tells how many. Returns the written
// archive's length; above UINT32_MAX the archive cannot be written, since
// its offsets would not fit their fields. Where fixed_pieces is given it
// receives how many of the first pieces are the same whatever sizes the
// replaced entries have (their own lengths aside): the old bytes after the
// tables with the entries replaced where they stand. Which pieces follow
// those depends only on the sizes of the entries replaced there, and on
// which of the entries placed after them have no bytes.
uint64_t lab_lay_out(const lab_layout_old& old, uint64_t table_end, lab_layout_entry* entries, uint32_t count,
                     lab_piece* pieces, size_t& piece_count, size_t* fixed_pieces = nullptr);

// What the tables of an archive to write hold besides the places that the
// layout gives its entries: the old archive whose first 8 header bytes,
// records (name_offset and unused bytes) and name table the first entries
// keep, or none for an archive packed afresh ("LABN" and zeros); and the
// names of the new entries, which follow the old name table in the order
// of the entries, each ended by its NUL.
struct lab_tables {
    const lab_archive* old;    // nullptr: packed afresh
    const char* new_names;  // the new entries' names, back to back
    uint32_t new_names_size;
};

// The length of the header, entry table and name table of count entries:
// the table_end that lab_lay_out lays the entries out after.
uint64_t lab_tables_size(const lab_tables& tables, uint32_t count);

// Puts the header, the entry table and the name table of count entries
// into sink: the old archive's entries first, in its table order, with the
// data_offset and size that the layout gave them, then the new ones. False
// when the sink failed.
bool lab_write_tables(byte_sink& sink, const lab_tables& tables, const lab_layout_entry* entries, uint32_t count);
