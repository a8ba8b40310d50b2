// Well-formed UTF-8, as names are judged when they are shown.
#pragma once

#include <cstddef>

// Length of the well-formed UTF-8 sequence that begins at c, 0 when the
// bytes there form none: a stray continuation byte, a lead byte without its
// continuations, an overlong form, a surrogate or a value past U+10FFFF.
// A NUL ends every sequence, so nothing past a string's end is read.
size_t utf8_sequence_length(const unsigned char* c);
