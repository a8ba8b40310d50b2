// The command lines of both tools as people type them, run as processes on
// real files: the plain forms keep their meaning byte for byte, options
// stand anywhere up to "--", and member names follow the archive. Standard
// output and standard error are compared byte for byte.
#include "banners.h"
#include "fs.h"
#include "imus_builder.h"
#include "kalimba_lines.h"
#include "lab_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace kalimba_lines;

// A file of a data chunk alone, with no MAP chunk before it; the cases below expect it to convert
// all the same. It is also written under names such as "tune.wav" and "-d", because the tool is
// expected to know a music file by its content there.
const bytes SONG = imus_file({imus_chunk("data", pattern_bytes(64, 3))});
// The sizes are part of the expected listings: "a.txt" is entry 1 with 1 byte, "b.imc" is entry 2
// with 2 bytes. The content "bb" is no music despite the name, so the entry counts as "stored" and
// comes out unchanged. Changing names, order or contents here means changing those listings too.
const bytes ARCHIVE = build_lab({{"a.txt", to_bytes("a")}, {"b.imc", to_bytes("bb")}});

// Labels a failed check with the command line it ran. Words are joined by single spaces without
// quotes, so a word that itself holds a space can't be told from two words, and an empty command
// line gives an empty label.
std::string shown(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& a : args)
        text += a + " ";
    return text;
}

// The text of a conversion that succeeds without -q. Both names appear as they were typed or
// derived, so a target given as "./-c" is expected as "./-c", not as "-c".
std::string converted(const std::string& source, const std::string& target)
{
    return converting(source, target) + "." + DONE;
}

// The name is spelled as the archive has it, not as the operand has it: the operand "B.IMC" is
// expected to print "b.imc".
std::string extracting(const std::string& name)
{
    return "Extracting \"" + name + "\".\n";
}

// One command line, what it prints (standard output, standard error), its
// exit status and the files below its directory afterwards.
struct command_case {
    // The words after the program's name. They reach the tool without a shell between, so "*" and
    // "a*" arrive unexpanded.
    std::vector<std::string> args;
    // Error messages are expected here in the ordinary modes. With quarry's -O this stream carries
    // the entry's bytes, and the banner and progress lines are expected in error_output instead.
    std::string output;
    std::string error_output;
    // 0 for success, 1 when something named could not be handled, 2 for a command line answered
    // with the usage text.
    int status;
    // Compared as an ordered list, in byte order, so capitals come first: "song.WAV" stands before
    // "song.imc". The setup's files belong in it as well, which is how a deleted source shows: its
    // name is missing.
    std::vector<std::string> files;
};

// Runs the cases independently of one another: each starts from a new directory holding just the
// setup files, so an output or a deletion of one case can't change the next. Program output,
// status and directory are then compared whole, so a stray line or a leftover file fails the case
// too.
void expect_runs(const std::string& program, const std::vector<command_case>& cases,
                 const std::vector<std::pair<std::string, bytes>>& setup)
{
    for (const command_case& c : cases) {
        temp_dir dir;
        for (const auto& [name, content] : setup)
            write_file(dir / name, content);
        // The directory is the tool's working directory, which lets the cases use bare relative
        // names and keeps temporary paths out of the expected text.
        run_result r = run_program(program, c.args, dir.path());
        // These checks don't stop the loop: after a mismatch the remaining checks and cases still
        // run, and the label tells which command line failed.
        EXPECT_EQ(r.output, c.output) << shown(c.args);
        EXPECT_EQ(r.error_output, c.error_output) << shown(c.args);
        EXPECT_EQ(r.exit_status, c.status) << shown(c.args);
        EXPECT_EQ(files_below(dir.path()), c.files) << shown(c.args);
    }
}

}  // namespace

