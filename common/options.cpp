#include "options.h"

#include <cstring>

namespace {

const option_spec* find_short(char name, const option_spec* specs, size_t spec_count)
{
    for (size_t i = 0; i < spec_count; ++i) {
        if (specs[i].short_name != '\0' && specs[i].short_name == name)
            return &specs[i];
    }
    return nullptr;
}

// The option whose long name is the word up to its "=" or its end.
const option_spec* find_long(const char* word, const option_spec* specs, size_t spec_count)
{
    size_t length = std::strcspn(word, "=");
    for (size_t i = 0; i < spec_count; ++i) {
        const char* name = specs[i].long_name;
        if (name != nullptr && std::strlen(name) == length && std::strncmp(name, word, length) == 0)
            return &specs[i];
    }
    return nullptr;
}

// "--name", "--name=VALUE" or "--name VALUE".
option_step read_long(option_scanner& scanner, const char* word, const option_spec* specs, size_t spec_count,
                      int& id, const char*& value)
{
    const option_spec* spec = find_long(word, specs, spec_count);
    const char* equals = std::strchr(word, '=');
    if (spec == nullptr || (equals != nullptr && !spec->takes_value))
        return option_step::unknown;
    id = spec->id;
    if (!spec->takes_value)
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
option_step read_short(option_scanner& scanner, const option_spec* specs, size_t spec_count, int& id,
                       const char*& value)
{
    const option_spec* spec = find_short(*scanner.group, specs, spec_count);
    if (spec == nullptr)
        return option_step::unknown;
    id = spec->id;
    ++scanner.group;
    if (spec->takes_value) {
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

option_step option_next(option_scanner& scanner, const option_spec* specs, size_t spec_count, int& id,
                        const char*& value)
{
    value = nullptr;
    if (scanner.group != nullptr)
        return read_short(scanner, specs, spec_count, id, value);
    const char* argument = scanner.next < scanner.count ? scanner.arguments[scanner.next] : nullptr;
    if (scanner.ended || argument == nullptr || argument[0] != '-' || argument[1] == '\0') {
        scanner.ended = true;
        return option_step::operands;
    }
    ++scanner.next;
    if (argument[1] != '-') {
        scanner.group = argument + 1;
        return read_short(scanner, specs, spec_count, id, value);
    }
    if (argument[2] == '\0') {
        // "--" ends the options and is no operand itself.
        scanner.ended = true;
        return option_step::operands;
    }
    return read_long(scanner, argument + 2, specs, spec_count, id, value);
}

const option_spec* option_first_in(const char* argument, const option_spec* specs, size_t spec_count)
{
    if (argument[0] != '-' || argument[1] == '\0')
        return nullptr;
    if (argument[1] == '-')
        return argument[2] == '\0' ? nullptr : find_long(argument + 2, specs, spec_count);
    return find_short(argument[1], specs, spec_count);
}
