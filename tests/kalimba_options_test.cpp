// kalimba's options, run as a process on real music files: help, version
// and usage, first arguments that stay sources, many sources in one run,
// an output directory, quiet runs and the WAV on standard output. Standard
// output and standard error are compared byte for byte.
#include "banners.h"
#include "fs.h"
#include "imus_builder.h"
#include "kalimba_lines.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"
#include "wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the converter as a child process in a temporary directory and checks what can be seen from
// outside: exit status, the two output streams, the files left and their bytes. The small helpers
// build the expected text, so a table row is the tool's banner followed by the lines for its
// sources in command-line order. Most tests walk such a table, and where a run changes the
// directory, each row gets a fresh one, so that no row depends on what an earlier one wrote or
// deleted.
const std::string& BANNER = KALIMBA_BANNER;
using namespace kalimba_lines;

// The text of one successful conversion: the progress line, its last dot and the success ending. A
// conversion that breaks off has no such ending, so the cut-short case below spells out its line
// itself.
std::string converted(const std::string& source, const std::string& target)
{
    return converting(source, target) + "." + DONE;
}

// A source that is not there, with the line of the system's reason.
std::string no_source(const std::string& source)
{
    // The reason line comes from the shared header, since its wording depends on the system and
    // not on kalimba.
    return "ERROR: The file \"" + source + "\" does not exist.\n" + REASON_NO_SUCH_NAME;
}

// The closing line of a -m run. A source whose target was kept with -k counts in neither number:
// two sources, one kept and one converted, give summary(1, 0).
std::string summary(int converted_count, int failed)
{
    // The space after \xFE also ends the hex escape; without it the F of "Files" would be read as
    // a further hex digit.
    return "\xFE Files converted: " + std::to_string(converted_count) + ", failed: " + std::to_string(failed) +
           ".\n";
}

// The directory is the child's working directory, so sources and targets are given as short
// relative names and appear in the messages exactly as typed.
run_result kalimba(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(kalimba_program(), args, dir.path());
}

// Joins the arguments for failure messages only. They are not quoted, so an empty argument shows
// up as a doubled space.
std::string shown(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& a : args)
        text += a + " ";
    return text;
}

// With -m the same-name line names its source.
const std::string SAME_NAME_OF_SONG = "ERROR: Input and output file of \"song.wav\" have the same name.\n";

// A music file with a data chunk and no format record, so its conversion prints no line about the
// source format. Its last 64 bytes are the audio, and a whole WAV made from it is 44 + 64 = 108
// bytes long; several tests below count on both.
const bytes SONG = imus_file({imus_chunk("data", pattern_bytes(64, 3))});

}  // namespace

