// Which entries a run takes, chosen by stored name with -i and -x patterns
// (glob.h): an entry is taken when it matches at least one include, or
// there is none, and no exclude.
#pragma once

#include "files.h"
#include "lab.h"
#include "step_result.h"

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

// Whether the entry is taken, and marks the includes it matches. An entry
// without a name inside the name table, or with one too long for any path,
// is matched by no pattern, so that the work stays bounded like the name's:
// it is taken only when there is no include.
bool selection_takes(entry_selection& selection, const lab_entry& entry);

// Prints an error line for every include that took no entry; entry_failed
// when there was one.
step_result selection_report_unused(const entry_selection& selection, const char* archive_path);
