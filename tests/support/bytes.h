// A growing byte string for building test fixtures field by field.
#pragma once

#include <cstdint>
#include <cstring>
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

// Appends through resize and memcpy: g++ 12 warns falsely on vector::insert
// of a range here.
inline void put_raw(bytes& out, const void* data, size_t n)
{
    if (n == 0)
        return;
    size_t used = out.size();
    out.resize(used + n);
    std::memcpy(out.data() + used, data, n);
}

inline void put_text(bytes& out, std::string_view text)
{
    put_raw(out, text.data(), text.size());
}

inline void put_bytes(bytes& out, const bytes& more)
{
    put_raw(out, more.data(), more.size());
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
