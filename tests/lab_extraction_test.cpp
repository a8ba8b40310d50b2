// What extraction does with each entry, as the one routine that every walk
// asks tells it: over the quirky archive, changed a little for each rule,
// from memory.
#include "lab_builder.h"
#include "lab_extraction.h"
#include "platform.h"
#include "quirky_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// How a case changes the quirky archive before it is read.
enum class change : uint8_t {
    none,
    empty_name,        // entry 0's name_offset at the NUL of its name: the name ""
    head_lower_case,   // entry 1 begins "mcmp"
    short_of_head,     // entry 1 holds 5 bytes: no whole head
    tables_too_large,  // entry 1 holds 7 bytes: its head, but not its block table
    cut_inside,        // the archive ends 3 bytes into entry 8
    cut_before,        // the archive ends where entry 8 begins
};

bytes changed(change how)
{
    bytes archive = quirky_archive();
    const uint32_t tune_at = peek_le32(archive, lab_data_offset_field(1));
    const uint32_t last_at = peek_le32(archive, lab_data_offset_field(8));
    switch (how) {
    case change::none:
        break;
    case change::empty_name:
        patch_le32(archive, lab_name_offset_field(0), static_cast<uint32_t>(std::strlen("zebra.txt")));
        break;
    case change::head_lower_case:
        std::memcpy(archive.data() + tune_at, "mcmp", 4);
        break;
    case change::short_of_head:
        patch_le32(archive, lab_size_field(1), 5);
        break;
    case change::tables_too_large:
        patch_le32(archive, lab_size_field(1), 7);
        break;
    case change::cut_inside:
        archive.resize(last_at + 3);
        break;
    case change::cut_before:
        archive.resize(last_at);
        break;
    }
    return archive;
}

constexpr int NO_FILE = -1;

struct owner_case {
    const char* rule;
    change how;
    size_t prefix_length;  // of the target directory's name, before its separator
    uint32_t index;
    lab_extraction_refusal refusal;
    lab_entry_kind kind;
    lab_name_claim claim;
    int left_at_name;  // the entry whose file stands at this one's name after extraction
};

using refusal = lab_extraction_refusal;
using kind = lab_entry_kind;
using claim = lab_name_claim;

const owner_case CASES[] = {
    {"a stored entry is copied, replacing what stands", change::none, 1, 0, refusal::none, kind::stored,
     claim::replaces, 0},
    {"an entry beginning with an MCMP head is rebuilt", change::none, 1, 1, refusal::none, kind::container,
     claim::replaces, 1},
    {"an entry of no bytes gets an empty file", change::none, 1, 4, refusal::none, kind::stored, claim::replaces, 4},
    {"of two entries of one name the later one's file stays", change::none, 1, 2, refusal::none, kind::stored,
     claim::replaces, 3},
    {"a name leading outside the target is refused, its data still told", change::none, 1, 5, refusal::name,
     kind::stored, claim::none, NO_FILE},
    {"a record without a name is refused", change::none, 1, 6, refusal::name, kind::stored, claim::none, NO_FILE},
    {"an output path of 260 characters is refused", change::none, 250, 0, refusal::path_too_long, kind::stored,
     claim::none, NO_FILE},
    {"an output path of 259 characters is not", change::none, 249, 0, refusal::none, kind::stored,
     claim::replaces, 0},
    {"an output path that names no file is refused", change::empty_name, 1, 0, refusal::names_no_file,
     kind::stored, claim::none, NO_FILE},
    {"\"mcmp\" in lower case is stored data", change::head_lower_case, 1, 1, refusal::none, kind::stored,
     claim::replaces, 1},
    {"an entry too short for a whole head is stored data", change::short_of_head, 1, 1, refusal::none,
     kind::stored, claim::replaces, 1},
    {"a container too small for its tables is refused after its file is opened", change::tables_too_large, 1, 1,
     refusal::none, kind::refused_container, claim::replaces, NO_FILE},
    {"a cut entry is written only where nothing stands: the earlier file stays", change::cut_inside, 1, 8,
     refusal::none, kind::stored, claim::where_free, 7},
    {"an entry wholly past the archive's end gets no file", change::cut_before, 1, 8, refusal::past_end,
     kind::stored, claim::none, 7},
};

}  // namespace

TEST(LabExtraction, EachRuleOverTheQuirkyArchive)
{
    for (const owner_case& c : CASES) {
        const bytes archive = changed(c.how);
        lab_archive parsed;
        ASSERT_EQ(lab_open_memory(archive.data(), archive.size(), parsed), lab_archive_refusal::none) << c.rule;
        const std::string prefix = std::string(c.prefix_length, 'x') + PLATFORM_SEPARATOR;
        const lab_extraction_rules rules{prefix.c_str()};

        lab_extraction x;
        lab_extraction_of(parsed, c.index, rules, x);
        EXPECT_EQ(x.refusal, c.refusal) << c.rule;
        EXPECT_EQ(x.kind, c.kind) << c.rule;
        EXPECT_EQ(x.claim, c.claim) << c.rule;
        if (c.refusal == refusal::none) {
            EXPECT_EQ(std::string(x.output_path), prefix + x.entry.name) << c.rule;
        }
        if (c.kind == kind::container) {
            EXPECT_EQ(x.container.block_count, 3u) << c.rule;
            EXPECT_EQ(source_remaining(x.data), x.entry.size - x.container.header_size) << c.rule;
        }

        // The file at the entry's name: the last entry of that name that
        // leaves its file there, in table order.
        int left = NO_FILE;
        for (uint32_t i = 0; x.entry.name != nullptr && i < parsed.header.entry_count; ++i) {
            lab_extraction other;
            lab_extraction_of(parsed, i, rules, other);
            if (other.entry.name != nullptr && std::strcmp(other.entry.name, x.entry.name) == 0 &&
                lab_extraction_leaves_file(other.kind, other.claim, left != NO_FILE))
                left = static_cast<int>(i);
        }
        EXPECT_EQ(left, c.left_at_name) << c.rule;
    }
}

TEST(LabExtraction, AnEntryThatFitsTheBufferIsReadWholeAndTestedFromIt)
{
    const bytes archive = quirky_archive();
    lab_archive parsed;
    ASSERT_EQ(lab_open_memory(archive.data(), archive.size(), parsed), lab_archive_refusal::none);
    const std::string prefix = std::string("x") + PLATFORM_SEPARATOR;
    uint8_t first[65536];
    for (uint32_t capacity : {16u, 65536u}) {
        lab_extraction zebra;
        lab_extraction_of(parsed, 0, lab_extraction_rules{prefix.c_str()}, zebra, first, capacity);
        EXPECT_TRUE(zebra.read_whole);
        EXPECT_EQ(std::string(first, first + zebra.got), "zebra stripes");
        lab_extraction tune;
        lab_extraction_of(parsed, 1, lab_extraction_rules{prefix.c_str()}, tune, first, capacity);
        EXPECT_EQ(tune.read_whole, capacity == 65536u);
        EXPECT_EQ(tune.kind, kind::container) << capacity;
    }
}
