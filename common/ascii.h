// Letter case of the 26 ASCII letters, the only case the tools fold: names
// and tags compare with A to Z folded and every other byte as it is.
#pragma once

#include <cstdint>

constexpr uint8_t ascii_lower(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// Whether two strings are the same with A to Z folded.
inline bool equal_ignoring_ascii_case(const char* a, const char* b)
{
    for (; ascii_lower(static_cast<uint8_t>(*a)) == ascii_lower(static_cast<uint8_t>(*b)); ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}
