// The converter's command line:
//
//   kalimba [OPTIONS] imcfile [wavfile] [-d]
//   kalimba -m [OPTIONS] imcfile...
//   kalimba --to-imc [--like IMC] [OPTIONS] wavfile [imcfile] [-d]
//
// Options may stand anywhere up to "--": an argument spelled as one of them
// is that option, every other argument is an operand. "-d" keeps the places
// of the plain form: a first argument that begins with "-d" or "-D" is a
// source, and after the first operand a word with the letter d is an
// operand, which the plain form places (SOURCE -d, SOURCE TARGET -d; with
// three, the second is the target whatever it reads). Without options the
// arguments mean what they always did: SOURCE, SOURCE -d, SOURCE TARGET,
// SOURCE TARGET -d (any further third argument is ignored), "-d" compared
// with A to Z folded. With -m an operand "-d" or "-D" asks for deletion.
#pragma once

#include "convert_job.h"
#include "options.h"

namespace kalimba {

// Why a command line does not fit.
enum class usage_reason {
    none,             // a form without options: the usage text alone
    option,           // an option is unknown, lacks its value or takes none
    no_source,        // options, but no imcfile
    too_many,         // options, and more operands than imcfile [wavfile] [-d]
    stdout_target,    // -c with a wavfile
    stdout_delete,    // -c with -d
    multiple_stdout,  // -m with -c
    dir_target,       // -o with a wavfile
    like_alone,       // --like without --to-imc, or with -m
    delete_stdin,     // -d with the source "-", standard input
    info_alone,       // --info with an option that converts
    json_alone,       // --json without --info
};

// What a command line asks for, read without printing anything.
struct kalimba_command {
    bool multiple;            // -m: every operand is a source
    bool delete_source;       // -d, or "-d" where the plain form takes it
    bool quiet;               // -q
    bool to_standard_output;  // -c, or the wavfile "-"
    bool from_standard_input; // the imcfile "-", with a wavfile or -c
    const char* output_dir;   // -o DIR, or nullptr
    const char* target;       // the plain form's wavfile, or nullptr
    bool to_imc;              // --to-imc: WAV sources, IMC targets
    const char* like;         // --like IMC, or nullptr
    bool keep_existing;       // -k: a target that exists is left as it is
    bool info;                // --info: every operand is a file to tell of; nothing is written
    bool json;                // --json: with --info, one JSON object per file
    int source_count;         // 1 without -m
    const char* const* sources;  // within the arguments read
    usage_reason reason;      // why the usage text is due
    option_problem problem;   // for usage_reason::option
};

// Reads the arguments that follow the program name into command. The
// operands are gathered at the front of arguments, in their order, as GNU
// tools gather them: the run needs no memory of its own for them.
command_outcome read_command_line(int argument_count, const char** arguments, kalimba_command& command);

// Whether standard output carries the data of the run (-c, the wavfile
// "-", a target that is a link to standard output's stream such as
// /dev/stdout, or the JSON of --info), so that every message goes to
// standard error.
bool command_data_to_standard_output(const kalimba_command& command);

// Prints the usage text that the command's reason calls for: after the
// line that names the problem, the usage text of the options; a form
// without options gets the usage text alone.
void print_usage(const kalimba_command& command);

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

}  // namespace kalimba