// A single name derives its target by changing the ending to ".WAV", so "tune.wav" would become
// "tune.WAV". Names are compared without regard to case, which makes that the source itself and
// the run is refused; "SONG.IMC" as the target of "song.imc" is refused likewise, even where the
// file system tells the two apart.
TEST(CommandLines, KalimbasPlainFormsKeepTheirMeaning)
{
    // "-d" and "-D" stand only where the plain form puts them; every other
    // word, "-dx" and "-dd" among them, is a name or ignored as it always was.
    const std::string& B = KALIMBA_BANNER;
    // A delete option that is honoured shows as "song.imc" missing from the files. In the "-dx"
    // and "-dd" rows it is still there, which proves that these words were not taken for "-d".
    const std::vector<command_case> cases = {
        {{}, B + USAGE, "", 2, {"-d", "song.imc", "tune.wav"}},
        {{"song.imc", "a", "b", "c"}, B + USAGE, "", 2, {"-d", "song.imc", "tune.wav"}},
        {{"song.imc"}, B + converted("song.imc", "song.WAV"), "", 0, {"-d", "song.WAV", "song.imc", "tune.wav"}},
        {{"song.imc", "-D"}, B + converted("song.imc", "song.WAV"), "", 0, {"-d", "song.WAV", "tune.wav"}},
        {{"song.imc", "out.wav"}, B + converted("song.imc", "out.wav"), "", 0,
         {"-d", "out.wav", "song.imc", "tune.wav"}},
        {{"song.imc", "out.wav", "-d"}, B + converted("song.imc", "out.wav"), "", 0, {"-d", "out.wav", "tune.wav"}},
        {{"song.imc", "out.wav", "x"}, B + converted("song.imc", "out.wav"), "", 0,
         {"-d", "out.wav", "song.imc", "tune.wav"}},
        {{"song.imc", "-dx"}, B + converted("song.imc", "-dx"), "", 0, {"-d", "-dx", "song.imc", "tune.wav"}},
        {{"song.imc", "out.wav", "-dd"}, B + converted("song.imc", "out.wav"), "", 0,
         {"-d", "out.wav", "song.imc", "tune.wav"}},
        {{"-d", "new.imc"}, B + converted("-d", "new.imc"), "", 0, {"-d", "new.imc", "song.imc", "tune.wav"}},
        // The target is the file "-d", a music file here, so it is refused.
        {{"song.imc", "-d", "out.wav"},
         B + "ERROR: The target [-d] is itself an IMC/IMU music file; it is not written over.\n", "", 1,
         {"-d", "song.imc", "tune.wav"}},
        {{"song.imc", "--bogus"}, B + converted("song.imc", "--bogus"), "", 0,
         {"--bogus", "-d", "song.imc", "tune.wav"}},
        {{"song.imc", "-x", "-z"}, B + converted("song.imc", "-x"), "", 0, {"-d", "-x", "song.imc", "tune.wav"}},
        {{"tune.wav"}, B + SAME_NAME, "", 1, {"-d", "song.imc", "tune.wav"}},
        {{"song.imc", "SONG.IMC"}, B + SAME_NAME, "", 1, {"-d", "song.imc", "tune.wav"}},
        {{"gone.imc"}, B + "ERROR: The file \"gone.imc\" does not exist.\n" + REASON_NO_SUCH_NAME, "", 1,
         {"-d", "song.imc", "tune.wav"}},
    };
    // The file named "-d" is needed by two cases: one converts it as a source, the other names it
    // as a target and must find music there. Without it the first would fail for a missing file
    // and the second would simply write a new one.
    expect_runs(kalimba_program(), cases, {{"song.imc", SONG}, {"tune.wav", SONG}, {"-d", SONG}});
}

