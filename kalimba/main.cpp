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
#include "to_imc.h"

namespace {

// Converts every source of the command in turn; a failed one ends only its
// own conversion. With -m the counts of each close the run. entry_failed
// when a conversion failed.
step_result convert_sources(const kalimba_command& command)
{
    unsigned long converted = 0;
    unsigned long failed = 0;
    prepare_output_dir(command);
    for (int i = 0; i < command.source_count; ++i) {
        convert_job job{};
        if (settle_job(command, command.sources[i], job) == job_outcome::ready &&
            (job.to_imc ? convert_wav_to_imus(job) : convert_imus_to_wav(job)) == step_result::done)
            ++converted;
        else
            ++failed;
    }
    if (command.multiple)
        console_print(KALIMBA_SUMMARY, converted, failed);
    return failed == 0 ? step_result::done : step_result::entry_failed;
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
