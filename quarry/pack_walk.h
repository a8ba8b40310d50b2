// The walk of a directory to pack: every regular file below it, with the
// entry name it gives ("\" between the components) and whether that name
// can be an entry; links, special files and unreadable directories are
// refused, and the archive being written and the --like archive are left
// out. The files come in byte order of their names, each knowing the file
// before it whose name is one file with its on Windows.
#pragma once

#include "platform.h"
#include "record_array.h"
#include "selection.h"

#include <cstddef>
#include <cstdint>

namespace pack {

constexpr uint32_t NO_FILE = UINT32_MAX;

// Why a file found below the directory cannot become a new entry.
enum class name_problem : uint8_t { none, too_long, outside_target, not_plain, too_big };

// One regular file found below the directory.
struct found_file {
    size_t name;  // its entry name in the walk's texts
    size_t way;   // its way from the directory there, the platform's separator between components
    uint64_t size;
    platform_file_identity identity;
    name_problem problem;
    bool claimed;   // (--like) the file of an old entry
    uint32_t twin;  // the file before it whose name is one file with its on Windows, or NO_FILE
};

// What the walk found: the files, and their names and ways, NUL-ended,
// back to back.
struct walk_result {
    record_array<found_file> files;
    size_t count = 0;
    record_array<char> texts;
    size_t texts_used = 0;
    record_array<uint32_t> as_windows;  // the files in the order of windows_name_compare (order_as_windows)
    unsigned long refused = 0;          // links, special files, unreadable directories
    bool out_of_memory = false;
};

inline const char* text_at(const walk_result& walk, size_t at)
{
    return walk.texts.data() + at;
}

inline const char* name_of(const walk_result& walk, uint32_t file)
{
    return text_at(walk, walk.files[file].name);
}

// What the walk must leave out: the archive being written (its temporary
// file) and the file that stands at its name, when either lies below the
// directory, and the --like archive, which the run holds open.
struct left_out {
    platform_file_identity files[2];
    size_t count;
    const char* name;  // the archive's last component
    platform_file_identity like;
    bool like_known;
    const char* like_name;  // the --like archive's last component, or nullptr
};

bool same_identity(const platform_file_identity& a, const platform_file_identity& b);
bool identity_less(const platform_file_identity& a, const platform_file_identity& b);

// Walks the directory into walk, printing the line of each file refused or
// left out. False when memory ran out.
bool walk_tree(platform_directory* root, walk_result& walk, entry_selection& selection, const left_out& out);

// Orders the walk's files as Windows tells them apart (byte order among
// names that are one file there) and gives each whose name is one file
// with the one before it that one as its twin. False when memory ran out.
bool order_as_windows(walk_result& walk);

// Reports every file that cannot be a new entry; how many. Of two files
// whose names are one file on Windows, the later in the order of
// windows_name_compare is refused.
unsigned long report_new_problems(const walk_result& walk);

}  // namespace pack
