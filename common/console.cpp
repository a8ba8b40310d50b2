#include "console.h"

#include "constants.h"
#include "platform.h"
#include "utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

platform_stream stream = platform_stream::output;
bool to_terminal = false;
bool quiet = false;
bool error_printed = false;
// Once a stream has failed nothing more is tried on it; the work goes on.
bool failed[2] = {false, false};

bool& stream_failed(platform_stream which)
{
    return failed[which == platform_stream::error ? 1 : 0];
}

constexpr char INFO_MARKER = '\xFE';

// Where console_hold_errors keeps error lines instead of printing them.
char* held = nullptr;
size_t held_capacity = 0;
size_t held_length = 0;

// Output gathered between writes: a run of many entries prints many short
// lines, and redirected output need not cost a write each.
constexpr size_t PENDING_SIZE = 65536;
char pending[PENDING_SIZE];
size_t pending_length = 0;

void write_pending()
{
    if (pending_length != 0 && !stream_failed(stream) && !platform_console_write(stream, pending, pending_length))
        stream_failed(stream) = true;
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
    stream = platform_stream::output;
    to_terminal = platform_is_terminal(stream);
    quiet = false;
    error_printed = false;
    failed[0] = false;
    failed[1] = false;
    pending_length = 0;
    static bool flush_registered = false;
    if (!flush_registered)
        flush_registered = std::atexit(console_flush) == 0;
}

void console_use_error_stream()
{
    write_pending();
    stream = platform_stream::error;
    to_terminal = platform_is_terminal(stream);
}

void console_set_quiet(bool on)
{
    quiet = on;
}

void console_print(const char* format, ...)
{
    if (quiet)
        return;
    va_list arguments;
    va_start(arguments, format);
    print_line(format, arguments);
    va_end(arguments);
}

void console_hold_errors(char* buffer, size_t capacity)
{
    held = capacity >= 2 ? buffer : nullptr;
    held_capacity = capacity;
    held_length = 0;
    if (held != nullptr)
        held[0] = '\0';
}

void console_error(const char* format, ...)
{
    error_printed = true;
    va_list arguments;
    if (held != nullptr) {
        // The texts' conversions are printf's own. The list stays ended by
        // an empty line: a line that leaves no room for that is dropped.
        char* line = held + held_length;
        size_t room = held_capacity - held_length - 1;
        va_start(arguments, format);
        int length = std::vsnprintf(line, room, format, arguments);
        va_end(arguments);
        if (length > 0 && static_cast<size_t>(length) < room) {
            if (line[length - 1] == '\n')
                --length;
            line[length] = '\0';
            held_length += static_cast<size_t>(length) + 1;
        }
        held[held_length] = '\0';
        return;
    }
    va_start(arguments, format);
    print_line(format, arguments);
    va_end(arguments);
}

void console_flush()
{
    write_pending();
}

bool console_output_failed()
{
    write_pending();
    return stream_failed(platform_stream::output);
}

int console_exit_status()
{
    return error_printed ? EXIT_STATUS_ERROR : EXIT_STATUS_OK;
}
