// Letter case of the 26 ASCII letters, the only case the tools fold: names
// and tags compare with A to Z folded and every other byte as it is.
#pragma once

#include <cstdint>

constexpr uint8_t ascii_lower(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}
