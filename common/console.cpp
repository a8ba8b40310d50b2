#include "console.h"

#include "constants.h"
#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool to_terminal = false;
bool error_printed = false;

constexpr char INFO_MARKER = '\xFE';
constexpr char ERROR_PREFIX[] = "ERROR: ";

}  // namespace

void console_init()
{
    to_terminal = platform_stdout_is_terminal();
    error_printed = false;
}

void console_print(const char* format, ...)
{
    if (std::strncmp(format, ERROR_PREFIX, sizeof ERROR_PREFIX - 1) == 0)
        error_printed = true;
    if (to_terminal && format[0] == INFO_MARKER) {
        std::fputs(platform_terminal_marker(), stdout);
        ++format;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    if (to_terminal)
        std::fflush(stdout);
}

int console_exit_status()
{
    return error_printed ? EXIT_STATUS_ERROR : EXIT_STATUS_OK;
}
