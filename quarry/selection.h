// Which entries a run takes, chosen by stored name with -i and -x patterns
// (glob.h): an entry is taken when it matches at least one include, or
// there is none, and no exclude.
#pragma once

#include "files.h"

#include <cstddef>

struct selection_pattern {
    const char* pattern;
    bool include;        // -i; else -x
    bool took_an_entry;  // an include that some taken entry matched
};

// The patterns in command-line order, held in one work buffer.
struct entry_selection {
    work_buffer storage;
    selection_pattern* patterns;
    size_t count;
    size_t include_count;
};

// Obtains room for up to capacity patterns; false when it cannot be had.
bool selection_prepare(entry_selection& selection, size_t capacity);

void selection_add(entry_selection& selection, const char* pattern, bool include);

// Whether the entry of this name is taken, and marks the includes it
// matches. name is nullptr for an entry without a usable name (none inside
// the name table, or too long for any path): no pattern is tried on it, so
// it is taken only when there is no include.
bool selection_takes(entry_selection& selection, const char* name);

// Prints an error line for every include that took no entry.
void selection_report_unused(const entry_selection& selection, const char* archive_path);