// Covers the command lines that end before any source is touched. One directory serves all of
// them, because none may write; the file list checked after each unfit run would show a WAV left
// by that run or by an earlier one.
TEST(KalimbaOptions, HelpAndVersionAnswerAndUnfitCommandLinesGetTheUsage)
{
    // The search below puts a newline before each entry, so an option must start its line, and the
    // trailing space keeps a longer option name from matching.
    const std::vector<std::string> option_lines = {
        "  -h, --help ",  "  -V, --version ", "  -m, --multiple ", "  -d, --delete ",
        "  -o, --output-dir DIR ", "  -q, --quiet ", "  -c, --stdout ", "  -k, --keep-existing ", "  -I, --info ",
        "  --json ", "  -- ",
    };
    temp_dir dir;
    write_file(dir / "song.imc", SONG);
    // The third line shows that -h wins over the unknown -z behind it, and that -q does not
    // silence the help.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{"--help"},
                                                 std::vector<std::string>{"-q", "-h", "-z"}}) {
        run_result r = kalimba(dir, args);
        EXPECT_EQ(r.exit_status, 0) << shown(args);
        // Only the opening of the help is compared as a whole; the option descriptions after it
        // may be reworded without touching this test.
        const std::string head = BANNER + "usage: KALIMBA [options] imcfile [wavfile] [-d]\n" +
                                 "       KALIMBA -m [options] imcfile...\n";
        EXPECT_EQ(r.output.substr(0, head.size()), head) << shown(args);
        for (const std::string& line : option_lines)
            EXPECT_NE(r.output.find("\n" + line), std::string::npos) << line;
    }
    // The version is the whole output, without a banner, and the source named after it is not
    // converted.
    for (const char* version : {"-V", "--version"}) {
        run_result r = kalimba(dir, {version, "song.imc"});
        EXPECT_EQ(r.output, std::string("kalimba ") + TOOLS_VERSION + "\n");
        EXPECT_EQ(r.exit_status, 0);
    }

    // Banner, a line that names the problem and the usage text of the
    // options, exit status 2, nothing written; with -c on standard error.
    const std::string no_source = "ERROR: No IMC/IMU file is given.\n";
    const std::string stdout_delete =
        "ERROR: Options -c and -d exclude each other: no source is deleted for standard output.\n";
    const std::string stdout_target = "ERROR: Option -c writes the WAV to standard output; no wavfile goes with it.\n";
    // Position matters in these rows: -z is unknown here because it follows an accepted option,
    // while as the first word it is a source name, as the next test shows. --bogus is refused even
    // as the first word. In this test no_source is the string above, which hides the helper
    // function of that name.
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } unfit[] = {
        {{"-q"}, no_source},
        {{"-m"}, no_source},
        {{"-m", "-d"}, no_source},
        {{"--"}, no_source},
        {{"-q", "-z", "song.imc"}, "ERROR: Unknown option \"-z\".\n"},
        {{"--bogus"}, "ERROR: Unknown option \"--bogus\".\n"},
        {{"--bogus", "song.imc"}, "ERROR: Unknown option \"--bogus\".\n"},
        {{"-o"}, "ERROR: Option \"-o\" needs a value.\n"},
        {{"--output-dir"}, "ERROR: Option \"--output-dir\" needs a value.\n"},
        {{"song.imc", "-qo"}, "ERROR: Option \"-o\" needs a value.\n"},
        {{"-q", "song.imc", "a.wav", "-d", "x"}, "ERROR: Too many operands: at most imcfile, wavfile and -d.\n"},
        {{"-o", "out", "song.imc", "a.wav"}, "ERROR: Option -o takes no wavfile: the targets are derived into DIR.\n"},
        {{"song.imc", "a.wav", "-o", "out"}, "ERROR: Option -o takes no wavfile: the targets are derived into DIR.\n"},
        {{"-c", "-d", "song.imc"}, stdout_delete},
        {{"-cd", "song.imc"}, stdout_delete},
        {{"-c", "song.imc", "-d"}, stdout_delete},
        {{"song.imc", "-D", "-c"}, stdout_delete},
        {{"-c", "song.imc", "a.wav"}, stdout_target},
        {{"song.imc", "a.wav", "--stdout"}, stdout_target},
        {{"-m", "-c", "song.imc"}, "ERROR: Options -m and -c exclude each other.\n"},
        {{"--stdout=1", "song.imc"}, "ERROR: Option \"--stdout=1\" takes no value.\n"},
    };
    for (const auto& c : unfit) {
        run_result r = kalimba(dir, c.args);
        // Tells from the arguments which stream must carry the messages. The prefix test finds -c
        // and -cd, so a row that bundles the letter must put c first. "--stdout=1" is not matched
        // on purpose: the option is refused there, and its error is expected on standard output.
        const bool to_stdout = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
            return a.rfind("-c", 0) == 0 || a == "--stdout";
        });
        EXPECT_EQ(to_stdout ? r.error_output : r.output, BANNER + c.reason + USAGE_WITH_OPTIONS) << shown(c.args);
        // The other stream must stay empty, so a message sent to both would fail as well.
        EXPECT_EQ(to_stdout ? r.output : r.error_output, "") << shown(c.args);
        EXPECT_EQ(r.exit_status, 2) << shown(c.args);
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"song.imc"}) << shown(c.args);
    }
}

