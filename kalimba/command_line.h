// The converter's command line:
//
//   kalimba [OPTIONS] imcfile [wavfile] [-d]
//   kalimba -m [OPTIONS] imcfile...
//   kalimba --to-imc [--like IMC] [OPTIONS] wavfile [imcfile] [-d]
//
// Options are taken only at the start, and only when the first argument is
// one of them: a first argument such as "-d", "-D" or "-dx" is a source, as
// it always was. Without options the arguments mean what they always did:
// SOURCE, SOURCE -d, SOURCE TARGET, SOURCE TARGET -d (any further third
// argument is ignored), "-d" compared with A to Z folded.
#pragma once

#include "convert_job.h"

// What a command line asks for, read without printing anything.
struct kalimba_command {
    bool multiple;            // -m: every operand is a source
    bool delete_source;       // -d, or "-d" where the plain form takes it
    bool quiet;               // -q
    bool to_standard_output;  // -c
    const char* output_dir;   // -o DIR, or nullptr
    const char* target;       // the plain form's wavfile, or nullptr
    bool to_imc;              // --to-imc: WAV sources, IMC targets
    const char* like;         // --like IMC, or nullptr
    int source_count;         // 1 without -m
    const char* const* sources;
};

enum class command_outcome {
    run,      // the command is filled in
    help,     // -h: the help text is due
    version,  // -V: the version line is due
    usage,    // the command line does not fit: the usage text is due
};

// Reads the arguments that follow the program name into command.
command_outcome read_command_line(int argument_count, const char* const* arguments, kalimba_command& command);

enum class job_outcome {
    ready,    // the job is filled in and may be converted
    refused,  // an "ERROR: " line was printed; nothing was opened
};

// Fills job for one source of the command: the target is the wavfile
// argument, or derived from the source (in output_dir when given), or
// standard output. Refuses, with its error line, a path that does not fit
// and a target that has the name of the source or of the --like IMC,
// letter case of A to Z aside.
job_outcome settle_job(const kalimba_command& command, const char* source, convert_job& job);

// Creates -o DIR when it is missing, before the first conversion: only its
// last level, as quarry does with its target directory. A DIR that does not
// fit a path is left to each job's own refusal.
void prepare_output_dir(const kalimba_command& command);

// Sets target_path to source_path without the extension of its last
// component, followed by extension (".WAV", or ".IMC" the other way). False
// when the result does not fit in PATH_BUFFER_SIZE.
bool derive_target_path(const char* source_path, const char* extension, char (&target_path)[PATH_BUFFER_SIZE]);
