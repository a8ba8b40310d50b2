// kalimba: rewraps the audio of IMC/IMU music files as RIFF/WAVE files, and
// of RIFF/WAVE files as IMC music files.
//
// usage: kalimba [options] imcfile [wavfile] [-d]
//        kalimba -m [options] imcfile...
//        kalimba --to-imc [--like IMC] [options] wavfile [imcfile] [-d]

#include "console.h"
#include "constants.h"
#include "convert.h"
#include "info.h"
#include "kalimba_command_line.h"
#include "kalimba_texts.h"
#include "platform.h"
#include "targets.h"

namespace kalimba {

namespace {

// The job's conversion, in its direction. With -k a target that exists is
// left as it is, with its line, before the source is read; the create keeps
// one that appears after this look.
step_result convert_job_run(const convert_job& job)
{
    if (target_to_keep(job)) {
        console_print(KALIMBA_KEPT, job.target_path);
        return step_result::kept;
    }
    return convert_file(job);
}

// Converts one source of the command; with -m never to a target that the
// run has already written, nor by way of a file it wrote.
step_result convert_one(const kalimba_command& command, const char* source, written_targets& written)
{
    convert_job job{};
    if (settle_job(command, source, job) != job_outcome::ready)
        return step_result::entry_failed;
    if (!command.multiple)
        return convert_job_run(job);
    target_look before = targets_look(job);
    const written_target* earlier = targets_earlier(written, job, before);
    if (earlier != nullptr) {
        console_error(job.to_imc ? KALIMBA_ERROR_WRITTEN_BEFORE_IMC : KALIMBA_ERROR_WRITTEN_BEFORE,
                      job.target_path, job.source_path, earlier->source);
        return step_result::entry_failed;
    }
    if (!targets_reserve(written)) {
        console_error(KALIMBA_ERROR_NO_MEMORY, job.source_path);
        return step_result::entry_failed;
    }
    step_result result = convert_job_run(job);
    if (result != step_result::kept)
        targets_note(written, job, before);
    return result;
}

// What a run of many sources counts, and the targets it wrote.
struct run_counts {
    const kalimba_command* command;
    written_targets* written;
    unsigned long converted;
    unsigned long failed;
};

// A source whose target was kept counts as neither converted nor failed.
void convert_source(const char* source, void* context)
{
    run_counts& counts = *static_cast<run_counts*>(context);
    const step_result result = convert_one(*counts.command, source, *counts.written);
    if (result == step_result::done)
        ++counts.converted;
    else if (result != step_result::kept)
        ++counts.failed;
}

// Converts every source of the command in turn; a failed one ends only its
// own conversion. With -m each operand names its files (wildcards are
// expanded where the shell leaves them to the program), and the counts of
// each close the run. entry_failed when a conversion failed, or an operand
// of -m named no file.
step_result convert_sources(const kalimba_command& command)
{
    // An empty directory would become the root once a separator is added.
    if (command.output_dir != nullptr && command.output_dir[0] == '\0') {
        console_error(KALIMBA_ERROR_EMPTY_OUTPUT_DIR);
        return step_result::run_over;
    }
    written_targets written{};
    run_counts counts{&command, &written, 0, 0};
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

}  // namespace kalimba

int main(int argc, char** argv)
{
    console_init();
    kalimba::kalimba_command command{};
    command_outcome outcome = kalimba::read_command_line(argc - 1, const_cast<const char**>(argv + 1), command);
    if (outcome == command_outcome::version) {
        console_print(KALIMBA_VERSION);
        return EXIT_STATUS_OK;
    }
    if (kalimba::command_data_to_standard_output(command))
        console_use_error_stream();
    if ((!command.quiet && !command.json) || outcome != command_outcome::run)
        console_print(command.to_imc ? KALIMBA_TO_IMC_BANNER : KALIMBA_BANNER);
    if (outcome == command_outcome::help) {
        console_print(KALIMBA_HELP);
        return EXIT_STATUS_OK;
    }
    if (outcome == command_outcome::usage) {
        kalimba::print_usage(command);
        return EXIT_STATUS_USAGE;
    }

    console_set_quiet(command.quiet);
    if (command.info)
        return exit_status_of(kalimba::show_info(command));
    return exit_status_of(kalimba::convert_sources(command));
}
