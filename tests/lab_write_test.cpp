// The layout of a written LAB archive, in process: random old archives of
// every shape (entries sharing bytes, reading the tables, running past the
// end, of no bytes), some entries replaced and some added, laid out, their
// tables written by the writer and the pieces put after them; every entry
// must then read what it should, and every byte no entry replaces must stay
// where the rules say.
#include "bytes.h"
#include "lab_builder.h"
#include "lab_write.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Both table sizes are kept beside the bytes because later positions are computed from them:
// records start at 16, names at 16 + 16 * count, and data follows the names.
struct old_archive {
    bytes file;
    uint32_t count;
    uint32_t names_size;
};

// An entry's bytes as extraction reads them: those of its record that the
// archive holds.
bytes readable(const bytes& file, uint32_t offset, uint32_t size)
{
    // Both ends are clamped to the file, and the sum is made in 64 bits so that a large offset
    // cannot wrap. In a file of 100 bytes, offset 90 with size 20 gives bytes 90 to 99, and offset
    // 110 gives nothing.
    uint64_t begin = offset < file.size() ? offset : file.size();
    uint64_t end = uint64_t{offset} + size < file.size() ? uint64_t{offset} + size : file.size();
    return bytes(file.begin() + static_cast<ptrdiff_t>(begin), file.begin() + static_cast<ptrdiff_t>(end));
}

old_archive random_old(std::mt19937& random)
{
    const uint32_t count = random() % 7;
    const uint32_t names_size = random() % 20;
    const uint32_t data_size = random() % 120;
    // Each of the three sizes can be zero, so the smallest archive is the 16-byte header alone.
    old_archive old{{}, count, names_size};
    put_text(old.file, "LABN");
    put_le32(old.file, random());
    put_le32(old.file, count);
    put_le32(old.file, names_size);
    // With 2 entries and 10 bytes of names the tables end at 16 + 32 + 10 = 58.
    const uint32_t table_end = 16 + 16 * count + names_size;
    const uint32_t end = table_end + data_size;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        uint32_t size = 0;
        switch (random() % 6) {
        case 0:  // anywhere, the tables and past the end included
            // The offset can be 0, inside the header, or up to 19 bytes past the end.
            offset = random() % (end + 20);
            size = random() % 40;
            break;
        case 1:  // of no bytes
            offset = random() % (end + 10);
            break;
        default:  // after the tables
            // The + 1 keeps the modulus above zero when there is no data, and lets an entry start
            // exactly at the end. Sizes reach 4 bytes beyond the data, so entries overlap and
            // overrun.
            offset = table_end + random() % (data_size + 1);
            size = random() % (data_size + 5);
            break;
        }
        put_le32(old.file, random() % (names_size + 1));
        put_le32(old.file, offset);
        put_le32(old.file, size);
        // The fourth field is random too, so a round without changes fails if it is not carried
        // over.
        put_le32(old.file, random());
    }
    for (uint32_t i = 0; i < names_size + data_size; ++i)
        old.file.push_back(static_cast<uint8_t>(random()));
    if (names_size != 0)
        old.file[16 + 16 * count + names_size - 1] = 0;  // the names end in a NUL, so entries can be added
    return old;
}

// The written archive: its tables as the writer puts them, then the pieces.
bytes assemble(const old_archive& old, const std::vector<lab_layout_entry>& entries, const bytes& new_names,
               const std::vector<bytes>& contents, const std::vector<lab_piece>& pieces)
{
    lab_archive parsed;
    EXPECT_EQ(lab_open_memory(old.file.data(), old.file.size(), parsed), lab_archive_refusal::none);
    work_buffer tables_memory;
    byte_sink tables = sink_to_memory(tables_memory);
    const lab_tables with{&parsed, reinterpret_cast<const char*>(new_names.data()),
                          static_cast<uint32_t>(new_names.size())};
    EXPECT_TRUE(lab_write_tables(tables, with, entries.data(), static_cast<uint32_t>(entries.size())));
    EXPECT_EQ(sink_written(tables), lab_tables_size(with, static_cast<uint32_t>(entries.size())));
    bytes out(tables_memory.data(), tables_memory.data() + sink_written(tables));
    for (const lab_piece& piece : pieces) {
        if (piece.entry == LAB_PIECE_OLD) {
            out.insert(out.end(), old.file.begin() + static_cast<ptrdiff_t>(piece.old_offset),
                       old.file.begin() + static_cast<ptrdiff_t>(piece.old_offset + piece.length));
        } else {
            EXPECT_EQ(piece.length, contents[piece.entry].size());
            put_bytes(out, contents[piece.entry]);
        }
    }
    return out;
}

}  // namespace

