// Reads kalimba's command line into a kalimba_command, and settles each
// source's job: its target, derived or named, and what the run does with it.
#include "kalimba_command_line.h"

#include "ascii.h"
#include "console.h"
#include "options.h"
#include "paths.h"
#include "platform.h"
#include "kalimba_texts.h"

#include <cstring>
#include <iterator>

namespace kalimba {

namespace {

enum option_id { OPTION_HELP, OPTION_VERSION, OPTION_MULTIPLE, OPTION_DELETE, OPTION_OUTPUT_DIR, OPTION_QUIET,
                 OPTION_STDOUT, OPTION_TO_IMC, OPTION_LIKE, OPTION_KEEP, OPTION_INFO, OPTION_JSON };

constexpr option_rule OPTIONS[] = {
    {'h', "help", false, OPTION_HELP},
    {'V', "version", false, OPTION_VERSION},
    {'m', "multiple", false, OPTION_MULTIPLE},
    {'d', "delete", false, OPTION_DELETE},
    {'o', "output-dir", true, OPTION_OUTPUT_DIR},
    {'q', "quiet", false, OPTION_QUIET},
    {'c', "stdout", false, OPTION_STDOUT},
    {'k', "keep-existing", false, OPTION_KEEP},
    {'\0', "to-imc", false, OPTION_TO_IMC},
    {'\0', "like", true, OPTION_LIKE},
    {'I', "info", false, OPTION_INFO},
    {'\0', "json", false, OPTION_JSON},
};

bool is_delete_option(const char* argument)
{
    return equal_ignoring_ascii_case(argument, "-d");
}

// Whether the first argument may begin the options: a word that begins
// with "--", or with a letter of an option, "d" aside, which there begins a
// source as it always did.
bool options_begin(const char* first)
{
    if (first[0] == '-' && first[1] == '-')
        return true;
    const option_rule* rule = option_first_in(first, OPTIONS, std::size(OPTIONS));
    return rule != nullptr && rule->id != OPTION_DELETE;
}

// The plain form's one to three operands: SOURCE [TARGET] [-d]. "-d"
// counts only as the second of two or the third of three; with three, the
// second is the target whatever it reads.
void read_plain_operands(int count, const char* const* operands, kalimba_command& command)
{
    command.source_count = 1;
    command.sources = operands;
    if (count == 2 && is_delete_option(operands[1]))
        command.delete_source = true;
    else if (count >= 2)
        command.target = operands[1];
    if (count == 3 && is_delete_option(operands[2]))
        command.delete_source = true;
}

void set_option(int id, const char* value, kalimba_command& command)
{
    switch (id) {
    case OPTION_MULTIPLE:
        command.multiple = true;
        break;
    case OPTION_DELETE:
        command.delete_source = true;
        break;
    case OPTION_OUTPUT_DIR:
        command.output_dir = value;
        break;
    case OPTION_QUIET:
        command.quiet = true;
        break;
    case OPTION_STDOUT:
        command.to_standard_output = true;
        break;
    case OPTION_TO_IMC:
        command.to_imc = true;
        break;
    case OPTION_LIKE:
        command.like = value;
        break;
    case OPTION_KEEP:
        command.keep_existing = true;
        break;
    case OPTION_INFO:
        command.info = true;
        break;
    case OPTION_JSON:
        command.json = true;
        break;
    }
}

command_outcome refuse(kalimba_command& command, usage_reason reason)
{
    command.reason = reason;
    return command_outcome::usage;
}

// With -m every operand is a source but "-d" and "-D", which ask for
// deletion; the sources close up in their order.
command_outcome take_sources(const char** operands, int count, kalimba_command& command)
{
    int sources = 0;
    for (int i = 0; i < count; ++i) {
        if (is_delete_option(operands[i]))
            command.delete_source = true;
        else
            operands[sources++] = operands[i];
    }
    command.source_count = sources;
    command.sources = operands;
    if (sources == 0)
        return refuse(command, usage_reason::no_source);
    if (command.to_standard_output)
        return refuse(command, usage_reason::multiple_stdout);
    return command_outcome::run;
}

// With --info every operand is a file to tell of, and nothing is written:
// no option that converts goes with it.
command_outcome take_info_operands(const char** operands, int count, kalimba_command& command)
{
    if (command.multiple || command.delete_source || command.to_standard_output || command.output_dir != nullptr ||
        command.to_imc || command.like != nullptr || command.keep_existing)
        return refuse(command, usage_reason::info_alone);
    if (count < 1)
        return refuse(command, usage_reason::no_source);
    command.source_count = count;
    command.sources = operands;
    return command_outcome::run;
}

// The plain form's operands and what the options allow beside them.
command_outcome take_plain_operands(const char** operands, int count, bool any_option, kalimba_command& command)
{
    if (count < 1 || count > 3) {
        if (!any_option)
            return refuse(command, usage_reason::none);
        return refuse(command, count < 1 ? usage_reason::no_source : usage_reason::too_many);
    }
    read_plain_operands(count, operands, command);
    // "-" is standard output as a target, as -c, and standard input as the
    // source of a target that is not derived from its name; nothing can
    // delete standard input.
    if (command.target != nullptr && std::strcmp(command.target, "-") == 0) {
        command.target = nullptr;
        command.to_standard_output = true;
    }
    command.from_standard_input = !command.to_imc && std::strcmp(operands[0], "-") == 0 &&
                                  (command.target != nullptr || command.to_standard_output);
    if (command.from_standard_input && command.delete_source)
        return refuse(command, usage_reason::delete_stdin);
    // Standard output is the one target of -c and no source is deleted for
    // it; a derived name goes into -o's directory, so a wavfile does not.
    if (command.to_standard_output && command.target != nullptr)
        return refuse(command, usage_reason::stdout_target);
    if (command.to_standard_output && command.delete_source)
        return refuse(command, usage_reason::stdout_delete);
    if (command.output_dir != nullptr && command.target != nullptr)
        return refuse(command, usage_reason::dir_target);
    return command_outcome::run;
}

// The derived target of source, in output_dir when one is given: the
// directory, a separator, and the last component of the derived name.
bool derive_target_in(const char* source, const char* extension, const char* output_dir,
                      char (&target)[PATH_BUFFER_SIZE])
{
    char derived[PATH_BUFFER_SIZE];
    if (!derive_target_path(source, extension, derived))
        return false;
    if (output_dir == nullptr) {
        std::memcpy(target, derived, sizeof target);
        return true;
    }
    std::memset(target, 0, sizeof target);
    return path_copy(target, sizeof target, output_dir) && path_add_separator(target, sizeof target) &&
           path_append(target, sizeof target, derived + path_name_start(derived));
}

}  // namespace

bool command_data_to_standard_output(const kalimba_command& command)
{
    return command.to_standard_output || (command.info && command.json) ||
           (command.target != nullptr && platform_names_standard_output(command.target));
}

void prepare_output_dir(const kalimba_command& command)
{
    char directory[PATH_BUFFER_SIZE];
    if (command.output_dir == nullptr || command.to_standard_output ||
        !path_copy(directory, sizeof directory, command.output_dir))
        return;
    path_remove_separator(directory);
    path_make_last_level(directory);
}

bool derive_target_path(const char* source_path, const char* extension, char (&target_path)[PATH_BUFFER_SIZE])
{
    std::memset(target_path, 0, sizeof target_path);
    if (!path_copy(target_path, sizeof target_path, source_path))
        return false;
    path_remove_extension(target_path);
    return path_append(target_path, sizeof target_path, extension);
}

command_outcome read_command_line(int argument_count, const char** arguments, kalimba_command& command)
{
    command = kalimba_command{};
    const char** operands = arguments;
    int count = 0;
    bool any_option = false;
    option_scanner scanner =
        option_scan_anywhere(argument_count, arguments, "d", argument_count >= 1 && !options_begin(arguments[0]));
    for (;;) {
        int id = 0;
        const char* value = nullptr;
        option_step step = option_next_gathering(scanner, OPTIONS, std::size(OPTIONS), id, value, operands, count);
        if (step == option_step::operands)
            break;
        if (step != option_step::option) {
            command.problem = scanner.problem;
            return refuse(command, usage_reason::option);
        }
        any_option = true;
        if (id == OPTION_HELP)
            return command_outcome::help;
        if (id == OPTION_VERSION)
            return command_outcome::version;
        set_option(id, value, command);
    }
    // "--" alone counts as an option.
    any_option = any_option || scanner.double_dash;
    if (command.info)
        return take_info_operands(operands, count, command);
    if (command.json)
        return refuse(command, usage_reason::json_alone);
    // --like names the one original of the one target it is written like.
    if (command.like != nullptr && (!command.to_imc || command.multiple))
        return refuse(command, usage_reason::like_alone);
    if (command.multiple)
        return take_sources(operands, count, command);
    return take_plain_operands(operands, count, any_option, command);
}

void print_usage(const kalimba_command& command)
{
    // The line of each reason, in the order of usage_reason; none for a
    // problem of the options, which names itself.
    static constexpr const char* REASON_LINES[] = {
        nullptr,
        nullptr,
        KALIMBA_ERROR_NO_SOURCE_GIVEN,
        KALIMBA_ERROR_TOO_MANY,
        KALIMBA_ERROR_STDOUT_TARGET,
        KALIMBA_ERROR_STDOUT_DELETE,
        KALIMBA_ERROR_MULTIPLE_STDOUT,
        KALIMBA_ERROR_DIR_TARGET,
        KALIMBA_ERROR_LIKE_ALONE,
        KALIMBA_ERROR_DELETE_STDIN,
        KALIMBA_ERROR_INFO_ALONE,
        KALIMBA_ERROR_JSON_ALONE,
    };
    if (command.reason == usage_reason::none) {
        console_print(KALIMBA_USAGE);
        console_print(KALIMBA_USAGE_OPTIONS);
        return;
    }
    option_print_usage_error(command.problem, REASON_LINES[static_cast<size_t>(command.reason)]);
    console_print(KALIMBA_USAGE_WITH_OPTIONS);
}

job_outcome settle_job(const kalimba_command& command, const char* source, convert_job& job)
{
    std::memset(&job, 0, sizeof job);
    if (!path_copy(job.source_path, sizeof job.source_path, source)) {
        console_error(KALIMBA_ERROR_SOURCE_TOO_LONG, source);
        return job_outcome::refused;
    }
    job.delete_source = command.delete_source;
    job.name_in_errors = command.multiple;
    if (command.from_standard_input) {
        job.from_standard_input = true;
        std::memcpy(job.source_path, KALIMBA_STANDARD_INPUT_NAME, sizeof KALIMBA_STANDARD_INPUT_NAME);
    }
    job.to_imc = command.to_imc;
    job.keep_existing = command.keep_existing;
    if (command.like != nullptr && !path_copy(job.like_path, sizeof job.like_path, command.like)) {
        console_error(KALIMBA_ERROR_LIKE_TOO_LONG, command.like);
        return job_outcome::refused;
    }

    if (command.to_standard_output) {
        job.to_standard_output = true;
        std::memcpy(job.target_path, KALIMBA_STANDARD_OUTPUT_NAME, sizeof KALIMBA_STANDARD_OUTPUT_NAME);
        return job_outcome::ready;
    }
    if (command.target != nullptr) {
        if (!path_copy(job.target_path, sizeof job.target_path, command.target)) {
            console_error(command.to_imc ? KALIMBA_ERROR_IMC_TARGET_TOO_LONG : KALIMBA_ERROR_TARGET_TOO_LONG,
                          command.target);
            return job_outcome::refused;
        }
    } else if (!derive_target_in(job.source_path, command.to_imc ? ".IMC" : ".WAV", command.output_dir,
                                 job.target_path)) {
        console_error(command.to_imc ? KALIMBA_ERROR_IMC_DERIVED_TOO_LONG : KALIMBA_ERROR_DERIVED_TOO_LONG,
                      job.source_path);
        return job_outcome::refused;
    }

    // Plain strings only: two different spellings of one file get past this
    // test and are stopped when the target is created.
    if ((!job.from_standard_input && equal_ignoring_ascii_case(job.source_path, job.target_path)) ||
        (job.like_path[0] != '\0' && equal_ignoring_ascii_case(job.like_path, job.target_path))) {
        if (job.name_in_errors)
            console_error(KALIMBA_ERROR_SAME_NAME_OF, job.source_path);
        else
            console_error(KALIMBA_ERROR_SAME_NAME);
        return job_outcome::refused;
    }
    return job_outcome::ready;
}

}  // namespace kalimba
