// quarry -c: packing a directory into a LAB archive, afresh and in the
// layout of the archive it was extracted from, run as a process on real
// files. Under wine the same cases run against the Windows build, so its
// archives are shown to be the Linux build's, byte for byte.
#include "banners.h"
#include "demo_archive.h"
#include "fs.h"
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "process.h"
#include "quirky_archive.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string& BANNER = QUARRY_PACK_BANNER;

// Runs quarry with the test's directory as its working directory, so relative names such as
// "new.lab" or "tree" in the arguments mean files below dir, and messages quote them just as they
// were given.
run_result quarry(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(quarry_program(), args, dir.path());
}

// The canonical archive of these entries, made here from the format: names
// in byte order, each once, data back to back, every unused field 0.
bytes canonical_lab(std::vector<lab_fixture_entry> entries)
{
    // std::string compares characters as unsigned bytes, so upper case comes before lower: "Z.TXT"
    // stands ahead of "a.txt". The sort is not stable, which does not matter as long as each name
    // is given once.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    bytes archive = build_lab(entries);
    // The four bytes after "LABN" hold a value that build_lab fills in. An archive packed afresh
    // has 0 there, so it is cleared before the comparison.
    patch_le32(archive, 4, 0);
    return archive;
}

// Makes the directory tree that the entry names describe. A backslash in a name becomes a path
// separator, so "music\old\A.IMC" is written as music/old/A.IMC with its parent directories made
// first. Calling it again on the same root adds to what is there.
void write_tree(const fs::path& root, const std::vector<lab_fixture_entry>& files)
{
    for (const auto& file : files) {
        std::string way = file.name;
        std::replace(way.begin(), way.end(), '\\', '/');
        fs::create_directories((root / way).parent_path());
        write_file(root / way, file.data);
    }
}

struct record_fields {
    uint32_t data_offset;
    uint32_t size;
};

// Reads back where an entry's data lies and how long it is, so that two archives can be compared
// record by record.
record_fields record_of(const bytes& archive, size_t index)
{
    return {peek_le32(archive, lab_data_offset_field(index)), peek_le32(archive, lab_size_field(index))};
}

}  // namespace