// The second word is the target directory whatever it looks like, so "-z" alone makes a folder of
// that name, while a "-z" after the target is a member pattern. A pattern that matches nothing
// gives status 1 but doesn't hold back the others: with "-z" and "a*", "a.txt" is still extracted.
TEST(CommandLines, QuarrysPlainFormsKeepTheirMeaning)
{
    const std::string& B = QUARRY_BANNER;
    // In the archive's table order, which is also the order of extraction.
    const std::string both = extracting("a.txt") + extracting("b.imc");
    const std::vector<command_case> cases = {
        {{}, B + "usage: QUARRY labfile [targetdir]\n", "", 2, {"x.lab"}},
        {{"x.lab"}, B + both, "", 0, {"a.txt", "b.imc", "x.lab"}},
        {{"x.lab", "out"}, B + both, "", 0, {"out/a.txt", "out/b.imc", "x.lab"}},
        // Operands after the target are members, as with options; an
        // unknown word of a dash is one too.
        {{"x.lab", "out", "B.IMC"}, B + extracting("b.imc"), "", 0, {"out/b.imc", "x.lab"}},
        {{"x.lab", "out", "extra"}, B + "ERROR: No entry matches \"extra\" in LAB archive [x.lab].\n", "", 1,
         {"x.lab"}},
        {{"x.lab", "out", "-z", "a*"},
         B + extracting("a.txt") + "ERROR: No entry matches \"-z\" in LAB archive [x.lab].\n", "", 1,
         {"out/a.txt", "x.lab"}},
        {{"x.lab", "-z"}, B + both, "", 0, {"-z/a.txt", "-z/b.imc", "x.lab"}},
        {{"x.lab", "--bogus"}, B + both, "", 0, {"--bogus/a.txt", "--bogus/b.imc", "x.lab"}},
        {{"none.lab", "out"}, B + "ERROR: Unable to open LAB archive [none.lab].\n" + REASON_NO_SUCH_NAME, "", 1,
         {"x.lab"}},
    };
    expect_runs(quarry_program(), cases, {{"x.lab", ARCHIVE}});
}

// Compares two runs of the tool with each other instead of with fixed text, so a change of wording
// leaves this test alone; the exact wording is checked by the other tests. Among the spellings
// covered are a value attached to a group of short options ("-kiA*" is -k, -i and "A*"), a long
// option with "=", and "-D" as "-d".
TEST(CommandLines, OptionsStandAnywhereBeforeDoubleDash)
{
    // Each line means what the same line with its options first means.
    const struct {
        const char* tool;
        // The options stand after or between the operands. Words behind "--" are operands, so the
        // "-t" in "-l -- -t" is a member name and not the option.
        std::vector<std::string> anywhere;
        // The same request with its options in front, or for a few kalimba rows in another settled
        // form. It is the reference the other spelling is held to.
        std::vector<std::string> first;
    } cases[] = {
        {"quarry", {"x.lab", "-t"}, {"-t", "x.lab"}},
        {"quarry", {"x.lab", "--list"}, {"--list", "x.lab"}},
        {"quarry", {"x.lab", "-O"}, {"-O", "x.lab"}},
        {"quarry", {"x.lab", "--help"}, {"--help", "x.lab"}},
        {"quarry", {"x.lab", "out", "-q", "-x", "b*"}, {"-q", "-x", "b*", "x.lab", "out"}},
        {"quarry", {"x.lab", "-kiA*", "out"}, {"-k", "-i", "A*", "x.lab", "out"}},
        {"quarry", {"x.lab", "-l", "--", "-t"}, {"-l", "--", "x.lab", "-t"}},
        {"quarry", {"x.lab", "-V"}, {"-V", "x.lab"}},
        {"quarry", {"x.lab", "-l", "--json"}, {"--json", "-l", "x.lab"}},
        {"quarry", {"x.lab", "out", "--include=a*"}, {"-i", "a*", "x.lab", "out"}},
        {"kalimba", {"song.imc", "-c"}, {"-c", "song.imc"}},
        {"kalimba", {"song.imc", "--quiet"}, {"-q", "song.imc"}},
        {"kalimba", {"song.imc", "-o", "wavs"}, {"-o", "wavs", "song.imc"}},
        {"kalimba", {"song.imc", "--output-dir=wavs"}, {"-o", "wavs", "song.imc"}},
        {"kalimba", {"song.imc", "new.imc", "-m"}, {"-m", "song.imc", "new.imc"}},
        {"kalimba", {"song.imc", "new.imc", "-d", "-m"}, {"-m", "-d", "song.imc", "new.imc"}},
        {"kalimba", {"-D", "-m", "song.imc"}, {"-md", "song.imc"}},
        {"kalimba", {"song.imc", "out.wav", "-q", "-d"}, {"-q", "song.imc", "out.wav", "-d"}},
        {"kalimba", {"song.imc", "--delete", "out.wav"}, {"song.imc", "out.wav", "-d"}},
        {"kalimba", {"song.imc", "-h"}, {"-h"}},
        {"kalimba", {"song.imc", "-V"}, {"-V"}},
    };
    for (const auto& c : cases) {
        const std::string program = std::string(c.tool) == "quarry" ? quarry_program() : kalimba_program();
        run_result results[2];
        std::vector<std::string> files[2];
        // Run 0 is the free order and run 1 the reference. Both get new directories with equal
        // contents, since the rows with -d remove their sources and would leave nothing for a
        // second run in the same place.
        for (int i = 0; i < 2; ++i) {
            temp_dir dir;
            write_file(dir / "x.lab", ARCHIVE);
            write_file(dir / "song.imc", SONG);
            // A second source for the -m rows, where further operands are sources and not a
            // target. The three files are written for both tools, so one setup serves the whole
            // table.
            write_file(dir / "new.imc", SONG);
            results[i] = run_program(program, i == 0 ? c.anywhere : c.first, dir.path());
            files[i] = files_below(dir.path());
        }
        EXPECT_EQ(results[0].output, results[1].output) << shown(c.anywhere);
        EXPECT_EQ(results[0].error_output, results[1].error_output) << shown(c.anywhere);
        EXPECT_EQ(results[0].exit_status, results[1].exit_status) << shown(c.anywhere);
        EXPECT_EQ(files[0], files[1]) << shown(c.anywhere);
        EXPECT_NE(files[0].size() + results[0].output.size(), 0u) << shown(c.anywhere);
    }
}

