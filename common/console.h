// Console output of both tools: everything goes to standard output through
// printf-style printing.
//
// On a terminal every print reaches it when the call returns, so progress
// dots appear one by one; redirected output is ordinarily buffered. A text
// that begins with the information marker, the byte 0xFE, keeps that byte
// when output is redirected; a terminal is given the glyph the platform
// draws for it. A text that begins "ERROR: " marks the run as failed.
#pragma once

#if defined(__GNUC__)
#define CONSOLE_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define CONSOLE_PRINTF_FORMAT
#endif

// Looks once at where standard output goes; called first in every run.
void console_init();

void console_print(const char* format, ...) CONSOLE_PRINTF_FORMAT;

// EXIT_STATUS_ERROR once any "ERROR: " line was printed, else EXIT_STATUS_OK.
int console_exit_status();