TEST(Pack, AfreshGivesTheCanonicalArchiveWhichExtractsBackToTheFiles)
{
    // Given out of order on purpose, so that sorting is the packer's work. The sizes also exercise
    // the progress line: no dot for the empty file, one for a few bytes, three for 2500000 bytes.
    const std::vector<lab_fixture_entry> files = {
        {"b.txt", to_bytes("bee")}, {"a.txt", to_bytes("ay")}, {"empty", {}},
        {"Z.TXT", to_bytes("upper case sorts first")}, {"big.bin", pattern_bytes(2500000, 7)}};
    temp_dir dir;
    write_tree(dir / "tree", files);
    run_result run = quarry(dir, {"-c", "new.lab", "tree"});
    EXPECT_EQ(run.output, BANNER + "Adding \"Z.TXT\".\nAdding \"a.txt\".\nAdding \"b.txt\".\nAdding \"big.bin\"...\n"
                                   "Adding \"empty\"\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "new.lab"), canonical_lab(files));
    // Nothing but the archive and the tree may remain, so a temporary file left behind by a
    // successful run fails here.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"new.lab", "tree"}));

    // "-" is standard output, the messages then on standard error.
    run = quarry(dir, {"-c", "-", "tree"});
    const bytes canonical = canonical_lab(files);
    // The string is built from the iterators, not from a C string, because the archive contains
    // NUL bytes that would cut it short.
    EXPECT_EQ(run.output, std::string(canonical.begin(), canonical.end()));
    // The 7 is the length of "Adding ". Checking the start is enough to show that the banner and
    // the messages moved to the other stream and did not mix with the archive's bytes.
    EXPECT_EQ(run.error_output.substr(0, BANNER.size() + 7), BANNER + "Adding ");
    EXPECT_EQ(run.exit_status, 0);

    EXPECT_EQ(quarry(dir, {"-q", "new.lab", "out"}).exit_status, 0);
    // Comparing the two lists catches an extra file as well as a missing one; the loop after it
    // compares the contents.
    EXPECT_EQ(files_below(dir / "out"), files_below(dir / "tree"));
    for (const auto& file : files)
        EXPECT_EQ(read_file(dir / "out" / file.name), file.data) << file.name;
}

TEST(Pack, SubdirectoriesGiveNamesWithBackslashesAndPackingTwiceGivesTheSameBytes)
{
    const std::vector<lab_fixture_entry> files = {
        {"music\\TUNE.IMC", to_bytes("tune")}, {"music\\old\\A.IMC", to_bytes("older")}, {"readme", to_bytes("r")}};
    temp_dir dir;
    write_tree(dir / "one", files);
    // The same tree made in another order, later: nothing of the machine,
    // the order of reading a directory or a time goes into the archive.
    std::vector<lab_fixture_entry> reversed(files.rbegin(), files.rend());
    write_tree(dir / "two", reversed);
    // Changes the permission bits but keeps the file readable for its owner, so a mode that found
    // its way into the archive would make the two differ.
    chmod((dir / "two" / "readme").c_str(), 0600);
    ASSERT_EQ(quarry(dir, {"-q", "-c", "one.lab", "one"}).exit_status, 0);
    ASSERT_EQ(quarry(dir, {"-q", "-c", "two.lab", "two"}).exit_status, 0);
    ASSERT_EQ(quarry(dir, {"-q", "-c", "again.lab", "one"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "one.lab"), canonical_lab(files));
    EXPECT_EQ(read_file(dir / "two.lab"), read_file(dir / "one.lab"));
    EXPECT_EQ(read_file(dir / "again.lab"), read_file(dir / "one.lab"));
}

TEST(Pack, IncludeAndExcludeChooseTheFiles)
{
    temp_dir dir;
    write_tree(dir / "tree", {{"a.txt", to_bytes("a")}, {"b.IMC", to_bytes("b")}, {"sub\\c.imc", to_bytes("c")}});
    run_result run = quarry(dir, {"-q", "-c", "new.lab", "-i", "*.imc", "-x", "sub/*", "tree"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "new.lab"), canonical_lab({{"b.IMC", to_bytes("b")}}));
    // A member pattern after the directory, anywhere among the options.
    run = quarry(dir, {"-c", "a.lab", "tree", "-q", "a.*"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "a.lab"), canonical_lab({{"a.txt", to_bytes("a")}}));
}

TEST(Pack, ExtractedAndRepackedLikeItsArchiveIsTheSameToTheByte)
{
    // The last: a later entry of one name whose container extraction refuses
    // (a codec-name table too long) writes nothing, so the file is the
    // earlier entry's.
    const bytes refused = build_mcmp({{0, 5, to_bytes("hello")}}, bytes(600));
    // A cut archive: the later "song.txt", cut short, is written only where
    // no file stands, so the file is the earlier one's; "gone.txt" lies
    // wholly past the end, gets none and keeps its stored bytes.
    bytes cut = build_lab({{"song.txt", to_bytes("the one extracted")},
                           {"song.txt", to_bytes("cut short")},
                           {"gone.txt", to_bytes("gone")}});
    cut.resize(cut.size() - 9);
    const bytes archives[] = {quirky_archive(), build_demo_archive(),
                              build_lab({{"b", to_bytes("late")}, {"a", {}}, {"c", pattern_bytes(3000001)}}, true),
                              build_lab({{"song.imc", to_bytes("the one extracted")}, {"song.imc", refused}}), cut};
    for (const bytes& old : archives) {
        temp_dir dir;
        write_file(dir / "old.lab", old);
        quarry(dir, {"-q", "old.lab", "x"});
        run_result run = quarry(dir, {"-c", "new.lab", "--like", "old.lab", "x"});
        EXPECT_EQ(run.exit_status, 0) << run.output;
        EXPECT_EQ(read_file(dir / "new.lab"), old);
    }
}

TEST(Pack, TheLikeSummaryCountsEachOldEntrysFate)
{
    temp_dir dir;
    write_file(dir / "old.lab", quirky_archive());
    quarry(dir, {"-q", "old.lab", "x"});
    run_result run = quarry(dir, {"-c", "new.lab", "--like", "old.lab", "x"});
    // Unchanged: zebra, the tune, the later apple, empty, the later twice.
    // Kept: the name outside and no name; the earlier apple and twice, whose
    // file is the later one's, are counted apart.
    EXPECT_EQ(run.output, BANNER + "5 entries unchanged, 0 replaced, 0 added, 2 kept as stored without a file, "
                                   "2 kept as stored whose file is another entry's.\n");
}

TEST(Pack, AChangedEntryChangesOnlyItsBytesAndTheOffsetsAfterIt)
{
    const bytes old = quirky_archive();
    temp_dir dir;
    write_file(dir / "old.lab", old);
    quarry(dir, {"-q", "old.lab", "x"});
    const bytes longer = to_bytes("a much longer apple than the one before");
    write_file(dir / "x" / "apple.txt", longer);
    // The MCMP entry, replaced, is stored as it is.
    const bytes tune = to_bytes("a tune stored as it is");
    write_file(dir / "x" / "TUNE.IMC", tune);
    run_result run = quarry(dir, {"-c", "new.lab", "--like", "old.lab", "x"});
    EXPECT_EQ(run.output, BANNER + "Replacing \"TUNE.IMC\".\nReplacing \"apple.txt\".\n"
                                   "3 entries unchanged, 2 replaced, 0 added, 2 kept as stored without a file, "
                                   "2 kept as stored whose file is another entry's.\n");
    ASSERT_EQ(run.exit_status, 0);
    const bytes repacked = read_file(dir / "new.lab");

    const record_fields tune_old = record_of(old, 1);
    const record_fields apple_old = record_of(old, 3);
    const int64_t tune_growth = int64_t(tune.size()) - tune_old.size;
    const int64_t growth = tune_growth + int64_t(longer.size()) - apple_old.size;
    ASSERT_EQ(repacked.size(), old.size() + growth);
    for (size_t i = 0; i < 9; ++i) {
        const record_fields was = record_of(old, i);
        const record_fields now = record_of(repacked, i);
        int64_t shift = was.data_offset > apple_old.data_offset ? growth
                        : was.data_offset > tune_old.data_offset ? tune_growth
                                                                 : 0;
        EXPECT_EQ(int64_t(now.data_offset), int64_t(was.data_offset) + shift) << i;
        EXPECT_EQ(now.size, i == 1 ? tune.size() : i == 3 ? longer.size() : was.size) << i;
        // name_offset and the field never read are the old record's.
        EXPECT_EQ(peek_le32(repacked, lab_name_offset_field(i)), peek_le32(old, lab_name_offset_field(i)));
        EXPECT_EQ(peek_le32(repacked, lab_name_offset_field(i) + 12), 0xA5A5A5A5u);
    }
    // Header, tables and the bytes before the tune are the old ones, and
    // so are the bytes between the tune and the apple, and after it.
    EXPECT_TRUE(std::equal(old.begin() + 16 + 16 * 9, old.begin() + tune_old.data_offset,
                           repacked.begin() + 16 + 16 * 9));
    EXPECT_TRUE(std::equal(old.begin() + apple_old.data_offset + apple_old.size, old.end(),
                           repacked.begin() + int64_t(apple_old.data_offset + apple_old.size) + growth));
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 16, repacked.begin()));

    // What extraction makes of it is the changed directory.
    quarry(dir, {"-q", "new.lab", "y"});
    EXPECT_EQ(files_below(dir / "y"), files_below(dir / "x"));
    EXPECT_EQ(read_file(dir / "y" / "apple.txt"), longer);
    EXPECT_EQ(read_file(dir / "y" / "TUNE.IMC"), tune);
    EXPECT_EQ(read_file(dir / "y" / "zebra.txt"), read_file(dir / "x" / "zebra.txt"));
}

