// Well-formed UTF-8, as names are judged when they are shown.
#pragma once

#include <cstddef>

// Length of the well-formed UTF-8 sequence that begins at c, 0 when the
// bytes there form none: a stray continuation byte, a lead byte without its
// continuations, an overlong form, a surrogate or a value past U+10FFFF.
// A NUL ends every sequence, so nothing past a string's end is read.
size_t utf8_sequence_length(const unsigned char* c);

// What a piece of a name is, where a name is shown with its controls made
// harmless.
enum class utf8_piece {
    text,        // a printable ASCII byte, or a whole well-formed sequence that is no control
    control,     // one byte below 0x20, or 0x7F
    c1_control,  // the two bytes C2 80 to C2 9F: U+0080 to U+009F
    stray_byte,  // one byte outside any well-formed sequence
};

// Calls show(bytes, length, kind) for each piece of the NUL-terminated name,
// in order.
template <typename Show>
void utf8_pieces(const char* name, Show&& show)
{
    const auto* c = reinterpret_cast<const unsigned char*>(name);
    while (*c != 0) {
        if (*c < 0x80) {
            show(c, 1, *c < 0x20 || *c == 0x7F ? utf8_piece::control : utf8_piece::text);
            ++c;
            continue;
        }
        size_t length = utf8_sequence_length(c);
        if (length == 0) {
            show(c, 1, utf8_piece::stray_byte);
            length = 1;
        } else if (length == 2 && c[0] == 0xC2 && c[1] <= 0x9F) {
            show(c, 2, utf8_piece::c1_control);
        } else {
            show(c, length, utf8_piece::text);
        }
        c += length;
    }
}
