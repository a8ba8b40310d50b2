// kalimba: rewraps the audio of an IMC/IMU music file as a RIFF/WAVE file.
//
// usage: kalimba imcfile [wavfile] [-d]

#include "console.h"
#include "constants.h"
#include "convert.h"
#include "job.h"
#include "texts.h"

int main(int argc, char** argv)
{
    console_init();
    console_print(KALIMBA_BANNER);
    convert_job job{};
    switch (read_command_line(argc - 1, argv + 1, job)) {
    case job_outcome::usage:
        return EXIT_STATUS_USAGE;
    case job_outcome::refused:
        return console_exit_status();
    case job_outcome::ready:
        break;
    }
    convert_imus_to_wav(job);
    return console_exit_status();
}