TEST(Pack, ARemovedFileKeepsItsEntryAndANewFileIsAddedAfterTheOldEntries)
{
    const bytes old = build_lab({{"b.txt", to_bytes("bee")}, {"a.txt", to_bytes("ay")}});
    temp_dir dir;
    write_file(dir / "old.lab", old);
    quarry(dir, {"-q", "old.lab", "x"});
    fs::remove(dir / "x" / "a.txt");
    run_result run = quarry(dir, {"-c", "same.lab", "--like", "old.lab", "x"});
    EXPECT_EQ(run.output, BANNER + "1 entry unchanged, 0 replaced, 0 added, 1 kept as stored without a file.\n");
    EXPECT_EQ(read_file(dir / "same.lab"), old);

    write_file(dir / "x" / "new.txt", to_bytes("new!"));
    write_file(dir / "x" / "c.txt", to_bytes("see"));
    run = quarry(dir, {"-c", "more.lab", "--like", "old.lab", "x"});
    EXPECT_EQ(run.output,
              BANNER +
                  "WARNING: \"c.txt\" is no entry of LAB archive [old.lab]; added as a new entry (--no-new refuses "
                  "such files).\n"
                  "WARNING: \"new.txt\" is no entry of LAB archive [old.lab]; added as a new entry (--no-new refuses "
                  "such files).\n"
                  "Adding \"c.txt\".\nAdding \"new.txt\".\n"
                  "1 entry unchanged, 0 replaced, 2 added, 1 kept as stored without a file.\n");
    // The old records and names first, as they were (offsets moved by the
    // two records and names added), then the new ones in byte order.
    bytes expected;
    put_text(expected, "LABN");
    put_le32(expected, 0x00010000);
    put_le32(expected, 4);
    put_le32(expected, 12 + 14);
    const uint32_t data = 16 + 4 * 16 + 26;
    for (auto [name, offset, size] : {std::tuple{0u, data, 3u}, {6u, data + 3, 2u}, {12u, data + 5, 3u},
                                      {18u, data + 8, 4u}}) {
        put_le32(expected, name);
        put_le32(expected, offset);
        put_le32(expected, size);
        put_le32(expected, 0);
    }
    put_raw(expected, "b.txt\0a.txt\0c.txt\0new.txt\0", 26);
    put_text(expected, "beeayseenew!");
    EXPECT_EQ(read_file(dir / "more.lab"), expected);

    run = quarry(dir, {"-c", "none.lab", "--like", "old.lab", "--no-new", "x"});
    EXPECT_EQ(run.output, BANNER + "ERROR: \"c.txt\" is no entry of LAB archive [old.lab]; not packed (--no-new).\n"
                                   "ERROR: \"new.txt\" is no entry of LAB archive [old.lab]; not packed (--no-new).\n"
                                   "ERROR: 2 files cannot be packed; no archive written.\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_FALSE(file_exists(dir / "none.lab"));

    // An old name table whose last name runs to its end without a NUL:
    // names added behind it would end that name and change it.
    bytes open_ended = old;
    open_ended[16 + 2 * 16 + 11] = 'x';
    write_file(dir / "open.lab", open_ended);
    run = quarry(dir, {"-c", "open-more.lab", "--like", "open.lab", "x"});
    EXPECT_EQ(run.output, BANNER + "ERROR: The name table of LAB archive [open.lab] ends inside a name, so no entry "
                                   "can be added to it.\n"
                                   "ERROR: 1 file cannot be packed; no archive written.\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_FALSE(file_exists(dir / "open-more.lab"));
}

TEST(Pack, TheArchiveIsLeftOutOfItselfAndAnOldOneAtItsNameIsReplacedWhole)
{
    temp_dir dir;
    write_tree(dir / "tree", {{"a.txt", to_bytes("a")}});
    write_file(dir / "tree" / "self.lab", to_bytes("an old archive"));
    run_result run = quarry(dir, {"-c", "tree/self.lab", "tree"});
    // The temporary file beside the archive's name, and the old archive:
    // one line, which names the archive.
    EXPECT_EQ(run.output, BANNER + "Leaving out \"self.lab\": it is the archive being written.\nAdding \"a.txt\".\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "tree" / "self.lab"), canonical_lab({{"a.txt", to_bytes("a")}}));
    EXPECT_EQ(list_dir(dir / "tree"), (std::vector<std::string>{"a.txt", "self.lab"}));
}

TEST(Pack, CommandLinesThatMixPackingWithOtherModesSayWhy)
{
    const std::string usage = "usage: QUARRY [options] labfile [targetdir] [member...]\n"
                              "       QUARRY -l|-t|-O|--sha256 [options] labfile [member...]\n"
                              "       QUARRY -c archive [options] directory [member...]\n"
                              "QUARRY -h lists the options.\n";
    const std::string modes = "ERROR: Option -c writes an archive: it does not go with -l, -t or -O.\n";
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{"-c", "a.lab", "-l", "d"}, modes},
        {{"-t", "-c", "a.lab", "d"}, modes},
        {{"-c", "a.lab", "-O", "d"}, modes},
        {{"--like", "old.lab", "d"}, "ERROR: Options --like and --no-new shape what -c writes: they need -c.\n"},
        {{"-c", "a.lab", "--no-new", "d"},
         "ERROR: Option --no-new refuses what the --like archive does not hold: it needs --like.\n"},
        {{"-c", "a.lab"}, "ERROR: Option -c needs the directory to pack.\n"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        run_result run = quarry(dir, c.args);
        // With -O every message goes to standard error, the usage text too.
        // The banner of packing where -c is given.
        const bool packs = std::find(c.args.begin(), c.args.end(), "-c") != c.args.end();
        EXPECT_EQ(run.output + run.error_output, (packs ? BANNER : QUARRY_BANNER) + c.why + usage) << c.args[0];
        EXPECT_EQ(run.exit_status, 2);
    }
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(Pack, ADirectoryThatCannotBeReadOrAnArchiveThatCannotBeMadeWritesNothing)
{
    temp_dir dir;
    write_file(dir / "file", to_bytes("no directory"));
    const bytes old = build_lab({{"a.txt", to_bytes("a")}});
    write_file(dir / "old.lab", old);
    fs::create_directories(dir / "tree");
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"-c", "new.lab", "missing"},
         "ERROR: [missing] is not a directory that can be read; no archive written.\n" + REASON_NO_SUCH_NAME},
        {{"-c", "new.lab", "file"},
         "ERROR: [file] is not a directory that can be read; no archive written.\n" + reason_not_a_folder("file")},
        {{"-c", "tree", "tree"}, "ERROR: Unable to create LAB archive [tree].\n" + REASON_FOLDER_AT_NAME},
        {{"-c", "file", "--like", "file", "tree"}, "ERROR: File \"file\" is not a valid LAB archive.\n"},
        // The archive read from is held open: it is never written over.
        {{"-c", "old.lab", "--like", "old.lab", "tree"},
         "ERROR: Unable to create LAB archive [old.lab].\n" + REASON_HELD_BY_RUN},
    };
    for (const auto& c : cases) {
        run_result run = quarry(dir, c.args);
        EXPECT_EQ(run.output, BANNER + c.line) << c.args[2];
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"file", "old.lab", "tree"}));
        EXPECT_EQ(read_file(dir / "old.lab"), old);
        EXPECT_TRUE(list_dir(dir / "tree").empty());
    }
}

