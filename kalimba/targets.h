// The targets that one run of many sources (-m) has written, so that no
// target is written twice: a second track that comes out under the name of
// a WAV this run made is refused, and its source kept.
#pragma once

#include "command_line.h"
#include "convert_job.h"
#include "files.h"
#include "platform.h"

#include <cstdint>

// One record per written target: its source's index among the command's
// sources, the file it became, and a hash of its name with ASCII letter
// case and the kind of separator aside (equal for every pair of names that
// platform_same_name takes for one).
struct written_target {
    uint64_t name_hash;
    platform_identity identity;
    int source;
};

struct written_targets {
    work_buffer records;  // room for one record per source
    int count;
};

// Room for the command's sources; false when it cannot be had.
bool targets_begin(written_targets& written, const kalimba_command& command);

// What job's target is before its conversion: known when it exists.
struct target_look {
    platform_identity identity;
    bool existed;
};
target_look targets_look(const convert_job& job);

// The index of the source whose target this run already wrote under job's
// target name, or as the file that name leads to now (before), or -1.
int targets_earlier(const written_targets& written, const kalimba_command& command, const convert_job& job,
                    const target_look& before);

// After job's conversion: notes its target when the conversion made it, as
// a new file at the name.
void targets_note(written_targets& written, int source, const convert_job& job, const target_look& before);
