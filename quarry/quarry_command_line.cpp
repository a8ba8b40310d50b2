#include "quarry_command_line.h"

#include "console.h"
#include "platform.h"
#include "quarry_texts.h"
#include "vima_encode.h"

#include <cstring>
#include <iterator>

namespace {

enum option_id { OPTION_HELP, OPTION_VERSION, OPTION_LIST, OPTION_JSON, OPTION_TEST, OPTION_INCLUDE,
                 OPTION_EXCLUDE, OPTION_TO_STDOUT, OPTION_KEEP, OPTION_QUIET, OPTION_CREATE, OPTION_LIKE,
                 OPTION_NO_NEW, OPTION_VIMA, OPTION_JOBS, OPTION_MAKE_FOLDERS, OPTION_SHA256 };

// The most threads -j asks for.
constexpr unsigned MOST_JOBS = 1024;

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
    {'p', "make-directories", false, OPTION_MAKE_FOLDERS},
    {'q', "quiet", false, OPTION_QUIET},
    {'c', "create", true, OPTION_CREATE},
    {'\0', "like", true, OPTION_LIKE},
    {'\0', "no-new", false, OPTION_NO_NEW},
    {'\0', "vima", false, OPTION_VIMA, true},
    {'j', "jobs", true, OPTION_JOBS},
    {'\0', "sha256", false, OPTION_SHA256},
};

// --vima's level: none (the default) or one digit 1 to 9; 0 for anything
// else.
int vima_level_of(const char* value)
{
    if (value == nullptr)
        return VIMA_ENCODE_DEFAULT;
    return value[0] >= '1' && value[0] <= '9' && value[1] == '\0' ? value[0] - '0' : 0;
}

// -j's count: 1 to MOST_JOBS in decimal; 0 for anything else.
unsigned jobs_of(const char* value)
{
    unsigned count = 0;
    for (const char* digit = value; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || count > MOST_JOBS)
            return 0;
        count = count * 10 + static_cast<unsigned>(*digit - '0');
    }
    return count <= MOST_JOBS ? count : 0;
}

// --vima and -j with their values; the reason when a value does not fit.
usage_reason take_encoding_option(int id, const char* value, quarry_command& command)
{
    if (id == OPTION_VIMA) {
        command.vima_level = vima_level_of(value);
        return command.vima_level == 0 ? usage_reason::vima_level : usage_reason::none;
    }
    command.jobs = true;
    command.threads = jobs_of(value);
    return command.threads == 0 ? usage_reason::jobs_count : usage_reason::none;
}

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
    case OPTION_MAKE_FOLDERS:
        command.make_folders = true;
        break;
    case OPTION_NO_NEW:
        command.no_new = true;
        break;
    case OPTION_SHA256:
        command.sha256 = true;
        break;
    }
}

// Listing, testing and writing to standard output exclude one another;
// --json shapes a listing only, and -c goes with none of them.
usage_reason modes_fit(const quarry_command& command)
{
    int modes = int{command.list} + int{command.test} + int{command.to_standard_output};
    if (modes > 1)
        return usage_reason::modes;
    // The manifest is the run's one output.
    if (command.sha256 && (modes != 0 || command.pack != nullptr))
        return usage_reason::sha256_modes;
    if (command.json && !command.list)
        return usage_reason::json_alone;
    // Packing writes an archive, and its own options shape only that.
    if (command.pack != nullptr && modes != 0)
        return usage_reason::pack_modes;
    if (command.pack == nullptr && (command.like != nullptr || command.no_new))
        return usage_reason::like_alone;
    if (command.pack == nullptr && command.vima_level != 0)
        return usage_reason::vima_alone;
    if (command.jobs && command.vima_level == 0)
        return usage_reason::jobs_alone;
    return command.no_new && command.like == nullptr ? usage_reason::no_new_alone : usage_reason::none;
}

command_outcome refuse(quarry_command& command, usage_reason reason)
{
    command.reason = reason;
    return command_outcome::usage;
}

