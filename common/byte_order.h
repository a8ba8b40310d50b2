// Byte order of the formats: LAB and WAV numbers are little-endian, iMUS,
// MCMP and VIMA-header numbers big-endian. Fields are loaded from raw bytes
// one by one, so the tools read the same values on any host.
#pragma once

#include <cstdint>

// Reverses all four bytes, so 0x11223344 becomes 0x44332211. Applying it twice gives the value
// back, so one call serves both directions of a conversion.
inline uint32_t swap32(uint32_t value)
{
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
           ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

inline uint16_t swap16(uint16_t value)
{
    // The masked halves are shifted as 32-bit values and narrowed at the end: 0x1234 gives 0x3400
    // | 0x12, which is 0x3412.
    return static_cast<uint16_t>(((value & 0x00FFu) << 8) | ((value & 0xFF00u) >> 8));
}

inline uint32_t load_le32(const uint8_t* bytes)
{
    // Each byte is widened to unsigned before its shift; a plain byte would become a signed int,
    // and 0x80 or more shifted by 24 would reach the sign bit. Reading byte by byte also puts no
    // alignment demand on the pointer.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline uint32_t load_be32(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

inline uint16_t load_le16(const uint8_t* bytes)
{
    // No widening is needed here, since the sum is at most 0xFFFF and fits an int.
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint16_t load_be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline void store_le32(uint8_t* bytes, uint32_t value)
{
    // Each cast keeps the low eight bits, so 0x11223344 is stored as 44 33 22 11.
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

inline void store_le16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void store_be32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

inline void store_be16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}