// With -O, -l and -t there is no target directory, so members begin right after the archive; when
// extracting, they begin after the target. Matching ignores case. An exclusion wins over an
// operand: "a.txt" under -x "a*" counts as unmatched, with its error line and status 1. -q drops
// the banner and progress but not that error.
TEST(CommandLines, MemberOperandsChooseEntriesAsIncludesDo)
{
    const std::string& B = QUARRY_BANNER;
    // Expected after the listing's total line, so an unmatched name doesn't keep the matched
    // entries from being listed.
    const std::string no_match = "ERROR: No entry matches \"music.lab\" in LAB archive [x.lab].\n";
    const std::string list_head = "Entry  Kind                   Stored        Rebuilt  Name\n";
    const std::string a_line = "    1  stored                      1              1  a.txt\n";
    const std::vector<command_case> cases = {
        {{"-O", "x.lab", "A.TXT"}, "a", B + extracting("a.txt"), 0, {"x.lab"}},
        {{"x.lab", "b.imc", "-O"}, "bb", B + extracting("b.imc"), 0, {"x.lab"}},
        {{"-l", "x.lab", "a.txt", "music.lab"},
         B + list_head + a_line + "1 entry: 1 bytes stored, 1 bytes rebuilt.\n" + no_match, "", 1, {"x.lab"}},
        {{"-t", "x.lab", "*.imc"}, B + extracting("b.imc"), "", 0, {"x.lab"}},
        {{"-k", "x.lab", "out", "*.IMC"}, B + extracting("b.imc"), "", 0, {"out/b.imc", "x.lab"}},
        {{"--", "x.lab", "out", "a*", "b*"}, B + extracting("a.txt") + extracting("b.imc"), "", 0,
         {"out/a.txt", "out/b.imc", "x.lab"}},
        {{"-q", "x.lab", "out", "zzz"}, "ERROR: No entry matches \"zzz\" in LAB archive [x.lab].\n", "", 1,
         {"x.lab"}},
        {{"-x", "a*", "x.lab", "out", "a.txt"}, B + "ERROR: No entry matches \"a.txt\" in LAB archive [x.lab].\n", "",
         1, {"x.lab"}},
    };
    expect_runs(quarry_program(), cases, {{"x.lab", ARCHIVE}});
}

