// The LAB archive: a little-endian header, a table of 16-byte entry records
// and a table of NUL-terminated names, followed by the entries' data.
#pragma once

#include "constants.h"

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

// One record of the entry table: name_offset, data_offset, size, 4 unused bytes.
struct lab_entry {
    uint32_t name_offset;  // from the start of the name table
    uint32_t data_offset;  // absolute, in the archive
    uint32_t size;         // bytes stored at data_offset
};

struct entry_selection;

// Turns the target directory argument into the prefix of every output path
// (the directory and one separator), creating the directory when nothing of
// that name exists and create_directory is set. False, after its "ERROR: "
// line, when the argument cannot be used.
bool lab_prepare_target(const char* argument, char (&prefix)[PATH_BUFFER_SIZE], bool create_directory);

// Where the rebuilt entries go.
enum class entry_output {
    files,            // prefix + name, created or emptied
    new_files,        // prefix + name where nothing of that name exists; an existing file is kept
    standard_output,  // one after the other, in table order
    nowhere,          // rebuilt and dropped: a test of the archive
};

// Extracts every entry of the archive that the selection takes, in table
// order, to where output says; prefix + name is the output path that the
// names' checks and messages use in every case.
void lab_extract_archive(const char* archive_path, const char* prefix, entry_selection& selection,
                         entry_output output);

// True when the stored name leads nowhere outside the directory it is
// written into: not absolute, no drive designation, no ".." component. Both
// "/" and "\" separate components, since archives come from Windows. The
// platform may refuse more: a name that it would turn into another file
// (platform_name_is_plain_file).
bool lab_name_is_contained(const char* name);
