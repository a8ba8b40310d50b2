// quarry's options, run as a process on real archives: help, version and
// usage, "--", entry selection, kept files and quiet runs. Standard output
// and standard error are compared byte for byte.
#include "banners.h"
#include "fs.h"
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "process.h"
#include "quirky_archive.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string& BANNER = QUARRY_BANNER;
// Expected only when the command line is empty; an unfit one with arguments gets the longer text
// below, after a line that gives the reason.
const std::string USAGE = "usage: QUARRY labfile [targetdir]\n";
const std::string USAGE_OPTIONS = "usage: QUARRY [options] labfile [targetdir] [member...]\n"
                                  "       QUARRY -l|-t|-O|--sha256 [options] labfile [member...]\n"
                                  "       QUARRY -c archive [options] directory [member...]\n"
                                  "QUARRY -h lists the options.\n";

// The run starts inside the temporary directory, so the tests can name the archive by a bare
// "x.lab" and the messages they compare hold no path that changes from run to run.
run_result quarry(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(quarry_program(), args, dir.path());
}

// A mono VIMA block of four samples.
const bytes VIMA_BLOCK = make_bytes({0x00, 0x00, 0x00, 0x4A, 0x71, 0x23, 0x48});

// An archive of every kind of entry that extracts cleanly, and one of
// entries that extraction refuses or takes only in part; their names in
// table order (no two alike, so each file holds its own entry).
struct sample_archive {
    // Shown when an expectation fails, to tell which archive the loop was at.
    const char* label;
    bytes content;
    // The files that extraction leaves, not every entry of the table. The standard output test
    // joins their contents in this order, so a change to the entries must be made here too.
    std::vector<std::string> names;
};

// The order of the result matters: the listing test takes the first archive as the one that
// extracts without errors.
std::vector<sample_archive> sample_archives()
{
    // Rebuilds to 8 + 5 + 8 = 21 bytes, VIMA blocks on both sides of a raw one. The listing test
    // spells out this 21, so it changes with the blocks.
    const bytes mcmp = build_mcmp({{1, 8, VIMA_BLOCK}, {0, 5, to_bytes("plain")}, {1, 8, VIMA_BLOCK}},
                                  raw_and_vima_codecs());
    sample_archive good{"good",
                        build_lab({{"big.bin", pattern_bytes(2500000, 4)},
                                   {"tune.imc", mcmp},
                                   {"empty", {}},
                                   {"small.txt", to_bytes("small")}}),
                        {"big.bin", "tune.imc", "empty", "small.txt"}};

    // Used only for its first 6 bytes, which end inside the header, so the entry made from them
    // cannot be read as a container.
    const bytes two_blocks = build_mcmp({{0, 4, to_bytes("abcd")}, {0, 4, to_bytes("efgh")}}, {});
    // Codec index 7 is past the two names listed, so the block has no codec to decode it.
    const bytes unlisted = build_mcmp({{7, 8, VIMA_BLOCK}}, raw_and_vima_codecs());
    // The block claims 900 compressed bytes where only the 7 of VIMA_BLOCK are there.
    const bytes missing = build_mcmp({{1, 8, VIMA_BLOCK, 900}}, raw_and_vima_codecs());
    bytes broken_content = build_lab({{"../outside.txt", to_bytes("x")},
                                      {"nameless", to_bytes("y")},
                                      {"head-only", bytes(two_blocks.begin(), two_blocks.begin() + 6)},
                                      {"unlisted", unlisted},
                                      {"missing", missing},
                                      {std::string(270, 'n'), to_bytes("z")},
                                      {"cut.txt", pattern_bytes(1000, 2)}});
    // Moves the name offset far outside the name table, which leaves this entry without a name.
    patch_le32(broken_content, lab_name_offset_field(1), 0x7FFFFFFF);
    // Claims 1500 bytes for an entry that holds 1000. It has to be the last entry: with another
    // one behind it, the extra 500 bytes would be found in that entry's data instead of running
    // past the archive's end.
    patch_le32(broken_content, lab_size_field(6), peek_le32(broken_content, lab_size_field(6)) + 500);
    // The refused "head-only" leaves no file.
    sample_archive broken{"broken", broken_content, {"unlisted", "missing", "cut.txt"}};
    return {good, broken};
}

// The progress line that extraction prints for an entry, with the name as it is stored. It is
// expected on standard output, or on standard error when the files themselves go to standard
// output.
std::string extracting(const std::string& name)
{
    return "Extracting \"" + name + "\".\n";
}

}  // namespace

