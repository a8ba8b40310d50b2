// quarry on LAB archives of stored entries, run as a process on real files.
#include "banners.h"
#include "fs.h"
#include "lab_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string& BANNER = QUARRY_BANNER;

std::string dots(size_t n)
{
    return std::string(n, '.');
}

run_result quarry(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(quarry_program(), args, dir.path());
}

}  // namespace

TEST(QuarryCommandLine, WithoutArgumentsPrintsBannerAndUsageOnly)
{
    temp_dir dir;
    run_result run = quarry(dir, {});
    EXPECT_EQ(run.output, BANNER + "usage: QUARRY labfile [targetdir]\n");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(QuarryExtract, StoredEntriesAreCopiedWithOneDotPerStartedMillion)
{
    // Sizes around the chunk boundary, one entry each.
    const size_t sizes[] = {0, 999999, 1000000, 1000001, 2500000};
    const size_t expected_dots[] = {0, 1, 1, 2, 3};
    std::vector<lab_fixture_entry> entries;
    for (size_t i = 0; i < std::size(sizes); ++i)
        entries.push_back({"entry" + std::to_string(i) + ".bin", pattern_bytes(sizes[i], static_cast<uint32_t>(i))});

    temp_dir dir;
    write_file(dir / "data.lab", build_lab(entries));
    run_result run = quarry(dir, {"data.lab", "out"});

    std::string expected = BANNER;
    for (size_t i = 0; i < entries.size(); ++i)
        expected += "Extracting \"" + entries[i].name + "\"" + dots(expected_dots[i]) + "\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exit_status, 0);
    for (const auto& entry : entries)
        EXPECT_EQ(read_file(dir / "out" / entry.name), entry.data) << entry.name;
}

TEST(QuarryExtract, OperandsAfterTheTargetAreMembersWithoutOptionsToo)
{
    // Only the members are written: an edited file of another entry keeps
    // its edit. A member that takes no entry is said after the walk.
    const bytes archive = build_lab({{"music\\NEBULA.IMC", to_bytes("nebula")},
                                     {"music\\AWAKENIN.IMC", to_bytes("original")},
                                     {"readme.txt", to_bytes("readme")}});
    const struct {
        std::vector<std::string> members;
        std::string output;  // after the banner
        std::vector<std::string> written;
    } cases[] = {
        {{"music\\NEBULA.IMC"}, "Extracting \"music\\NEBULA.IMC\".\n", {"music\\NEBULA.IMC"}},
        {{"music/nebula.imc", "*.TXT"}, "Extracting \"music\\NEBULA.IMC\".\nExtracting \"readme.txt\".\n",
         {"music\\NEBULA.IMC", "readme.txt"}},
        {{"readme.txt", "nothing"},
         "Extracting \"readme.txt\".\nERROR: No entry matches \"nothing\" in LAB archive [x.lab].\n",
         {"readme.txt"}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", archive);
        fs::create_directories(dir / "out" / "music");
        const fs::path edited = tools_on_windows() ? dir / "out" / "music" / "AWAKENIN.IMC"
                                                   : dir / "out" / "music\\AWAKENIN.IMC";
        write_file(edited, to_bytes("edited"));
        std::vector<std::string> args = {"x.lab", "out"};
        args.insert(args.end(), c.members.begin(), c.members.end());
        run_result run = quarry(dir, args);
        EXPECT_EQ(run.output, BANNER + c.output) << c.members[0];
        EXPECT_EQ(run.exit_status, c.output.find("ERROR: ") == std::string::npos ? 0 : 1) << c.members[0];
        EXPECT_EQ(read_file(edited), to_bytes("edited")) << c.members[0];
        EXPECT_EQ(files_below(dir / "out").size(), c.written.size() + 1) << c.members[0];
    }
}

TEST(QuarryExtract, TableOrderDecidesNotDataOrderAndLaterDuplicatesWin)
{
    // Data laid out in reverse of the table; a lower-case "mcmp" is stored data.
    bytes archive = build_lab({{"a.txt", to_bytes("first")}, {"b.txt", to_bytes("mcmp\1\2 stored")},
                               {"a.txt", to_bytes("second!")}},
                              true);
    temp_dir dir;
    write_file(dir / "x.lab", archive);
    run_result run = quarry(dir, {"x.lab"});
    EXPECT_EQ(run.output, BANNER + "Extracting \"a.txt\".\nExtracting \"b.txt\".\nExtracting \"a.txt\".\n");
    EXPECT_EQ(read_file(dir / "a.txt"), to_bytes("second!"));
    EXPECT_EQ(read_file(dir / "b.txt"), to_bytes("mcmp\1\2 stored"));
}

TEST(QuarryExtract, EmptyTableWritesNothing)
{
    temp_dir dir;
    write_file(dir / "empty.lab", build_lab({}));
    run_result run = quarry(dir, {"empty.lab", "out"});
    EXPECT_EQ(run.output, BANNER);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(list_dir(dir / "out").empty());
}

TEST(QuarryTarget, TrailingSeparatorGivesTheSameOutputPaths)
{
    for (const char* target : {"out", "out/", "out//"}) {
        temp_dir dir;
        write_file(dir / "x.lab", build_lab({{"file.txt", to_bytes("hello")}}));
        run_result run = quarry(dir, {"x.lab", target});
        EXPECT_EQ(run.output, BANNER + "Extracting \"file.txt\".\n") << target;
        EXPECT_EQ(read_file(dir / "out" / "file.txt"), to_bytes("hello")) << target;
    }
}

TEST(QuarryTarget, UnusableTargetCostsEachEntryItsFile)
{
    // A missing parent is not created; a file in the way is left alone.
    for (const char* target : {"missing/out", "plain"}) {
        temp_dir dir;
        write_file(dir / "plain", to_bytes("keep"));
        write_file(dir / "x.lab", build_lab({{"a", to_bytes("1")}, {"b", to_bytes("2")}}));
        run_result run = quarry(dir, {"x.lab", target});
        std::string t = target + tool_separator();
        const std::string reason =
            target[0] == 'm' ? reason_missing_folder("missing") : reason_not_a_folder("plain");
        EXPECT_EQ(run.output, BANNER + "ERROR: Unable to create file \"" + t + "a\".\n" + reason +
                                  "ERROR: Unable to create file \"" + t + "b\".\n" + reason);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_FALSE(file_exists(dir / "missing"));
        EXPECT_EQ(read_file(dir / "plain"), to_bytes("keep"));
    }
}

TEST(QuarryTarget, EmptyOrOverlongTargetIsRefusedBeforeAnythingIsCreated)
{
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"a", to_bytes("1")}}));

    run_result empty = quarry(dir, {"x.lab", ""});
    EXPECT_EQ(empty.output, BANNER + "ERROR: The target directory name is empty.\n");
    EXPECT_EQ(empty.exit_status, 1);

    // 259 characters fit a path buffer but leave no room for the separator.
    std::string long_name(259, 'd');
    run_result overlong = quarry(dir, {"x.lab", long_name});
    EXPECT_EQ(overlong.output, BANNER + "ERROR: Target directory name [" + long_name + "] is too long.\n");
    EXPECT_EQ(overlong.exit_status, 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"x.lab"});
}

