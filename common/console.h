// Console output of both tools: everything goes to standard output (or all
// of it to standard error, see console_use_error_stream) through
// printf-style texts ("%s", "%lu" and "%llu" are the conversions they use).
//
// On a terminal every print reaches it when the call returns, so progress
// dots appear one by one; redirected output is gathered and written in large
// pieces, and whatever is pending is written when the run ends. A text that
// begins with the information marker, the byte 0xFE, keeps that byte when
// output is redirected; a terminal is given the glyph the platform draws for
// it. An error line is printed by console_error, quiet or not; what a run's
// exit status is, its grade decides (step_result.h), never the text.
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

#include "byte_sink.h"

#include <cstdarg>
#include <cstddef>

#if defined(__GNUC__)
#define CONSOLE_PRINTF_FORMAT_AT(format_index, first_index) __attribute__((format(printf, format_index, first_index)))
#else
#define CONSOLE_PRINTF_FORMAT_AT(format_index, first_index)
#endif
#define CONSOLE_PRINTF_FORMAT CONSOLE_PRINTF_FORMAT_AT(1, 2)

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

// Prints an error line, as console_print does, but even in a quiet run.
void console_error(const char* format, ...) CONSOLE_PRINTF_FORMAT;
void console_error_list(const char* format, va_list arguments);

// Prints the line that tells why the last failed call of the platform
// failed (platform_last_failure), as an error line, right after the error
// line it explains: the reason in the tools' own words where it is a common
// one (a missing folder named by its path, no space, no permission, ...),
// else in the system's. Nothing when the failure has no reason to tell.
void console_error_reason();

// The same for a failed write of console text to standard output
// (platform_console_failure): after the error line that says the text was
// lost, printed where console text goes by then.
void console_output_reason();

// Formats a text as console_print does into sink instead, with every name
// as stored, as a file receives it, whatever the console is: for text that
// goes into data (a JSON string) rather than onto the console.
void console_format_list(byte_sink& sink, const char* format, va_list arguments);

// Writes whatever output is pending; also done when the run ends.
void console_flush();

// Writes whatever output is pending, and tells whether console text to
// standard output has failed in this run (closed when the run started,
// full, or a reader that has gone): for a run whose console text is its
// result.
bool console_output_failed();
