#include "quirky_archive.h"

#include "lab_builder.h"
#include "mcmp_builder.h"
#include "vima_encoder.h"

#include <string>
#include <vector>

// A gap between entries, names out of table order, one name shared by two
// records, bytes that extraction never reads (header, records, a gap), an
// MCMP entry of raw and VIMA blocks, an entry of no bytes, an entry whose
// name leads outside the target, one without a name, and two entries of
// one name, where the later one wins.
bytes quirky_archive()
{
    const std::vector<int16_t> tune = vima_synthetic_tune(4096, 2);
    bytes music = build_mcmp({{0, 12, to_bytes("iMUS header!")},
                              {1, 8192, vima_nearest_encode(tune.data(), 2048, 2)},
                              {1, 8192, vima_nearest_encode(tune.data() + 4096, 2048, 2)}},
                             raw_and_vima_codecs());
    bytes names;
    auto add_name = [&names](const std::string& name) {
        uint32_t at = static_cast<uint32_t>(names.size());
        put_text(names, name);
        names.push_back(0);
        return at;
    };
    const uint32_t zebra = add_name("zebra.txt");
    const uint32_t tune_name = add_name("TUNE.IMC");
    const uint32_t apple = add_name("apple.txt");
    const uint32_t empty = add_name("empty.dat");
    const uint32_t outside = add_name("../outside.txt");
    const uint32_t twice = add_name("twice.txt");
    struct record {
        uint32_t name_offset;
        bytes data;
        size_t gap_after;
    };
    const std::vector<record> records = {
        {zebra, to_bytes("zebra stripes"), 7},
        {tune_name, music, 0},
        {apple, to_bytes("apple"), 0},
        {apple, to_bytes("second apple, the one extracted"), 3},
        {empty, {}, 0},
        {outside, to_bytes("never extracted"), 0},
        {0xFFFFFF, to_bytes("no name"), 0},
        {twice, to_bytes("first twice"), 0},
        {twice, to_bytes("later twice"), 5},
    };
    const size_t data_start = 16 + 16 * records.size() + names.size();
    bytes data;
    bytes table;
    for (const auto& r : records) {
        put_le32(table, r.name_offset);
        put_le32(table, static_cast<uint32_t>(data_start + data.size()));
        put_le32(table, static_cast<uint32_t>(r.data.size()));
        put_le32(table, 0xA5A5A5A5);
        put_bytes(data, r.data);
        for (size_t i = 0; i < r.gap_after; ++i)
            data.push_back(static_cast<uint8_t>(0xC0 + i));
    }
    bytes out;
    put_text(out, "LABN");
    put_le32(out, 0x12345678);
    put_le32(out, static_cast<uint32_t>(records.size()));
    put_le32(out, static_cast<uint32_t>(names.size()));
    put_bytes(out, table);
    put_bytes(out, names);
    put_bytes(out, data);
    return out;
}