// A row passes when the leading dash word turns up as the source in the output, either converted
// or reported as missing. After "--" even a word that looks like an option is an operand.
TEST(KalimbaOptions, FirstArgumentsThatAreNoOptionStaySources)
{
    // New options are taken only when the first argument is one; "-d" and
    // "-D" there, and any word the tool does not know, are source names as
    // they always were.
    const struct {
        std::vector<std::string> args;
        // What follows the banner. "-D" has no extension to replace, so its derived target is
        // "-D.WAV".
        std::string output;
        int status;
    } cases[] = {
        {{"-d", "-dx"}, converted("-d", "-dx"), 0},
        {{"-D"}, converted("-D", "-D.WAV"), 0},
        {{"-dq", "out.wav", "-d"}, no_source("-dq"), 1},
        {{"-z"}, no_source("-z"), 1},
        {{"-"}, no_source("-"), 1},
        {{"--", "-d", "-dx"}, converted("-d", "-dx"), 0},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // Both names get the same content, so the rows also work on a file system that ignores
        // case, where the two are one file.
        write_file(dir / "-d", SONG);
        write_file(dir / "-D", SONG);
        run_result r = kalimba(dir, c.args);
        EXPECT_EQ(r.output, BANNER + c.output) << shown(c.args);
        EXPECT_EQ(r.exit_status, c.status) << shown(c.args);
    }
}

// The same five sources go through each set of options, with failures between the good ones, so a
// run that stopped at its first error would lose the later lines and files.
TEST(KalimbaOptions, MultipleConvertsEverySourceAndCountsTheFailures)
{
    // Derived targets are printed with the tool's own separator, while the file lists below use
    // "/" throughout.
    const std::string sep = tool_separator();
    const std::string out = "out" + sep;
    // Without -o, song.wav leads to song.WAV, which counts as its own name, so the summary is 2
    // converted and 3 failed. With -o the target lies in another folder and the count becomes 3
    // and 2. The folder of sub/b.imu is dropped there, giving out/b.WAV. --delete removes only the
    // sources that were converted, and -q drops the banner, progress and summary but keeps the
    // errors.
    const struct {
        std::vector<std::string> options;
        std::string output;  // after the banner
        // In byte order, capitals first, so a.WAV comes before a.imc. Only files are listed: the
        // empty "out" folder does not appear in the first two rows.
        std::vector<std::string> files_after;
    } cases[] = {
        {{"-m"},
         converted("a.imc", "a.WAV") + not_imus("bad.imc") + SAME_NAME_OF_SONG + converted("sub/b.imu", "sub/b.WAV") +
             no_source("gone.imc") + summary(2, 3),
         {"a.WAV", "a.imc", "bad.imc", "song.wav", "sub/b.WAV", "sub/b.imu"}},
        {{"--multiple", "--delete"},
         converted("a.imc", "a.WAV") + not_imus("bad.imc") + SAME_NAME_OF_SONG + converted("sub/b.imu", "sub/b.WAV") +
             no_source("gone.imc") + summary(2, 3),
         {"a.WAV", "bad.imc", "song.wav", "sub/b.WAV"}},
        {{"-m", "-o", "out"},
         converted("a.imc", out + "a.WAV") + not_imus("bad.imc") + converted("song.wav", out + "song.WAV") +
             converted("sub/b.imu", out + "b.WAV") + no_source("gone.imc") + summary(3, 2),
         {"a.imc", "bad.imc", "out/a.WAV", "out/b.WAV", "out/song.WAV", "song.wav", "sub/b.imu"}},
        {{"-mq", "--output-dir=out" + sep},
         not_imus("bad.imc") + no_source("gone.imc"),
         {"a.imc", "bad.imc", "out/a.WAV", "out/b.WAV", "out/song.WAV", "song.wav", "sub/b.imu"}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "a.imc", SONG);
        write_file(dir / "bad.imc", to_bytes("not music"));
        write_file(dir / "song.wav", SONG);
        fs::create_directory(dir / "sub");
        write_file(dir / "sub" / "b.imu", SONG);
        fs::create_directory(dir / "out");
        std::vector<std::string> args = c.options;
        for (const char* source : {"a.imc", "bad.imc", "song.wav", "sub/b.imu", "gone.imc"})
            args.push_back(source);
        run_result r = kalimba(dir, args);
        const bool quiet = c.options[0] == "-mq";
        EXPECT_EQ(r.output, (quiet ? "" : BANNER) + c.output) << shown(c.options);
        // Holds for all rows, since bad.imc and gone.imc fail whatever the options are.
        EXPECT_EQ(r.exit_status, 1) << shown(c.options);
        EXPECT_EQ(files_below(dir.path()), c.files_after) << shown(c.options);
        for (const std::string& wav : c.files_after) {
            // The search minds case: .WAV marks the files that the run wrote, while song.wav is a
            // source.
            if (wav.find(".WAV") != std::string::npos) {
                EXPECT_EQ(read_file(dir / wav).size(), 44u + 64u) << wav;
            }
        }
    }
}

