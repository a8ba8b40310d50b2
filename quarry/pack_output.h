// The run's output: the archive's file (a temporary file beside its name,
// standard output or a stream), and the writing of the planned archive
// into it: the tables, the old bytes copied, the files read and the
// containers encoded, piece by piece. The archive takes its name only
// whole.
#pragma once

#include "byte_sink.h"
#include "files.h"
#include "lab.h"
#include "pack.h"
#include "pack_plan.h"
#include "pack_walk.h"
#include "platform.h"
#include "step_result.h"

namespace pack {

// The archive's temporary file beside its name, and what the walk must
// leave out.
struct archive_output {
    scoped_file file;
    left_out out{};
    bool to_stream = false;  // "-" or a device, FIFO or socket: nothing to rename or remove
};

// Where the bytes of the archive come from, and where they go.
struct pack_writer {
    byte_sink sink;
    platform_file* old;          // the old archive, or nullptr
    platform_directory* root;    // the directory packed
    const char* archive_path;
    const char* old_path;
    const walk_result* walk;
    const planned_entry* entries;  // per entry: its file in the walk and whether it becomes a container
    const pack_request* request;
    const lab_archive* like;     // the old archive, or nullptr
    archive_plan* plan;
    bool tables_last;            // the sink can be written back into: the tables are written last
    vima_encode_pool* encoders;  // the run's encoder helper threads
};

// Opens the archive's output: standard output for "-", a stream where the
// path leads to one, else a temporary file beside the path. False after the
// error line.
bool create_archive(const char* path, archive_output& output);

// Writes the planned archive into the output. False after the error line.
bool write_planned(const pack_request& request, pack_state& state, archive_output& output,
                   platform_directory* root, const lab_archive* like);

// Gives the archive its name, or removes its temporary file.
step_result finish_archive(archive_output& output, bool written, const char* path);

}  // namespace pack
