// The conversion of one file, in either direction: an IMC/IMU music file
// into a RIFF/WAVE file, or a WAV into an IMC. One skeleton reads the
// source's head, guards and creates the target, writes the target's head,
// copies the audio bytes unchanged, writes what follows them and reports
// the end; each direction fills in its own steps (conversion.h).
#pragma once

#include "convert_job.h"
#include "step_result.h"

namespace kalimba {

// Converts job.source_path into job.target_path in the job's direction, and
// deletes the source when the job asks for it and the conversion ran to its
// end. Every refusal comes before the target is created. Everything is
// reported on the console; every failure ends the run (run_over), after its
// error line.
step_result convert_file(const convert_job& job);

// Whether -k keeps what stands at the job's target: anything, a link to
// nothing included, but a stream (a device, a FIFO), which holds no bytes
// to keep and is written through as it is.
bool target_to_keep(const convert_job& job);

}  // namespace kalimba
