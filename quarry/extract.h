// Extraction of a LAB archive, the walk over its entries: every entry, in
// table order, into a file of its own under the target prefix, onto
// standard output or into the discard of a test. Stored entries are copied;
// MCMP entries are rebuilt (mcmp.h). The walk owns its messages: the
// progress lines, and the error lines of entry_errors.h and its own.
#pragma once

#include "constants.h"
#include "lab.h"
#include "mcmp.h"
#include "step_result.h"

struct entry_selection;

// Where the rebuilt entries go.
enum class entry_output {
    files,            // prefix + name, created or emptied
    new_files,        // prefix + name where nothing of that name exists; an existing file is kept
    standard_output,  // one after the other, in table order
    nowhere,          // rebuilt and dropped: a test of the archive
};

// Turns the target directory argument into the prefix of every output path
// (the directory and one separator), creating the directory when nothing of
// that name exists and create_directory is set. False, after its error
// line, when the argument cannot be used: the run is over.
bool prepare_target(const char* argument, char (&prefix)[PATH_BUFFER_SIZE], bool create_directory);

// Extracts every entry of the archive that the selection takes, in table
// order, to where `where` says; prefix + name is the output path that the
// names' checks and messages use in every case. run_over when the archive
// could not be read at all, or standard output took no more; entry_failed
// when at least one entry was not, or not wholly, written, or an include
// took no entry; else done. make_folders (-p) makes the folders that the
// names of files written need below the prefix (entry_tree_name).
step_result extract_archive(const char* archive_path, const char* prefix, entry_selection& selection,
                            entry_output where, bool make_folders = false);

// The name an entry's file is written under with -p: its stored name with
// "\" and "/" both made the platform's separator, so that an archive
// extracts into the same tree everywhere. A name of at most 259 characters.
void entry_tree_name(const char* name, char (&tree)[PATH_BUFFER_SIZE]);

// Whether every folder of a tree name is one Windows can make: with -p no
// folder component is a device name or ends in "." or a blank, on every
// platform alike, so that a tree extracts the same everywhere.
bool entry_folders_plain(const char* tree);

// Writes entry index of an open archive to where `where` says (prefix + its
// name for files, or with make_folders its tree name, its folders made
// first), as lab_extraction_of tells: refused with its error line,
// or its output opened and its bytes copied as stored or rebuilt, with the
// progress line and the error lines. chunk_buffer holds at least
// COPY_CHUNK_SIZE bytes; scratch is kept from one entry to the next.
step_result extract_entry(const lab_archive& archive, uint32_t index, const char* prefix, entry_output where,
                          uint8_t* chunk_buffer, mcmp_scratch& scratch, bool make_folders = false);