// The operands in their order: labfile (with -c the directory packed),
// then targetdir where the run extracts files, then the member patterns,
// with options or without, so that an extraction of one member leaves
// every other file as it is.
void take_operands(const char* const* operands, int count, quarry_command& command)
{
    command.archive = operands[0];
    int members = 1;
    if (command.pack == nullptr && command_writes_files(command)) {
        command.target = count >= 2 ? operands[1] : nullptr;
        members = 2;
    }
    for (int i = members; i < count; ++i)
        selection_add(command.selection, operands[i], true);
}

}  // namespace

command_outcome read_command_line(int argument_count, const char** arguments, quarry_command& command)
{
    // Every pattern is one argument or less, so the arguments bound them.
    if (!selection_prepare(command.selection, static_cast<size_t>(argument_count)))
        return command_outcome::no_memory;
    const char** operands = arguments;
    int operand_count = 0;
    option_scanner scanner = option_scan_anywhere(argument_count, arguments, "", false);
    for (;;) {
        int id = 0;
        const char* value = nullptr;
        option_step step =
            option_next_gathering(scanner, OPTIONS, std::size(OPTIONS), id, value, operands, operand_count);
        if (step == option_step::operands)
            break;
        if (step != option_step::option) {
            command.problem = scanner.problem;
            return refuse(command, usage_reason::option);
        }
        command.any_option = true;
        if (id == OPTION_HELP)
            return command_outcome::help;
        if (id == OPTION_VERSION)
            return command_outcome::version;
        if (id == OPTION_INCLUDE || id == OPTION_EXCLUDE)
            selection_add(command.selection, value, id == OPTION_INCLUDE);
        else if (id == OPTION_CREATE)
            command.pack = value;
        else if (id == OPTION_LIKE)
            command.like = value;
        else if (id == OPTION_VIMA || id == OPTION_JOBS) {
            if (usage_reason reason = take_encoding_option(id, value, command); reason != usage_reason::none)
                return refuse(command, reason);
        }
        else
            set_flag(id, command);
    }
    // "--" alone counts as an option.
    command.any_option = command.any_option || scanner.double_dash;
    if (usage_reason reason = modes_fit(command); reason != usage_reason::none)
        return refuse(command, reason);
    if (operand_count == 0 && command.pack != nullptr)
        return refuse(command, usage_reason::no_directory);
    if (operand_count == 0)
        return refuse(command, command.any_option ? usage_reason::no_archive : usage_reason::none);
    take_operands(operands, operand_count, command);
    return command_outcome::run;
}

void print_usage(const quarry_command& command)
{
    // The line of each reason, in the order of usage_reason; none for a
    // problem of the options, which names itself.
    static constexpr const char* REASON_LINES[] = {
        nullptr,          nullptr,                 QUARRY_ERROR_MODES,        QUARRY_ERROR_JSON_ALONE,
        QUARRY_ERROR_NO_ARCHIVE, QUARRY_ERROR_PACK_MODES, QUARRY_ERROR_LIKE_ALONE, QUARRY_ERROR_NO_NEW_ALONE,
        QUARRY_ERROR_NO_DIRECTORY, QUARRY_ERROR_VIMA_ALONE, QUARRY_ERROR_JOBS_ALONE, QUARRY_ERROR_VIMA_LEVEL,
        QUARRY_ERROR_JOBS_COUNT, QUARRY_ERROR_SHA256_MODES};
    if (command.reason == usage_reason::none) {
        console_print(QUARRY_USAGE);
        return;
    }
    option_print_usage_error(command.problem, REASON_LINES[static_cast<size_t>(command.reason)]);
    console_print(QUARRY_USAGE_OPTIONS);
}

bool command_data_to_standard_output(const quarry_command& command)
{
    // A link to standard output's own stream, as /dev/stdout, is "-".
    const bool packs_to_output = command.pack != nullptr && (std::strcmp(command.pack, "-") == 0 ||
                                                             platform_names_standard_output(command.pack));
    return command.to_standard_output || (command.list && command.json) || command.sha256 || packs_to_output;
}

bool command_writes_files(const quarry_command& command)
{
    return !command.list && !command.test && !command.to_standard_output && !command.sha256;
}

entry_output command_output(const quarry_command& command)
{
    if (command.test)
        return entry_output::nowhere;
    if (command.to_standard_output)
        return entry_output::standard_output;
    return command.keep_existing ? entry_output::new_files : entry_output::files;
}