// Three kinds of command line are run in one directory: those that ask for help or the version,
// those that cannot be carried out, and an empty one. The directory holds a good archive, so that
// a refused run that went on regardless would leave files behind and be noticed.
TEST(QuarryOptions, HelpAndVersionAnswerAndUnfitCommandLinesGetTheUsage)
{
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"a.txt", to_bytes("a")}}));

    // Every option of the help text, one line each.
    const std::vector<std::string> option_lines = {
        "  -h, --help ", "  -V, --version ", "  -l, --list ", "      --json ", "  -t, --test ",
        "  -i, --include GLOB ", "  -x, --exclude GLOB ", "  -O, --to-stdout ", "  -k, --keep-existing ",
        "  -q, --quiet ", "  -- ",
    };
    // Each form is later sought with "QUARRY " before it and a line end after it. Without the line
    // end, a form would also be found as the beginning of a longer one.
    const std::vector<std::string> usage_forms = {
        "[options] labfile [targetdir]",
        "[options] labfile targetdir member...",
        "-l|-t|-O|--sha256 [options] labfile [member...]",
        "-c archive [options] directory [member...]",
        "-c archive --like OLD [--no-new] [options] directory [member...]",
        "-c archive --vima[=LEVEL] [-j N] [options] directory [member...]",
    };
    // The second command line puts -q before the help option and an unknown -z after it. Help must
    // still be printed with its banner and exit status 0, so -q does not silence it and what
    // follows it is not judged. The reverse order, "-z" before "-h", is among the unfit cases and
    // gets the error.
    for (const char* help : {"-h", "--help"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{help}, std::vector<std::string>{"-q", help, "-z", "x.lab"}}) {
            run_result r = quarry(dir, args);
            EXPECT_EQ(r.exit_status, 0) << help;
            // The first usage line is 44 characters long with its line end, so this compares the
            // banner and that line exactly; the rest of the help is only searched.
            EXPECT_EQ(r.output.substr(0, BANNER.size() + 44),
                      BANNER + "usage: QUARRY [options] labfile [targetdir]\n")
                << help;
            // The line end in front makes sure that the option begins a line of its own and is not
            // merely mentioned in the text of another.
            for (const std::string& line : option_lines)
                EXPECT_NE(r.output.find("\n" + line), std::string::npos) << help << ": " << line;
            // A usage line for every form, packing's among them.
            for (const std::string& form : usage_forms)
                EXPECT_NE(r.output.find("QUARRY " + form + "\n"), std::string::npos) << help << ": " << form;
            EXPECT_EQ(r.error_output, "");
        }
    }
    for (const char* version : {"-V", "--version"}) {
        // The archive named after the option is left alone, and the version line comes without a
        // banner, so that it can be read by a script.
        run_result r = quarry(dir, {version, "x.lab"});
        EXPECT_EQ(r.output, std::string("quarry ") + TOOLS_VERSION + "\n");
        EXPECT_EQ(r.exit_status, 0);
    }

    // Each of these gets the banner, a line that names the problem and the
    // usage text of the options, exit status 2, and writes nothing.
    const std::string unknown_z = "ERROR: Unknown option \"-z\".\n";
    const std::string modes = "ERROR: Only one of -l, -t and -O can be given.\n";
    const std::string no_archive = "ERROR: No LAB archive is given.\n";
    const std::string sha256_alone =
        "ERROR: Option --sha256 writes a manifest and no file: it does not go with -l, -t, -O or -c.\n";
    const std::string needs_i = "ERROR: Option \"-i\" needs a value.\n";
    // Each row holds the arguments and the one error line they must give. Where the problem sits
    // in a bundle of short options, the line names both: "-kz" reports "-z" in "-kz", while "-ki"
    // reports that "-i" has no value, because nothing follows the bundle.
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } unfit[] = {
        {{"-z", "x.lab"}, unknown_z},
        {{"--bogus", "x.lab"}, "ERROR: Unknown option \"--bogus\".\n"},
        {{"-kz", "x.lab"}, "ERROR: Unknown option \"-z\" in \"-kz\".\n"},
        {{"-v", "x.lab"}, "ERROR: Unknown option \"-v\".\n"},
        {{"-i"}, needs_i},
        {{"x.lab", "-i"}, needs_i},
        {{"x.lab", "out", "--include"}, "ERROR: Option \"--include\" needs a value.\n"},
        {{"x.lab", "-ki"}, needs_i},
        {{"-l"}, no_archive},
        {{"--"}, no_archive},
        {{"-q"}, no_archive},
        {{"--json", "x.lab"}, "ERROR: Option --json goes only with -l.\n"},
        {{"x.lab", "-t", "--json"}, "ERROR: Option --json goes only with -l.\n"},
        {{"-l", "-t", "x.lab"}, modes},
        {{"-lt", "x.lab"}, modes},
        {{"-t", "-O", "x.lab"}, modes},
        {{"x.lab", "-l", "-O"}, modes},
        {{"--sha256", "-l", "x.lab"}, sha256_alone},
        {{"x.lab", "-t", "--sha256"}, sha256_alone},
        {{"--list=yes", "x.lab"}, "ERROR: Option \"--list=yes\" takes no value.\n"},
        {{"--LIST", "x.lab"}, "ERROR: Unknown option \"--LIST\".\n"},
        {{"-z", "-h"}, unknown_z},
    };
    for (const auto& c : unfit) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        run_result r = quarry(dir, c.args);
        // With -O or --sha256 every message goes to standard error, the
        // usage text too.
        const bool to_stdout = std::find(c.args.begin(), c.args.end(), "-O") != c.args.end() ||
                               std::find(c.args.begin(), c.args.end(), "--sha256") != c.args.end();
        // The stream is chosen by looking for "-O" or "--sha256" as whole arguments. A new row
        // that hides -O in a bundle such as "-lO" would not be found by this search and would be
        // checked against the wrong stream.
        EXPECT_EQ(to_stdout ? r.error_output : r.output, BANNER + c.reason + USAGE_OPTIONS) << shown;
        EXPECT_EQ(to_stdout ? r.output : r.error_output, "") << shown;
        EXPECT_EQ(r.exit_status, 2) << shown;
        // Some rows name a target directory, so this also shows that the command line is judged
        // before "out" is made.
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"x.lab"}) << shown;
    }
    // Without options the usage line stands alone.
    run_result bare = quarry(dir, {});
    EXPECT_EQ(bare.output, BANNER + USAGE);
    EXPECT_EQ(bare.exit_status, 2);
}