TEST(LabLayout, EveryEntryReadsItsOldBytesOrItsReplacementWhateverTheOldLayout)
{
    std::mt19937 random(20261226);
    for (int round = 0; round < 20000; ++round) {
        const old_archive old = random_old(random);
        const bool change = round % 4 != 0;  // one round in four changes nothing
        const uint32_t added = change ? random() % 3 : 0;
        std::vector<lab_layout_entry> entries;
        std::vector<bytes> contents(old.count + added);
        for (uint32_t i = 0; i < old.count; ++i) {
            lab_layout_entry entry{peek_le32(old.file, 20 + 16 * i), peek_le32(old.file, 24 + 16 * i), 0, false};
            if (change && random() % 3 == 0) {
                entry.replaced = true;
                contents[i] = pattern_bytes(random() % 30, random());
                entry.new_size = static_cast<uint32_t>(contents[i].size());
            }
            entries.push_back(entry);
        }
        bytes new_names;
        for (uint32_t k = 0; k < added; ++k) {
            put_text(new_names, "new" + std::to_string(k));
            new_names.push_back(0);
            contents[old.count + k] = pattern_bytes(random() % 30, random());
            entries.push_back({0, 0, static_cast<uint32_t>(contents[old.count + k].size()), true});
        }
        const std::vector<lab_layout_entry> before = entries;
        std::vector<lab_piece> pieces(2 * entries.size() + 2);
        size_t piece_count = 0;
        const uint64_t table_end = 16 + 16 * entries.size() + old.names_size + new_names.size();
        const lab_layout_old layout{16 + 16 * uint64_t{old.count} + old.names_size, old.file.size(), old.count};
        const uint64_t length = lab_lay_out(layout, table_end, entries.data(), static_cast<uint32_t>(entries.size()),
                                            pieces.data(), piece_count);
        pieces.resize(piece_count);
        const bytes written = assemble(old, entries, new_names, contents, pieces);
        ASSERT_EQ(written.size(), length) << round;
        if (!change) {
            ASSERT_EQ(written, old.file) << round;
            continue;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            const bytes expected =
                before[i].replaced ? contents[i] : readable(old.file, before[i].data_offset, before[i].size);
            ASSERT_EQ(readable(written, entries[i].data_offset, entries[i].size), expected)
                << "round " << round << ", entry " << i;
            ASSERT_EQ(entries[i].size, before[i].replaced ? before[i].new_size : before[i].size);
        }
    }
}

TEST(LabLayout, AfreshTheEntriesFollowTheTablesBackToBack)
{
    std::vector<lab_layout_entry> entries = {{0, 0, 3, true}, {0, 0, 0, true}, {0, 0, 5, true}};
    std::vector<lab_piece> pieces(8);
    size_t piece_count = 0;
    const uint64_t length = lab_lay_out(LAB_EMPTY_OLD, 100, entries.data(), 3, pieces.data(), piece_count);
    EXPECT_EQ(length, 108u);
    EXPECT_EQ(piece_count, 3u);
    // The second entry has no bytes, so the third starts at the same offset, 100 + 3 = 103, and
    // the length is 103 + 5 = 108. The empty entry still gets a piece of its own.
    const uint32_t offsets[] = {100, 103, 103};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].data_offset, offsets[i]);
        EXPECT_EQ(pieces[i].entry, i);
    }
}

// A replaced entry that owns its bytes is replaced where it stands, the
// first after the tables and the last, which ends at the archive's end,
// alike: the archive grows by the growth alone, and only the entries after
// it move.
TEST(LabLayout, AReplacedEntryOwningItsBytesIsReplacedWhereItStands)
{
    // Tables of 68 bytes, then three entries of 3 bytes back to back.
    const lab_layout_old old{68, 77, 3};
    for (uint32_t replaced = 0; replaced < 3; ++replaced) {
        std::vector<lab_layout_entry> entries = {{68, 3, 0, false}, {71, 3, 0, false}, {74, 3, 0, false}};
        entries[replaced] = {entries[replaced].data_offset, 3, 5, true};
        std::vector<lab_piece> pieces(8);
        size_t piece_count = 0;
        const uint64_t length = lab_lay_out(old, 68, entries.data(), 3, pieces.data(), piece_count);
        EXPECT_EQ(length, 79u) << replaced;
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(entries[i].data_offset, 68 + 3 * i + (i > replaced ? 2 : 0)) << replaced << ", entry " << i;
            EXPECT_EQ(entries[i].size, i == replaced ? 5u : 3u) << replaced << ", entry " << i;
        }
        // The old bytes before it, its file, the old bytes after it.
        ASSERT_EQ(piece_count, replaced == 0 || replaced == 2 ? 2u : 3u) << replaced;
        const size_t file_piece = replaced == 0 ? 0 : 1;
        EXPECT_EQ(pieces[file_piece].entry, replaced);
        EXPECT_EQ(pieces[file_piece].length, 5u);
    }
}
