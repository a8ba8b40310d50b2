// The conversion back: a RIFF/WAVE file into an IMC music file. The WAV
// reader (wav.h) finds the format and the audio; the iMUS writer (imus.h)
// writes the file's own head, or an original's bytes with the new format,
// and the audio bytes follow unchanged.
#pragma once

#include "convert_job.h"
#include "step_result.h"

// Converts job.source_path, a WAV, into job.target_path, an IMC written
// like job.like_path when one is given, and deletes the source when the job
// asks for it and the conversion ran to its end. Every refusal comes before
// the target is created; every failure ends the run (run_over), after its
// error line.
step_result convert_wav_to_imus(const convert_job& job);
