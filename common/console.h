// Console output of both tools: everything goes to standard output through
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

#if defined(__GNUC__)
#define CONSOLE_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define CONSOLE_PRINTF_FORMAT
#endif

// Called first in every run: readies the platform for it (failures as
// results, the standard streams open, standard output's file noted; see
// platform.h), then looks once at where standard output goes.
void console_init();

void console_print(const char* format, ...) CONSOLE_PRINTF_FORMAT;

// Prints an error line, as console_print does, and marks the run as failed.
void console_error(const char* format, ...) CONSOLE_PRINTF_FORMAT;

// Writes whatever output is pending; also done when the run ends.
void console_flush();

// EXIT_STATUS_ERROR once console_error was called, else EXIT_STATUS_OK.
int console_exit_status();
