// The options of a command line, POSIX style: "-x", a group of them
// ("-kq"), "-x VALUE" or "-xVALUE", "--name", "--name VALUE" or
// "--name=VALUE".
//
// Two scans read them. option_scan_start takes them at the start only: they
// end at the first argument that is not an option ("-" alone included) or
// after "--", and everything from there on is an operand, whatever it
// reads. option_scan_anywhere takes them wherever they stand, up to "--",
// as GNU tools do: an argument spelled as an option of the table is that
// option, every other argument is an operand. There, before the first
// operand a word that begins with "-" and is no option is reported as
// unknown; after it, such a word is an operand, so that a command line of
// operands only keeps its meaning.
#pragma once

#include <cstddef>

// What a tool's reading of its command line ends in.
enum class command_outcome {
    run,        // the command is filled in
    help,       // -h: the help text is due
    version,    // -V: the version line is due
    usage,      // the command line does not fit: the usage text is due
    no_memory,  // no room for what the options keep (quarry's patterns)
};

// One option a tool takes, in its table of options.
struct option_rule {
    char short_name;        // the letter after "-"; '\0' for a long name only
    const char* long_name;  // the name after "--"
    bool takes_value;       // the next argument, or the rest of the word, is its value
    int id;                 // what the tool calls it
    // A long option without takes_value that may carry "=VALUE" (never the
    // next argument): value is then what follows "=", else nullptr.
    bool value_optional = false;
};

enum class option_step {
    option,         // an option of the table: id, and value when it takes one
    operands,       // no options left; at the start: operands begin at
                    // scanner.next; anywhere: every argument was read
    operand,        // anywhere only: one operand, in value
    unknown,        // an argument that begins with "-" and is no option of the table
    missing_value,  // the last argument is an option that takes a value
};

// Why a scan stopped at unknown or missing_value, for the line that says so.
enum class option_problem_kind {
    none,
    unknown,          // word is no option
    unknown_letter,   // letter, in the group word, is no option
    value_not_taken,  // word is "--name=VALUE" for an option without a value
    missing_value,    // word is an option that needs a value and has none
};

struct option_problem {
    option_problem_kind kind;
    const char* word;  // the argument as typed
    char letter[3];    // "-x", for unknown_letter
};

// Where the scan stands: the arguments after the program name, the next one
// to look at, and the rest of a group of short options being read.
struct option_scanner {
    int count;
    const char* const* arguments;
    int next;
    const char* group;  // nullptr between words
    bool ended;         // "--" was seen, or (at the start) the first operand
    bool anywhere;      // option_scan_anywhere
    bool double_dash;   // "--" was seen
    bool operand_seen;  // anywhere: an operand was read
    // anywhere: letters that are options only before the first operand;
    // after it a word that holds one is an operand
    const char* leading_letters;
    const char* word;   // the argument being read
    option_problem problem;
};

option_scanner option_scan_start(int count, const char* const* arguments);

// A scan for options anywhere. leading_letters may be ""; operand_first
// scans as if an operand had come before the first argument, which is then
// an operand unless it is spelled as options without a leading letter.
option_scanner option_scan_anywhere(int count, const char* const* arguments, const char* leading_letters,
                                    bool operand_first);

// Reads the next option (or, anywhere, the next operand). After
// option_step::operands every further call returns it again; after unknown
// or missing_value, scanner.problem says why.
//
//   scanner  the scan, moved on past what was read
//   rules    the tool's options, rule_count of them
//   id       set for option_step::option
//   value    set for an option that takes a value, else nullptr
option_step option_next(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                        const char*& value);

// The option that an argument begins with: its long name ("--name" or
// "--name=VALUE") or the first letter of its group of short options.
// nullptr for "--", for an operand and for an option the table does not
// hold. Lets a tool decide from its first argument alone whether options
// begin at all.
const option_rule* option_first_in(const char* argument, const option_rule* rules, size_t rule_count);

// The lines that name a problem of the options, before a usage text.
#define OPTION_ERROR_UNKNOWN "ERROR: Unknown option \"%s\".\n"
#define OPTION_ERROR_UNKNOWN_LETTER "ERROR: Unknown option \"%s\" in \"%s\".\n"
#define OPTION_ERROR_VALUE_NOT_TAKEN "ERROR: Option \"%s\" takes no value.\n"
#define OPTION_ERROR_MISSING_VALUE "ERROR: Option \"%s\" needs a value.\n"

// option_next for a scan anywhere that gathers the operands: each operand
// read is put at operands[operand_count++], until an option, the end
// (option_step::operands) or a problem. operands may be the arguments
// themselves, as GNU tools gather them: an operand is never written past
// where it was read.
option_step option_next_gathering(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                                  const char*& value, const char** operands, int& operand_count);

// Prints the error line that names a usage error: line, a text without its
// line end, or when that is nullptr the problem of the options.
void option_print_usage_error(const option_problem& problem, const char* line);
