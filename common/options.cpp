/*
 * Reads a command line one step per call, keeping all progress in the caller's option_scanner.
 * option_next first finishes a group of short options left open by an earlier call, and only then
 * looks at a new argument, by the rule of the scan's kind. Both kinds hand an option word to
 * read_word, which passes it to read_long or read_short; these look it up in the tool's table and
 * leave the reason for a failure in scanner.problem. Values and operands are pointers into the
 * arguments, so the arguments must outlive the scan and what was read from it.
 */
#include "options.h"

#include "console.h"

#include <cstring>

namespace {

const option_rule* find_short(char name, const option_rule* rules, size_t rule_count)
{
    for (size_t i = 0; i < rule_count; ++i) {
        // A rule with a long name only holds '\0' here, so it matches no letter.
        if (rules[i].short_name != '\0' && rules[i].short_name == name)
            return &rules[i];
    }
    return nullptr;
}

// The option whose long name is the word up to its "=" or its end.
const option_rule* find_long(const char* word, const option_rule* rules, size_t rule_count)
{
    size_t length = std::strcspn(word, "=");
    for (size_t i = 0; i < rule_count; ++i) {
        const char* name = rules[i].long_name;
        // The lengths are compared first, since strncmp alone would accept "ver" for a rule named
        // "version": abbreviations do not match.
        if (name != nullptr && std::strlen(name) == length && std::strncmp(name, word, length) == 0)
            return &rules[i];
    }
    return nullptr;
}

// "--name", "--name=VALUE" or "--name VALUE".
option_step read_long(option_scanner& scanner, const char* word, const option_rule* rules, size_t rule_count,
                      int& id, const char*& value)
{
    const option_rule* rule = find_long(word, rules, rule_count);
    const char* equals = std::strchr(word, '=');
    if (rule == nullptr || (equals != nullptr && !rule->takes_value && !rule->value_optional)) {
        scanner.problem.kind = rule == nullptr ? option_problem_kind::unknown : option_problem_kind::value_not_taken;
        return option_step::unknown;
    }
    id = rule->id;
    if (!rule->takes_value) {
        value = equals != nullptr ? equals + 1 : nullptr;
        return option_step::option;
    }
    if (equals != nullptr) {
        // "--name=" gives an empty string, which counts as a value and does not fall through to
        // the next argument.
        value = equals + 1;
        return option_step::option;
    }
    if (scanner.next == scanner.count) {
        scanner.problem.kind = option_problem_kind::missing_value;
        return option_step::missing_value;
    }
    // read_word has already moved next past the option word, so this is the argument after it. It
    // is taken whatever it reads, "--" or "-x" included.
    value = scanner.arguments[scanner.next++];
    return option_step::option;
}

// The next letter of a group of short options; a letter that takes a value
// takes the rest of the group, or the next argument when none is left.
option_step read_short(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                       const char*& value)
{
    const option_rule* rule = find_short(*scanner.group, rules, rule_count);
    // Filled in before the lookup because both failures below need it: the unknown letter and the
    // missing value.
    scanner.problem.letter[0] = '-';
    scanner.problem.letter[1] = *scanner.group;
    scanner.problem.letter[2] = '\0';
    if (rule == nullptr) {
        // A word of two characters is the option itself, so naming the word is enough; in a longer
        // one the message has to single out the letter.
        scanner.problem.kind = std::strlen(scanner.word) == 2 ? option_problem_kind::unknown
                                                              : option_problem_kind::unknown_letter;
        return option_step::unknown;
    }
    id = rule->id;
    ++scanner.group;
    if (rule->takes_value) {
        const char* rest = scanner.group;
        // The group ends here even when letters remain, since they are the value: with a rule for
        // "o" that takes one, "-kofile" gives k, then o with "file".
        scanner.group = nullptr;
        if (rest[0] != '\0') {
            value = rest;
        } else {
            if (scanner.next == scanner.count) {
                scanner.problem.kind = option_problem_kind::missing_value;
                return option_step::missing_value;
            }
            value = scanner.arguments[scanner.next++];
        }
    } else if (*scanner.group == '\0') {
        // Without this the next call would look up the NUL as a letter instead of moving on to a
        // new argument.
        scanner.group = nullptr;
    }
    return option_step::option;
}

// Whether the word is spelled as options of the table: a long option (with
// "=VALUE" only where it takes one) or a group of short options, up to one
// that takes a value, none of them among the blocked letters.
bool is_option_word(const char* word, const option_rule* rules, size_t rule_count, const char* blocked)
{
    if (word[0] != '-' || word[1] == '\0')
        return false;
    if (word[1] == '-') {
        const option_rule* rule = find_long(word + 2, rules, rule_count);
        return rule != nullptr && (rule->takes_value || rule->value_optional || std::strchr(word, '=') == nullptr);
    }
    for (const char* letter = word + 1; *letter != '\0'; ++letter) {
        const option_rule* rule = find_short(*letter, rules, rule_count);
        // The loop stops before the NUL, which strchr would find in every blocked string, the
        // empty one included.
        if (rule == nullptr || std::strchr(blocked, *letter) != nullptr)
            return false;
        // What follows is the value, so its characters need not be letters of the table.
        if (rule->takes_value)
            return true;
    }
    return true;
}

// Starts reading the option word at scanner.next.
option_step read_word(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                      const char*& value)
{
    const char* argument = scanner.arguments[scanner.next++];
    scanner.word = argument;
    scanner.problem.word = argument;
    // Callers pass only words that begin with "-" and hold at least one more character, so a group
    // is never empty when read_short starts on it.
    if (argument[1] != '-') {
        scanner.group = argument + 1;
        return read_short(scanner, rules, rule_count, id, value);
    }
    return read_long(scanner, argument + 2, rules, rule_count, id, value);
}

// The next argument of a scan for options anywhere.
option_step next_anywhere(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                          const char*& value)
{
    if (scanner.next == scanner.count)
        return option_step::operands;
    const char* argument = scanner.arguments[scanner.next];
    if (!scanner.ended && std::strcmp(argument, "--") == 0) {
        scanner.ended = true;
        scanner.double_dash = true;
        ++scanner.next;
        // Recurses once at most: ended is now set, so a second "--" is read as an operand.
        return next_anywhere(scanner, rules, rule_count, id, value);
    }
    const char* blocked = scanner.operand_seen ? scanner.leading_letters : "";
    // Before the first operand a word that begins with "-" is an option or
    // unknown; read_word tells which.
    if (!scanner.ended && (is_option_word(argument, rules, rule_count, blocked) ||
                           (!scanner.operand_seen && argument[0] == '-' && argument[1] != '\0')))
        return read_word(scanner, rules, rule_count, id, value);
    ++scanner.next;
    scanner.operand_seen = true;
    value = argument;
    return option_step::operand;
}

}  // namespace