TEST(KalimbaOptions, AMissingOutputDirHasItsLastLevelCreated)
{
    // As quarry's target directory: "wavs" is made, "none/deeper" is not, and
    // each conversion into it fails on its own.
    const std::string sep = tool_separator();
    temp_dir dir;
    write_file(dir / "a.imc", SONG);
    write_file(dir / "b.imc", SONG);
    // The directory is given with its separator here and without it in the second run; in both,
    // the printed target has exactly one between folder and name.
    run_result made = kalimba(dir, {"-m", "-o", "wavs" + sep, "a.imc", "b.imc"});
    EXPECT_EQ(made.output, BANNER + converted("a.imc", "wavs" + sep + "a.WAV") +
                               converted("b.imc", "wavs" + sep + "b.WAV") + summary(2, 0));
    EXPECT_EQ(made.exit_status, 0);
    const std::string deeper = "none" + sep + "deeper" + sep;
    run_result refused = kalimba(dir, {"-m", "-o", "none" + sep + "deeper", "a.imc"});
    // The reason names "none", the first folder that is missing, and not the whole path
    // "none/deeper".
    EXPECT_EQ(refused.output, BANNER + "ERROR: Unable to create target .WAV file [" + deeper + "a.WAV].\n" +
                                  reason_missing_folder("none") + summary(0, 1));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"a.imc", "b.imc", "wavs/a.WAV", "wavs/b.WAV"}));
    // Needs a check of its own, because the file list would not show an empty folder.
    EXPECT_FALSE(fs::exists(dir / "none"));
}

// This is the refusal without -k, an error with exit status 1. With -k an existing music file is
// merely kept and the status is 0, as the keep-existing test shows.
TEST(KalimbaOptions, MultipleRefusesAMusicFileAsTargetFileByFile)
{
    // a.WAV is itself a music file: a's conversion is refused and b's goes on.
    temp_dir dir;
    write_file(dir / "a.imc", SONG);
    write_file(dir / "a.WAV", SONG);
    write_file(dir / "b.imc", SONG);
    run_result r = kalimba(dir, {"-m", "a.imc", "b.imc"});
    EXPECT_EQ(r.output, BANNER +
                            "ERROR: The target [a.WAV] is itself an IMC/IMU music file; it is not written over.\n" +
                            converted("b.imc", "b.WAV") + summary(1, 1));
    EXPECT_EQ(r.exit_status, 1);
    // The message alone would not prove that the target was spared, so its bytes are compared too.
    EXPECT_EQ(read_file(dir / "a.WAV"), SONG);
    EXPECT_EQ(read_file(dir / "b.WAV").size(), 44u + 64u);
}

