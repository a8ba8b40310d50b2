// The parse steps over archives in memory, without extracting: a LAB
// archive's tables with each entry's name and refusal, and an MCMP entry's
// block table and codec kinds. Listing and testing walk these alone, so
// what they give must hold without the extraction around them.
#include "lab.h"
#include "lab_builder.h"
#include "mcmp.h"
#include "mcmp_builder.h"

#include <gtest/gtest.h>

#include <string>

// The archive is built whole, then two fields are patched before it is opened from memory and
// walked by index. Opening must still succeed, because a bad name shows in its own entry's refusal
// and not in the archive's.
TEST(LabParse, GivesEveryEntryItsRecordNameAndRefusal)
{
    const std::string long_name(300, 'n');
    bytes content = build_lab({{"plain.txt", to_bytes("abc")},
                               {"../outside", to_bytes("x")},
                               {long_name, to_bytes("y")},
                               {"sub/ok", {}},
                               {"no name", to_bytes("z")}});
    // Offset 100000 lies far past a name table of a few hundred bytes, so entry 4 must come back
    // as no_name with a null name, not an empty one.
    patch_le32(content, lab_name_offset_field(4), 100000);
    // The data is never read: an entry far past the archive's end parses.
    patch_le32(content, lab_data_offset_field(3), 0xFFFFFF00u);
    lab_archive archive;
    ASSERT_EQ(lab_open_memory(content.data(), content.size(), archive), lab_archive_refusal::none);
    ASSERT_EQ(archive.header.entry_count, 5u);

    struct expected {
        const char* name;
        lab_refusal refusal;
    };
    // Rows stand in table order, since one index serves both. Row 3 expects no refusal although
    // its data offset was patched.
    const expected cases[] = {{"plain.txt", lab_refusal::none},
                              {"../outside", lab_refusal::outside_target},
                              {long_name.c_str(), lab_refusal::name_too_long},
                              {"sub/ok", lab_refusal::none},
                              {nullptr, lab_refusal::no_name}};
    for (uint32_t index = 0; index < 5; ++index) {
        lab_entry entry = lab_entry_at(archive, index);
        EXPECT_EQ(entry.refusal, cases[index].refusal) << index;
        if (cases[index].name == nullptr) {
            EXPECT_EQ(entry.name, nullptr);
        } else {
            EXPECT_STREQ(entry.name, cases[index].name) << index;
        }
        // Compared with the patched bytes, so entry 3 must hand on 0xFFFFFF00 as it stands, not
        // cut to the archive's length.
        EXPECT_EQ(entry.data_offset, peek_le32(content, lab_data_offset_field(index))) << index;
        EXPECT_EQ(entry.size, peek_le32(content, lab_size_field(index))) << index;
    }
}

TEST(McmpParse, GivesTheBlockTableAndCodecKindsWithoutTheBlockData)
{
    bytes codecs = raw_and_vima_codecs();
    // Block 2 names index 5, past the two names listed.
    bytes container = build_mcmp({{0, 4, to_bytes("abcd")},
                                  {1, 0x2000, pattern_bytes(40)},
                                  {5, 7, to_bytes("xy"), 0xFFFFFFF0u}},
                                 codecs);
    const bytes content = build_lab({{"m", container}});
    lab_archive archive;
    ASSERT_EQ(lab_open_memory(content.data(), content.size(), archive), lab_archive_refusal::none);
    lab_entry entry = lab_entry_at(archive, 0);
    byte_source source = lab_entry_source(archive, entry);
    ASSERT_TRUE(mcmp_is_container(source_bytes(source), static_cast<uint32_t>(source_held(source)), entry.size));

    mcmp_entry parsed;
    mcmp_parse_entry(source, entry.size, parsed);
    ASSERT_EQ(parsed.refusal, mcmp_refusal::none);
    ASSERT_EQ(parsed.block_count, 3);
    const mcmp_block* blocks = mcmp_blocks(parsed);
    EXPECT_EQ(blocks[1].codec_index, 1);
    EXPECT_EQ(blocks[1].decompressed_size, 0x2000u);
    EXPECT_EQ(blocks[1].compressed_size, 40u);
    EXPECT_EQ(blocks[2].compressed_size, 0xFFFFFFF0u);
    // Kinds are looked up by codec index, not by block. Two names are listed, so 2, just past
    // them, and 5, which block 2 uses, are unlisted.
    EXPECT_EQ(parsed.kinds[0], CODEC_RAW);
    EXPECT_EQ(parsed.kinds[1], CODEC_VIMA);
    EXPECT_EQ(parsed.kinds[2], CODEC_UNLISTED);
    EXPECT_EQ(parsed.kinds[5], CODEC_UNLISTED);
    // The sum of the decompressed sizes, 4 + 8192 + 7 = 8203, counts the unlisted block too.
    EXPECT_EQ(parsed.claimed, 4u + 0x2000u + 7u);
    // 8 bytes, 9 for each of the three blocks, then the codec names.
    const uint64_t header_size = 8 + 9 * 3 + codecs.size();
    EXPECT_EQ(parsed.header_size, header_size);
    // Parsing leaves the source just after the header, still pointing into content, which must
    // therefore outlive it.
    EXPECT_EQ(source_bytes(source), content.data() + entry.data_offset + header_size);
    EXPECT_EQ(source_remaining(source), container.size() - header_size);
    // Follows the container's real length; block 2's claim of 0xFFFFFFF0 bytes must not enter it.
    EXPECT_EQ(parsed.data_length, container.size() - header_size);
    EXPECT_EQ(parsed.header_missing, 0u);
}
