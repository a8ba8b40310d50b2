// The converter's command line, SOURCE [TARGET] [-d], and the job it yields.
#pragma once

#include "constants.h"

// What one run converts. Both paths lie in zero-filled buffers: at most 259
// characters and the terminating NUL.
struct convert_job {
    char source_path[PATH_BUFFER_SIZE];  // the first argument, as typed
    char target_path[PATH_BUFFER_SIZE];  // the second argument, or derived from the source
    bool delete_source;                  // "-d" given: delete the source after a finished conversion
};

enum class job_outcome {
    ready,    // the job is filled in and may be converted
    usage,    // the usage text was printed
    refused,  // an "ERROR: " line was printed; nothing was opened
};

// Sets target_path to source_path without the extension of its last
// component, followed by ".WAV". False when the result does not fit in
// PATH_BUFFER_SIZE.
bool derive_target_path(const char* source_path, char (&target_path)[PATH_BUFFER_SIZE]);

// Fills job from the arguments that follow the program name and refuses a
// target that has the source's name, letter case of A to Z aside. Prints the
// usage text or the refusal itself.
//
//   argument_count  number of arguments after the program name
//   arguments       those arguments
//   job             filled in when the result is job_outcome::ready
job_outcome read_command_line(int argument_count, const char* const* arguments, convert_job& job);

// True, after its error line, when the target already exists as an IMC/IMU
// music file: a track is never written over with a WAV (as by "kalimba
// *.IMC", which names a second track as the target). Every other existing
// target may be. A target that the run holds open is left to the create,
// which refuses it.
bool refuse_music_target(const char* target_path);
