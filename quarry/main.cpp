// quarry: writes every entry of a LAB archive into a file of its own.
//
// usage: quarry [options] labfile [targetdir]

#include "console.h"
#include "constants.h"
#include "checksums.h"
#include "extract.h"
#include "listing.h"
#include "pack.h"
#include "quarry_command_line.h"
#include "quarry_texts.h"

// Reads the command line into one command, then hands it to exactly one job: packing, a SHA-256
// manifest, a listing or an extraction, tested in that order, so the earlier one wins if several
// are set. Version, help, usage and memory outcomes return before any job starts. The output
// stream has to be chosen before the banner, the first text that could otherwise mix with data.
// The job's step_result becomes the exit status.
int main(int argc, char** argv)
{
    console_init();
    quarry_command command{};
    command_outcome outcome = read_command_line(argc - 1, const_cast<const char**>(argv + 1), command);
    if (outcome == command_outcome::version) {
        console_print(QUARRY_VERSION);
        return EXIT_STATUS_OK;
    }
    // Where standard output carries data, every message goes to standard error.
    if (command_data_to_standard_output(command))
        console_use_error_stream();
    // Quiet, JSON and manifest runs drop the banner, but only when there is a job to run: help or
    // a usage error still prints it, even with quiet set.
    if ((!command.quiet && !command.json && !command.sha256) || outcome != command_outcome::run)
        console_print(command.pack != nullptr ? QUARRY_PACK_BANNER : QUARRY_BANNER);
    switch (outcome) {
    case command_outcome::help:
        console_print(QUARRY_HELP);
        return EXIT_STATUS_OK;
    case command_outcome::usage:
        print_usage(command);
        return EXIT_STATUS_USAGE;
    case command_outcome::no_memory:
        console_error(QUARRY_ERROR_NO_PATTERN_MEMORY);
        return EXIT_STATUS_ERROR;
    default:
        break;
    }
    // A listing is the output asked for: -q drops only its banner.
    console_set_quiet(command.quiet && !command.list);
    // Packing leaves before the target is looked at, so a target directory has no effect on it
    // here.
    if (command.pack != nullptr) {
        pack_request request{command.pack,       command.archive,    command.like,   command.no_new,
                             command.quiet,      command.vima_level, command.threads};
        return exit_status_of(pack_archive(request, command.selection));
    }
    // Without a target the prefix stays an empty string.
    char prefix[PATH_BUFFER_SIZE] = {};
    if (command.target != nullptr && !prepare_target(command.target, prefix, command_writes_files(command)))
        return EXIT_STATUS_ERROR;
    // The manifest gets no prefix, yet a target that cannot be prepared has already ended the run
    // above.
    if (command.sha256)
        return exit_status_of(write_sha256_manifest(command.archive, command.selection, command.make_folders));
    // The listing takes the prefix too, to check names against the output paths an extraction
    // would use.
    step_result grade = command.list
                            ? list_archive(command.archive, prefix, command.selection, command.json)
                            : extract_archive(command.archive, prefix, command.selection, command_output(command),
                                              command.make_folders);
    return exit_status_of(grade);
}