// After the first "--" a second one is an ordinary operand, so "x.lab -- --" extracts into a
// folder named "--". With "./-t" the word no longer begins with a dash, yet the folder made is
// still "-t".
TEST(CommandLines, AnOperandThatBeginsWithADashIsWrittenAsAPathOrAfterDoubleDash)
{
    const std::string sep = tool_separator();
    const std::vector<command_case> cases = {
        {{"x.lab", "." + sep + "-t"}, QUARRY_BANNER + extracting("a.txt") + extracting("b.imc"), "", 0,
         {"-t/a.txt", "-t/b.imc", "x.lab"}},
        {{"x.lab", "--", "-t"}, QUARRY_BANNER + extracting("a.txt") + extracting("b.imc"), "", 0,
         {"-t/a.txt", "-t/b.imc", "x.lab"}},
        {{"x.lab", "--", "--"}, QUARRY_BANNER + extracting("a.txt") + extracting("b.imc"), "", 0,
         {"--/a.txt", "--/b.imc", "x.lab"}},
    };
    expect_runs(quarry_program(), cases, {{"x.lab", ARCHIVE}});
    const std::vector<command_case> kalimba_cases = {
        {{"song.imc", "." + sep + "-c"}, KALIMBA_BANNER + converted("song.imc", "." + sep + "-c"), "", 0,
         {"-c", "song.imc"}},
        {{"-q", "--", "song.imc", "-c"}, "", "", 0, {"-c", "song.imc"}},
    };
    expect_runs(kalimba_program(), kalimba_cases, {{"song.imc", SONG}});
}

namespace {

// Runs the tool through the shell: script sees the tool's command as "$@".
run_result through_shell(const std::string& program, const std::string& script, const temp_dir& dir)
{
    // The word after the script becomes the shell's $0, and those behind it become "$@". Without
    // the "sh" here the tool's own path would be taken as $0 and drop out of "$@".
    std::vector<std::string> args = {"-c", script, "sh"};
    // The command may be more than one word; added separately, they stay whole inside the quoted
    // "$@", even with spaces in a path.
    for (const std::string& word : tool_command(program))
        args.push_back(word);
    return run_program("/bin/sh", args, dir.path());
}

// The tool's command, quoted for the shell.
std::string shell_words(const std::string& program)
{
    // For scripts that run two tools, where "$@" could carry only one command. Each word ends with
    // a space, so callers append options directly, as in q + "-O -q". The words must hold no
    // single quote, which would end the quoting early.
    std::string words;
    for (const std::string& word : tool_command(program))
        words += "'" + word + "' ";
    return words;
}

}  // namespace

// The same source is converted by name and through a pipe, and the two runs must agree in output,
// messages and status. That holds for sources that fail as well, so the table needs no expected
// results of its own.
TEST(CommandLines, KalimbaReadsAPipeAsItReadsAFile)
{
    // A pipe cannot seek: the walk reads over what it skips, and reads again
    // what a "MAP " chunk smaller than its format record sent it back into
    // (here the data chunk's header and the audio's first 12 bytes).
    bytes frmt_header = to_bytes("FRMT");
    // A header declaring 20 bytes makes a format record of 8 + 20 = 28 bytes, but the "MAP " chunk
    // built from it holds just the 8. Reading the whole record therefore runs 20 bytes past the
    // chunk: the data chunk's 8-byte header and 12 bytes of audio, which must then be read once
    // more.
    put_be32(frmt_header, 20);
    const struct {
        const char* label;
        bytes source;
    } cases[] = {
        {"plain", imus_file({imus_map({imus_frmt(16, 11025, 1)}), imus_chunk("data", pattern_bytes(3000, 1))})},
        {"a large chunk read over", imus_file({imus_chunk("JUNK", pattern_bytes(70000, 2)),
                                               imus_chunk("data", pattern_bytes(64, 3))})},
        {"sent back", imus_file({imus_chunk("MAP ", frmt_header), imus_chunk("data", pattern_bytes(40, 4))})},
        // A MAP chunk of no bytes sends the walk back over its whole record.
        {"sent back the farthest", imus_file({imus_chunk_declaring("MAP ", 0, imus_frmt(8, 11025, 1)),
                                              imus_chunk("data", pattern_bytes(40, 6))})},
        {"no data chunk", imus_file({imus_chunk("JUNK", pattern_bytes(10, 2))})},
        {"cut short", imus_file({imus_chunk_declaring("data", 100, pattern_bytes(40, 5))})},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "song.imc", c.source);
        // The reference run. With -c the WAV goes to standard output, so nothing is left in the
        // directory for the two piped runs to trip over.
        run_result file = run_program(kalimba_program(), {"-c", "song.imc"}, dir.path());
        run_result piped = through_shell(kalimba_program(), "cat song.imc | \"$@\" -c -", dir);
        run_result to_wav = through_shell(kalimba_program(), "cat song.imc | \"$@\" - out.wav", dir);
        // Messages name the source, which is the one expected difference between the runs. The
        // replacement doesn't contain "song.imc", so searching again from the front comes to an
        // end; 8 is the length of the name replaced.
        auto named = [](std::string text) {
            for (size_t at; (at = text.find("song.imc")) != std::string::npos;)
                text.replace(at, 8, "<standard input>");
            return text;
        };
        EXPECT_EQ(piped.output, file.output) << c.label;
        EXPECT_EQ(piped.error_output, named(file.error_output)) << c.label;
        EXPECT_EQ(piped.exit_status, file.exit_status) << c.label;
        // When the conversion by name fails there is no WAV to compare, so "out.wav" is looked at
        // only after a success.
        if (file.exit_status == 0) {
            EXPECT_EQ(to_bytes(file.output), read_file(dir / "out.wav")) << c.label;
            EXPECT_EQ(to_wav.exit_status, 0) << c.label;
        }
    }
}