TEST(Pack, RefusalsWriteNoArchiveAndLeaveTheOldOne)
{
    if (tools_on_windows())
        GTEST_SKIP() << "names that Linux allows and Windows refuses";
    const struct {
        std::string name;
        std::string line;
    } cases[] = {
        {"CON.txt", "ERROR: The entry name \"CON.txt\" names no plain file on Windows; not packed.\n"},
        {"what?", "ERROR: The entry name \"what?\" names no plain file on Windows; not packed.\n"},
        {"trailing.", "ERROR: The entry name \"trailing.\" names no plain file on Windows; not packed.\n"},
        {"sub/COM\xB9.txt", "ERROR: The entry name \"sub\\COM\xB9.txt\" names no plain file on Windows; not packed.\n"},
        {"lpt0", "ERROR: The entry name \"lpt0\" names no plain file on Windows; not packed.\n"},
        {"Com\xC2\xB2.log", "ERROR: The entry name \"Com\xC2\xB2.log\" names no plain file on Windows; not packed.\n"},
        {"..\\up", "ERROR: The entry name \"..\\up\" would be extracted outside the target directory; not packed.\n"},
        {"C:drive", "ERROR: The entry name \"C:drive\" would be extracted outside the target directory; not packed.\n"},
        {std::string(250, 'n') + "/" + std::string(9, 'm'),
         "ERROR: The entry name of \"" + std::string(250, 'n') + "\\" + std::string(9, 'm') +
             "\" is longer than 259 characters; not packed.\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "new.lab", to_bytes("old archive"));
        fs::create_directories((dir / "tree" / c.name).parent_path());
        write_file(dir / "tree" / c.name, to_bytes("x"));
        write_file(dir / "tree" / "fine.txt", to_bytes("fine"));
        run_result run = quarry(dir, {"-c", "new.lab", "tree"});
        EXPECT_EQ(run.output, BANNER + c.line + "ERROR: 1 file cannot be packed; no archive written.\n") << c.name;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(read_file(dir / "new.lab"), to_bytes("old archive"));
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"new.lab", "tree"}));
    }
}

