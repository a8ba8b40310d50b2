// --info: what each IMC/IMU or WAV file holds (its format, the length of
// its audio in time and in frames, the audio's size and, for an IMC, its
// chunks), told as lines or as one JSON object per file. Nothing is
// written.
#pragma once

#include "kalimba_command_line.h"
#include "step_result.h"

namespace kalimba {

// Tells of every file the command names, in order; a file that cannot be
// read, or whose audio is cut short, gets the error line the conversion
// would print and the run goes on. done when every file could be read
// whole, entry_failed otherwise.
step_result show_info(const kalimba_command& command);

}  // namespace kalimba