// One directory serves all the runs, and the file list at the end speaks for them together: no run
// may leave a file behind, not even one named "-".
TEST(CommandLines, DashIsStandardInputAndStandardOutput)
{
    temp_dir dir;
    write_file(dir / "song.imc", SONG);
    write_file(dir / "x.lab", build_lab({{"TUNE.IMC", SONG}, {"a.txt", to_bytes("a")}}));
    // The WAV that the runs writing to "-" must reproduce. It stands for the archive's "TUNE.IMC"
    // too, because that entry holds the same bytes as "song.imc".
    run_result c = run_program(kalimba_program(), {"-c", "song.imc"}, dir.path());

    // quarry -O into kalimba through two pipes, and a wavfile "-".
    const std::string q = shell_words(quarry_program());
    const std::string k = shell_words(kalimba_program());
    // The first "-" is kalimba's source and the second its target. A pipeline's status is that of
    // its last command, so the status checked below is kalimba's, while the empty error output
    // covers both tools.
    run_result piped = run_program("/bin/sh", {"-c", q + "-O -q x.lab TUNE.IMC | " + k + "-q - -"}, dir.path());
    EXPECT_EQ(piped.output, c.output);
    EXPECT_EQ(piped.error_output, "");
    EXPECT_EQ(piped.exit_status, 0);
    run_result to_dash = run_program(kalimba_program(), {"song.imc", "-", "-q"}, dir.path());
    EXPECT_EQ(to_dash.output, c.output);

    // quarry's archive "-": standard input when it is a file, else an error.
    run_result listed = run_program("/bin/sh", {"-c", q + "-lq - a.txt < x.lab"}, dir.path());
    // The entry keeps its number from the archive's table, 2, though it is the only one listed;
    // the total counts just the listed entry.
    EXPECT_EQ(listed.output, "Entry  Kind                   Stored        Rebuilt  Name\n"
                             "    2  stored                      1              1  a.txt\n"
                             "1 entry: 1 bytes stored, 1 bytes rebuilt.\n");
    run_result from_pipe = run_program("/bin/sh", {"-c", "cat x.lab | " + q + "-lq -"}, dir.path());
    EXPECT_EQ(from_pipe.output,
              "ERROR: The LAB archive \"-\" is standard input, which must be a file, not a pipe or a terminal.\n");
    EXPECT_EQ(from_pipe.exit_status, 1);

    // A source "-" is never deleted; one whose target is derived is a file.
    run_result deleted = through_shell(kalimba_program(), "cat song.imc | \"$@\" - out.wav -d", dir);
    // Refused as a wrong command line, with usage text and status 2, before anything is converted:
    // "out.wav" is absent from the file list below.
    EXPECT_EQ(deleted.output, KALIMBA_BANNER + "ERROR: A source read from standard input cannot be deleted.\n" +
                                  USAGE_WITH_OPTIONS);
    EXPECT_EQ(deleted.exit_status, 2);
    // With no target given, a lone "-" is taken as a file name, and no such file exists here.
    run_result derived = run_program(kalimba_program(), {"-"}, dir.path());
    EXPECT_EQ(derived.output, KALIMBA_BANNER + "ERROR: The file \"-\" does not exist.\n" + REASON_NO_SUCH_NAME);
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"song.imc", "x.lab"}));
}