TEST(Pack, LinksBelowTheDirectoryAreNeverFollowed)
{
    if (tools_on_windows())
        GTEST_SKIP() << "symbolic links made by the Linux test are not Windows links";
    temp_dir dir;
    write_file(dir / "outside.txt", to_bytes("outside"));
    write_tree(dir / "tree", {{"a.txt", to_bytes("a")}});
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "secret", to_bytes("s"));
    // Link targets are resolved from the link's own directory, so both links lead to things that
    // exist. They are refused for being links, not for being broken.
    fs::create_symlink("../outside.txt", dir / "tree" / "link.txt");
    fs::create_directory_symlink("../elsewhere", dir / "tree" / "linked");
    run_result run = quarry(dir, {"-c", "new.lab", "tree"});
    std::string lines = run.output.substr(BANNER.size());
    EXPECT_NE(lines.find("ERROR: \"link.txt\" is a symbolic link, which is not followed; not packed.\n"),
              std::string::npos);
    EXPECT_NE(lines.find("ERROR: \"linked\" is a symbolic link, which is not followed; not packed.\n"),
              std::string::npos);
    // The linked directory counts as one, whatever it contains: "secret" is neither visited nor
    // reported.
    EXPECT_NE(lines.find("ERROR: 2 files cannot be packed; no archive written.\n"), std::string::npos);
    EXPECT_FALSE(file_exists(dir / "new.lab"));
    // -x leaves them out, and the rest is packed.
    run = quarry(dir, {"-q", "-c", "new.lab", "-x", "link*", "tree"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(read_file(dir / "new.lab"), canonical_lab({{"a.txt", to_bytes("a")}}));
}

TEST(Pack, ATwiceGivenNameIsRefused)
{
    if (tools_on_windows())
        GTEST_SKIP() << "a \"\\\" in a file name is Linux's alone";
    temp_dir dir;
    write_tree(dir / "tree", {{"sub\\a", to_bytes("in the subdirectory")}});
    write_file(dir / "tree" / "sub\\a", to_bytes("a backslash in the name"));
    run_result run = quarry(dir, {"-c", "new.lab", "tree"});
    EXPECT_EQ(run.output, BANNER + "ERROR: Two files give the entry name \"sub\\a\"; not packed.\n"
                                   "ERROR: 1 file cannot be packed; no archive written.\n");
    EXPECT_FALSE(file_exists(dir / "new.lab"));
}

TEST(Pack, AFileThatChangesSizeWhileReadOrAnInterruptedPackLeavesTheOldArchive)
{
    if (tools_on_windows())
        GTEST_SKIP() << "a Windows run has no stop for the test to act at";
    // The run stops once the first million bytes of the file are read; the
    // file then shrinks or grows by one byte, or a signal stops the run.
    const uint64_t size = 2500000;
    const struct {
        const char* what;
        uint64_t new_size;
        int signal_number;
    } cases[] = {
        {"shrinks", 1000, 0},
        {"grows", size + 1, 0},
        {"SIGTERM", size, SIGTERM},
        {"SIGKILL", size, SIGKILL},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "new.lab", to_bytes("old archive"));
        write_tree(dir / "tree", {{"big.bin", pattern_bytes(size, 3)}});
        bool stopped = false;
        run_result run = run_program_stopped_at(
            quarry_program(), {"-c", "new.lab", "tree"}, dir.path(), "chunk",
            [&](int pid) {
                if (c.signal_number != 0)
                    kill(pid, c.signal_number);
                else
                    fs::resize_file(dir / "tree" / "big.bin", c.new_size);
            },
            stopped);
        ASSERT_TRUE(stopped) << c.what;
        if (c.signal_number == 0) {
            EXPECT_NE(run.output.find("ERROR: \"big.bin\" changed size while it was packed; no archive written."),
                      std::string::npos)
                << c.what;
        } else {
            EXPECT_EQ(run.exit_status, 128 + c.signal_number) << c.what;
        }
        EXPECT_NE(run.exit_status, 0) << c.what;
        EXPECT_EQ(read_file(dir / "new.lab"), to_bytes("old archive")) << c.what;
        // Only a run that could not clean up (SIGKILL) leaves its temporary
        // file, beside the name, never at it.
        EXPECT_EQ(list_dir(dir.path()).size(), c.signal_number == SIGKILL ? 3u : 2u) << c.what;
    }
}

