// The lines that tell why a system call failed, as both tools print them
// right after the error line they explain.
#pragma once

#include "tools.h"

#include <string>

inline const std::string REASON_NO_SUCH_NAME = "  (no file or folder of that name exists)\n";
inline const std::string REASON_FOLDER_AT_NAME = "  (a folder stands at that name)\n";
inline const std::string REASON_HELD_BY_RUN = "  (this run has that file open already)\n";
inline const std::string REASON_NOT_REGULAR = "  (it is a device, a FIFO or a socket, not a regular file)\n";
inline const std::string REASON_PERMISSION_DENIED = "  (permission denied)\n";
inline const std::string REASON_NO_SPACE = "  (no space left on the disk)\n";
inline const std::string REASON_TOO_LARGE = "  (the file would outgrow the largest size allowed)\n";
inline const std::string REASON_READER_GONE = "  (the program reading the output has ended)\n";
inline const std::string REASON_OUTPUT_CLOSED = "  (standard output is closed)\n";

inline std::string reason_missing_folder(const std::string& folder)
{
    return "  (the folder \"" + folder + "\" does not exist)\n";
}

// quarry's, for a folder missing below its target: -p would make it.
inline std::string reason_missing_folder_p_makes(const std::string& folder)
{
    return "  (the folder \"" + folder + "\" does not exist; -p makes it)\n";
}

inline std::string reason_not_a_folder(const std::string& file)
{
    return "  (\"" + file + "\" is a file, not a folder)\n";
}

inline const std::string REASON_DEVICE_ERROR = "  (the disk or device reported an error)\n";

// The reason of a write that a file size limit (RLIMIT_FSIZE) stops: the
// file grows past what is allowed; under wine the limit reaches the Windows
// program as a failure of the device.
inline std::string reason_file_size_limit()
{
    return tools_on_windows() ? REASON_DEVICE_ERROR : REASON_TOO_LARGE;
}
