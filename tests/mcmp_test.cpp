// quarry on MCMP entries: blocks decoded or copied, the container's limits,
// and archives that end inside an entry. Run as a process on real files.
#include "banners.h"
#include "fs.h"
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "process.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string& BANNER = QUARRY_BANNER;

// A mono block whose four samples decode to 7, 2, 4660, 4660.
const bytes VIMA_BLOCK = make_bytes({0x00, 0x00, 0x00, 0x4A, 0x71, 0x23, 0x48});
const bytes VIMA_SAMPLES = make_bytes({0x07, 0x00, 0x02, 0x00, 0x34, 0x12, 0x34, 0x12});

struct extraction {
    run_result run;
    bytes output;
};

extraction extract(const temp_dir& dir, const std::vector<lab_fixture_entry>& entries, const std::string& read_back)
{
    write_file(dir / "x.lab", build_lab(entries));
    extraction result{run_program(quarry_program(), {"x.lab", "out"}, dir.path()), {}};
    if (file_exists(dir / "out" / read_back))
        result.output = read_file(dir / "out" / read_back);
    return result;
}

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& part : parts)
        put_bytes(out, part);
    return out;
}

std::string decompressing(const std::string& name, size_t blocks)
{
    return "Decompressing \"" + name + "\"" + std::string(blocks, '.') + "\n";
}

}  // namespace

TEST(Mcmp, BlocksAreDecodedOrCopiedAndConcatenatedInTableOrder)
{
    bytes container = build_mcmp(
        {
            {0, 5, to_bytes("hello")},
            {1, 8, VIMA_BLOCK},
            {0, 6, to_bytes("ab")},      // short: padded with zeros
            {0, 2, to_bytes("xyzw")},    // long: cut, yet the next block starts after "zw"
            {0, 4, to_bytes("next")},
            {1, 9, VIMA_BLOCK},          // not whole frames: the last byte stays zero
            {1, 0, VIMA_BLOCK},          // adds nothing, still a dot
            {0, 3, {}},                  // nothing stored: three zeros
        },
        raw_and_vima_codecs());
    temp_dir dir;
    extraction x = extract(dir, {{"song.imc", container}, {"after.txt", to_bytes("after")}}, "song.imc");

    EXPECT_EQ(x.run.output, BANNER + decompressing("song.imc", 8) + "Extracting \"after.txt\".\n");
    EXPECT_EQ(x.run.exit_status, 0);
    EXPECT_EQ(x.output, concat({to_bytes("hello"), VIMA_SAMPLES, to_bytes("ab"), bytes(4), to_bytes("xy"),
                                to_bytes("next"), VIMA_SAMPLES, bytes(1), bytes(3)}));
    EXPECT_EQ(read_file(dir / "out" / "after.txt"), to_bytes("after"));
}

TEST(Mcmp, NoBlocksGiveAnEmptyFileAndABareProgressLine)
{
    temp_dir dir;
    extraction x = extract(dir, {{"empty", build_mcmp({}, {})}}, "empty");
    EXPECT_EQ(x.run.output, BANNER + decompressing("empty", 0));
    EXPECT_EQ(x.run.exit_status, 0);
    EXPECT_TRUE(file_exists(dir / "out" / "empty"));
    EXPECT_TRUE(x.output.empty());
}

TEST(Mcmp, OnlyTheExactNameVimaIsDecoded)
{
    bytes table = to_bytes(std::string("vima\0VIMAX\0VIMA\0", 16));
    bytes container = build_mcmp({{0, 8, VIMA_BLOCK}, {1, 8, VIMA_BLOCK}, {2, 8, VIMA_BLOCK}}, table);
    temp_dir dir;
    extraction x = extract(dir, {{"m", container}}, "m");
    bytes copied = concat({VIMA_BLOCK, bytes(1)});
    EXPECT_EQ(x.output, concat({copied, copied, VIMA_SAMPLES}));
    EXPECT_EQ(x.run.exit_status, 0);
}

TEST(Mcmp, BlocksNamingNoListedCodecAreCopiedAndReported)
{
    const struct {
        const char* label;
        bytes table;
        uint8_t index;
        bool listed;
    } cases[] = {
        {"last name without its NUL", to_bytes(std::string("\0VIMA", 5)), 1, false},
        {"index past the names", raw_and_vima_codecs(), 2, false},
        {"100th of 100 empty names", bytes(100, 0), 99, true},
        {"names past the 100 listed", bytes(150, 0), 120, false},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        extraction x = extract(dir, {{"m", build_mcmp({{c.index, 8, VIMA_BLOCK}}, c.table)}}, "m");
        std::string expected = BANNER + decompressing("m", 1);
        if (!c.listed)
            expected += "ERROR: Entry \"m\" has 1 blocks whose codec is not in its codec-name table; copied as stored.\n";
        EXPECT_EQ(x.run.output, expected) << c.label;
        EXPECT_EQ(x.output, concat({VIMA_BLOCK, bytes(1)})) << c.label;
    }
}

