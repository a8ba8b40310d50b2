// The targets that one run of many sources (-m) has written, so that no
// target is written twice: a second track that comes out under the name of
// a WAV this run made is refused, and its source kept.
#pragma once

#include "constants.h"
#include "convert_job.h"
#include "files.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

namespace kalimba {

// One record per written target: a hash of its name with ASCII letter case
// and the kind of separator aside (equal for every pair of names that
// platform_same_name takes for one), the name itself, the file it became
// and the source it was written from.
struct written_target {
    uint64_t name_hash;
    platform_file_identity identity;
    char target[PATH_BUFFER_SIZE];
    char source[PATH_BUFFER_SIZE];
};

struct written_targets {
    work_buffer records;  // room for capacity records, count of them used
    size_t capacity;
    size_t count;
};

// What job's target is before its conversion: known when it exists.
struct target_look {
    platform_file_identity identity;
    bool existed;
};
target_look targets_look(const convert_job& job);

// The record of the target that this run already wrote under job's target
// name, or as the file that name leads to now (before), or nullptr.
const written_target* targets_earlier(const written_targets& written, const convert_job& job,
                                      const target_look& before);

// Room for one more record, asked for before a conversion so that its
// target can be noted after it; false when it cannot be had.
bool targets_reserve(written_targets& written);

// After job's conversion: notes its target when the conversion made it, as
// a new file at the name.
void targets_note(written_targets& written, const convert_job& job, const target_look& before);

}  // namespace kalimba