TEST(QuarryArchive, BadArchivesAreRefusedWithOneLine)
{
    bytes good = build_lab({{"a", to_bytes("12345")}});
    bytes many_entries = good;
    patch_le32(many_entries, 8, 0x10000000);
    bytes big_names = good;
    patch_le32(big_names, 12, 0xFFFFFFF0);
    bytes cut_names = good;
    cut_names.resize(16 + 16 + 1);

    const struct {
        const char* label;
        bytes content;
        std::string message;
    } cases[] = {
        {"empty file", {}, "ERROR: File \"x.lab\" is not a valid LAB archive.\n"},
        {"three bytes", to_bytes("LAB"), "ERROR: File \"x.lab\" is not a valid LAB archive.\n"},
        {"lower-case magic", to_bytes("labn" + std::string(12, '\0')),
         "ERROR: File \"x.lab\" is not a valid LAB archive.\n"},
        {"header cut short", to_bytes(std::string("LABN\0\0\0\0", 8)),
         "ERROR: LAB archive [x.lab] is truncated: its header and tables need 16 bytes, the file holds 8.\n"},
        {"entry count beyond the file", many_entries,
         "ERROR: LAB archive [x.lab] is truncated: its header and tables need 4294967314 bytes, the file "
         "holds 39.\n"},
        {"name table beyond the file", big_names,
         "ERROR: LAB archive [x.lab] is truncated: its header and tables need 4294967312 bytes, the file "
         "holds 39.\n"},
        {"name table cut short", cut_names,
         "ERROR: LAB archive [x.lab] is truncated: its header and tables need 34 bytes, the file holds 33.\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", c.content);
        run_result run = quarry(dir, {"x.lab", "out"});
        EXPECT_EQ(run.output, BANNER + c.message) << c.label;
        EXPECT_EQ(run.exit_status, 1) << c.label;
        EXPECT_TRUE(list_dir(dir / "out").empty()) << c.label;
    }
}

TEST(QuarryArchive, MissingArchiveStillLeavesTheTargetDirectory)
{
    temp_dir dir;
    fs::create_directory(dir / "folder.lab");
    for (const char* archive : {"nothing.lab", "folder.lab"}) {
        run_result run = quarry(dir, {archive, "out"});
        EXPECT_EQ(run.output, BANNER + "ERROR: Unable to open LAB archive [" + archive + "].\n" +
                                  (archive[0] == 'n' ? REASON_NO_SUCH_NAME : REASON_FOLDER_AT_NAME));
        EXPECT_EQ(run.exit_status, 1);
    }
    EXPECT_TRUE(fs::is_directory(dir / "out"));
}

