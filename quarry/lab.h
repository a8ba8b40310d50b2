// The LAB archive: a little-endian header, a table of 16-byte entry records
// and a table of NUL-terminated names, followed by the entries' data.
//
// Reading an archive is a parse step and walks over what it returns:
// lab_open_archive checks the header and holds both tables, lab_entry_at
// gives one entry's record with its name and, when it cannot be written,
// the reason. Extraction (extract.h), and a listing or a test run, are walks
// over the entries from 0 to header.entry_count - 1.
#pragma once

#include "constants.h"
#include "files.h"
#include "step_result.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t LAB_HEADER_SIZE = 16;
constexpr uint32_t LAB_ENTRY_SIZE = 16;

// Header, 16 bytes at offset 0: "LABN", 4 unused bytes, entry_count,
// name_table_size.
struct lab_header {
    uint8_t magic[4];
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

// One record of the entry table (name_offset, data_offset, size, 4 unused
// bytes), with what its name_offset leads to.
struct lab_entry {
    uint32_t name_offset;  // from the start of the name table
    uint32_t data_offset;  // absolute, in the archive
    uint32_t size;         // bytes stored at data_offset
    const char* name;      // inside the name table; nullptr for lab_refusal::no_name
    lab_refusal refusal;
};

// An open archive whose header was checked and whose tables were read
// whole. Closed, and its tables released, when it goes out of scope.
struct lab_archive {
    const char* path;
    scoped_file file;
    lab_header header;
    work_buffer entries;  // the entry table as stored
    work_buffer names;    // the name table as stored
    size_t names_terminated;  // the name table up to and including its last NUL
};

// Opens the archive at path, checks its header and reads both tables into
// archive. run_over, after its error line, when the archive cannot be
// opened, is no LAB archive, is too short for the tables its header
// declares, or its tables cannot be held; no buffer is sized from a table
// that the file does not hold. Nothing of the entries' data is read.
step_result lab_open_archive(const char* path, lab_archive& archive);

// Entry index (from 0, below header.entry_count) of an open archive: its
// record, its name and whether that name can be written. The names are
// tested in this order: no_name, name_too_long, outside_target.
lab_entry lab_entry_at(const lab_archive& archive, uint32_t index);

// Room for a name as messages show it.
constexpr size_t LAB_SHOWN_NAME_SIZE = PATH_BUFFER_SIZE + 3;

// The name as messages show it: a name of more than 259 characters
// (name_too_long) as its first 259 followed by "...", any other as it is.
const char* lab_shown_name(const char* name, bool too_long, char (&shown)[LAB_SHOWN_NAME_SIZE]);

// Prints the error line of a refused entry. A name of more than 259
// characters is shown as its first 259 followed by "...".
void lab_print_refusal(const lab_archive& archive, uint32_t index, const lab_entry& entry);

// True when the stored name leads nowhere outside the directory it is
// written into: not absolute, no drive designation, no ".." component. Both
// "/" and "\" separate components, since archives come from Windows. The
// platform may refuse more: a name that it would turn into another file
// (platform_name_is_plain_file).
bool lab_name_is_contained(const char* name);
