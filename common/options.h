// The options at the start of a command line, POSIX style: "-x", a group
// of them ("-kq"), "-x VALUE" or "-xVALUE", "--name", "--name VALUE" or
// "--name=VALUE". They end at the first argument that is not an option
// ("-" alone included) or after "--"; everything from there on is an
// operand, whatever it reads.
#pragma once

#include <cstddef>

// One option a tool takes, in its table of options.
struct option_rule {
    char short_name;        // the letter after "-"; '\0' for a long name only
    const char* long_name;  // the name after "--"
    bool takes_value;       // the next argument, or the rest of the word, is its value
    int id;                 // what the tool calls it
};

enum class option_step {
    option,         // an option of the table: id, and value when it takes one
    operands,       // no options left; operands begin at scanner.next
    unknown,        // an argument that begins with "-" and is no option of the table
    missing_value,  // the last argument is an option that takes a value
};

// Where the scan stands: the arguments after the program name, the next one
// to look at, and the rest of a group of short options being read.
struct option_scanner {
    int count;
    const char* const* arguments;
    int next;
    const char* group;  // nullptr between words
    bool ended;         // "--" or the first operand was seen
};

option_scanner option_scan_start(int count, const char* const* arguments);

// Reads the next option. After option_step::operands every further call
// returns it again.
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
