/*
 * The lead byte sets a sequence's length and the range allowed for its second byte.
 */
#include "utf8.h"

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
        // ED A0 80 would be U+D800, a surrogate.
        if (c[0] == 0xED)
            highest = 0x9F;
    } else if (c[0] >= 0xF0 && c[0] <= 0xF4) {
        length = 4;
        if (c[0] == 0xF0)
            lowest = 0x90;
        if (c[0] == 0xF4)
            highest = 0x8F;
    } else {
        // ASCII bytes land here too.
        return 0;
    }
    // A NUL fails here, before c[2] is read.
    if (c[1] < lowest || c[1] > highest)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (c[i] < 0x80 || c[i] > 0xBF)
            return 0;
    }
    return length;
}