TEST(KalimbaOptions, MultipleNeverWritesOneTargetTwice)
{
    // A second source whose target this run already wrote, by its name or
    // as the file its name leads to, is refused and kept, even with -d; the
    // first one's WAV stays.
    const std::string sep = tool_separator();
    // As long as SONG but with other audio, so the bytes of the WAV tell which of the two sources
    // it was made from.
    const bytes other = imus_file({imus_chunk("data", pattern_bytes(64, 9))});
    // The first source converted to its target, the second refused for its
    // own spelling of that target.
    auto first_only = [](const std::string& first, const std::string& target, const std::string& second,
                         const std::string& second_target) {
        return converted(first, target) + "ERROR: The target .WAV file [" + second_target + "] of \"" + second +
               "\" was written from \"" + first + "\" in this run; not converted.\n" + summary(1, 1);
    };
    const std::string theme = "wavs" + sep + "THEME.WAV";
    // With -d the first source is gone afterwards and the refused one remains: a.imc disappears,
    // a.IMU stays. In the last row an older a.WAV stands before the run and is written over, so
    // what counts is what this run wrote and not whether the file exists.
    const struct {
        std::vector<std::string> args;
        std::string output;  // after the banner
        std::vector<std::string> files_after;
        std::string wav;  // the WAV that holds the first source
        bool with_bad = false;  // a.bad, which holds no audio, and an older a.WAV stand there before the run
    } cases[] = {
        {{"-m", "-d", "a.imc", "a.IMU"},
         first_only("a.imc", "a.WAV", "a.IMU", "a.WAV"),
         {"a.IMU", "a.WAV", "d1/THEME.IMC", "d2/THEME.IMC"},
         "a.WAV"},
        {{"-m", "a.imc", "a.IMU"},
         first_only("a.imc", "a.WAV", "a.IMU", "a.WAV"),
         {"a.IMU", "a.WAV", "a.imc", "d1/THEME.IMC", "d2/THEME.IMC"},
         "a.WAV"},
        {{"-m", "-d", "-o", "wavs", "d1/THEME.IMC", "d2/THEME.IMC"},
         first_only("d1/THEME.IMC", theme, "d2/THEME.IMC", theme),
         {"a.IMU", "a.imc", "d2/THEME.IMC", "wavs/THEME.WAV"},
         "wavs/THEME.WAV"},
        // By the file the name leads to.
        {{"-m", "a.imc", "d1/../a.IMU"},
         first_only("a.imc", "a.WAV", "d1/../a.IMU", "d1/../a.WAV"),
         {"a.IMU", "a.WAV", "a.imc", "d1/THEME.IMC", "d2/THEME.IMC"},
         "a.WAV"},
        // A conversion that failed wrote no target: the next one to it goes on.
        {{"-m", "a.bad", "a.imc"},
         "ERROR: Unable to locate DATA segment of IMC file \"a.bad\".\n" + converted("a.imc", "a.WAV") + summary(1, 1),
         {"a.IMU", "a.WAV", "a.bad", "a.imc", "d1/THEME.IMC", "d2/THEME.IMC"},
         "a.WAV",
         true},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "a.imc", SONG);
        write_file(dir / "a.IMU", other);
        fs::create_directory(dir / "d1");
        fs::create_directory(dir / "d2");
        write_file(dir / "d1" / "THEME.IMC", SONG);
        write_file(dir / "d2" / "THEME.IMC", other);
        if (c.with_bad) {
            // A proper music file whose only chunk is not audio, so the conversion fails at the
            // missing data and not at the file type.
            write_file(dir / "a.bad", imus_file({imus_chunk("JUNK", {})}));
            write_file(dir / "a.WAV", to_bytes("an older WAV"));
        }
        run_result r = kalimba(dir, c.args);
        EXPECT_EQ(r.output, BANNER + c.output) << shown(c.args);
        // In every row one source is converted and one fails, so the status is always 1.
        EXPECT_EQ(r.exit_status, 1) << shown(c.args);
        EXPECT_EQ(files_below(dir.path()), c.files_after) << shown(c.args);
        const bytes wav = read_file(dir / c.wav);
        // Skips the 44-byte header and compares the audio with the last 64 bytes of SONG, its data
        // chunk's content.
        EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), SONG.end() - 64)) << shown(c.args);
    }
}