TEST(QuarryEntries, HostileNamesAreSkippedAndNothingOutsideTheTargetChanges)
{
    const std::vector<std::string> hostile = {"../escape.txt", "/tmp/abs.txt", "\\abs.txt", "C:evil.txt",
                                              "Z:\\escape.txt", "z:/escape.txt", "sub\\..\\..\\escape.txt",
                                              "sub/../../escape.txt", ".."};
    std::vector<lab_fixture_entry> entries;
    for (const auto& name : hostile)
        entries.push_back({name, to_bytes("hostile")});
    entries.push_back({"fine.txt", to_bytes("fine")});
    entries.push_back({"..hidden", to_bytes("dots in a name are fine")});

    temp_dir dir;
    write_file(dir / "escape.txt", to_bytes("sentinel"));
    write_file(dir / "x.lab", build_lab(entries));
    run_result run = quarry(dir, {"x.lab", "out"});

    std::string expected = BANNER;
    for (const auto& name : hostile)
        expected += "ERROR: Entry \"" + name + "\" would be written outside the target directory; skipped.\n";
    expected += "Extracting \"fine.txt\".\nExtracting \"..hidden\".\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file(dir / "escape.txt"), to_bytes("sentinel"));
    EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"..hidden", "fine.txt"}));
}

TEST(QuarryEntries, ABackslashLeadsIntoADirectoryOnlyOnWindows)
{
    // On Linux "\\" is a plain character of a file name; on Windows it
    // separates, like "/", and the directory must exist, as none is created.
    temp_dir dir;
    fs::create_directories(dir / "out" / "sub");
    write_file(dir / "x.lab", build_lab({{"sub\\in.txt", to_bytes("1")}, {"sub/slash.txt", to_bytes("2")},
                                         {"none\\x.txt", to_bytes("3")}}));
    run_result run = quarry(dir, {"x.lab", "out\\"});
    if (tools_on_windows()) {
        EXPECT_EQ(run.output, BANNER + "Extracting \"sub\\in.txt\".\nExtracting \"sub/slash.txt\".\n" +
                                  "ERROR: Unable to create file \"out\\none\\x.txt\".\n" +
                                  reason_missing_folder_p_makes("out\\none"));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"sub"});
        EXPECT_EQ(list_dir(dir / "out" / "sub"), (std::vector<std::string>{"in.txt", "slash.txt"}));
    } else {
        // The target "out\\" is a directory of that name, created beside "out".
        EXPECT_EQ(run.output, BANNER + "Extracting \"sub\\in.txt\".\n" +
                                  "ERROR: Unable to create file \"out\\/sub/slash.txt\".\n" +
                                  reason_missing_folder_p_makes("out\\/sub") + "Extracting \"none\\x.txt\".\n");
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(list_dir(dir / "out\\"), (std::vector<std::string>{"none\\x.txt", "sub\\in.txt"}));
        EXPECT_TRUE(list_dir(dir / "out" / "sub").empty());
    }
}

TEST(QuarryEntries, NamesDifferingInLetterCaseAreOneFileOnWindows)
{
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"Case.txt", to_bytes("first")}, {"CASE.TXT", to_bytes("second")}}));
    run_result run = quarry(dir, {"x.lab", "out"});
    EXPECT_EQ(run.output, BANNER + "Extracting \"Case.txt\".\nExtracting \"CASE.TXT\".\n");
    EXPECT_EQ(run.exit_status, 0);
    if (tools_on_windows()) {
        // The second name opens the first file again, which keeps its name.
        EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"Case.txt"});
        EXPECT_EQ(read_file(dir / "out" / "Case.txt"), to_bytes("second"));
    } else {
        EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"CASE.TXT", "Case.txt"}));
        EXPECT_EQ(read_file(dir / "out" / "Case.txt"), to_bytes("first"));
    }
}

