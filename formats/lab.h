// The LAB archive: a little-endian header, a table of 16-byte entry records
// and a table of NUL-terminated names, followed by the entries' data.
//
// Reading an archive is a parse step and walks over what it returns:
// lab_open_archive checks the header and holds both tables, lab_entry_at
// gives one entry's record with its name and, when it cannot be written,
// the reason, and lab_entry_source the entry's bytes. Extraction
// (extract.h), and a listing or a test run (listing.h), are walks over the
// entries from 0 to header.entry_count - 1. Nothing here prints: refusals
// are values, and the walks say what they mean (entry_errors.h).
#pragma once

#include "byte_source.h"
#include "constants.h"
#include "files.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t LAB_HEADER_SIZE = 16;
constexpr uint32_t LAB_ENTRY_SIZE = 16;

// Header, 16 bytes at offset 0: "LABN", 4 unused bytes, entry_count,
// name_table_size.
struct lab_header {
    uint8_t magic[4];
    uint32_t unused;  // bytes 4 to 7: extraction never reads them; a repack keeps them
    uint32_t entry_count;
    uint32_t name_table_size;
};

// Why an entry's name cannot be written, whatever its data holds.
enum class lab_refusal : uint8_t {
    none,
    no_name,         // name_offset outside the name table, or no NUL before its end
    name_too_long,   // more than 259 characters: it fits no output path
    outside_target,  // lab_name_is_contained refuses it
};

// One record of the entry table, its fields as stored.
struct lab_record {
    uint32_t name_offset;  // from the start of the name table
    uint32_t data_offset;  // absolute, in the archive
    uint32_t size;         // bytes stored at data_offset
    uint32_t unused;       // bytes 12 to 15: extraction never reads them; a repack keeps them
};

// One record of the entry table (name_offset, data_offset, size, 4 unused
// bytes), with what its name_offset leads to.
struct lab_entry {
    uint32_t name_offset;  // from the start of the name table
    uint32_t data_offset;  // absolute, in the archive
    uint32_t size;         // bytes stored at data_offset
    const char* name;      // inside the name table; nullptr for lab_refusal::no_name
    lab_refusal refusal;
    uint32_t unused = 0;   // bytes 12 to 15: extraction never reads them; a repack keeps them
};

// Why an archive cannot be read at all.
enum class lab_archive_refusal : uint8_t {
    none,
    cannot_open,  // no such file, or it cannot be opened
    not_a_file,   // standard input ("-") that is no file: entries are read at their offsets
    not_lab,      // it does not begin with "LABN"
    truncated,    // too short for its header and the tables it declares
    no_memory,    // its tables cannot be held
};

// An open archive, in a file or in memory, whose header was checked and
// whose tables were read whole. Closed, and its tables released, when it
// goes out of scope.
struct lab_archive {
    const char* path = nullptr;        // as given; "" for an archive in memory
    scoped_file file;                  // none for an archive in memory
    const uint8_t* memory = nullptr;   // an archive in memory: its bytes, the caller's
    uint64_t memory_size = 0;
    lab_header header = {};
    work_buffer entries;  // the entry table as stored
    work_buffer names;    // the name table as stored
    size_t names_terminated = 0;  // the name table up to and including its last NUL
    // For a truncated archive: the bytes its header and tables need, and
    // those it holds.
    uint64_t tables_needed = 0;
    uint64_t tables_held = 0;
    platform_file_stamp stamp = {};  // a file's, as it was opened (lab_archive_unchanged)
};

// Opens the archive at path ("-": standard input, which must then be a
// file), checks its header and reads both tables into archive. A refusal
// when the archive cannot be opened, is no LAB archive,
// is too short for the tables its header declares, or its tables cannot be
// held; no buffer is sized from a table that the file does not hold.
// Nothing of the entries' data is read.
lab_archive_refusal lab_open_archive(const char* path, lab_archive& archive);

// The same for an archive of size bytes in memory, which stays the
// caller's for as long as archive is used.
lab_archive_refusal lab_open_memory(const uint8_t* bytes, size_t size, lab_archive& archive);

// The bytes the archive holds: its file's size now, or its memory's.
uint64_t lab_archive_size(const lab_archive& archive);

// How many of an entry's bytes the archive holds: its size, or fewer when
// the archive ends inside them or before them (a cut archive). An entry is
// cut when this is less than its size; it lies wholly past the end when
// this is 0 and its size is not.
uint32_t lab_entry_bytes_held(const lab_archive& archive, const lab_entry& entry);

// The archive's length that its entry table needs: the largest end
// (data_offset + size) of an entry that has bytes, or the end of the tables
// when none lies further.
uint64_t lab_table_end(const lab_archive& archive);

// Whether the archive's file is still as it was opened: the same size and
// times of writing (platform_stamp), so that a run reading from it can
// tell that it was cut, grown or written to meanwhile. One in memory is.
bool lab_archive_unchanged(const lab_archive& archive);

// The bytes of an entry that the archive holds, from the entry's first on:
// its size, cut where the archive ends. A file source reads without a
// window (source_use_window gives it one), at offsets of its own.
byte_source lab_entry_source(const lab_archive& archive, const lab_entry& entry);

// The fields of record index (from 0, below header.entry_count) of an open
// archive as stored, its name not looked up: for a walk that needs the
// places of the entries' bytes alone, or writes the records again.
lab_record lab_record_at(const lab_archive& archive, uint32_t index);

// Entry index (from 0, below header.entry_count) of an open archive: its
// record, its name and whether that name can be written. The names are
// tested in this order: no_name, name_too_long, outside_target.
lab_entry lab_entry_at(const lab_archive& archive, uint32_t index);

// Room for a name as messages show it.
constexpr size_t LAB_SHOWN_NAME_SIZE = PATH_BUFFER_SIZE + 3;

// The name as messages show it: a name of more than 259 characters
// (name_too_long) as its first 259 followed by "...", any other as it is.
const char* lab_shown_name(const char* name, bool too_long, char (&shown)[LAB_SHOWN_NAME_SIZE]);

// True when the stored name leads nowhere outside the directory it is
// written into: not absolute, no drive designation, no ".." component. Both
// "/" and "\" separate components, since archives come from Windows. The
// platform may refuse more: a name that it would turn into another file
// (platform_name_is_plain_file).
bool lab_name_is_contained(const char* name);
