// Console output of both tools: everything goes to standard output (or all
// of it to standard error, see console_use_error_stream) through
// printf-style texts ("%s", "%lu" and "%llu" are the conversions they use).
//
// On a terminal every print reaches it when the call returns, so progress
// dots appear one by one; redirected output is gathered and written in large
// pieces, and whatever is pending is written when the run ends. A text that
// begins with the information marker, the byte 0xFE, keeps that byte when
// output is redirected; a terminal is given the glyph the platform draws for
// it. An error line is printed by console_error, which marks the run as
// failed; the text itself decides nothing.
//
// Names shown on a terminal cannot drive it: in a "%s" argument every byte
// below 0x20, the byte 0x7F, the two-byte UTF-8 forms of the controls 0x80
// to 0x9F and every byte outside a well-formed UTF-8 sequence are shown
// escaped, as \x1b for instance. Redirected output carries every name
// exactly as stored.
//
// Standard output that fails (closed, full, or a reader that has gone) costs
// only the console text: the run does its work to the end all the same.
#pragma once

#include <cstddef>

#if defined(__GNUC__)
#define CONSOLE_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define CONSOLE_PRINTF_FORMAT
#endif

// Called first in every run: readies the platform for it (failures as
// results, the standard streams open, standard output's file noted; see
// platform.h), then looks once at where standard output goes.
void console_init();

// Sends every text of the run to standard error, for a run whose standard
// output carries the data it writes. Called right after console_init.
void console_use_error_stream();

// Quiet: only error lines are shown; the banner, progress lines, dots and
// information lines are left out.
void console_set_quiet(bool quiet);

void console_print(const char* format, ...) CONSOLE_PRINTF_FORMAT;

// Prints an error line, as console_print does, and marks the run as failed.
void console_error(const char* format, ...) CONSOLE_PRINTF_FORMAT;

// From now on every error line is kept in buffer instead of being printed,
// for a caller that prints a line of its own before them: each as a file
// would receive it (names unescaped) without its line end, ended by a NUL,
// and an empty one after the last; lines that do not fit are dropped. They
// count for the exit status all the same. Called with nullptr, error lines
// are printed again.
void console_hold_errors(char* buffer, size_t capacity);

// Writes whatever output is pending; also done when the run ends.
void console_flush();

// Writes whatever output is pending, and tells whether console text to
// standard output has failed in this run (closed when the run started,
// full, or a reader that has gone): for a run whose console text is its
// result.
bool console_output_failed();

// EXIT_STATUS_ERROR once console_error was called, else EXIT_STATUS_OK.
int console_exit_status();
