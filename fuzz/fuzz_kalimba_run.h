// What the two kalimba targets share: one conversion run by the real
// command line, as a run of the tool makes it.
#pragma once

#include "console.h"
#include "kalimba_command_line.h"
#include "fuzz_support.h"
#include "step_result.h"

#include <string>
#include <vector>

// Reads arguments as kalimba's command line, settles the job of its one
// source and hands it to convert; a command line that the target means to
// be taken and is not is a fault. True when the conversion failed, which is
// when it printed an error line.
inline bool fuzz_kalimba_run(const std::vector<std::string>& arguments,
                             step_result (*convert)(const kalimba::convert_job&))
{
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    console_init();
    kalimba::kalimba_command command{};
    fuzz_check(kalimba::read_command_line(static_cast<int>(argv.size()), argv.data(), command) == command_outcome::run);
    kalimba::convert_job job{};
    fuzz_check(kalimba::settle_job(command, command.sources[0], job) == kalimba::job_outcome::ready);
    const bool failed = convert(job) != step_result::done;
    console_flush();
    return failed;
}
