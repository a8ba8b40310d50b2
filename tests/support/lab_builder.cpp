/*
 * Works out all offsets first and writes afterwards, because the entry table precedes the names
 * and data it points to.
 */
#include "lab_builder.h"

bytes build_lab(const std::vector<lab_fixture_entry>& entries, bool data_reversed)
{
    bytes names;
    std::vector<uint32_t> name_offsets;
    for (const auto& entry : entries) {
        // Counted from the start of the name table, terminators included: names "A" and "BC" get 0
        // and 2.
        name_offsets.push_back(static_cast<uint32_t>(names.size()));
        put_text(names, entry.name);
        names.push_back(0);
    }
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = data_reversed ? order.size() - 1 - i : i;
    std::vector<uint32_t> data_offsets(entries.size());
    uint32_t data_offset = static_cast<uint32_t>(16 + 16 * entries.size() + names.size());
    for (size_t i : order) {
        // Stored by entry index, so the table keeps its order when the data is reversed. With
        // those names and data of 3 and 5 bytes, the offsets are 53 and 56, or reversed 58 and 53.
        data_offsets[i] = data_offset;
        data_offset += static_cast<uint32_t>(entries[i].data.size());
    }

    bytes out;
    put_text(out, "LABN");
    put_le32(out, 0x00010000);
    put_le32(out, static_cast<uint32_t>(entries.size()));
    put_le32(out, static_cast<uint32_t>(names.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        put_le32(out, name_offsets[i]);
        put_le32(out, data_offsets[i]);
        put_le32(out, static_cast<uint32_t>(entries[i].data.size()));
        put_le32(out, 0);
    }
    put_bytes(out, names);
    for (size_t i : order)
        put_bytes(out, entries[i].data);
    return out;
}
