// The listing of a LAB archive (-l): what each taken entry is and what it
// rebuilds to, read from the archive's tables and each MCMP entry's head and
// block table alone, never from block data.
#pragma once

#include "step_result.h"

struct entry_selection;

// Lists every entry of the archive that the selection takes, in table
// order: one line each and a line of totals, or with json one JSON object
// per line (JSON Lines) on standard output and nothing else there. An entry
// that extraction would refuse gets the error lines extraction gives it,
// checked against prefix as extraction checks its output paths. run_over
// when the archive cannot be read; entry_failed when an entry has an error
// line; else done.
step_result list_archive(const char* archive_path, const char* prefix, entry_selection& selection, bool json);
