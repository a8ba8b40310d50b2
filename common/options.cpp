#include "options.h"

#include <cstring>

namespace {

const option_rule* find_short(char name, const option_rule* rules, size_t rule_count)
{
    for (size_t i = 0; i < rule_count; ++i) {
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
    if (rule == nullptr || (equals != nullptr && !rule->takes_value))
        return option_step::unknown;
    id = rule->id;
    if (!rule->takes_value)
        return option_step::option;
    if (equals != nullptr) {
        value = equals + 1;
        return option_step::option;
    }
    if (scanner.next == scanner.count)
        return option_step::missing_value;
    value = scanner.arguments[scanner.next++];
    return option_step::option;
}

// The next letter of a group of short options; a letter that takes a value
// takes the rest of the group, or the next argument when none is left.
option_step read_short(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                       const char*& value)
{
    const option_rule* rule = find_short(*scanner.group, rules, rule_count);
    if (rule == nullptr)
        return option_step::unknown;
    id = rule->id;
    ++scanner.group;
    if (rule->takes_value) {
        const char* rest = scanner.group;
        scanner.group = nullptr;
        if (rest[0] != '\0') {
            value = rest;
        } else {
            if (scanner.next == scanner.count)
                return option_step::missing_value;
            value = scanner.arguments[scanner.next++];
        }
    } else if (*scanner.group == '\0') {
        scanner.group = nullptr;
    }
    return option_step::option;
}

}  // namespace

option_scanner option_scan_start(int count, const char* const* arguments)
{
    return option_scanner{count, arguments, 0, nullptr, false};
}

option_step option_next(option_scanner& scanner, const option_rule* rules, size_t rule_count, int& id,
                        const char*& value)
{
    value = nullptr;
    if (scanner.group != nullptr)
        return read_short(scanner, rules, rule_count, id, value);
    const char* argument = scanner.next < scanner.count ? scanner.arguments[scanner.next] : nullptr;
    if (scanner.ended || argument == nullptr || argument[0] != '-' || argument[1] == '\0') {
        scanner.ended = true;
        return option_step::operands;
    }
    ++scanner.next;
    if (argument[1] != '-') {
        scanner.group = argument + 1;
        return read_short(scanner, rules, rule_count, id, value);
    }
    if (argument[2] == '\0') {
        // "--" ends the options and is no operand itself.
        scanner.ended = true;
        return option_step::operands;
    }
    return read_long(scanner, argument + 2, rules, rule_count, id, value);
}

const option_rule* option_first_in(const char* argument, const option_rule* rules, size_t rule_count)
{
    if (argument[0] != '-' || argument[1] == '\0')
        return nullptr;
    if (argument[1] == '-')
        return argument[2] == '\0' ? nullptr : find_long(argument + 2, rules, rule_count);
    return find_short(argument[1], rules, rule_count);
}
