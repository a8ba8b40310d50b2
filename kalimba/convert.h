// The conversion of one IMC/IMU music file into a RIFF/WAVE file: the iMUS
// walk (imus.h) finds the format and the audio, the WAV header (wav.h) is
// written from them and the audio bytes follow it unchanged.
#pragma once

#include "convert_job.h"
#include "files.h"
#include "step_result.h"

#include <cstdint>

// Converts job.source_path into job.target_path and deletes the source when
// the job asks for it and the conversion ran to its end. Everything is
// reported on the console; every failure ends the run (run_over), after its
// error line.
step_result convert_imus_to_wav(const convert_job& job);

// Whether -k keeps what stands at the job's target: anything, a link to
// nothing included, but a stream (a device, a FIFO), which holds no bytes
// to keep and is written through as it is.
bool target_to_keep(const convert_job& job);

// Creates the target file of a conversion that does not go to standard
// output: to replace what stands at its name, or with -k only where nothing
// does. An empty file when it could not be created; kept is then set, after
// its line, when something stood at the name and is left as it is.
scoped_file create_target(const convert_job& job, bool& kept);

// How a conversion went, once its files are closed.
struct conversion_end {
    bool named;                 // the target took its name
    bool name_taken;            // with -k: something else took the name meanwhile, and keeps it
    bool write_failed;          // some write of the target did not complete
    const char* changed_input;  // an input besides the source that delivered less than it held, or nullptr
    uint32_t audio_read;        // the audio bytes the source delivered
    uint32_t audio_size;        // the audio bytes it was to deliver
};

// Reports the end of a conversion in either direction: its failure, after
// the line of dots, as the first of these that holds: the target could not
// take its name (kept, with its line, where -k found it taken meanwhile), a
// write failed, an input changed, the audio was cut short; otherwise the
// source is deleted when the job asks for it, and "done!" ends the line.
step_result finish_conversion(const convert_job& job, const conversion_end& end);