// Everything after "--" is a plain name, the target directory included: "-out" would otherwise be
// read as a bundle of options. The file is read back from that directory to show that it was used.
TEST(QuarryOptions, DoubleDashLetsAnArchiveNameBeginWithADash)
{
    temp_dir dir;
    write_file(dir / "-x.lab", build_lab({{"a.txt", to_bytes("a")}}));
    run_result r = quarry(dir, {"--", "-x.lab", "-out"});
    EXPECT_EQ(r.output, BANNER + extracting("a.txt"));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_file(dir / "-out" / "a.txt"), to_bytes("a"));
}

// One archive is extracted with different selections, each in a fresh directory, and the output,
// the exit status and the files left are compared.
TEST(QuarryOptions, IncludeAndExcludeChooseEntriesByStoredName)
{
    // An entry without a name and one whose name fits no path can match no
    // include, so they are left out silently once there is one.
    bytes archive = build_lab({{"a.txt", to_bytes("a")},
                               {"B.TXT", to_bytes("b")},
                               {"c.imc", to_bytes("c")},
                               {"sub/d.imc", to_bytes("d")},
                               {"nameless", to_bytes("e")},
                               {std::string(300, 'n'), to_bytes("f")}});
    // Index 4 in the table is entry 5 in the messages, which count from one.
    patch_le32(archive, lab_name_offset_field(4), 0xFFFFFF);
    const std::string no_name = "ERROR: Entry 5 of LAB archive [x.lab] has no name inside the name table.\n";
    // The message shows the first 259 characters of the 300 and then three dots.
    const std::string too_long =
        "ERROR: Output path for entry \"" + std::string(259, 'n') + "...\" is longer than 259 characters; skipped.\n";
    // A pattern that chooses nothing gets this line after the entries have been handled, and makes
    // the run fail.
    auto no_match = [](const std::string& pattern) {
        return "ERROR: No entry matches \"" + pattern + "\" in LAB archive [x.lab].\n";
    };
    // The rows fix the rules of matching. Case is ignored: "*.txt" takes B.TXT. A star crosses
    // separators: "*.IMC" drops sub/d.imc too. A backslash equals a slash: "SUB\*" takes
    // sub/d.imc. The whole name must match: "[c-d].*" takes c.imc but not sub/d.imc. Excludes win
    // over includes, so "c.imc" with "c.*" excluded leaves nothing and is reported. An entry
    // matched by both "a.txt" and "A.TXT" is extracted once, and neither pattern is reported.
    const struct {
        std::vector<std::string> options;
        std::string output;  // after the banner
        // Sorted by byte value, so B.TXT comes before a.txt, whereas the output follows the table.
        std::vector<std::string> files;
    } cases[] = {
        {{},
         extracting("a.txt") + extracting("B.TXT") + extracting("c.imc") + extracting("sub/d.imc") + no_name +
             too_long,
         {"B.TXT", "a.txt", "c.imc", "sub/d.imc"}},
        {{"-i", "*.txt"}, extracting("a.txt") + extracting("B.TXT"), {"B.TXT", "a.txt"}},
        {{"-x", "*.IMC"}, extracting("a.txt") + extracting("B.TXT") + no_name + too_long, {"B.TXT", "a.txt"}},
        {{"--include=SUB\\*"}, extracting("sub/d.imc"), {"sub/d.imc"}},
        {{"-i", "?.txt", "--include", "[c-d].*"}, extracting("a.txt") + extracting("B.TXT") + extracting("c.imc"),
         {"B.TXT", "a.txt", "c.imc"}},
        {{"-i", "*", "-x", "[ab].*", "--exclude=*n*"}, extracting("c.imc") + extracting("sub/d.imc"),
         {"c.imc", "sub/d.imc"}},
        {{"-i", "zzz", "-i", "a.txt", "-i", "A.TXT"}, extracting("a.txt") + no_match("zzz"), {"a.txt"}},
        {{"-i", "c.imc", "-x", "c.*"}, no_match("c.imc"), {}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", archive);
        // With out/sub already there, writing sub/d.imc depends on the selection alone and not on
        // a directory being made.
        fs::create_directories(dir / "out" / "sub");
        std::vector<std::string> args = c.options;
        args.push_back("x.lab");
        args.push_back("out");
        run_result r = quarry(dir, args);
        std::string shown;
        for (const auto& a : c.options)
            shown += a + " ";
        EXPECT_EQ(r.output, BANNER + c.output) << shown;
        // The expected status follows from the expected text: an error line means 1, even when
        // other entries were extracted. A row therefore needs no status of its own.
        const bool errors = c.output.find("ERROR: ") != std::string::npos;
        EXPECT_EQ(r.exit_status, errors ? 1 : 0) << shown;
        EXPECT_EQ(files_below(dir / "out"), c.files) << shown;
        // Each entry holds a single byte, so a size of one shows that the file was written in
        // full.
        for (const std::string& file : c.files)
            EXPECT_EQ(read_file(dir / "out" / file).size(), 1u) << file;
    }
}

// Two ways for a file to exist are covered: old.txt is there before the run, and new.txt is
// written by the run itself before a second entry asks for the same name.
TEST(QuarryOptions, KeepExistingLeavesEveryExistingFileWhole)
{
    // The messages show the path as the tool builds it, so the separator depends on the platform
    // the tool was built for.
    const std::string t = "out" + tool_separator();
    const bytes archive =
        build_lab({{"old.txt", to_bytes("new")}, {"new.txt", to_bytes("fresh")}, {"new.txt", to_bytes("again")}});
    // Keeping a file is no error: both rows end with status 0, and -q drops the "Keeping" lines
    // along with the banner and the progress.
    const struct {
        std::vector<std::string> options;
        std::string output;
    } cases[] = {
        {{"-k"}, "Keeping \"" + t + "old.txt\": the file exists.\n" + extracting("new.txt") + "Keeping \"" + t +
                     "new.txt\": the file exists.\n"},
        {{"--keep-existing", "-q"}, ""},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", archive);
        fs::create_directory(dir / "out");
        write_file(dir / "out" / "old.txt", to_bytes("old content"));
        std::vector<std::string> args = c.options;
        args.push_back("x.lab");
        args.push_back("out");
        run_result r = quarry(dir, args);
        // An empty expected text stands for the quiet row, whose output must hold no banner
        // either.
        const std::string banner = c.output.empty() ? "" : BANNER;
        EXPECT_EQ(r.output, banner + c.output);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(read_file(dir / "out" / "old.txt"), to_bytes("old content"));
        // The first of two same-named entries is the one written.
        EXPECT_EQ(read_file(dir / "out" / "new.txt"), to_bytes("fresh"));
    }
}

// Two links are planted in the target directory, one at an entry's own name and one on the way to
// it. Neither may lead the run to write outside "out".
TEST(QuarryOptions, KeepExistingFollowsNoLink)
{
    if (tools_on_windows())
        GTEST_SKIP() << "symbolic links are not followed the same way by wine's file calls";
    // A link to nothing stands at a name like a file; a link on the way to
    // a name is walked through no more than without -k.
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"link.txt", to_bytes("data")}, {"sub/b.txt", to_bytes("b")}}));
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // The link's target does not exist. A check that followed the link would find nothing there,
    // take the name as free and create elsewhere.txt outside the target directory.
    fs::create_symlink(dir / "elsewhere.txt", dir / "out" / "link.txt");
    // Here the link takes the place of the directory sub. The entry is refused with an error, not
    // kept, because the name itself was never reached.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "sub");
    run_result r = quarry(dir, {"-k", "x.lab", "out"});
    EXPECT_EQ(r.output, BANNER + "Keeping \"out/link.txt\": the file exists.\n" +
                            "ERROR: Entry \"sub/b.txt\" would be written through a link inside the target directory; "
                            "skipped.\n");
    // The messages alone would not show a write that went through, so both places the links lead
    // to are looked at.
    EXPECT_FALSE(file_exists(dir / "elsewhere.txt"));
    EXPECT_TRUE(list_dir(dir / "elsewhere").empty());
}

