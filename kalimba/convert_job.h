// What one conversion does: handed from the command line to the conversion.
#pragma once

#include "constants.h"

namespace kalimba {

// The paths lie in zero-filled buffers: at most 259 characters and the
// terminating NUL.
struct convert_job {
    char source_path[PATH_BUFFER_SIZE];  // the source argument, as typed
    char target_path[PATH_BUFFER_SIZE];  // the target argument, derived from the source, or the name
                                         // shown for standard output
    bool delete_source;                  // delete the source after a finished conversion
    bool to_standard_output;             // the target goes to standard output, not to target_path
    bool to_imc;                         // the source is a WAV and the target an IMC
    char like_path[PATH_BUFFER_SIZE];    // with to_imc: the IMC whose chunks the target keeps, or empty
    bool name_in_errors;                 // one of many sources: every error line names it
    bool from_standard_input;            // the source is standard input; source_path is the name shown
    bool keep_existing;                  // -k: a target that exists is left as it is
};

}  // namespace kalimba