// Both spellings are tried, a separate empty word and nothing after "=". This is not the usage
// error of a missing value: the status is 1, no usage text follows, and the source stays even with
// -d.
TEST(KalimbaOptions, AnEmptyOutputDirIsRefused)
{
    // It would name the root directory once a separator is added.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", "", "a.imc"}, std::vector<std::string>{"-m", "-d", "--output-dir=", "a.imc"}}) {
        temp_dir dir;
        write_file(dir / "a.imc", SONG);
        run_result r = kalimba(dir, args);
        EXPECT_EQ(r.output, BANNER + "ERROR: The output directory name is empty.\n") << shown(args);
        EXPECT_EQ(r.exit_status, 1) << shown(args);
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"a.imc"}) << shown(args);
    }
}

TEST(KalimbaOptions, StandardOutputCarriesTheWavThatAConversionWrites)
{
    // The chunk declares 100 bytes and holds 40, so the declared size and the size really written
    // differ.
    const bytes cut_short = imus_file({imus_chunk_declaring("data", 100, pattern_bytes(40, 5))});
    // Only the first source has a format record, hence the "Source IMC/IMU file" line in that row
    // alone. "<standard output>" takes the place of the target's name in the messages.
    const struct {
        const char* label;
        bytes source;
        std::vector<std::string> options;
        std::string messages;  // on standard error
        int status;
        uint32_t claimed;  // cut short: the audio size that the header on standard output keeps, or 0
    } cases[] = {
        {"whole", imus_file({imus_map({imus_frmt(16, 22050, 2)}), imus_chunk("data", pattern_bytes(64, 3))}),
         {"-c"},
         BANNER + "\xFE Source IMC/IMU file is 22050 Hz., 16 bit stereo.\n" +
                                    converted("song.imc", "<standard output>"), 0, 0},
        {"quiet", SONG, {"--stdout", "-q"}, "", 0, 0},
        {"cut short", cut_short, {"-c"},
         BANNER + "\xFE Converting \"song.imc\" to \"<standard output>\".." + "\n" +
             "ERROR: The audio data of \"song.imc\" is cut short: the file holds 40 of its 100 bytes.\n", 1, 100},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "song.imc", c.source);
        // An ordinary conversion of the same source supplies the reference for the bytes on
        // standard output, so the test need not build a header by hand.
        run_result plain = kalimba(dir, {"song.imc", "plain.wav"});
        std::vector<std::string> args = c.options;
        args.push_back("song.imc");
        run_result r = kalimba(dir, args);
        EXPECT_EQ(r.error_output, c.messages) << c.label;
        EXPECT_EQ(r.exit_status, c.status) << c.label;
        // The file's header is written again with the size of the audio
        // written; standard output cannot be gone back over, so its header
        // keeps the data chunk's claim.
        bytes expected = read_file(dir / "plain.wav");
        if (c.claimed != 0) {
            bytes sizes;
            // The RIFF size counts everything after its own field, which is the 44-byte header
            // less 8 plus the audio. For a claim of 100 the fields become 136 and 100, in place of
            // 76 and 40 in the file.
            put_le32(sizes, c.claimed + 36);
            put_le32(sizes, c.claimed);
            // The RIFF size sits at offset 4 of the header and the data size at offset 40; the
            // rest of the reference stays as it is.
            std::copy(sizes.begin(), sizes.begin() + 4, expected.begin() + 4);
            std::copy(sizes.begin() + 4, sizes.end(), expected.begin() + 40);
        }
        // Compared as bytes, so a message mixed into the stream or a translated line ending would
        // fail here.
        EXPECT_EQ(to_bytes(r.output), expected) << c.label;
        EXPECT_EQ(read_file(dir / "song.imc"), c.source) << c.label;
        EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"plain.wav", "song.imc"})) << c.label;
    }
}

