// The texts of the line that tells why a system call failed, shared by both
// tools: it follows the error line it explains, two blanks in, in
// parentheses. Texts are printf formats; "%s" takes a folder's path or the
// system's own text of a reason these words do not cover.
#pragma once

#define REASON_MISSING_FOLDER "  (the folder \"%s\" does not exist)\n"
#define REASON_MISSING_FOLDER_UNNAMED "  (a folder on the way does not exist)\n"
#define REASON_NOT_A_FOLDER "  (\"%s\" is a file, not a folder)\n"
#define REASON_MISSING_FILE "  (no file or folder of that name exists)\n"
#define REASON_DIRECTORY_AT_NAME "  (a folder stands at that name)\n"
#define REASON_NOT_REGULAR "  (it is a device, a FIFO or a socket, not a regular file)\n"
#define REASON_HELD_BY_RUN "  (this run has that file open already)\n"
#define REASON_IN_USE "  (another program has the file open)\n"
#define REASON_PERMISSION_DENIED "  (permission denied)\n"
#define REASON_READ_ONLY "  (the disk or file system is read-only)\n"
#define REASON_NO_SPACE "  (no space left on the disk)\n"
#define REASON_QUOTA_USED "  (the disk quota is used up)\n"
#define REASON_TOO_LARGE "  (the file would outgrow the largest size allowed)\n"
#define REASON_NAME_TOO_LONG "  (the name is too long)\n"
#define REASON_READER_GONE "  (the program reading the output has ended)\n"
#define REASON_DEVICE_ERROR "  (the disk or device reported an error)\n"
#define REASON_OUTPUT_CLOSED "  (standard output is closed)\n"
#define REASON_SYSTEM "  (%s)\n"
