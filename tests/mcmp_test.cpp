// quarry on MCMP entries: blocks decoded or copied, the container's limits,
// archives that end inside an entry, claims far beyond memory or disk, and
// failed writes. Run as a process on real files, for the lines, dots and
// exit statuses of the whole run and its limits; the block loop's rules on
// large mixed entries are tested in process (container_test.cpp).
#include "banners.h"
#include "fs.h"
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"
#include "vima_reference.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

namespace {

const std::string& BANNER = QUARRY_BANNER;

const bytes& VIMA_BLOCK = MCMP_FIXTURE_VIMA_BLOCK;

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

// A block decoded by the plain transcription into a zero-filled buffer.
bytes reference_decode(const bytes& block, uint32_t decompressed_size)
{
    return vima_reference_decode(block, decompressed_size);
}

const bytes& TINY_STEREO_BLOCK = MCMP_FIXTURE_TINY_STEREO_BLOCK;

const uint64_t MEGABYTE = 1 << 20;

// Free bytes of the file system that holds path.
uint64_t free_bytes(const std::filesystem::path& path)
{
    struct statvfs status{};
    if (statvfs(path.c_str(), &status) != 0)
        return 0;
    return uint64_t{status.f_bavail} * status.f_frsize;
}

}  // namespace

TEST(Mcmp, BlocksAreDecodedOrCopiedAndConcatenatedInTableOrder)
{
    bytes container = build_mcmp(mcmp_every_rule_blocks(), raw_and_vima_codecs());
    temp_dir dir;
    extraction x = extract(dir, {{"song.imc", container}, {"after.txt", to_bytes("after")}}, "song.imc");

    EXPECT_EQ(x.run.output, BANNER + decompressing("song.imc", 8) + "Extracting \"after.txt\".\n");
    EXPECT_EQ(x.run.exit_status, 0);
    EXPECT_EQ(x.output, mcmp_every_rule_output());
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
            expected += "ERROR: Entry \"m\" has 1 block whose codec is not in its codec-name table; copied as stored.\n";
        EXPECT_EQ(x.run.output, expected) << c.label;
        EXPECT_EQ(x.output, concat({VIMA_BLOCK, bytes(1)})) << c.label;
    }
}

TEST(Mcmp, EntriesThatBreakTheContainersLimitsAreRefusedAndTheRunGoesOn)
{
    // Extraction and a test run (-t), which reads the tables alone, refuse
    // alike; a refused entry leaves no file of its own.
    const bytes two_blocks = build_mcmp({{0, 4, to_bytes("abcd")}, {0, 4, to_bytes("efgh")}}, {});
    const bytes usual = build_mcmp({{0, 4, to_bytes("abcd")}}, raw_and_vima_codecs());
    const std::string too_small = "ERROR: Entry \"m\" is smaller than its own MCMP header; not extracted.\n";
    const struct {
        const char* what;
        bytes container;
        uint32_t entry_size;  // 0: the container's own size
        std::string line;
    } cases[] = {
        {"the head alone", bytes(two_blocks.begin(), two_blocks.begin() + 6), 0, too_small},
        {"a size below its own tables", usual, 8 + 9 + 5, too_small},
        {"a codec-name table over 500 bytes", build_mcmp({{0, 1, to_bytes("z")}}, bytes(501, 0)), 0,
         "ERROR: Entry \"m\" has a codec-name table of 501 bytes, more than the 500 supported; not extracted.\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        bytes archive = build_lab({{"m", c.container}, {"fine", to_bytes("ok")}});
        if (c.entry_size != 0)
            patch_le32(archive, lab_size_field(0), c.entry_size);
        write_file(dir / "x.lab", archive);
        run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
        EXPECT_EQ(run.output, BANNER + c.line + "Extracting \"fine\".\n") << c.what;
        EXPECT_EQ(run.exit_status, 1) << c.what;
        EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"fine"}) << c.what;
        run_result tested = run_program(quarry_program(), {"-t", "x.lab"}, dir.path());
        EXPECT_EQ(tested.output, run.output) << c.what;
        EXPECT_EQ(tested.exit_status, 1) << c.what;
    }
}