TEST(QuarryOptions, QuietPrintsOnlyTheErrorLines)
{
    // The rows cover a run without errors, a run where one entry is refused and the next
    // extracted, and a file that cannot be opened as an archive. In the second, b.txt is written
    // without a line, and the refusal alone sets the status to 1.
    const struct {
        const char* label;
        bytes archive;
        std::string output;
        int status;
    } cases[] = {
        {"good archive", build_lab({{"a.txt", pattern_bytes(2000001)}}), "", 0},
        {"a hostile name", build_lab({{"../a.txt", to_bytes("a")}, {"b.txt", to_bytes("b")}}),
         "ERROR: Entry \"../a.txt\" would be written outside the target directory; skipped.\n", 1},
        {"not an archive", to_bytes("nothing"), "ERROR: File \"x.lab\" is not a valid LAB archive.\n", 1},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", c.archive);
        run_result r = quarry(dir, {"-q", "x.lab", "out"});
        EXPECT_EQ(r.output, c.output) << c.label;
        EXPECT_EQ(r.error_output, "") << c.label;
        EXPECT_EQ(r.exit_status, c.status) << c.label;
    }
}

// Extraction and -t run on equal archives in separate directories, and their output and status
// must agree to the byte. Extraction is the measure, so no text is spelled out here; a message
// changed in one but not in the other fails the test.
TEST(QuarryOptions, TestPrintsWhatExtractionPrintsAndWritesNothing)
{
    for (const sample_archive& archive : sample_archives()) {
        // The selection "*.*" without "big*" keeps tune.imc and small.txt of the good archive, and
        // ../outside.txt and cut.txt of the broken one, so both a clean and a failing choice are
        // tried.
        for (const std::vector<std::string>& selection :
             {std::vector<std::string>{}, std::vector<std::string>{"-i", "*.*", "-x", "big*"}}) {
            temp_dir extracted;
            write_file(extracted / "x.lab", archive.content);
            std::vector<std::string> args = selection;
            args.insert(args.end(), {"x.lab", "out"});
            run_result extraction = quarry(extracted, args);

            // -t writes no directory: it takes no targetdir.
            temp_dir tested;
            write_file(tested / "x.lab", archive.content);
            // Takes "out" off the end. It has to be the last argument at this point, or the wrong
            // one would be lost.
            args.pop_back();
            args.insert(args.begin(), "-t");
            run_result test = quarry(tested, args);
            EXPECT_EQ(test.output, extraction.output) << archive.label;
            EXPECT_EQ(test.exit_status, extraction.exit_status) << archive.label;
            EXPECT_EQ(list_dir(tested.path()), std::vector<std::string>{"x.lab"}) << archive.label;
        }
    }
}