TEST(Mcmp, EntriesThatBreakTheContainersLimitsAreRefusedAndTheRunGoesOn)
{
    bytes two_blocks = build_mcmp({{0, 4, to_bytes("abcd")}, {0, 4, to_bytes("efgh")}}, {});
    bytes head_only(two_blocks.begin(), two_blocks.begin() + 6);
    bytes long_table = build_mcmp({{0, 1, to_bytes("z")}}, bytes(501, 0));

    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"short", head_only}, {"names", long_table}, {"fine", to_bytes("ok")}}));
    run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
    EXPECT_EQ(run.output, BANNER + "ERROR: Entry \"short\" is smaller than its own MCMP header; not extracted.\n" +
                              "ERROR: Entry \"names\" has a codec-name table of 501 bytes, more than the 500 "
                              "supported; not extracted.\n" +
                              "Extracting \"fine\".\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(read_file(dir / "out" / "short").empty());
    EXPECT_TRUE(read_file(dir / "out" / "names").empty());
}

TEST(Mcmp, StoredBytesPastTheBlockDataReadAsZeroNotAsTheNextEntry)
{
    // The second block claims 10 stored bytes; only 3 belong to the entry,
    // the neighbour's bytes that follow must not leak into it.
    bytes container = build_mcmp({{0, 2, to_bytes("ab")}, {0, 10, to_bytes("cde"), 10}}, bytes(1, 0));
    temp_dir dir;
    extraction x = extract(dir, {{"m", container}, {"neighbour", to_bytes("NEIGHBOUR!")}}, "m");
    EXPECT_EQ(x.run.output, BANNER + decompressing("m", 2) +
                                "ERROR: Entry \"m\" runs past the end of the archive or of its block data: 7 "
                                "bytes read as zero.\n" +
                                "Extracting \"neighbour\".\n");
    EXPECT_EQ(x.output, concat({to_bytes("abcde"), bytes(7)}));
}

TEST(Mcmp, AnArchiveEndingInsideAnEntryGivesZerosAndSaysSo)
{
    bytes container = build_mcmp({{0, 4, to_bytes("head")}, {1, 8, VIMA_BLOCK}, {0, 5, to_bytes("tail!")}},
                                 raw_and_vima_codecs());
    bytes archive = build_lab({{"m", container}});
    // Cut inside the VIMA block: its header and first stream byte remain.
    archive.resize(archive.size() - 5 - 3);

    temp_dir dir;
    write_file(dir / "x.lab", archive);
    run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
    EXPECT_EQ(run.output, BANNER + decompressing("m", 3) +
                              "ERROR: Entry \"m\" runs past the end of the archive or of its block data: 8 bytes "
                              "read as zero.\n");
    EXPECT_EQ(run.exit_status, 1);
    // With only 4A of the stream left: 7, 2, then zero codes repeat 2.
    EXPECT_EQ(read_file(dir / "out" / "m"),
              concat({to_bytes("head"), make_bytes({0x07, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00}), bytes(5)}));
}

TEST(Mcmp, TheBlockCountIsUnsignedSixteenBits)
{
    std::vector<mcmp_fixture_block> blocks(65535, mcmp_fixture_block{0, 0, {}});
    blocks.back() = {0, 3, to_bytes("end")};
    temp_dir dir;
    extraction x = extract(dir, {{"many", build_mcmp(blocks, bytes(1, 0))}}, "many");
    EXPECT_EQ(x.run.output, BANNER + decompressing("many", 65535));
    EXPECT_EQ(x.output, to_bytes("end"));
}

TEST(Mcmp, MemoryFollowsTheDataNotTheClaimedSize)
{
    if (built_with_address_sanitizer())
        GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
    if (tools_on_windows())
        GTEST_SKIP() << "an address-space limit (RLIMIT_AS) would bind wine itself, not the Windows program";
    // The entry claims nearly 4 GiB of block data; the archive holds 3 bytes
    // of it, all its one block needs. Under a 256 MiB address space the run
    // only succeeds if no buffer is sized from the claim.
    bytes archive = build_lab({{"m", build_mcmp({{0, 3, to_bytes("abc")}}, bytes(1, 0))}});
    patch_le32(archive, lab_size_field(0), 0xFFFFFFF0u);
    temp_dir dir;
    write_file(dir / "x.lab", archive);
    run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path(), size_t{256} << 20);
    EXPECT_EQ(run.output, BANNER + decompressing("m", 1));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "out" / "m"), to_bytes("abc"));
}