TEST(Mcmp, BytesAnEntryLacksReadAsZeroAndTheLineCountsThem)
{
    const struct {
        const char* what;
        bytes archive;
        size_t blocks;
        bytes expected;
        unsigned missing;
        bool neighbour;  // an entry behind it, extracted whole
        bool cut;        // the archive ends inside the entry: a line after the walk says so
    } cases[] = {
        // The second block claims 10 stored bytes; only 3 belong to the
        // entry, and the neighbour's bytes that follow must not leak into it.
        {"stored bytes past the block data",
         build_lab({{"m", build_mcmp({{0, 2, to_bytes("ab")}, {0, 10, to_bytes("cde"), 10}}, bytes(1, 0))},
                    {"neighbour", to_bytes("NEIGHBOUR!")}}),
         2, concat({to_bytes("abcde"), bytes(7)}), 7, true, false},
        // Cut inside the VIMA block: its header and first stream byte
        // remain. With only 4A of the stream left: 7, 2, then zero codes
        // repeat 2.
        {"an archive that ends inside a VIMA block",
         [] {
             bytes archive = build_lab({{"m", build_mcmp({{0, 4, to_bytes("head")}, {1, 8, VIMA_BLOCK},
                                                          {0, 5, to_bytes("tail!")}},
                                                         raw_and_vima_codecs())}});
             archive.resize(archive.size() - 5 - 3);
             return archive;
         }(),
         3, concat({to_bytes("head"), make_bytes({0x07, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00}), bytes(5)}), 8, false, true},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", c.archive);
        run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
        const std::string neighbour = c.neighbour ? "Extracting \"neighbour\".\n" : "";
        const std::string ends = c.cut ? "ERROR: The archive ends at byte " + std::to_string(c.archive.size()) +
                                             " of the " + std::to_string(c.archive.size() + 8) +
                                             " its table needs; 1 entry is cut.\n"
                                       : "";
        EXPECT_EQ(run.output, BANNER + decompressing("m", c.blocks) +
                                  "ERROR: Entry \"m\" runs past the end of the archive or of its block data: " +
                                  std::to_string(c.missing) + " bytes read as zero.\n" + neighbour + ends)
            << c.what;
        EXPECT_EQ(run.exit_status, 1) << c.what;
        EXPECT_EQ(read_file(dir / "out" / "m"), c.expected) << c.what;
        if (c.neighbour) {
            EXPECT_EQ(read_file(dir / "out" / "neighbour"), to_bytes("NEIGHBOUR!")) << c.what;
        }
    }
}

TEST(Mcmp, AnEntryThatACutArchiveEndsInsideKeepsTheFileThatStands)
{
    // Over a file that exists, the cut entry is not rebuilt: the file keeps
    // every byte.
    const bytes container = build_mcmp({{0, 4, to_bytes("head")}, {1, 8, VIMA_BLOCK}, {0, 5, to_bytes("tail!")}},
                                       raw_and_vima_codecs());
    bytes archive = build_lab({{"m", container}});
    archive.resize(archive.size() - 5 - 3);
    temp_dir dir;
    write_file(dir / "x.lab", archive);
    std::filesystem::create_directory(dir / "out");
    write_file(dir / "out" / "m", to_bytes("the good file"));
    run_result over = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
    EXPECT_EQ(over.output, BANNER + "ERROR: Entry \"m\" runs past the end of the archive: " +
                               std::to_string(container.size() - 8) + " of its " + std::to_string(container.size()) +
                               " bytes are there; the file \"out" + tool_separator() +
                               "m\" that exists keeps every byte.\n" + "ERROR: The archive ends at byte " +
                               std::to_string(archive.size()) + " of the " + std::to_string(archive.size() + 8) +
                               " its table needs; 1 entry is cut.\n");
    EXPECT_EQ(over.exit_status, 1);
    EXPECT_EQ(read_file(dir / "out" / "m"), to_bytes("the good file"));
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
    if (built_with_sanitizer_shadow())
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
    // The record's claim runs past the archive's end: the entry counts as
    // cut, though its one block is whole.
    EXPECT_EQ(run.output, BANNER + decompressing("m", 1) + "ERROR: The archive ends at byte " +
                              std::to_string(archive.size()) + " of the " +
                              std::to_string(peek_le32(archive, lab_data_offset_field(0)) + 0xFFFFFFF0ull) +
                              " its table needs; 1 entry is cut.\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file(dir / "out" / "m"), to_bytes("abc"));
}

TEST(Mcmp, AClaimFarBeyondTheAddressSpaceIsWrittenInFullFromBoundedMemory)
{
    if (built_with_sanitizer_shadow())
        GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
    if (tools_on_windows())
        GTEST_SKIP() << "an address-space limit (RLIMIT_AS) would bind wine itself, not the Windows program";
    // 256 MB of output from nine stored bytes, under a 32 MB address space:
    // only a bounded buffer can hold any of it. Not a whole number of
    // frames, so the last two bytes are zeros.
    const uint32_t claimed = 256 * MEGABYTE + 2;
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"m", build_mcmp({{1, claimed, TINY_STEREO_BLOCK}}, raw_and_vima_codecs())}}));
    run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path(), 32 * MEGABYTE);
    EXPECT_EQ(run.output, BANNER + decompressing("m", 1));
    EXPECT_EQ(run.exit_status, 0);
    bytes output = read_file(dir / "out" / "m");
    ASSERT_EQ(output.size(), claimed);
    EXPECT_TRUE(output == reference_decode(TINY_STEREO_BLOCK, claimed));
}