// The files of a normal extraction, joined in table order, are the bytes that -O must write. The
// entry errors must come out as before, on the other stream.
TEST(QuarryOptions, ToStdoutWritesTheExtractedFilesInTableOrder)
{
    for (const sample_archive& archive : sample_archives()) {
        temp_dir extracted;
        write_file(extracted / "x.lab", archive.content);
        run_result extraction = quarry(extracted, {"x.lab", "out"});
        bytes files;
        // Read in the order of the sample's names. A refused entry adds nothing, and a cut one
        // adds what extraction could write of it.
        for (const std::string& name : archive.names)
            put_bytes(files, read_file(extracted / "out" / name));

        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-O"}, std::vector<std::string>{"--to-stdout", "-q"}}) {
            temp_dir dir;
            write_file(dir / "x.lab", archive.content);
            std::vector<std::string> args = options;
            args.push_back("x.lab");
            run_result r = quarry(dir, args);
            EXPECT_EQ(to_bytes(r.output), files) << archive.label;
            // Every message on standard error: what extraction printed, or
            // with -q its error lines alone.
            std::string messages = extraction.output;
            // The number of options tells the two forms apart: only the one with -q has two.
            // Another option added to either list would need a different test here.
            if (options.size() == 2) {
                std::string errors;
                size_t at = 0;
                // Keeps each piece from "ERROR: " up to and including its line end, which drops
                // the banner and the progress lines as -q does.
                while ((at = messages.find("ERROR: ", at)) != std::string::npos) {
                    size_t end = messages.find('\n', at) + 1;
                    errors += messages.substr(at, end - at);
                    at = end;
                }
                messages = errors;
            }
            EXPECT_EQ(r.error_output, messages) << archive.label;
            EXPECT_EQ(r.exit_status, extraction.exit_status) << archive.label;
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"x.lab"}) << archive.label;
        }
    }
}

TEST(QuarryOptions, ToStdoutStopsAtTheFirstWriteThatFails)
{
    // A full device takes no write: the first entry's error line is the
    // last line of the run, not the first of one per entry.
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"a", to_bytes("1")}, {"b", to_bytes("2")}, {"c", to_bytes("3")}}));
    // The script is given to sh with "sh" as its $0, so that "$@" holds just the words appended
    // below: the tool, with whatever has to stand before it to run it. The shell is needed to send
    // standard output to the full device.
    std::vector<std::string> args = {"-c", "exec \"$@\" -O x.lab >/dev/full", "sh"};
    for (const std::string& word : tool_command(quarry_program()))
        args.push_back(word);
    run_result r = run_program("/bin/sh", args, dir.path());
    // Only "a" is announced. The reason line follows the error, and neither "b" nor "c" leaves a
    // trace.
    EXPECT_EQ(r.error_output,
              BANNER + "Extracting \"a\".\nERROR: Unable to write file \"<standard output>\".\n" + REASON_NO_SPACE);
    EXPECT_EQ(r.exit_status, 1);
}

// Standard output is the archive itself. Writing the first entry there would overwrite the tables
// and data still to be read, so the run has to refuse before it extracts anything.
TEST(QuarryOptions, ToStdoutNeverWritesIntoTheArchiveItReads)
{
    if (tools_on_windows())
        GTEST_SKIP() << "wine does not see a standard output that Linux opened as the archive's file";
    temp_dir dir;
    const bytes archive = build_lab({{"a.txt", to_bytes("data")}});
    write_file(dir / "x.lab", archive);
    // The first argument after the script becomes $0, which is how the tool's path gets in. The
    // redirection "1<>" opens the archive for reading and writing without emptying it; a plain ">"
    // would cut it to nothing before the tool had started.
    run_result r = run_program("/bin/sh", {"-c", "exec \"$0\" -O x.lab 1<>x.lab", quarry_program()}, dir.path());
    // No "Extracting" line is expected: the refusal comes ahead of the first entry.
    EXPECT_EQ(r.error_output, BANNER + "ERROR: Unable to create file \"<standard output>\".\n" + REASON_HELD_BY_RUN);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(read_file(dir / "x.lab"), archive);
}

namespace {

// A line of the listing: number, kind, stored and rebuilt size, name.
std::string list_line(unsigned long number, const std::string& kind, unsigned long size, unsigned long long rebuilt,
                      const std::string& name)
{
    // The name is joined on afterwards, so its length does not matter here. With a kind of at most
    // 18 characters the columns take 53 characters, or 84 if all three numbers had 20 digits, and
    // fit with their end mark.
    char columns[96];
    std::snprintf(columns, sizeof columns, "%5lu  %-18s %10lu %14llu  ", number, kind.c_str(), size, rebuilt);
    return columns + name + "\n";
}

// Each heading stands over its column in list_line: the numbers end where "Stored" and "Rebuilt"
// end. A change of a width there must be made here as well.
const std::string LIST_HEAD = "Entry  Kind                   Stored        Rebuilt  Name\n";

// The error lines of a run's text, in order.
std::string error_lines(const std::string& text)
{
    // The same cut that the standard output test makes: from "ERROR: " to the line end, so a
    // reason line that follows an error is left out. Each error has to end with a line end for the
    // search to move on.
    std::string errors;
    size_t at = 0;
    while ((at = text.find("ERROR: ", at)) != std::string::npos) {
        size_t end = text.find('\n', at) + 1;
        errors += text.substr(at, end - at);
        at = end;
    }
    return errors;
}

}  // namespace

