// What one step of a run did, and so what the run does next. A step that
// fails prints its own error line (console_error) before it returns.
#pragma once

enum class step_result {
    done,          // everything the step was asked to do was done
    entry_failed,  // this entry is not, or not wholly, written; the run goes on with the next
    entry_dropped, // as entry_failed, and what was written is no whole output: it takes no name
    run_over,      // nothing more can be done in this run
};