TEST(KalimbaOptions, MultipleTiesEveryErrorLineToItsFileWithQuietToo)
{
    // Each failing file's own line names it; the plain form keeps its lines.
    temp_dir dir;
    // A music file with no data chunk, so it passes the type check and fails at the search for its
    // audio.
    write_file(dir / "nodata.imc", imus_file({imus_chunk("MAP ", pattern_bytes(8, 1))}));
    write_file(dir / "same.wav", SONG);
    write_file(dir / "good.imc", SONG);
    run_result r = kalimba(dir, {"-mq", "nodata.imc", "same.wav", "good.imc"});
    EXPECT_EQ(r.output, "ERROR: Unable to locate DATA segment of IMC file \"nodata.imc\".\n"
                        "ERROR: Input and output file of \"same.wav\" have the same name.\n");
    EXPECT_EQ(r.exit_status, 1);
    run_result plain = kalimba(dir, {"-q", "nodata.imc"});
    EXPECT_EQ(plain.output, "ERROR: Unable to locate DATA segment of IMC file.\n");
    // The option stands after the source here, and the line is the plain one without the file's
    // name.
    run_result same = kalimba(dir, {"same.wav", "-q"});
    EXPECT_EQ(same.output, SAME_NAME);
    // Written by the -mq run above: the two failures before good.imc did not stop it.
    EXPECT_EQ(read_file(dir / "good.WAV").size(), 44u + 64u);
}