TEST(QuarryOptions, ListGivesEachEntryItsKindAndSizesAndWritesNothing)
{
    const std::vector<sample_archive> archives = sample_archives();
    const sample_archive& good = archives[0];
    // Read from the archive's own table at index 1, where tune.imc stands, so the expected text
    // does not depend on how large the builder makes a container.
    const uint32_t mcmp_size = peek_le32(good.content, lab_size_field(1));
    // The totals add up the two columns: 2500000 + 0 + 5 stored bytes plus the container, and the
    // same 2500005 plus the 21 bytes it rebuilds to, which is 2500026.
    const std::string expected = BANNER + LIST_HEAD + list_line(1, "stored", 2500000, 2500000, "big.bin") +
                                 list_line(2, "MCMP, 3 blocks", mcmp_size, 21, "tune.imc") +
                                 list_line(3, "stored", 0, 0, "empty") + list_line(4, "stored", 5, 5, "small.txt") +
                                 "4 entries: " + std::to_string(2500005 + mcmp_size) + " bytes stored, 2500026 " +
                                 "bytes rebuilt.\n";
    temp_dir dir;
    write_file(dir / "x.lab", good.content);
    run_result r = quarry(dir, {"-l", "x.lab"});
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.exit_status, 0);

    // A chosen entry keeps its number in the table, here 2, and the totals count the chosen
    // entries only. The pattern that matched nothing is reported after the totals and sets the
    // status to 1.
    run_result chosen = quarry(dir, {"--list", "-i", "*.imc", "-i", "nothing", "x.lab"});
    EXPECT_EQ(chosen.output, BANNER + LIST_HEAD + list_line(2, "MCMP, 3 blocks", mcmp_size, 21, "tune.imc") +
                                 "1 entry: " + std::to_string(mcmp_size) + " bytes stored, 21 bytes rebuilt.\n" +
                                 "ERROR: No entry matches \"nothing\" in LAB archive [x.lab].\n");
    EXPECT_EQ(chosen.exit_status, 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"x.lab"});

    // The widest kind and the largest stored size keep every column under
    // its head.
    temp_dir wide;
    // "MCMP, 65535 blocks" is 18 characters long and fills its column completely.
    const bytes many = build_mcmp(std::vector<mcmp_fixture_block>(65535, {0, 0, {}}), raw_and_vima_codecs());
    bytes widest = build_lab({{"many.imc", many}, {"big.bin", {}}});
    // The largest 32-bit number has ten digits, as many as the stored column is wide.
    patch_le32(widest, lab_size_field(1), 4294967295u);
    write_file(wide / "x.lab", widest);
    run_result columns = quarry(wide, {"-q", "-l", "x.lab"});
    // Written out instead of built with list_line, so that the alignment is checked on its own.
    // The five spaces before the size fit a number of six digits, which 9 bytes for each of 65535
    // blocks give.
    const std::string many_line = "    1  MCMP, 65535 blocks     " + std::to_string(many.size()) +
                                  "              0  many.imc\n";
    const std::string big_line = "    2  stored             4294967295     4294967295  big.bin\n";
    // Only the beginning is compared, because big.bin claims far more than the archive holds and
    // errors follow its line.
    EXPECT_EQ(columns.output.substr(0, LIST_HEAD.size() + many_line.size() + big_line.size()),
              LIST_HEAD + many_line + big_line);
}

TEST(QuarryOptions, ListGivesTheErrorLinesOfExtraction)
{
    // Read from the tables and block tables alone, every error of the
    // broken and the quirky archive shows as extraction shows it, after its
    // entry's line.
    std::vector<sample_archive> archives = sample_archives();
    // The names stay empty, since this test never reads the extracted files.
    archives.push_back({"quirky", quirky_archive(), {}});
    for (const sample_archive& archive : archives) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"-x", "c*", "-i", "*n*"}}) {
            temp_dir dir;
            write_file(dir / "x.lab", archive.content);
            std::vector<std::string> args = options;
            args.insert(args.end(), {"x.lab", "out"});
            run_result extraction = quarry(dir, args);
            // -l writes no directory: it takes no targetdir.
            args.pop_back();
            args.insert(args.begin(), "-l");
            run_result listing = quarry(dir, args);
            EXPECT_EQ(error_lines(listing.output), error_lines(extraction.output)) << archive.label;
            EXPECT_EQ(listing.exit_status, extraction.exit_status) << archive.label;
            // -q keeps the listing, the output asked for, and drops the banner.
            args.insert(args.begin(), "-q");
            run_result quiet = quarry(dir, args);
            // With the banner put back, the quiet listing must equal the other one exactly, error
            // lines and totals included.
            EXPECT_EQ(BANNER + quiet.output, listing.output) << archive.label;
        }
    }
    // After its line: the error of a stored entry that runs past the end.
    temp_dir dir;
    bytes cut = build_lab({{"cut.txt", pattern_bytes(1000, 2)}});
    patch_le32(cut, lab_size_field(0), 1500);
    write_file(dir / "x.lab", cut);
    run_result r = quarry(dir, {"-l", "x.lab"});
    // The data begins at byte 40, so the archive ends at 40 + 1000 = 1040 where the table needs 40
    // + 1500 = 1540. The listing and its totals show the 1500 that the table claims, and the line
    // about the whole archive comes last.
    EXPECT_EQ(r.output, BANNER + LIST_HEAD + list_line(1, "stored", 1500, 1500, "cut.txt") +
                            "ERROR: Entry \"cut.txt\" runs past the end of the archive: 1000 of its 1500 bytes "
                            "extracted.\n1 entry: 1500 bytes stored, 1500 bytes rebuilt.\n" +
                            "ERROR: The archive ends at byte 1040 of the 1540 its table needs; 1 entry is cut.\n");
}