TEST(QuarryEntries, NamesThatWindowsWouldTurnIntoOtherFilesAreSkippedThere)
{
    // Device names in any component and letter case, with or without an
    // extension; alternate data streams; components whose trailing dots or
    // blanks Windows strips. Linux writes each as the plain file it names.
    // Port 0 and the superscript digits count as ports (the ANSI code
    // page's B9, B2 and B3, and their UTF-8 forms).
    const std::vector<std::string> refused_on_windows = {
        "CON", "nul.txt", "Aux.tar.gz", "sub/com1", "sub\\LPT9.log", "prn .txt", "stream.txt:hidden",
        "trail.", "trail ", "sub/x..", "COM0", "lpt0.txt", "COM\xB9", "LPT\xB2.txt", "sub/com\xB3",
        "Lpt\xC2\xB9.log",
    };
    const std::vector<std::string> fine = {"CONFIG.SYS", "COM10", "LPT", "nul_", "a.b", ".start", "sub/./x"};
    std::vector<lab_fixture_entry> entries;
    for (const auto& name : refused_on_windows)
        entries.push_back({name, to_bytes(name)});
    for (const auto& name : fine)
        entries.push_back({name, to_bytes(name)});

    temp_dir dir;
    fs::create_directories(dir / "out" / "sub");
    write_file(dir / "x.lab", build_lab(entries));
    run_result run = quarry(dir, {"x.lab", "out"});

    std::string expected = BANNER;
    for (const auto& entry : entries) {
        bool refused = tools_on_windows() && std::find(fine.begin(), fine.end(), entry.name) == fine.end();
        expected += refused ? "ERROR: Entry \"" + entry.name +
                                  "\" would be written outside the target directory; skipped.\n"
                            : "Extracting \"" + entry.name + "\".\n";
        if (!refused) {
            EXPECT_EQ(read_file(dir / "out" / entry.name), to_bytes(entry.name)) << entry.name;
        }
    }
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exit_status, tools_on_windows() ? 1 : 0);
    if (tools_on_windows()) {
        // Nothing but the plain names reached the disk, under no other name.
        EXPECT_EQ(list_dir(dir / "out"),
                  (std::vector<std::string>{".start", "COM10", "CONFIG.SYS", "LPT", "a.b", "nul_", "sub"}));
        EXPECT_EQ(list_dir(dir / "out" / "sub"), std::vector<std::string>{"x"});
    }
}

TEST(QuarryEntries, NamesWithBytesWindowsCannotHoldGetTheCreateErrorThere)
{
    // Told by the name on Windows, not left to the file system (which
    // under wine creates a name of a control byte); the same in a test run
    // and a listing, which take no target. Linux writes each as the file
    // it names.
    const std::vector<std::string> refused_on_windows = {"\x1c", "a\x01b", "tab\there", "less<", "more>",
                                                         "quote\"", "pipe|", "what?", "star*", "sub/a?b"};
    std::vector<lab_fixture_entry> entries;
    for (const auto& name : refused_on_windows)
        entries.push_back({name, to_bytes(name)});
    entries.push_back({"ok.txt", to_bytes("ok.txt")});

    temp_dir dir;
    fs::create_directories(dir / "out" / "sub");
    write_file(dir / "x.lab", build_lab(entries));
    run_result run = quarry(dir, {"x.lab", "out"});
    std::string expected = BANNER;
    std::string errors;  // those of a run without a target
    for (const auto& entry : entries) {
        if (tools_on_windows() && entry.name != "ok.txt") {
            // The path as messages give it: the name as it is stored.
            expected += "ERROR: Unable to create file \"out\\" + entry.name + "\".\n";
            errors += "ERROR: Unable to create file \"" + entry.name + "\".\n";
        } else {
            expected += "Extracting \"" + entry.name + "\".\n";
            EXPECT_EQ(read_file(dir / "out" / entry.name), to_bytes(entry.name)) << entry.name;
        }
    }
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exit_status, tools_on_windows() ? 1 : 0);
    if (tools_on_windows()) {
        EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"ok.txt", "sub"}));
        EXPECT_TRUE(list_dir(dir / "out" / "sub").empty());
    }
    for (const char* mode : {"-qt", "-lq"}) {
        run_result checked = quarry(dir, {mode, "x.lab"});
        std::string lines;
        for (size_t at = 0; (at = checked.output.find("ERROR: ", at)) != std::string::npos;) {
            size_t end = checked.output.find('\n', at) + 1;
            lines += checked.output.substr(at, end - at);
            at = end;
        }
        EXPECT_EQ(lines, errors) << mode;
        EXPECT_EQ(checked.exit_status, tools_on_windows() ? 1 : 0) << mode;
    }
}

