// JSON values put to a byte sink.
#include "json.h"

#include "utf8.h"

#include <cstdio>
#include <cstring>

namespace {

// Puts exactly six bytes, which is right only while code is at most 0xFFFF; the largest passed
// here is 0xDCFF.
void json_escape(byte_sink& out, unsigned code)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    sink_put(out, escaped, 6);
}

}  // namespace

void json_text(byte_sink& out, const char* text)
{
    sink_put(out, text, std::strlen(text));
}

void json_number(byte_sink& out, unsigned long long value)
{
    // A 64-bit value has at most 20 digits, so they and the NUL fit.
    char digits[24];
    int length = std::snprintf(digits, sizeof digits, "%llu", value);
    sink_put(out, digits, static_cast<size_t>(length));
}

void json_string(byte_sink& out, const char* text)
{
    sink_put(out, "\"", 1);
    utf8_pieces(text, [&](const unsigned char* piece, size_t length, utf8_piece kind) {
        switch (kind) {
        case utf8_piece::text:
            // Only the first byte is tested, so a quote or backslash must begin its piece to be
            // escaped.
            if (piece[0] == '"' || piece[0] == '\\')
                sink_put(out, "\\", 1);
            sink_put(out, piece, length);
            break;
        case utf8_piece::control:
            json_escape(out, piece[0]);
            break;
        case utf8_piece::c1_control:
            // UTF-8 writes these controls as 0xC2 and then the code itself: U+0085 is C2 85, so
            // the second byte is the number to escape.
            json_escape(out, piece[1]);
            break;
        case utf8_piece::stray_byte:
            json_escape(out, 0xDC00u + piece[0]);
            break;
        }
    });
    sink_put(out, "\"", 1);
}

void json_bytes(byte_sink& out, const uint8_t* bytes, size_t count)
{
    sink_put(out, "\"", 1);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (c < 0x20 || c >= 0x7F) {
            json_escape(out, c);
            continue;
        }
        if (c == '"' || c == '\\')
            sink_put(out, "\\", 1);
        sink_put(out, &c, 1);
    }
    sink_put(out, "\"", 1);
}
