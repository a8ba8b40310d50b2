// Packing a directory into a LAB archive (quarry -c): every regular file
// below the directory becomes an entry, named by its way from the directory
// with "\" between the components. Afresh, the archive has the canonical
// layout (lab_write.h): entries in byte order of their names, nothing of
// the packing machine in it. Like an old archive (--like), it keeps the old
// archive's entries, names, layout and bytes, and takes from the directory
// only the files that differ from what extraction makes of the old entries,
// and the files that the old archive does not hold.
//
// Nothing is written unless everything can be: a file that cannot be
// packed is refused with its error line before any byte is written, and
// the archive takes its name only whole, once its last byte is written.
#pragma once

#include "selection.h"
#include "step_result.h"

// The moments of a pack that a caller may be told of: the walk is done
// (the --like archive is open, nothing compared or written yet), and every
// byte of the archive is written (it has not taken its name yet).
enum class pack_stage { walked, written };

struct pack_request {
    const char* archive;    // the archive to write
    const char* directory;  // the directory packed
    const char* like;       // the old archive whose layout is kept, or nullptr
    bool no_new;            // with like: a file that is no old entry is refused
    bool quiet;             // -q: the console is quiet
    int vima_level;         // --vima: the encoder's effort for music files; 0: every file as it is
    unsigned threads;       // -j: the encoder's threads; 0: every core
    // Called at each stage, when given, before the pack goes on: a test
    // changes files there at a moment it chooses. The tools pass none.
    void (*at_stage)(pack_stage stage, void* context) = nullptr;
    void* stage_context = nullptr;
};

// Packs the directory into the archive as the request says; the selection
// chooses the files by entry name. run_over, after its error lines, when no
// archive was written; done otherwise.
step_result pack_archive(const pack_request& request, entry_selection& selection);