TEST(QuarryEntries, NamesOutsideTheNameTableOrTooLongAreSkipped)
{
    std::string long_name(300, 'n');
    bytes archive = build_lab({{"first", to_bytes("1")}, {"second", to_bytes("2")}, {long_name, to_bytes("3")},
                               {"last", to_bytes("4")}});
    patch_le32(archive, lab_name_offset_field(0), 100000);  // far outside the table
    // Cut the final NUL off the table by shrinking it: "last" loses its end.
    uint32_t table_size = peek_le32(archive, 12);
    patch_le32(archive, 12, table_size - 1);
    // The entry table stands in front, so the data offsets stay valid.

    temp_dir dir;
    write_file(dir / "x.lab", archive);
    run_result run = quarry(dir, {"x.lab", "out"});
    // A name of more than 259 characters is shown by its first 259 and "...".
    EXPECT_EQ(run.output, BANNER + "ERROR: Entry 1 of LAB archive [x.lab] has no name inside the name table.\n" +
                              "Extracting \"second\".\n" + "ERROR: Output path for entry \"" +
                              long_name.substr(0, 259) + "...\" is longer than 259 characters; skipped.\n" +
                              "ERROR: Entry 4 of LAB archive [x.lab] has no name inside the name table.\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"second"});
}

TEST(QuarryEntries, ANameTableWithoutAnyNulNamesNoEntry)
{
    // Found by fuzzing: with no NUL anywhere in the table, the search for a
    // name's end ran past the table.
    bytes archive = build_lab({{"abc", to_bytes("1")}, {"def", to_bytes("2")}});
    archive[16 + 32 + 3] = 'x';  // the NUL after "abc"
    patch_le32(archive, 12, 7);  // the table ends before the NUL after "def"
    patch_le32(archive, lab_name_offset_field(1), 4);

    temp_dir dir;
    write_file(dir / "x.lab", archive);
    run_result run = quarry(dir, {"x.lab", "out"});
    EXPECT_EQ(run.output, BANNER + "ERROR: Entry 1 of LAB archive [x.lab] has no name inside the name table.\n" +
                              "ERROR: Entry 2 of LAB archive [x.lab] has no name inside the name table.\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(list_dir(dir / "out").empty());
}

TEST(QuarryEntries, EntriesSharingOneHugeNameCostOneShortLineEach)
{
    // 2000 entries name one NUL-free run of 100000 bytes, from its start or
    // from any byte in it; a name with a ".." component behind its first
    // 259 characters is just as long. Were the names read and shown whole,
    // the run would print 200 MB for an archive of 130 KB.
    std::string huge(100000, 'h');
    huge.replace(1000, 4, "/../");
    bytes archive;
    put_text(archive, "LABN");
    put_le32(archive, 0);
    put_le32(archive, 2000);
    put_le32(archive, static_cast<uint32_t>(huge.size() + 1));
    for (uint32_t i = 0; i < 2000; ++i) {
        put_le32(archive, i % 2 == 0 ? 0 : i * 37);
        put_le32(archive, 0);
        put_le32(archive, 0);
        put_le32(archive, 0);
    }
    put_text(archive, huge);
    archive.push_back(0);

    temp_dir dir;
    write_file(dir / "x.lab", archive);
    run_result run = quarry(dir, {"x.lab", "out"});
    std::string expected = BANNER;
    for (uint32_t i = 0; i < 2000; ++i) {
        size_t start = i % 2 == 0 ? 0 : i * 37;
        expected += "ERROR: Output path for entry \"" + huge.substr(start, 259) +
                    "...\" is longer than 259 characters; skipped.\n";
    }
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(list_dir(dir / "out").empty());
}

TEST(QuarryEntries, ACutArchiveCostsNoFileThatWasThere)
{
    // The archive ends 500000 bytes into cut.bin; gone.bin lies far beyond.
    bytes archive = build_lab({{"whole.txt", to_bytes("whole")},
                               {"cut.bin", pattern_bytes(1500000)},
                               {"gone.bin", to_bytes("x")},
                               {"empty", {}}});
    patch_le32(archive, lab_data_offset_field(2), 0xFFFFFF00);
    patch_le32(archive, lab_data_offset_field(3), 0xFFFFFFF0);  // no bytes: nothing to cut
    archive.resize(archive.size() - 1000001);
    const bytes held(archive.end() - 500000, archive.end());
    const std::string t = "out" + tool_separator();
    const std::string cut_extracted =
        "ERROR: Entry \"cut.bin\" runs past the end of the archive: 500000 of its 1500000 bytes extracted.\n";
    const std::string cut_kept = "ERROR: Entry \"cut.bin\" runs past the end of the archive: 500000 of its 1500000 "
                                 "bytes are there; the file \"" + t + "cut.bin\" that exists keeps every byte.\n";
    const std::string gone = "ERROR: Entry \"gone.bin\" lies wholly past the end of the archive, which holds none "
                             "of its bytes; not extracted.\n";
    const std::string ends = "ERROR: The archive ends at byte " + std::to_string(archive.size()) +
                             " of the 4294967041 its table needs; 2 entries are cut.\n";
    const bytes old = to_bytes("a good old file");
    const struct {
        const char* label;
        bool over_files;
        std::vector<std::string> options;
        std::string output;  // after the banner
        bytes whole, cut;    // the files afterwards (gone.bin: none, or the old one)
    } cases[] = {
        {"into an empty folder", false, {},
         "Extracting \"whole.txt\".\nExtracting \"cut.bin\"..\n" + cut_extracted + gone +
             "Extracting \"empty\"\n" + ends,
         to_bytes("whole"), held},
        {"over an extraction", true, {},
         "Extracting \"whole.txt\".\n" + cut_kept + gone + "Extracting \"empty\"\n" + ends, to_bytes("whole"), old},
        {"over an extraction, -k", true, {"-k"},
         "Keeping \"" + t + "whole.txt\": the file exists.\n" + cut_kept + gone + "Keeping \"" + t +
             "empty\": the file exists.\n" + ends,
         old, old},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", archive);
        fs::create_directory(dir / "out");
        if (c.over_files) {
            for (const char* name : {"whole.txt", "cut.bin", "gone.bin", "empty"})
                write_file(dir / "out" / name, old);
        }
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"x.lab", "out"});
        run_result run = quarry(dir, args);
        EXPECT_EQ(run.output, BANNER + c.output) << c.label;
        EXPECT_EQ(run.exit_status, 1) << c.label;
        EXPECT_EQ(read_file(dir / "out" / "whole.txt"), c.whole) << c.label;
        EXPECT_TRUE(read_file(dir / "out" / "cut.bin") == c.cut) << c.label;
        if (c.over_files)
            EXPECT_EQ(read_file(dir / "out" / "gone.bin"), old) << c.label;
        else
            EXPECT_FALSE(file_exists(dir / "out" / "gone.bin")) << c.label;
    }

    // A test run and a listing say the same of the cut, and write nothing.
    temp_dir dir;
    write_file(dir / "x.lab", archive);
    run_result test = quarry(dir, {"-qt", "x.lab"});
    EXPECT_EQ(test.output, cut_extracted + gone + ends);
    EXPECT_EQ(test.exit_status, 1);
    run_result listing = quarry(dir, {"-lq", "x.lab", "*.bin"});
    EXPECT_NE(listing.output.find("cut.bin\n" + cut_extracted), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("gone.bin\n" + gone), std::string::npos) << listing.output;
    EXPECT_EQ(listing.output.substr(listing.output.size() - ends.size()), ends);
    EXPECT_EQ(listing.exit_status, 1);
    // One cut entry taken: one entry.
    run_result one = quarry(dir, {"-qt", "x.lab", "gone.bin"});
    EXPECT_EQ(one.output, gone + "ERROR: The archive ends at byte " + std::to_string(archive.size()) +
                              " of the 4294967041 its table needs; 1 entry is cut.\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"x.lab"});
}

TEST(QuarryEntries, AFailedWriteEndsTheEntrysLineAndTheRunGoesOn)
{
    {
        // Under a file size limit of 4096 bytes the first entry's writes
        // fail; the next entry still fits and is extracted whole. The limit's
        // signal is left at its default: quarry ignores it itself, so the
        // write fails instead of ending the run.
        const bytes large = pattern_bytes(10000, 1);
        const bytes small = pattern_bytes(100, 2);
        temp_dir dir;
        write_file(dir / "x.lab", build_lab({{"large", large}, {"small", small}}));
        // Under wine the limit binds the wine process, which does not ignore
        // the signal itself, so the shell ignores it there.
        std::vector<std::string> args = {
            "-c", std::string(tools_on_windows() ? "trap '' XFSZ" : "trap - XFSZ") + "; ulimit -f 8; exec \"$@\" x.lab out",
            "sh"};
        for (const std::string& word : tool_command(quarry_program()))
            args.push_back(word);
        run_result run = run_program("/bin/sh", args, dir.path());
        EXPECT_EQ(run.output, BANNER + "Extracting \"large\".\nERROR: Unable to write file \"out" + tool_separator() +
                                  "large\".\n" + reason_file_size_limit() + "Extracting \"small\".\n");
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(read_file(dir / "out" / "small"), small);
        // The cut-short file never takes the entry's name.
        EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"small"});
    }
}