TEST(Mcmp, AFailedWriteStopsTheEntryAtOnce)
{
    // Three blocks of 1 GB each from a few bytes; files may hold 1.5 MB. The
    // first write past the limit ends the entry: one dot, no more work, and
    // the cut-short file is removed again, the room set aside with it.
    const uint64_t limit = 3 * MEGABYTE / 2;
    const uint32_t gigabyte = 1 << 30;
    temp_dir dir;
    if (free_bytes(dir.path()) < 4 * uint64_t{gigabyte})
        GTEST_SKIP() << "the claim must fit the free space, or it is refused before any write";
    std::vector<mcmp_fixture_block> blocks(3, {1, gigabyte, TINY_STEREO_BLOCK});
    write_file(dir / "x.lab", build_lab({{"m", build_mcmp(blocks, raw_and_vima_codecs())}, {"next", to_bytes("ok")}}));
    // No address-space cap where it would bind the sanitizer or wine.
    size_t address_space = built_with_sanitizer_shadow() || tools_on_windows() ? 0 : 64 * MEGABYTE;
    run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path(), address_space, limit);

    EXPECT_EQ(run.output, BANNER + decompressing("m", 1) + "ERROR: Unable to write the file of entry \"m\".\n" +
                              reason_file_size_limit() + "Extracting \"next\".\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"next"});
    EXPECT_EQ(read_file(dir / "out" / "next"), to_bytes("ok"));
}

TEST(Mcmp, AClaimBeyondTheFreeSpaceIsRefusedBeforeAnyWrite)
{
    // 65535 blocks of 4 GiB - 1 each, about 281 TB, from 590 KB.
    std::vector<mcmp_fixture_block> blocks(65535, {1, 0xFFFFFFFFu, {}});
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"huge", build_mcmp(blocks, raw_and_vima_codecs())}, {"next", to_bytes("ok")}}));
    // No address-space cap where it would bind the sanitizer or wine.
    size_t address_space = built_with_sanitizer_shadow() || tools_on_windows() ? 0 : 64 * MEGABYTE;
    run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path(), address_space);

    const std::string claimed = std::to_string(uint64_t{65535} * 0xFFFFFFFFu);
    const std::string head = "ERROR: Entry \"huge\" would decompress to " + claimed + " bytes, more than the ";
    const std::string tail = " bytes free on the target; not extracted.\nExtracting \"next\".\n";
    ASSERT_EQ(run.output.compare(0, BANNER.size() + head.size(), BANNER + head), 0) << run.output;
    ASSERT_GT(run.output.size(), BANNER.size() + head.size() + tail.size());
    EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
    std::string free_figure = run.output.substr(BANNER.size() + head.size(),
                                                run.output.size() - BANNER.size() - head.size() - tail.size());
    EXPECT_LT(std::stoull(free_figure), uint64_t{65535} * 0xFFFFFFFFu);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"next"});
    EXPECT_EQ(read_file(dir / "out" / "next"), to_bytes("ok"));
}

