// The extractor's command line:
//
//   quarry [OPTIONS] labfile [targetdir] [member...]
//   quarry -l|-t|-O [OPTIONS] labfile [member...]
//   quarry -c ARCHIVE [--like OLD [--no-new]] [OPTIONS] directory [member...]
//
// Options may stand anywhere up to "--"; an argument spelled as one of them
// is that option, every other argument is an operand. Every operand after
// targetdir, with options or without, and with -l, -t or -O (which write no
// directory) every operand after labfile, is a member pattern, taken as -i
// takes its pattern. With -c the one operand before the member patterns is
// the directory packed.
#pragma once

#include "extract.h"
#include "options.h"
#include "selection.h"

// Why a command line does not fit.
enum class usage_reason {
    none,        // a form without options: the usage text alone
    option,      // an option is unknown, lacks its value or takes none
    modes,       // more than one of -l, -t and -O
    json_alone,  // --json without -l
    no_archive,  // options, but no labfile
    pack_modes,  // -c with -l, -t or -O
    like_alone,  // --like or --no-new without -c
    no_new_alone,  // --no-new without --like
    no_directory,  // -c without the directory to pack
    vima_alone,    // --vima without -c
    jobs_alone,    // -j without --vima
    vima_level,    // --vima=LEVEL with a level other than 1 to 9
    jobs_count,    // -j N with N other than 1 to 1024
    sha256_modes,  // --sha256 with -l, -t, -O or -c
};

// What a command line asks for, read without printing anything.
struct quarry_command {
    bool list;                // -l: list the entries, write nothing
    bool json;                // --json: the list as JSON Lines
    bool test;                // -t: rebuild every taken entry, write no file
    bool to_standard_output;  // -O: the rebuilt bytes go to standard output
    bool keep_existing;       // -k: an existing output file is not written
    bool make_folders;        // -p: the folders that entry names need are made below the target
    bool quiet;               // -q
    bool no_new;              // --no-new: with --like, a file that is no old entry is refused
    bool sha256;              // --sha256: write the entries' SHA-256 manifest, no file
    const char* pack;         // -c ARCHIVE: the archive packed from the directory, or nullptr
    const char* like;         // --like OLD: the archive whose layout the packed one keeps, or nullptr
    int vima_level;           // --vima[=LEVEL]: the encoder's effort for music files; 0 without --vima
    unsigned threads;         // -j N: the encoder's threads; 0: every core
    bool jobs;                // -j was given
    const char* archive;      // labfile; with -c the directory packed
    const char* target;       // targetdir, or nullptr
    entry_selection selection;
    bool any_option;          // an option or "--" was given
    usage_reason reason;      // why the usage text is due
    option_problem problem;   // for usage_reason::option
};

// Reads the arguments that follow the program name into command.
// The operands are gathered at the front of arguments, in their order.
command_outcome read_command_line(int argument_count, const char** arguments, quarry_command& command);

// Prints the usage text that the command's reason calls for: after the
// line that names the problem, the usage text of the options; a form
// without options gets the usage line alone.
void print_usage(const quarry_command& command);

// Whether standard output carries the data of the run (-O, -l --json, and
// -c - the archive packed, or -c with a link to standard output's stream
// such as /dev/stdout), so that every message goes to standard error.
bool command_data_to_standard_output(const quarry_command& command);

// Whether the run writes files: not when it lists, tests or writes to
// standard output, which leave the target directory uncreated too.
bool command_writes_files(const quarry_command& command);

// Where the command sends the rebuilt entries (not for a listing).
entry_output command_output(const quarry_command& command);
