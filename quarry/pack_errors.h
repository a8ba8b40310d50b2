// The error and warning lines of packing (quarry -c), each text given in
// one place here: the walk, the plans and the write of the archive hand
// over what stops a file or the run, or what is said of a file, as a
// value, and these print it.
#pragma once

#include <cstdint>

namespace pack {

// What a line says. Those marked "why" are followed by the line that says
// why the system refused.
enum class pack_line : uint8_t {
    not_directory,       // name: the directory packed; why
    unreadable,          // name: a file or directory below it; why
    link,                // name: a symbolic link
    not_file,            // name: a device, FIFO or socket
    too_long,            // name: an entry name longer than 259 characters
    outside_target,      // name: an entry name extraction would write outside its target
    not_plain,           // name: an entry name that names no plain file on Windows
    too_big,             // name, number: the file's size
    twice,               // name: given by two files
    one_on_windows,      // name, other: two files, one file on Windows
    one_with_entry,      // name: the file, other: the old entry's name, archive: the old archive
    two_differ,          // name, other: the two files of the old entry `entry` (--like), which differ
    not_old_entry,       // name, archive: the --like archive (--no-new)
    no_room_for_names,   // archive: the --like archive
    nameless,            // number: the entry's place from 1, archive: the --like archive
    vima_too_long,       // name: music more than one container holds
    changed_size,        // name
    changed_in_copy,     // name: shrank, grew or failed as it was copied; why
    read_failed,         // name; why
    old_changed,         // archive: the --like archive
    no_memory,           // name: the directory packed
    archive_too_big,     // number: the archive's size
    cannot_create,       // archive: the archive written; why
    cannot_create_plain, // archive: the archive written; no reason line
    cannot_write,        // archive: the archive written; why
    files_refused,       // number: how many files cannot be packed
    added,               // warning; name, archive: the --like archive
    added_wav,           // warning; name, archive: the --like archive
    music_no_data,       // warning; name
    music_bits,          // warning; name, number: bits per sample
    music_channels,      // warning; name, number: channels
    old_layout_too_small // warning; name, archive: the --like archive, number: the block size used
};

struct pack_problem {
    pack_line line;
    const char* name = nullptr;
    const char* other = nullptr;
    const char* archive = nullptr;
    uint64_t number = 0;
    const char* entry = nullptr;  // an old entry's name
};

// Prints the problem's line (and the reason, where its line has one).
void report_pack(const pack_problem& problem);

}  // namespace pack
