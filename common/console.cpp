#include "console.h"

#include "platform.h"
#include "reason_texts.h"
#include "utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool to_terminal = false;
bool quiet = false;

constexpr char INFO_MARKER = '\xFE';

// Output gathered between writes: a run of many entries prints many short
// lines, and redirected output need not cost a write each. Once the stream
// has failed nothing more is tried; the work goes on.
constexpr size_t PENDING_SIZE = 65536;
uint8_t pending[PENDING_SIZE];
byte_sink console_sink = sink_to_stream(platform_stream::output, pending, PENDING_SIZE);
// Standard output failed before the run's text went to standard error:
// that stream is tried all the same.
bool output_failed = false;

// Where the text of a print goes, and whether it is shown on a terminal.
struct print_target {
    byte_sink& sink;
    bool terminal;
};

void emit(print_target& out, const char* text, size_t length)
{
    sink_put(out.sink, text, length);
}

void emit_escaped_byte(print_target& out, unsigned char byte)
{
    static const char HEX[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
    emit(out, escaped, sizeof escaped);
}

// A name or path as stored, or on a terminal with every byte that could
// drive it escaped: the controls below 0x20, 0x7F, the controls 0x80 to 0x9F
// in their UTF-8 form (C2 80 to C2 9F), and every byte that is not part of
// a well-formed UTF-8 sequence, since a terminal may take a stray 0x9B or
// an overlong form of ESC for a control.
void emit_name(print_target& out, const char* name)
{
    if (!out.terminal) {
        emit(out, name, std::strlen(name));
        return;
    }
    utf8_pieces(name, [&](const unsigned char* piece, size_t length, utf8_piece kind) {
        if (kind == utf8_piece::text) {
            emit(out, reinterpret_cast<const char*>(piece), length);
            return;
        }
        for (size_t i = 0; i < length; ++i)
            emit_escaped_byte(out, piece[i]);
    });
}

// Through snprintf into a buffer of known size: the hardened build turns it
// into its checked form, which is what the package check looks for in each
// tool.
void emit_number(print_target& out, unsigned long long value)
{
    char digits[24];
    int length = std::snprintf(digits, sizeof digits, "%llu", value);
    emit(out, digits, static_cast<size_t>(length));
}

void print_line(print_target& out, const char* format, va_list arguments)
{
    if (out.terminal && format[0] == INFO_MARKER) {
        const char* marker = platform_terminal_marker();
        emit(out, marker, std::strlen(marker));
        ++format;
    }
    const char* literal = format;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c != '%')
            continue;
        emit(out, literal, static_cast<size_t>(c - literal));
        if (c[1] == 's') {
            emit_name(out, va_arg(arguments, const char*));
            c += 1;
        } else if (c[1] == 'l' && c[2] == 'u') {
            emit_number(out, va_arg(arguments, unsigned long));
            c += 2;
        } else if (c[1] == 'l' && c[2] == 'l' && c[3] == 'u') {
            emit_number(out, va_arg(arguments, unsigned long long));
            c += 3;
        } else if (c[1] == '%') {
            emit(out, "%", 1);
            c += 1;
        } else {
            // The texts use no other conversion; an unknown one shows as written.
            emit(out, "%", 1);
        }
        literal = c + 1;
    }
    emit(out, literal, std::strlen(literal));
}

void print_to_console(const char* format, va_list arguments)
{
    print_target out{console_sink, to_terminal};
    print_line(out, format, arguments);
    if (to_terminal)
        sink_flush(console_sink);
}

// The words of each reason, in the order of platform_reason; those with
// "%s" take the folder or the system's text.
const char* const REASON_TEXTS[] = {
    nullptr,
    REASON_MISSING_FOLDER,
    REASON_NOT_A_FOLDER,
    REASON_MISSING_FILE,
    REASON_DIRECTORY_AT_NAME,
    REASON_NOT_REGULAR,
    REASON_HELD_BY_RUN,
    REASON_IN_USE,
    REASON_PERMISSION_DENIED,
    REASON_READ_ONLY,
    REASON_NO_SPACE,
    REASON_QUOTA_USED,
    REASON_TOO_LARGE,
    REASON_NAME_TOO_LONG,
    REASON_READER_GONE,
    REASON_DEVICE_ERROR,
    REASON_OUTPUT_CLOSED,
    REASON_SYSTEM,
};
static_assert(sizeof REASON_TEXTS / sizeof REASON_TEXTS[0] == static_cast<size_t>(platform_reason::system) + 1,
              "one text for each reason");

// The system's text as a reason: one line, without the stop and line end
// that it may end with, and with a capital that begins a word of small
// letters made small, as the tools' own reasons are.
void system_reason_text(unsigned long code, char (&text)[256])
{
    platform_failure_text(code, text, sizeof text);
    size_t length = std::strlen(text);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\r' || text[i] == '\n')
            text[i] = ' ';
    }
    while (length != 0 && (text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    if (text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
}

// A print of a text from the table above, which takes one "%s" or none.
void print_reason(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_to_console(format, arguments);
    va_end(arguments);
}

void print_failure(const platform_failure& failure)
{
    if (failure.reason == platform_reason::none)
        return;
    if (failure.reason == platform_reason::missing_folder && failure.folder[0] == '\0') {
        print_reason(REASON_MISSING_FOLDER_UNNAMED);
        return;
    }
    char text[256] = {};
    if (failure.reason == platform_reason::system)
        system_reason_text(failure.code, text);
    const char* argument = failure.folder[0] != '\0' ? failure.folder : text;
    print_reason(REASON_TEXTS[static_cast<size_t>(failure.reason)], argument);
}

}  // namespace

void console_error_reason()
{
    print_failure(platform_last_failure());
}

void console_output_reason()
{
    print_failure(platform_console_failure());
}

void console_init()
{
    platform_failures_as_results();
    platform_standard_streams_open();
    platform_note_standard_output();
    console_sink = sink_to_stream(platform_stream::output, pending, PENDING_SIZE);
    output_failed = false;
    to_terminal = platform_is_terminal(platform_stream::output);
    quiet = false;
    static bool flush_registered = false;
    if (!flush_registered)
        flush_registered = std::atexit(console_flush) == 0;
}

void console_use_error_stream()
{
    sink_flush(console_sink);
    output_failed = output_failed || sink_failed(console_sink);
    console_sink = sink_to_stream(platform_stream::error, pending, PENDING_SIZE);
    to_terminal = platform_is_terminal(platform_stream::error);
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
    print_to_console(format, arguments);
    va_end(arguments);
}

void console_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_to_console(format, arguments);
    va_end(arguments);
}

void console_error_list(const char* format, va_list arguments)
{
    print_to_console(format, arguments);
}

void console_format_list(byte_sink& sink, const char* format, va_list arguments)
{
    print_target out{sink, false};
    print_line(out, format, arguments);
}

void console_flush()
{
    sink_flush(console_sink);
}

bool console_output_failed()
{
    sink_flush(console_sink);
    return output_failed || (console_sink.stream == platform_stream::output && sink_failed(console_sink));
}
