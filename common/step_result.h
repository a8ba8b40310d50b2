// What one step of a run did, and so what the run does next. A step returns
// its grade as a value; the walk that ran it prints what went wrong, and the
// grade of the whole run is its exit status.
#pragma once

#include "constants.h"

enum class step_result {
    done,          // everything the step was asked to do was done
    entry_failed,  // this entry is not, or not wholly, written; the run goes on with the next
    entry_dropped, // as entry_failed, and what was written is no whole output: it takes no name
    run_over,      // nothing more can be done in this run
    kept,          // the output existed and was left as it is, as asked: no fault
};

// The exit status of a run whose walk graded so: EXIT_STATUS_OK only when
// everything was done or left as asked.
inline int exit_status_of(step_result grade)
{
    return grade == step_result::done || grade == step_result::kept ? EXIT_STATUS_OK : EXIT_STATUS_ERROR;
}
