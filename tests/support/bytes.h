// A growing byte string for building test fixtures field by field.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

using bytes = std::vector<uint8_t>;

inline void put_le32(bytes& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void put_le16(bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put_be32(bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void put_be16(bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void put_text(bytes& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

inline void put_bytes(bytes& out, const bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

inline bytes make_bytes(std::initializer_list<int> values)
{
    bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline bytes to_bytes(std::string_view text)
{
    return bytes(text.begin(), text.end());
}

// n bytes of a simple repeating pattern, so that misplaced bytes show.
inline bytes pattern_bytes(size_t n, uint32_t seed = 1)
{
    bytes out(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}