// A file that cannot be opened is refused by the walk and counted with
// every other refusal, before any byte is written. Root reads any file, so
// as root the tool runs without the capabilities that let it.
TEST(Pack, AFileThatCannotBeReadIsCountedWithTheOtherRefusalsBeforeAnyByteIsWritten)
{
    if (tools_on_windows())
        GTEST_SKIP() << "the test takes a Linux file's read permission away";
    temp_dir dir;
    write_file(dir / "new.lab", to_bytes("old archive"));
    write_tree(dir / "tree", {{"a.txt", to_bytes("a")}, {"secret.txt", to_bytes("secret")}, {"what?", to_bytes("?")}});
    fs::permissions(dir / "tree" / "secret.txt", fs::perms::none);
    const std::vector<std::string> args{"-c", "new.lab", "tree"};
    std::vector<std::string> without_override{"--inh-caps=-dac_override,-dac_read_search",
                                              "--bounding-set=-dac_override,-dac_read_search", quarry_program()};
    without_override.insert(without_override.end(), args.begin(), args.end());
    const run_result run =
        geteuid() == 0 ? run_program("/usr/bin/setpriv", without_override, dir.path()) : quarry(dir, args);
    EXPECT_EQ(run.output, BANNER + "ERROR: Unable to read \"secret.txt\"; not packed.\n"
                                   "  (permission denied)\n"
                                   "ERROR: The entry name \"what?\" names no plain file on Windows; not packed.\n"
                                   "ERROR: 2 files cannot be packed; no archive written.\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file(dir / "new.lab"), to_bytes("old archive"));
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"new.lab", "tree"}));
}

TEST(Pack, TheArchiveIsNamedAsItWillStandWhenOnlyItsTemporaryFileIsInTheTree)
{
    const struct {
        std::string archive;
        std::string shown;
    } cases[] = {{"tree/new.lab", "new.lab"}, {"tree/sub/new.lab", "sub\\new.lab"}};
    for (const auto& c : cases) {
        temp_dir dir;
        write_tree(dir / "tree", {{"sub\\a.txt", to_bytes("a")}});
        run_result run = quarry(dir, {"-c", c.archive, "tree"});
        EXPECT_EQ(run.output, BANNER + "Leaving out \"" + c.shown + "\": it is the archive being written.\n"
                                       "Adding \"sub\\a.txt\".\n");
        EXPECT_EQ(read_file(dir / c.archive), canonical_lab({{"sub\\a.txt", to_bytes("a")}}));
    }
}

