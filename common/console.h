// Console output of both tools: everything goes to standard output (or all
// of it to standard error, see console_use_error_stream) through
// printf-style texts ("%s", "%lu" and "%llu" are the conversions they use).
//
// On a terminal every print reaches it when the call returns, so progress
// dots appear one by one; redirected output is gathered and written in large
// pieces, and whatever is pending is written when the run ends. A text that
// begins with the information marker, the byte 0xFE, keeps that byte when
// output is redirected; a terminal is given the glyph the platform draws for
// it. A text that begins "ERROR: " marks the run as failed.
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

#if defined(__GNUC__)
#define CONSOLE_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define CONSOLE_PRINTF_FORMAT
#endif

// Sets up standard output and looks once at where it goes; called first in
// every run.
void console_init();

// Sends every text of the run to standard error, for a run whose standard
// output carries the data it writes. Called right after console_init.
void console_use_error_stream();

// Quiet: only error lines are shown; the banner, progress lines, dots and
// information lines are left out.
void console_set_quiet(bool quiet);

void console_print(const char* format, ...) CONSOLE_PRINTF_FORMAT;

// Writes whatever output is pending; also done when the run ends.
void console_flush();

// EXIT_STATUS_ERROR once any "ERROR: " line was printed, else EXIT_STATUS_OK.
int console_exit_status();

// How many "ERROR: " lines the run has printed so far.
unsigned long console_error_count();
