// The conversion of one IMC/IMU music file into a RIFF/WAVE file: the iMUS
// walk (imus.h) finds the format and the audio, the WAV header (wav.h) is
// written from them and the audio bytes follow it unchanged.
#pragma once

#include "convert_job.h"
#include "step_result.h"

// Converts job.source_path into job.target_path and deletes the source when
// the job asks for it and the conversion ran to its end. Everything is
// reported on the console; every failure ends the run (run_over), after its
// error line.
step_result convert_imus_to_wav(const convert_job& job);