// --like with a selection, and whatever else leaves an old entry's file
// out of the run: the entry keeps the old archive's bytes, never another
// file's.
TEST(PackLike, AnOldEntryWhoseFileTheRunLeavesOutKeepsItsStoredBytes)
{
    const bytes old = build_lab({{"a.txt", to_bytes("hello")}, {"b.txt", to_bytes("world")}});
    const struct {
        std::vector<std::string> choice;
        std::string summary;
    } cases[] = {
        {{"-x", "a.txt"}, "1 entry unchanged, 0 replaced, 0 added, 1 kept as stored without a file.\n"},
        {{"-i", "b.txt"}, "1 entry unchanged, 0 replaced, 0 added, 1 kept as stored without a file.\n"},
        {{"-i", "B.TXT"}, "1 entry unchanged, 0 replaced, 0 added, 1 kept as stored without a file.\n"},
        {{"b.txt"}, "1 entry unchanged, 0 replaced, 0 added, 1 kept as stored without a file.\n"},
        // Nothing left to walk: the old archive as it is.
        {{"-x", "*.txt"}, "0 entries unchanged, 0 replaced, 0 added, 2 kept as stored without a file.\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "old.lab", old);
        quarry(dir, {"-q", "old.lab", "x"});
        // Changed, but left out by the selection.
        write_file(dir / "x" / "a.txt", to_bytes("HELLO, CHANGED"));
        std::vector<std::string> args = {"-c", "new.lab", "--like", "old.lab", "x"};
        args.insert(args.end() - (c.choice.size() == 1 ? 0 : 1), c.choice.begin(), c.choice.end());
        run_result run = quarry(dir, args);
        EXPECT_EQ(run.output, BANNER + c.summary) << c.choice[0];
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(dir / "new.lab"), old) << c.choice[0];
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"new.lab", "old.lab", "x"}));
    }

    // The file that is taken is still compared and replaced.
    temp_dir dir;
    write_file(dir / "old.lab", old);
    quarry(dir, {"-q", "old.lab", "x"});
    write_file(dir / "x" / "a.txt", to_bytes("HELLO, CHANGED"));
    write_file(dir / "x" / "b.txt", to_bytes("WORLD, CHANGED"));
    run_result run = quarry(dir, {"-c", "new.lab", "--like", "old.lab", "-x", "a.*", "x"});
    EXPECT_EQ(run.output, BANNER + "Replacing \"b.txt\".\n"
                                   "0 entries unchanged, 1 replaced, 0 added, 1 kept as stored without a file.\n");
    quarry(dir, {"-q", "new.lab", "y"});
    EXPECT_EQ(read_file(dir / "y" / "a.txt"), to_bytes("hello"));
    EXPECT_EQ(read_file(dir / "y" / "b.txt"), to_bytes("WORLD, CHANGED"));
}

TEST(PackLike, TheArchiveWrittenAndTheLikeArchiveInsideTheTreeAreLeftOut)
{
    const bytes old = build_lab({{"a.txt", to_bytes("hello")}, {"b.txt", to_bytes("world")}});
    temp_dir dir;
    write_file(dir / "old.lab", old);
    quarry(dir, {"-q", "old.lab", "x"});
    // Written under an old entry's name: that entry keeps its stored bytes.
    run_result run = quarry(dir, {"-c", "x/a.txt", "--like", "old.lab", "x"});
    EXPECT_EQ(run.output, BANNER + "Leaving out \"a.txt\": it is the archive being written.\n"
                                   "1 entry unchanged, 0 replaced, 0 added, 1 kept as stored without a file.\n");
    EXPECT_EQ(read_file(dir / "x" / "a.txt"), old);

    // The --like archive extracted into its own folder and packed from there.
    temp_dir game;
    write_file(game / "game.lab", old);
    quarry(game, {"-q", "game.lab", "."});
    run = quarry(game, {"-c", "new.lab", "--like", "game.lab", "."});
    const std::string lines = run.output.substr(BANNER.size());
    EXPECT_NE(lines.find("Leaving out \"new.lab\": it is the archive being written.\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Leaving out \"game.lab\": it is the --like archive.\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("2 entries unchanged, 0 replaced, 0 added, 0 kept as stored without a file.\n"),
              std::string::npos);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(game / "new.lab"), old);
}

TEST(PackLike, AFileRenamedInLetterCaseOnlyIsItsEntrysFile)
{
    const bytes old = build_lab({{"music\\Tune.imc", to_bytes("old tune")}, {"b.txt", to_bytes("b")}});
    temp_dir dir;
    write_file(dir / "old.lab", old);
    write_tree(dir / "x", {{"MUSIC\\TUNE.IMC", to_bytes("new tune")}, {"b.txt", to_bytes("b")}});
    run_result run = quarry(dir, {"-c", "new.lab", "--like", "old.lab", "x"});
    EXPECT_EQ(run.output, BANNER + "Replacing \"MUSIC\\TUNE.IMC\".\n"
                                   "1 entry unchanged, 1 replaced, 0 added, 0 kept as stored without a file.\n");
    EXPECT_EQ(run.exit_status, 0);
    // The old name stays, with the new bytes.
    EXPECT_EQ(read_file(dir / "new.lab"),
              build_lab({{"music\\Tune.imc", to_bytes("new tune")}, {"b.txt", to_bytes("b")}}));
}

