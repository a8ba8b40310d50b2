#include "console.h"

#include "constants.h"
#include "platform.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool to_terminal = false;
bool error_printed = false;
// Once standard output has failed nothing more is tried; the work goes on.
bool output_failed = false;

constexpr char INFO_MARKER = '\xFE';

// Output gathered between writes: a run of many entries prints many short
// lines, and redirected output need not cost a write each.
constexpr size_t PENDING_SIZE = 65536;
char pending[PENDING_SIZE];
size_t pending_length = 0;

void write_pending()
{
    if (pending_length != 0 && !output_failed && !platform_console_write(pending, pending_length))
        output_failed = true;
    pending_length = 0;
}

void emit(const char* text, size_t length)
{
    while (length != 0) {
        if (pending_length == PENDING_SIZE)
            write_pending();
        size_t room = PENDING_SIZE - pending_length;
        size_t piece = length < room ? length : room;
        std::memcpy(pending + pending_length, text, piece);
        pending_length += piece;
        text += piece;
        length -= piece;
    }
}

void emit_escaped_byte(unsigned char byte)
{
    static const char HEX[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
    emit(escaped, sizeof escaped);
}

// Length of the well-formed UTF-8 sequence that begins at c, 0 when the
// bytes there form none: a stray continuation byte, a lead byte without its
// continuations, an overlong form, a surrogate or a value past U+10FFFF.
// The name's NUL ends every sequence, so nothing past it is read.
size_t utf8_sequence_length(const unsigned char* c)
{
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    size_t length = 0;
    if (c[0] >= 0xC2 && c[0] <= 0xDF) {
        length = 2;
    } else if (c[0] >= 0xE0 && c[0] <= 0xEF) {
        length = 3;
        if (c[0] == 0xE0)
            lowest = 0xA0;
        if (c[0] == 0xED)
            highest = 0x9F;
    } else if (c[0] >= 0xF0 && c[0] <= 0xF4) {
        length = 4;
        if (c[0] == 0xF0)
            lowest = 0x90;
        if (c[0] == 0xF4)
            highest = 0x8F;
    } else {
        return 0;
    }
    if (c[1] < lowest || c[1] > highest)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (c[i] < 0x80 || c[i] > 0xBF)
            return 0;
    }
    return length;
}

// A name or path as stored, or on a terminal with every byte that could
// drive it escaped: the controls below 0x20, 0x7F, the controls 0x80 to 0x9F
// in their UTF-8 form (C2 80 to C2 9F), and every byte that is not part of
// a well-formed UTF-8 sequence, since a terminal may take a stray 0x9B or
// an overlong form of ESC for a control.
void emit_name(const char* name)
{
    if (!to_terminal) {
        emit(name, std::strlen(name));
        return;
    }
    const auto* c = reinterpret_cast<const unsigned char*>(name);
    while (*c != 0) {
        if (*c < 0x80) {
            if (*c < 0x20 || *c == 0x7F)
                emit_escaped_byte(*c);
            else
                emit(reinterpret_cast<const char*>(c), 1);
            ++c;
            continue;
        }
        size_t length = utf8_sequence_length(c);
        if (length == 0) {
            emit_escaped_byte(*c);
            ++c;
        } else if (length == 2 && c[0] == 0xC2 && c[1] <= 0x9F) {
            emit_escaped_byte(c[0]);
            emit_escaped_byte(c[1]);
            c += 2;
        } else {
            emit(reinterpret_cast<const char*>(c), length);
            c += length;
        }
    }
}

void emit_number(unsigned long long value)
{
    char digits[24];
    size_t length = 0;
    do {
        digits[sizeof digits - 1 - length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    emit(digits + sizeof digits - length, length);
}

void print_line(const char* format, va_list arguments)
{
    if (to_terminal && format[0] == INFO_MARKER) {
        const char* marker = platform_terminal_marker();
        emit(marker, std::strlen(marker));
        ++format;
    }
    const char* literal = format;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c != '%')
            continue;
        emit(literal, static_cast<size_t>(c - literal));
        if (c[1] == 's') {
            emit_name(va_arg(arguments, const char*));
            c += 1;
        } else if (c[1] == 'l' && c[2] == 'u') {
            emit_number(va_arg(arguments, unsigned long));
            c += 2;
        } else if (c[1] == 'l' && c[2] == 'l' && c[3] == 'u') {
            emit_number(va_arg(arguments, unsigned long long));
            c += 3;
        } else if (c[1] == '%') {
            emit("%", 1);
            c += 1;
        } else {
            // The texts use no other conversion; an unknown one shows as written.
            emit("%", 1);
        }
        literal = c + 1;
    }
    emit(literal, std::strlen(literal));
    if (to_terminal)
        write_pending();
}

}  // namespace

void console_init()
{
    platform_failures_as_results();
    platform_standard_streams_open();
    platform_note_standard_output();
    to_terminal = platform_stdout_is_terminal();
    error_printed = false;
    output_failed = false;
    pending_length = 0;
    static bool flush_registered = false;
    if (!flush_registered)
        flush_registered = std::atexit(console_flush) == 0;
}

void console_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_line(format, arguments);
    va_end(arguments);
}

void console_error(const char* format, ...)
{
    error_printed = true;
    va_list arguments;
    va_start(arguments, format);
    print_line(format, arguments);
    va_end(arguments);
}

void console_flush()
{
    write_pending();
}

int console_exit_status()
{
    return error_printed ? EXIT_STATUS_ERROR : EXIT_STATUS_OK;
}