// The patterns are handed to the tool directly, with no shell to expand them, so the outcome shows
// what the tool itself does on its platform. One test holds both expectations and picks between
// them at run time.
TEST(CommandLines, MultipleExpandsWildcardsWhereTheShellLeavesThemToTheTool)
{
    // Windows' shell expands no wildcard: kalimba -m does, in name order. A
    // POSIX shell has expanded them before the tool starts, so an operand
    // that still holds one is a name as any other.
    const std::string sep = tool_separator();
    temp_dir dir;
    write_file(dir / "b.IMC", SONG);
    write_file(dir / "a.IMC", SONG);
    write_file(dir / "notes.txt", to_bytes("x"));
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "c.IMC", SONG);
    run_result r = run_program(kalimba_program(), {"-m", "*.IMC", "none*.IMC", "sub" + sep + "?.IMC"}, dir.path());
    // The first character is the single byte 0xFE, not a UTF-8 sequence. The space behind it also
    // ends the hex escape; an "F" directly after it would be read as a further digit.
    auto summary = [](int converted_count, int failed) {
        return "\xFE Files converted: " + std::to_string(converted_count) + ", failed: " + std::to_string(failed) +
               ".\n";
    };
    // "b.IMC" was created first, so finding "a.IMC" converted first shows that the order comes
    // from the names. The pattern without a match counts as one failure beside three conversions
    // and doesn't stop the operand after it.
    if (tools_on_windows()) {
        EXPECT_EQ(r.output, KALIMBA_BANNER + converted("a.IMC", "a.WAV") + converted("b.IMC", "b.WAV") +
                                "ERROR: No file matches \"none*.IMC\".\n" +
                                converted("sub" + sep + "c.IMC", "sub" + sep + "c.WAV") + summary(3, 1));
        EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"a.IMC", "a.WAV", "b.IMC", "b.WAV", "notes.txt",
                                                                     "sub/c.IMC", "sub/c.WAV"}));
    } else {
        auto missing = [](const std::string& name) {
            return "ERROR: The file \"" + name + "\" does not exist.\n" + REASON_NO_SUCH_NAME;
        };
        // Each of the three operands is looked up literally and fails, although files that would
        // match two of them exist.
        EXPECT_EQ(r.output, KALIMBA_BANNER + missing("*.IMC") + missing("none*.IMC") + missing("sub/?.IMC") +
                                summary(0, 3));
    }
    // Holds on both platforms, since either way at least one operand failed: one of four names, or
    // three of three.
    EXPECT_EQ(r.exit_status, 1);

    // quarry's member patterns match the archive's names, never the disk's.
    write_file(dir / "x.lab", ARCHIVE);
    // The directory holds "a.IMC" and "b.IMC" by now, yet the one line expected is the archive's
    // "b.imc" with its 2 bytes. Had the pattern been expanded from the disk, "a.IMC" would have
    // brought an error for an unmatched name.
    run_result members = run_program(quarry_program(), {"-lq", "x.lab", "*.IMC"}, dir.path());
    EXPECT_EQ(members.output, "Entry  Kind                   Stored        Rebuilt  Name\n"
                              "    2  stored                      2              2  b.imc\n"
                              "1 entry: 2 bytes stored, 2 bytes rebuilt.\n");
}