TEST(QuarryOptions, JsonListingHoldsTheArchivesOwnTables)
{
    // Names that JSON must escape or cannot hold as text: a quote, a
    // backslash, controls, C1 controls in UTF-8, bytes outside UTF-8, and
    // well-formed UTF-8 beside them. Python reads every line back, turns each
    // name back into bytes with surrogateescape and prints it in hex.
    const std::vector<std::string> names = {"plain.txt", "q\"uote\\back", "tab\there\x01\x7f", "c1\xC2\x85x",
                                            "\xE9t\xE9.imc", "caf\xC3\xA9 \xF0\x9F\x8E\xB5", "lone\x80\xFF"};
    std::vector<lab_fixture_entry> entries;
    for (size_t i = 0; i < names.size(); ++i)
        entries.push_back({names[i], pattern_bytes(10 + i, static_cast<uint32_t>(i))});
    // Rebuilds to 8 + 3 + 8 = 19 bytes in three blocks, the figures the expected row below holds.
    entries.push_back({"tune.imc", build_mcmp({{1, 8, VIMA_BLOCK}, {0, 3, to_bytes("raw")}, {1, 8, VIMA_BLOCK}},
                                              raw_and_vima_codecs())});
    entries.push_back({"../outside", to_bytes("x")});
    bytes archive = build_lab(entries);

    // Each line must be a JSON object by itself. A byte outside UTF-8 arrives as a lone surrogate,
    // 0xE9 as U+DCE9, and surrogateescape turns it back into that byte. An entry without an error
    // has no such key and prints "-".
    static const char* const SCRIPT =
        "import json, sys\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    name = 'null' if o['name'] is None else o['name'].encode('utf-8', 'surrogateescape').hex()\n"
        "    print(o['index'], name, o['kind'], o['offset'], o['size'], o['rebuilt_size'], o['blocks'],\n"
        "          '/'.join(o['codecs']) or '-', o.get('error', '-'))\n";
    temp_dir dir;
    write_file(dir / "x.lab", archive);
    write_file(dir / "check.py", to_bytes(SCRIPT));
    run_result r = quarry(dir, {"-l", "--json", "x.lab"});
    write_file(dir / "listing.json", to_bytes(r.output));
    run_result parsed = run_program("/bin/sh", {"-c", "exec python3 check.py < listing.json"}, dir.path());
    // Python ends with a failure if a line does not parse; its message is shown, and the
    // comparison below would mean nothing.
    ASSERT_EQ(parsed.exit_status, 0) << parsed.error_output;

    // Gives the lowercase hex that Python's hex() prints. The characters are taken as unsigned, or
    // a byte from 0x80 on would give a negative index.
    auto hex = [](const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    // Windows cannot create a name with a quote or a control byte: the
    // listing says so as extraction would.
    auto error_of = [&names](const std::string& name) -> std::string {
        if (name == "../outside")
            return "Entry \"../outside\" would be written outside the target directory; skipped.";
        if (tools_on_windows() && (name == names[1] || name == names[2]))
            return "Unable to create file \"" + name + "\".";
        return "";
    };
    std::string expected;
    std::string error_output;
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool mcmp = entries[i].name == "tune.imc";
        const std::string error = error_of(entries[i].name);
        // Index from one, name in hex, kind, offset, size, rebuilt size, blocks, codecs and error,
        // in the order the script prints them. A stored entry rebuilds to its own size and has 0
        // blocks; a refused one is still listed with its figures.
        expected += std::to_string(i + 1) + " " + hex(entries[i].name) + (mcmp ? " mcmp " : " stored ") +
                    std::to_string(peek_le32(archive, lab_data_offset_field(i))) + " " +
                    std::to_string(peek_le32(archive, lab_size_field(i))) + " " +
                    (mcmp ? "19 3 /VIMA" : std::to_string(entries[i].data.size()) + " 0 -") + " " +
                    (error.empty() ? "-" : error) + "\n";
        // JSON holds the bare message, while standard error has it with "ERROR: " in front and a
        // line end.
        if (!error.empty())
            error_output += "ERROR: " + error + "\n";
    }
    EXPECT_EQ(parsed.output, expected);
    EXPECT_EQ(r.error_output, error_output);
    EXPECT_EQ(r.exit_status, 1);

    // Nothing but JSON on standard output, with or without -q; an archive
    // that cannot be opened says so on standard error alone.
    run_result quiet = quarry(dir, {"-q", "-l", "--json", "x.lab"});
    // Unlike the text listing, the JSON one has no banner to lose, so -q changes nothing.
    EXPECT_EQ(quiet.output, r.output);
    run_result missing = quarry(dir, {"-l", "--json", "none.lab"});
    EXPECT_EQ(missing.output, "");
    EXPECT_EQ(missing.error_output, "ERROR: Unable to open LAB archive [none.lab].\n" + REASON_NO_SUCH_NAME);
    EXPECT_EQ(missing.exit_status, 1);
}

