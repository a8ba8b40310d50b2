// The extractor's command line:
//
//   quarry [OPTIONS] labfile [targetdir]
//
// Options come before the operands and "--" ends them. Without options the
// arguments mean what they always did, and arguments after targetdir are
// ignored; with options a third operand is a usage error, since it is most
// likely a name meant for -i.
#pragma once

#include "extract.h"
#include "selection.h"

// What a command line asks for, read without printing anything.
struct quarry_command {
    bool list;                // -l: list the entries, write nothing
    bool json;                // --json: the list as JSON Lines
    bool test;                // -t: rebuild every taken entry, write no file
    bool to_standard_output;  // -O: the rebuilt bytes go to standard output
    bool keep_existing;       // -k: an existing output file is not written
    bool quiet;               // -q
    const char* archive;      // labfile
    const char* target;       // targetdir, or nullptr
    entry_selection selection;
};

enum class command_outcome {
    run,        // the command is filled in
    help,       // -h: the help text is due
    version,    // -V: the version line is due
    usage,      // the command line does not fit: the usage text is due
    no_memory,  // no room for the patterns
};

// Reads the arguments that follow the program name into command.
command_outcome read_command_line(int argument_count, const char* const* arguments, quarry_command& command);

// Whether the run writes files: not when it lists, tests or writes to
// standard output, which leave the target directory uncreated too.
bool command_writes_files(const quarry_command& command);

// Where the command sends the rebuilt entries (not for a listing).
entry_output command_output(const quarry_command& command);