TEST(KalimbaOptions, KeepExistingLeavesEveryTargetThatExistsAndItsSource)
{
    // Each form with a target that exists: a line says it is kept, which is
    // no error, every file that stood keeps its bytes, and -d keeps the
    // source of a kept target. A target that does not exist is written.
    const std::string sep = tool_separator();
    // The line names the target as the tool derived or received it, so the -o row needs the
    // separator in its text.
    auto kept = [](const std::string& target) { return "\xFE Keeping \"" + target + "\": the file exists.\n"; };
    // Has to be a WAV with format and audio chunks, because the --to-imc rows give it as their
    // source.
    const bytes wav = riff_wave({riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16)), riff_chunk("data", pattern_bytes(8, 2))});
    // Eight files stand before each run. A kept target leaves all eight; "fresh.wav" adds a ninth;
    // in the -m row new.imc is replaced by new.WAV, while tune.imc survives the same -d because
    // its target was kept.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string output;  // after the banner
        std::vector<std::string> files_after;
    } cases[] = {
        {"the plain form", {"-k", "tune.imc"}, kept("tune.WAV"),
         {"kept.IMC", "new.imc", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC", "voice.wav"}},
        {"a wavfile and -d", {"--keep-existing", "tune.imc", "voice.wav", "-d"}, kept("voice.wav"),
         {"kept.IMC", "new.imc", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC", "voice.wav"}},
        {"a music file as the wavfile", {"tune.imc", "other.imc", "-k"}, kept("other.imc"),
         {"kept.IMC", "new.imc", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC", "voice.wav"}},
        {"a target that does not exist", {"-k", "tune.imc", "fresh.wav"}, converted("tune.imc", "fresh.wav"),
         {"fresh.wav", "kept.IMC", "new.imc", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC",
          "voice.wav"}},
        {"-m and -d", {"-m", "-kd", "tune.imc", "new.imc"},
         kept("tune.WAV") + converted("new.imc", "new.WAV") + summary(1, 0),
         {"kept.IMC", "new.WAV", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC", "voice.wav"}},
        {"-o", {"-k", "-o", "out", "tune.imc"}, kept("out" + sep + "tune.WAV"),
         {"kept.IMC", "new.imc", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC", "voice.wav"}},
        {"--to-imc and -d", {"--to-imc", "-k", "-d", "voice.wav"}, kept("voice.IMC"),
         {"kept.IMC", "new.imc", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC", "voice.wav"}},
        {"--to-imc --like", {"--to-imc", "--like", "tune.imc", "-k", "voice.wav", "kept.IMC"}, kept("kept.IMC"),
         {"kept.IMC", "new.imc", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC", "voice.wav"}},
        {"-q", {"-q", "-k", "-d", "tune.imc"}, "",
         {"kept.IMC", "new.imc", "other.imc", "out/tune.WAV", "tune.WAV", "tune.imc", "voice.IMC", "voice.wav"}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // The targets that must survive hold text or audio that no conversion here would produce,
        // so a rewritten one differs from its entry.
        const std::map<std::string, bytes> before = {
            {"tune.imc", SONG},
            {"new.imc", SONG},
            {"other.imc", imus_file({imus_chunk("data", pattern_bytes(16, 7))})},
            {"tune.WAV", to_bytes("an edited WAV")},
            {"out/tune.WAV", to_bytes("another edited WAV")},
            {"voice.wav", wav},
            {"voice.IMC", to_bytes("an edited IMC")},
            {"kept.IMC", to_bytes("another edited IMC")},
        };
        // Must come before the loop, which writes out/tune.WAV into this folder.
        fs::create_directory(dir / "out");
        for (const auto& [name, content] : before)
            write_file(dir / name, content);
        run_result r = kalimba(dir, c.args);
        // The --to-imc direction prints a banner of its own, so the expected one is chosen from
        // the arguments.
        const bool to_imc = std::find(c.args.begin(), c.args.end(), "--to-imc") != c.args.end();
        const bool quiet = c.args[0] == "-q";
        EXPECT_EQ(r.output, (quiet ? "" : to_imc ? KALIMBA_TO_IMC_BANNER : BANNER) + c.output) << c.name;
        // Keeping a target is a success, also when nothing at all was converted.
        EXPECT_EQ(r.exit_status, 0) << c.name;
        EXPECT_EQ(files_below(dir.path()), c.files_after) << c.name;
        for (const auto& [name, content] : before) {
            // Only new.imc may be gone, in the -m row; the file list above has already settled
            // which files must be there.
            if (fs::exists(dir / name)) {
                EXPECT_EQ(read_file(dir / name), content) << c.name << ": " << name;
            }
        }
    }

    // A link to nothing stands at the name too, and is left as it is; a
    // device holds nothing to keep, and is written through.
    if (!tools_on_windows()) {
        temp_dir dir;
        write_file(dir / "tune.imc", SONG);
        // The link leads to a name that does not exist, so a check that follows links would take
        // the target for absent.
        fs::create_symlink("nowhere", dir / "tune.WAV");
        run_result r = kalimba(dir, {"-k", "tune.imc"});
        EXPECT_EQ(r.output, BANNER + kept("tune.WAV"));
        EXPECT_EQ(r.exit_status, 0);
        // Reads the link itself: had the tool written through it or replaced it, this or the
        // expected output would differ.
        EXPECT_EQ(fs::read_symlink(dir / "tune.WAV"), "nowhere");
        // The device exists, yet the conversion runs and reports success, so -k does not go by the
        // mere presence of a name.
        run_result device = kalimba(dir, {"-k", "tune.imc", "/dev/null"});
        EXPECT_EQ(device.output, BANNER + converted("tune.imc", "/dev/null"));
        EXPECT_EQ(device.exit_status, 0);
    }
}