option_scanner option_scan_start(int count, const char* const* arguments)
{
    // The values stand in the order of option_scanner's fields; the empty braces give the problem
    // the kind none.
    return option_scanner{count, arguments, 0, nullptr, false, false, false, false, "", nullptr, {}};
}

option_scanner option_scan_anywhere(int count, const char* const* arguments, const char* leading_letters,
                                    bool operand_first)
{
    option_scanner scanner = option_scan_start(count, arguments);
    scanner.anywhere = true;
    scanner.leading_letters = leading_letters;
    // As if an operand stood before: the first argument is an operand
    // unless it is spelled as an option with none of the leading letters.
    scanner.operand_seen = operand_first;
    return scanner;
}

option_step option_next(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                        const char*& value)
{
    value = nullptr;
    // Must come before any look at arguments: for "-kq file" the first call returns k and leaves
    // the group at "q", the second returns q, and only the third reaches "file".
    if (scanner.group != nullptr)
        return read_short(scanner, rules, rule_count, id, value);
    if (scanner.anywhere)
        return next_anywhere(scanner, rules, rule_count, id, value);
    const char* argument = scanner.next < scanner.count ? scanner.arguments[scanner.next] : nullptr;
    if (scanner.ended || argument == nullptr || argument[0] != '-' || argument[1] == '\0') {
        // next is not moved, so it stays on the first operand, and later calls stop here again.
        scanner.ended = true;
        return option_step::operands;
    }
    if (argument[1] == '-' && argument[2] == '\0') {
        // "--" ends the options and is no operand itself.
        ++scanner.next;
        scanner.ended = true;
        return option_step::operands;
    }
    return read_word(scanner, rules, rule_count, id, value);
}

const option_rule* option_first_in(const char* argument, const option_rule* rules, size_t rule_count)
{
    if (argument[0] != '-' || argument[1] == '\0')
        return nullptr;
    if (argument[1] == '-')
        return argument[2] == '\0' ? nullptr : find_long(argument + 2, rules, rule_count);
    // Only the first letter is looked up: "-kz" gives the rule of k even when z is unknown.
    return find_short(argument[1], rules, rule_count);
}

option_step option_next_gathering(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                                  const char*& value, const char** operands, int& operand_count)
{
    for (;;) {
        option_step step = option_next(scanner, rules, rule_count, id, value);
        if (step != option_step::operand)
            return step;
        // The caller sets operand_count before the first call and passes it on unchanged.
        // Gathering into the arguments themselves, "a -k b" puts "a" at 0 and "b", read from 2, at
        // 1.
        operands[operand_count++] = value;
    }
}

void option_print_usage_error(const option_problem& problem, const char* line)
{
    if (line != nullptr) {
        console_error("%s\n", line);
        return;
    }
    switch (problem.kind) {
    case option_problem_kind::none:
        break;
    case option_problem_kind::unknown:
        console_error(OPTION_ERROR_UNKNOWN, problem.word);
        break;
    case option_problem_kind::unknown_letter:
        console_error(OPTION_ERROR_UNKNOWN_LETTER, problem.letter, problem.word);
        break;
    case option_problem_kind::value_not_taken:
        console_error(OPTION_ERROR_VALUE_NOT_TAKEN, problem.word);
        break;
    case option_problem_kind::missing_value:
        // Only read_short fills in letter, so a long option is named by its word; for "-kqo"
        // lacking a value the line names "-o".
        console_error(OPTION_ERROR_MISSING_VALUE, problem.word[1] == '-' ? problem.word : problem.letter);
        break;
    }
}