TEST(QuarryEntries, AFullDeviceAtTheEntrysNameTakesTheOpenAndStaysWhatItWas)
{
    // A node of the full device at the entry's name, made by the test in its
    // own directory, never the system's: it takes the open as it stands and
    // refuses every write, and stays the node it was.
    if (geteuid() != 0)
        GTEST_SKIP() << "a device node can be made only as root (mknod)";
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"full", to_bytes("data")}}));
    fs::create_directory(dir / "out");
    ASSERT_EQ(mknod((dir / "out" / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    const int probe = open((dir / "out" / "full").c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0)
        GTEST_SKIP() << "the temporary directory's file system opens no device nodes (nodev)";
    close(probe);
    const std::string node = what_stands_at(dir / "out" / "full");
    run_result run = quarry(dir, {"x.lab", "out"});
    EXPECT_EQ(run.output,
              BANNER + "Extracting \"full\".\nERROR: Unable to write file \"out" + tool_separator() + "full\".\n" +
                  REASON_NO_SPACE);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(what_stands_at(dir / "out" / "full"), node);
}

TEST(QuarryArchive, TablesThatCannotBeHeldAreRefusedBeforeAnyEntry)
{
    // Sparse archives that really hold the tables their headers declare:
    // all zeros, so every entry would be an empty file named by the table's
    // first byte, were any extracted.
    auto sparse_archive = [](const fs::path& path, uint32_t entry_count) {
        bytes header;
        put_text(header, "LABN");
        put_le32(header, 0);
        put_le32(header, entry_count);
        put_le32(header, 1);
        write_file(path, header);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(16 + uint64_t{16} * entry_count + 1)), 0);
    };
    const std::string no_memory = "ERROR: Not enough memory for the tables of LAB archive [big.lab].\n";
    {
        // An entry table of 2^32 bytes is more than one read can fill.
        temp_dir dir;
        sparse_archive(dir / "big.lab", 0x10000000);
        run_result run = quarry(dir, {"big.lab", "out"});
        EXPECT_EQ(run.output, BANNER + no_memory);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(list_dir(dir / "out").empty());
    }
    if (built_with_sanitizer_shadow() || tools_on_windows()) {
        // The sanitizer reserves far more address space than any limit
        // below, and under wine the limit would bind wine itself: what
        // follows runs in the other builds only.
        return;
    }
    const size_t limit = size_t{256} << 20;
    {
        // A 1 GiB entry table under a 256 MiB address space.
        temp_dir dir;
        sparse_archive(dir / "big.lab", 0x4000000);
        run_result run = run_program(quarry_program(), {"big.lab", "out"}, dir.path(), limit);
        EXPECT_EQ(run.output, BANNER + no_memory);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(list_dir(dir / "out").empty());
    }
    {
        // Tables that the archive does not hold are refused before a buffer
        // of their size is asked for: under the same limit the message is
        // still the truncation, not the memory.
        bytes claims = build_lab({{"a", to_bytes("12345")}});
        patch_le32(claims, 12, 0x7FFFFFF0);
        temp_dir dir;
        write_file(dir / "x.lab", claims);
        run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path(), limit);
        EXPECT_EQ(run.output, BANNER +
                                  "ERROR: LAB archive [x.lab] is truncated: its header and tables need 2147483664 "
                                  "bytes, the file holds 39.\n");
        EXPECT_TRUE(list_dir(dir / "out").empty());
    }
}