TEST(Mcmp, StoredBytesThatCannotBeHeldEndTheEntry)
{
    if (built_with_sanitizer_shadow())
        GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
    if (tools_on_windows())
        GTEST_SKIP() << "an address-space limit (RLIMIT_AS) would bind wine itself, not the Windows program";
    // The decoder reads a block in one piece, so a VIMA block whose stored
    // bytes the archive really holds must be held whole: 256 MB of them
    // (a hole in a sparse archive) under a 64 MB address space cannot be.
    // The blocks before it are written, the rest of the entry is not.
    const uint32_t stored = 256 * MEGABYTE;
    bytes container = build_mcmp({{0, 3, to_bytes("abc")}, {1, 8, {}, stored}, {0, 3, to_bytes("xyz")}},
                                 raw_and_vima_codecs());
    bytes archive = build_lab({{"m", container}, {"next", {}}});
    patch_le32(archive, lab_size_field(0), static_cast<uint32_t>(container.size()) + stored);
    uint32_t next_offset = peek_le32(archive, lab_data_offset_field(0)) + static_cast<uint32_t>(container.size()) + stored;
    patch_le32(archive, lab_data_offset_field(1), next_offset);
    // Everything up to "xyz" as built, then the hole, then "xyz".
    temp_dir dir;
    bytes head(archive.begin(), archive.end() - 3);
    write_file(dir / "x.lab", head);
    int fd = open((dir / "x.lab").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "xyz", 3, static_cast<off_t>(head.size()) + stored), 3);
    close(fd);

    run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path(), 64 * MEGABYTE);
    EXPECT_EQ(run.output, BANNER + decompressing("m", 1) +
                              "ERROR: Not enough memory to decompress entry \"m\"; the rest of it is not written.\n" +
                              "Extracting \"next\"\n");
    EXPECT_EQ(run.exit_status, 1);
    // The blocks before it make no whole file: none takes the name.
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"next"});
}

TEST(Mcmp, AFileThatTakesNoWriteStopsTheEntryAfterItsFirstBlock)
{
    // The first block, written on its own, is larger than a file size
    // limit of 4096 bytes: its write fails, and the entry leaves no file.
    temp_dir dir;
    const bytes first = pattern_bytes(5000, 3);
    write_file(dir / "x.lab", build_lab({{"full", build_mcmp({{0, static_cast<uint32_t>(first.size()), first},
                                                             {1, 8, VIMA_BLOCK}},
                                                            raw_and_vima_codecs())}}));
    run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path(), 0, 4096);
    EXPECT_EQ(run.output, BANNER + decompressing("full", 1) + "ERROR: Unable to write the file of entry \"full\".\n" +
                              reason_file_size_limit());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{});
}

TEST(Mcmp, OnlyAnEntryThatHoldsAWholeHeadCanBeAContainer)
{
    // The bytes after a short entry belong to the next one and never make it
    // a container, whatever they are.
    bytes next = build_mcmp({{0, 2, to_bytes("hi")}}, bytes(1, 0));
    const struct {
        const char* label;
        bytes data;
        std::string line;
    } cases[] = {
        {"empty", {}, "Extracting \"short\"\n"},
        {"the four letters alone", to_bytes("MCMP"), "Extracting \"short\".\n"},
        {"five bytes", to_bytes(std::string("MCMP\0", 5)), "Extracting \"short\".\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        std::filesystem::create_directory(dir / "out");
        write_file(dir / "out" / "short", to_bytes("an older, longer file"));
        extraction x = extract(dir, {{"short", c.data}, {"next", next}}, "short");
        EXPECT_EQ(x.run.output, BANNER + c.line + decompressing("next", 1)) << c.label;
        EXPECT_EQ(x.run.exit_status, 0) << c.label;
        EXPECT_EQ(x.output, c.data) << c.label;
        EXPECT_EQ(read_file(dir / "out" / "next"), to_bytes("hi")) << c.label;
    }
}
