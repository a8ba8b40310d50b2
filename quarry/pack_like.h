// Packing like an old archive (--like): which file below the directory is
// each old entry's own, as extraction would have written it, whether it
// differs from what extraction makes of the entry, which files are new,
// and what the old archive refuses of them.
#pragma once

#include "lab.h"
#include "mcmp.h"
#include "pack.h"
#include "pack_plan.h"
#include "pack_walk.h"
#include "platform.h"
#include "selection.h"

namespace pack {

// -c --like: the old archive's entries, each kept, unchanged, replaced or
// shared, and the new ones after them. False, after the error lines, when
// the archive cannot be written.
bool plan_like(const pack_request& request, pack_state& state, const lab_archive& old, platform_directory* root,
               entry_selection& selection);

// --like: the old archive is left out of the walk as well, by identity, and
// where the walk tells none, by its name.
void leave_out_like(const lab_archive& old, const char* path, left_out& out);

// --like: the closing count of what the old entries became.
void print_like_summary(const pack_state& state);

}  // namespace pack