TEST(QuarryEntries, ClosedOrVanishedStandardOutputCostsOnlyTheText)
{
    // Standard output is closed, or a pipe whose reader has already gone
    // (its reading end closed before the run starts); the run still
    // extracts everything and keeps its status.
    for (broken_output how : {broken_output::closed, broken_output::reader_gone}) {
        temp_dir dir;
        bytes data = pattern_bytes(2500000);
        write_file(dir / "x.lab", build_lab({{"a.bin", data}, {"b.txt", to_bytes("b")}}));
        EXPECT_EQ(run_program_with_broken_output(quarry_program(), {"x.lab", "out"}, dir.path(), how), 0)
            << static_cast<int>(how);
        EXPECT_EQ(read_file(dir / "out" / "a.bin"), data) << static_cast<int>(how);
        EXPECT_EQ(read_file(dir / "out" / "b.txt"), to_bytes("b")) << static_cast<int>(how);
    }
}

TEST(QuarryExclusive, TheOpenArchiveIsNeverEmptiedUnderAnotherName)
{
    temp_dir dir;
    bytes archive = build_lab({{"x.lab", to_bytes("would overwrite")}, {"link.lab", to_bytes("also")},
                               {"ok.txt", to_bytes("fine")}});
    write_file(dir / "x.lab", archive);
    fs::create_hard_link(dir / "x.lab", dir / "link.lab");

    run_result run = quarry(dir, {"x.lab"});
    EXPECT_EQ(run.output, BANNER + "ERROR: Unable to create file \"x.lab\".\n" + REASON_HELD_BY_RUN +
                              "ERROR: Unable to create file \"link.lab\".\n" + REASON_HELD_BY_RUN +
                              "Extracting \"ok.txt\".\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file(dir / "x.lab"), archive);
}

TEST(QuarryExtract, DataBeyondTwoGigabytesIsReached)
{
    // A sparse archive: entries at 2^31 + 256 and right below 2^32.
    bytes head = build_lab({{"high.bin", bytes(256)}, {"top.bin", bytes(256)}});
    patch_le32(head, lab_data_offset_field(0), 0x80000100u);
    patch_le32(head, lab_data_offset_field(1), 0xFFFFFF00u);
    bytes high = pattern_bytes(256, 7);
    bytes top = pattern_bytes(256, 8);

    temp_dir dir;
    fs::path path = dir / "big.lab";
    write_file(path, head);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, high.data(), high.size(), 0x80000100), 256);
    ASSERT_EQ(pwrite(fd, top.data(), top.size(), 0xFFFFFF00), 256);
    close(fd);

    run_result run = quarry(dir, {"big.lab", "out"});
    EXPECT_EQ(run.output, BANNER + "Extracting \"high.bin\".\nExtracting \"top.bin\".\n");
    EXPECT_EQ(read_file(dir / "out" / "high.bin"), high);
    EXPECT_EQ(read_file(dir / "out" / "top.bin"), top);
}