TEST(Pack, NamesThatAreOneFileOnWindowsAreRefused)
{
    if (tools_on_windows())
        GTEST_SKIP() << "names that Linux tells apart and Windows does not";
    // With --like, the files come beside the files of this archive.
    const bytes old = build_lab({{"A.TXT", to_bytes("a")}, {"sub/x", to_bytes("x")}});
    const struct {
        std::vector<lab_fixture_entry> files;
        bool like;
        std::string line;
    } cases[] = {
        {{{"a.txt", to_bytes("1")}, {"A.TXT", to_bytes("2")}}, false,
         "ERROR: \"A.TXT\" and \"a.txt\" are one file on Windows; not packed.\n"},
        {{{"sub/x", to_bytes("1")}, {"sub\\X", to_bytes("2")}}, false, "ERROR: \"sub\\X\" and \"sub\\x\" are one file on Windows; not packed.\n"},
        {{{"a.txt", to_bytes("new")}}, true, "ERROR: \"A.TXT\" and \"a.txt\" are one file on Windows; not packed.\n"},
        {{{"sub\\x", to_bytes("new")}}, true, "ERROR: Two files give the entry name \"sub\\x\"; not packed.\n"},
        {{{"SUB\\X", to_bytes("new")}}, true,
         "ERROR: \"SUB\\X\" and the entry \"sub/x\" of LAB archive [old.lab] are one file on Windows; not packed.\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "old.lab", old);
        if (c.like) {
            fs::create_directories(dir / "x" / "sub");
            write_file(dir / "x" / "A.TXT", to_bytes("a"));
            write_file(dir / "x" / "sub" / "x", to_bytes("x"));
        }
        // A "\\" stays in the file's name, a "/" makes a directory.
        for (const auto& file : c.files) {
            fs::create_directories((dir / "x" / file.name).parent_path());
            write_file(dir / "x" / file.name, file.data);
        }
        run_result run = c.like ? quarry(dir, {"-c", "new.lab", "--like", "old.lab", "x"})
                                : quarry(dir, {"-c", "new.lab", "x"});
        EXPECT_EQ(run.output, BANNER + c.line + "ERROR: 1 file cannot be packed; no archive written.\n")
            << c.files[0].name;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_FALSE(file_exists(dir / "new.lab"));
    }
}

// Added names go after the old name table: an old entry without a name
// must not read one of them.
TEST(PackLike, AnOldEntryWithoutANameNeverTakesAnAddedOne)
{
    bytes past_end = build_lab({{"a.txt", to_bytes("a")}, {"nameless", to_bytes("no name")}});
    const uint32_t table_size = peek_le32(past_end, 12);
    // Where the second name ends (the table's end), and a little past it:
    // either leads into the names added.
    for (uint32_t offset : {table_size, table_size + 2}) {
        bytes old = past_end;
        patch_le32(old, lab_name_offset_field(1), offset);
        temp_dir dir;
        write_file(dir / "old.lab", old);
        write_tree(dir / "x", {{"a.txt", to_bytes("a")}, {"mod.txt", to_bytes("mod")}});
        run_result run = quarry(dir, {"-c", "new.lab", "--like", "old.lab", "x"});
        EXPECT_EQ(run.output, BANNER + "ERROR: Entry 2 of LAB archive [old.lab] has no name inside the name table and "
                                       "would take an added one, so no entry can be added to it.\n"
                                       "ERROR: 1 file cannot be packed; no archive written.\n");
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_FALSE(file_exists(dir / "new.lab"));
        // Without the new file the old archive is packed as it is.
        fs::remove(dir / "x" / "mod.txt");
        EXPECT_EQ(quarry(dir, {"-q", "-c", "new.lab", "--like", "old.lab", "x"}).exit_status, 0);
        EXPECT_EQ(read_file(dir / "new.lab"), old);
    }

    // One far past the table stays nameless beside the added names.
    temp_dir dir;
    write_file(dir / "old.lab", quirky_archive());
    quarry(dir, {"-q", "old.lab", "x"});
    write_file(dir / "x" / "mod.txt", to_bytes("mod"));
    ASSERT_EQ(quarry(dir, {"-q", "-c", "new.lab", "--like", "old.lab", "x"}).exit_status, 0);
    run_result run = quarry(dir, {"-t", "new.lab"});
    EXPECT_NE(run.output.find("ERROR: Entry 7 of LAB archive [new.lab] has no name inside the name table.\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(quarry(dir, {"-q", "new.lab", "y"}).exit_status, 1);
    EXPECT_EQ(files_below(dir / "y"), files_below(dir / "x"));
}
