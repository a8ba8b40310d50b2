// Builds LAB archives for tests: header, entry table, name table, then the
// entries' data back to back in table order.
#pragma once

#include "bytes.h"

#include <string>
#include <vector>

struct lab_fixture_entry {
    std::string name;
    bytes data;
};

// With data_reversed the data of the last entry comes first in the archive,
// so table order and data order differ.
bytes build_lab(const std::vector<lab_fixture_entry>& entries, bool data_reversed = false);

// Offsets of the fields of entry record `index` in a built archive, for tests
// that plant bad values.
inline size_t lab_name_offset_field(size_t index) { return 16 + 16 * index; }
inline size_t lab_data_offset_field(size_t index) { return 20 + 16 * index; }
inline size_t lab_size_field(size_t index) { return 24 + 16 * index; }

inline void patch_le32(bytes& out, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t peek_le32(const bytes& in, size_t offset)
{
    return static_cast<uint32_t>(in[offset]) | (static_cast<uint32_t>(in[offset + 1]) << 8) |
           (static_cast<uint32_t>(in[offset + 2]) << 16) | (static_cast<uint32_t>(in[offset + 3]) << 24);
}
