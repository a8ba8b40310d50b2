// kalimba: rewraps the audio of IMC/IMU music files as RIFF/WAVE files, and
// of RIFF/WAVE files as IMC music files.
//
// usage: kalimba [options] imcfile [wavfile] [-d]
//        kalimba -m [options] imcfile...
//        kalimba --to-imc [--like IMC] [options] wavfile [imcfile] [-d]

#include "console.h"
#include "constants.h"
#include "convert.h"
#include "kalimba_command_line.h"
#include "kalimba_texts.h"
#include "platform.h"
#include "to_imc.h"

namespace {

// What a run of many sources counts.
struct run_counts {
    const kalimba_command* command;
    unsigned long converted;
    unsigned long failed;
};

void convert_source(const char* source, void* context)
{
    run_counts& counts = *static_cast<run_counts*>(context);
    convert_job job{};
    if (settle_job(*counts.command, source, job) == job_outcome::ready &&
        (job.to_imc ? convert_wav_to_imus(job) : convert_imus_to_wav(job)) == step_result::done)
        ++counts.converted;
    else
        ++counts.failed;
}

// Converts every source of the command in turn; a failed one ends only its
// own conversion. With -m each operand names its files (wildcards are
// expanded where the shell leaves them to the program), and the counts of
// each close the run. entry_failed when a conversion failed, or an operand
// of -m named no file.
step_result convert_sources(const kalimba_command& command)
{
    run_counts counts{&command, 0, 0};
    prepare_output_dir(command);
    for (int i = 0; i < command.source_count; ++i) {
        if (!command.multiple) {
            convert_source(command.sources[i], &counts);
        } else if (platform_each_file_named(command.sources[i], convert_source, &counts) == 0) {
            console_error(KALIMBA_ERROR_NO_MATCH, command.sources[i]);
            ++counts.failed;
        }
    }
    if (command.multiple)
        console_print(KALIMBA_SUMMARY, counts.converted, counts.failed);
    return counts.failed == 0 ? step_result::done : step_result::entry_failed;
}

}  // namespace

int main(int argc, char** argv)
{
    console_init();
    kalimba_command command{};
    command_outcome outcome = read_command_line(argc - 1, const_cast<const char**>(argv + 1), command);
    if (outcome == command_outcome::version) {
        console_print(KALIMBA_VERSION);
        return EXIT_STATUS_OK;
    }
    if (command.to_standard_output)
        console_use_error_stream();
    if (!command.quiet || outcome != command_outcome::run)
        console_print(KALIMBA_BANNER);
    if (outcome == command_outcome::help) {
        console_print(KALIMBA_HELP);
        return EXIT_STATUS_OK;
    }
    if (outcome == command_outcome::usage) {
        print_usage(command);
        return EXIT_STATUS_USAGE;
    }

    console_set_quiet(command.quiet);
    return exit_status_of(convert_sources(command));
}