TEST(QuarryOptions, JsonHoldsANameLongerThanAnyPathWhole)
{
    // The text listing shortens it, as its error line does; JSON does not.
    const std::string name(300, 'n');
    temp_dir dir;
    const bytes archive = build_lab({{name, to_bytes("z")}});
    write_file(dir / "x.lab", archive);
    const std::string error =
        "ERROR: Output path for entry \"" + name.substr(0, 259) + "...\" is longer than 259 characters; skipped.\n";
    // The same message as above, but the quotes around the name are escaped, since it stands
    // inside a JSON string.
    const std::string error_in_json =
        "Output path for entry \\\"" + name.substr(0, 259) + "...\\\" is longer than 259 characters; skipped.";
    run_result json = quarry(dir, {"-l", "--json", "x.lab"});
    // The line is compared as raw text, which also fixes the order of the keys and the absence of
    // spaces. The name is whole here, while the error in the same object shortens it.
    EXPECT_EQ(json.output, "{\"index\":1,\"name\":\"" + name + "\",\"kind\":\"stored\",\"offset\":" +
                               std::to_string(peek_le32(archive, lab_data_offset_field(0))) +
                               ",\"size\":1,\"rebuilt_size\":1,\"blocks\":0,\"codecs\":[],\"error\":\"" +
                               error_in_json + "\"}\n");
    EXPECT_EQ(json.error_output, error);
    run_result text = quarry(dir, {"-lq", "x.lab"});
    // In the text listing the name is cut to 259 characters and three dots, and the error stands
    // between the entry's line and the totals.
    EXPECT_EQ(text.output, LIST_HEAD + list_line(1, "stored", 1, 1, name.substr(0, 259) + "...") + error +
                               "1 entry: 1 bytes stored, 1 bytes rebuilt.\n");
    EXPECT_EQ(text.exit_status, 1);
}

TEST(QuarryOptions, BracketsWithoutAnEndCostNoMoreThanTheirLength)
{
    if (tools_on_windows())
        GTEST_SKIP() << "the pattern is longer than a Windows command line";
    // Every "[" of the pattern stands without a "]": a match that looked for
    // each one's end at every step would take hours here, and is ended at
    // the bound; one that costs the pattern's length times the name's takes
    // a second or two. The bound is far from both: not a measure of speed.
    std::vector<lab_fixture_entry> entries;
    for (int i = 0; i < 10000; ++i)
    {
        // 259 characters is the longest name that is still accepted, so the entries get no error
        // of their own. The pattern ends in "[" and the name in "c", so no match can succeed and
        // the search for one has to run to its end.
        std::string name(259, '[');
        name.back() = 'c';
        entries.push_back({name, to_bytes("x")});
    }
    temp_dir dir;
    write_file(dir / "x.lab", build_lab(entries));
    // Close to the most that one argument can hold: Linux takes up to 131072 bytes for it, end
    // mark included.
    std::string pattern(130001, '[');
    pattern[0] = '*';
    const auto bound = std::chrono::minutes(3);
    for (const char* option : {"-i", "-x"}) {
        bool ended = false;
        run_result r = run_program_within(quarry_program(), {"-lq", "x.lab", option, pattern}, dir.path(), bound, ended);
        EXPECT_TRUE(ended) << option << ": the match has not ended within " << bound.count() << " minutes";
        // No entry matches: as an include the pattern is reported and the run fails, as an exclude
        // it drops nothing and the run succeeds.
        EXPECT_EQ(r.exit_status, std::string(option) == "-i" ? 1 : 0) << option;
    }
}

TEST(QuarryOptions, ListAndTestRefuseWhatExtractionRefusesByNameAlone)
{
    // Names whose last component is no file: each gets extraction's create
    // error in the listing and the test too, told by the name alone.
    const std::vector<std::string> names = {"", "dir/", "a/./", "a/.", "ok"};
    std::vector<lab_fixture_entry> entries;
    for (const std::string& name : names)
        entries.push_back({name, to_bytes("x")});
    // In table order and without "ok", the one name that can be created.
    std::string refusals;
    for (const char* name : {"", "dir/", "a/./", "a/."})
        refusals += std::string("ERROR: Unable to create file \"") + name + "\".\n";
    temp_dir dir;
    write_file(dir / "x.lab", build_lab(entries));
    // Makes sure that "a/./" and "a/." fail for their last component and not because the directory
    // is missing.
    fs::create_directory(dir / "a");
    // Extraction, test and listing in turn. No target is given, so extraction writes into the
    // directory of the run, which is where "ok" is read back below.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-q", "x.lab"},
                                                 std::vector<std::string>{"-qt", "x.lab"},
                                                 std::vector<std::string>{"-lq", "x.lab"}}) {
        run_result r = quarry(dir, args);
        // Reduced to the error lines, because the listing prints its entries as well and
        // extraction may add a reason line.
        EXPECT_EQ(error_lines(r.output), refusals) << args[0];
        EXPECT_EQ(r.exit_status, 1) << args[0];
    }
    EXPECT_EQ(read_file(dir / "ok"), to_bytes("x"));
}
