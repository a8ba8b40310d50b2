#include "quarry_command_line.h"

#include "options.h"

#include <iterator>

namespace {

enum option_id { OPTION_HELP, OPTION_VERSION, OPTION_LIST, OPTION_JSON, OPTION_TEST, OPTION_INCLUDE,
                 OPTION_EXCLUDE, OPTION_TO_STDOUT, OPTION_KEEP, OPTION_QUIET };

constexpr option_rule OPTIONS[] = {
    {'h', "help", false, OPTION_HELP},
    {'V', "version", false, OPTION_VERSION},
    {'l', "list", false, OPTION_LIST},
    {'\0', "json", false, OPTION_JSON},
    {'t', "test", false, OPTION_TEST},
    {'i', "include", true, OPTION_INCLUDE},
    {'x', "exclude", true, OPTION_EXCLUDE},
    {'O', "to-stdout", false, OPTION_TO_STDOUT},
    {'k', "keep-existing", false, OPTION_KEEP},
    {'q', "quiet", false, OPTION_QUIET},
};

// Sets the flag of an option without a value.
void set_flag(int id, quarry_command& command)
{
    switch (id) {
    case OPTION_LIST:
        command.list = true;
        break;
    case OPTION_JSON:
        command.json = true;
        break;
    case OPTION_TEST:
        command.test = true;
        break;
    case OPTION_TO_STDOUT:
        command.to_standard_output = true;
        break;
    case OPTION_KEEP:
        command.keep_existing = true;
        break;
    case OPTION_QUIET:
        command.quiet = true;
        break;
    }
}

// Listing, testing and writing to standard output exclude one another;
// --json shapes a listing only.
bool modes_fit(const quarry_command& command)
{
    int modes = int{command.list} + int{command.test} + int{command.to_standard_output};
    return modes <= 1 && (!command.json || command.list);
}

}  // namespace

command_outcome read_command_line(int argument_count, const char* const* arguments, quarry_command& command)
{
    // Every pattern is one argument or less, so the arguments bound them.
    if (!selection_prepare(command.selection, static_cast<size_t>(argument_count)))
        return command_outcome::no_memory;
    option_scanner scanner = option_scan_start(argument_count, arguments);
    bool any_option = false;
    for (;;) {
        int id = 0;
        const char* value = nullptr;
        option_step step = option_next(scanner, OPTIONS, std::size(OPTIONS), id, value);
        if (step == option_step::operands)
            break;
        if (step != option_step::option)
            return command_outcome::usage;
        any_option = true;
        if (id == OPTION_HELP)
            return command_outcome::help;
        if (id == OPTION_VERSION)
            return command_outcome::version;
        if (id == OPTION_INCLUDE || id == OPTION_EXCLUDE)
            selection_add(command.selection, value, id == OPTION_INCLUDE);
        else
            set_flag(id, command);
    }
    // "--" alone counts as an option: what follows it are its operands.
    any_option = any_option || scanner.next != 0;
    const int operand_count = scanner.count - scanner.next;
    if (operand_count < 1 || (any_option && operand_count > 2) || !modes_fit(command))
        return command_outcome::usage;
    command.archive = arguments[scanner.next];
    command.target = operand_count >= 2 ? arguments[scanner.next + 1] : nullptr;
    return command_outcome::run;
}

bool command_writes_files(const quarry_command& command)
{
    return !command.list && !command.test && !command.to_standard_output;
}

entry_output command_output(const quarry_command& command)
{
    if (command.test)
        return entry_output::nowhere;
    if (command.to_standard_output)
        return entry_output::standard_output;
    return command.keep_existing ? entry_output::new_files : entry_output::files;
}