TEST(QuarryTerminal, DotsShowWhileTheEntryIsStillBeingWritten)
{
    if (tools_on_windows())
        GTEST_SKIP() << "wine draws its own console on a pseudo-terminal, with cursor-control sequences between "
                        "the program's texts, so the text the test waits for never shows as written";
    // The entry's output is a FIFO that the test does not drain at first, so
    // quarry blocks inside its first chunk: the dot must already be visible.
    temp_dir dir;
    bytes data = pattern_bytes(2500000);
    write_file(dir / "x.lab", build_lab({{"pipe", data}}));
    fs::create_directory(dir / "out");
    ASSERT_EQ(mkfifo((dir / "out" / "pipe").c_str(), 0600), 0);
    int reader = open((dir / "out" / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    bool seen_while_running = false;
    bytes received;
    auto drain_fifo = [&] {
        uint8_t buffer[65536];
        ssize_t got;
        while ((got = read(reader, buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + got);
    };
    run_result run = run_program_on_terminal(
        quarry_program(), {"x.lab", "out"}, dir.path(), [&](const std::string& so_far, int pid) {
            if (seen_while_running || so_far.find("Extracting \"pipe\".") == std::string::npos)
                return;
            int status = 0;
            seen_while_running = waitpid(pid, &status, WNOHANG) == 0;
            // Let the copy go on: read the FIFO until the writer closes it.
            fcntl(reader, F_SETFL, 0);
            drain_fifo();
        });
    close(reader);

    EXPECT_TRUE(seen_while_running);
    EXPECT_EQ(run.output, BANNER + "Extracting \"pipe\"...\n");
    EXPECT_EQ(received, data);
}

TEST(QuarryExtract, StoredEntriesCopyAlikeWhereverTheirDataLies)
{
    // Data at a page-aligned offset agrees with the output's position within
    // a page and is copied by the kernel; data elsewhere goes through the
    // chunk buffer. Both give the same bytes, dots and error lines, when the
    // archive ends early and when a file size limit stops the writes.
    const uint32_t size = 2500000;
    const uint64_t limit = 1500000;
    const std::string line = "Extracting \"a\"...\n";
    const struct {
        const char* label;
        uint32_t data_offset;
        uint32_t present;
        uint64_t file_size_limit;
        std::string message;
    } cases[] = {
        {"kernel copy", 8192, size, 0, ""},
        {"buffer copy", 8192 + 43, size, 0, ""},
        {"kernel copy, archive cut short", 8192, 1500000, 0,
         "ERROR: Entry \"a\" runs past the end of the archive: 1500000 of its 2500000 bytes extracted.\n"
         "ERROR: The archive ends at byte 1508192 of the 2508192 its table needs; 1 entry is cut.\n"},
        {"kernel copy, file size limit", 8192, size, limit,
         "ERROR: Unable to write file \"out" + tool_separator() + "a\".\n" + reason_file_size_limit()},
        {"buffer copy, file size limit", 8192 + 43, size, limit,
         "ERROR: Unable to write file \"out" + tool_separator() + "a\".\n" + reason_file_size_limit()},
    };
    const bytes data = pattern_bytes(size, 5);
    for (const auto& c : cases) {
        bytes head = build_lab({{"a", {}}});
        patch_le32(head, lab_data_offset_field(0), c.data_offset);
        patch_le32(head, lab_size_field(0), size);
        temp_dir dir;
        write_file(dir / "x.lab", head);
        int fd = open((dir / "x.lab").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, data.data(), c.present, c.data_offset), static_cast<ssize_t>(c.present)) << c.label;
        close(fd);

        run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path(), 0, c.file_size_limit);
        EXPECT_EQ(run.output, BANNER + line + c.message) << c.label;
        EXPECT_EQ(run.exit_status, c.message.empty() ? 0 : 1) << c.label;
        // A failed write leaves no file; a short archive leaves what it holds.
        if (c.file_size_limit != 0)
            EXPECT_FALSE(file_exists(dir / "out" / "a")) << c.label;
        else
            EXPECT_TRUE(read_file(dir / "out" / "a") == bytes(data.begin(), data.begin() + c.present)) << c.label;
    }
}
