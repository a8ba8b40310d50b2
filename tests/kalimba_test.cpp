// kalimba, run as a process in a temporary directory: the command line, the
// iMUS walk, the WAV file it writes and every console text, byte for byte.
// WAV files are also opened with Python's wave module, a reader of its own.
#include "banners.h"
#include "bytes.h"
#include "fs.h"
#include "imus_builder.h"
#include "kalimba_lines.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every expected text in the tests below starts with it, since the banner comes out first on each
// run, even one that ends with the usage text and status 2.
const std::string& BANNER = KALIMBA_BANNER;
using namespace kalimba_lines;

// No line with a system reason follows this one. Format lines of MAP chunks met earlier in the
// walk stay in front of it.
const std::string NO_DATA = "ERROR: Unable to locate DATA segment of IMC file.\n";

// Rate and bits are printed at their full 32-bit width, although the WAV header may keep fewer
// bits: a depth of 0x10008 is printed as 65544 while the header holds 8. The caller decides mono,
// which is true for a channel count of exactly 1; counts of 0, 6 and 65537 are expected as stereo.
std::string format_line(unsigned long rate, unsigned long bits, bool mono)
{
    return "\xFE Source IMC/IMU file is " + std::to_string(rate) + " Hz., " + std::to_string(bits) + " bit " +
           (mono ? "mono.\n" : "stereo.\n");
}

// Ends its own line, so a test appends the line with the system's reason directly behind it.
std::string cannot_create(const std::string& target)
{
    return "ERROR: Unable to create target .WAV file [" + target + "].\n";
}

// Expected after a line break that ends the unfinished row of dots, and followed by a reason line
// like the create error.
std::string cannot_write(const std::string& target)
{
    return "ERROR: Unable to write target .WAV file [" + target + "].\n";
}

// The first number is what the source really contains of its data chunk, the second what the chunk
// header claims.
std::string cut_short(const std::string& source, unsigned long held, unsigned long declared)
{
    return "ERROR: The audio data of \"" + source + "\" is cut short: the file holds " + std::to_string(held) +
           " of its " + std::to_string(declared) + " bytes.\n";
}

// One "." per started million bytes of audio.
std::string dots(uint64_t data_size)
{
    // Adding 999999 before the division rounds up: 0 bytes give no dot, 1 byte and 1000000 bytes
    // give one, 1000001 give two. The 64-bit parameter keeps the sum from wrapping for a declared
    // size of 0xFFFFFFFF, which gives 4295 dots.
    return std::string((data_size + 999999) / 1000000, '.');
}

// The test directory is the working directory of the run, so relative names in the arguments and
// in the expected texts refer to files inside it.
run_result run_kalimba(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(kalimba_program(), args, dir.path());
}

// A name may lead through folders, as "music.old/song" does; they are made first because writing a
// file does not create its parents. An existing file of that name gets the new content.
void put_file(const temp_dir& dir, const std::string& name, const bytes& content)
{
    fs::create_directories((dir / name).parent_path());
    write_file(dir / name, content);
}

// Takes its list by value so that a braced list can be handed in and put in order without touching
// the caller's. Directory listings are compared with == and therefore depend on order, while the
// tables may name files in whatever order reads best.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Overwrites the leading bytes of a finished chunk, leaving its size and body as they were. The
// copy does not check lengths, so the tag must not be longer than the chunk.
bytes retagged(bytes chunk, std::string_view tag)
{
    std::copy(tag.begin(), tag.end(), chunk.begin());
    return chunk;
}

// A plain source: no MAP chunk, eight bytes of audio.
const bytes AUDIO_8 = pattern_bytes(8, 7);
// Has to stand below AUDIO_8: objects of one source file are initialised from top to bottom, and
// this one reads the other.
const bytes SONG = imus_file({imus_chunk("data", AUDIO_8)});

// The header fields a WAV is expected to carry, written out per case.
struct wav_fields {
    // Holds the low 16 bits of the source's count, so 65537 is expected here as 1.
    uint16_t channels;
    uint32_t sample_rate;
    // Low 32 bits of rate times channels times whole bytes per sample.
    uint32_t byte_rate;
    // Low 16 bits of channels times whole bytes per sample; 0 when there are no channels or fewer
    // than 8 bits.
    uint16_t block_align;
    uint16_t bits_per_sample;
};

// What the header is expected to say when no format record was accepted. The derived fields agree
// with the others: 2 channels of 2 bytes make 4 bytes a frame, and 22050 times 4 is 88200.
constexpr wav_fields DEFAULT_FIELDS = {2, 22050, 88200, 4, 16};

// Builds the expected WAV byte by byte from literal fields instead of computing the derived ones,
// so a mistake in the program's arithmetic cannot repeat itself here. The declared size goes into
// two places, the RIFF size and the data chunk's size, and both have to match the audio for a
// reader to accept the file.
bytes wav_file(const wav_fields& f, uint32_t declared_size, const bytes& audio)
{
    bytes out;
    put_text(out, "RIFF");
    // The RIFF size leaves out its own 8-byte head: of the 44 header bytes 36 remain, plus the
    // audio. Eight bytes of audio give 44.
    put_le32(out, declared_size + 36);
    put_text(out, "WAVE");
    put_text(out, "fmt ");
    // The length of the plain PCM format body, the six fields that follow: 2 + 2 + 4 + 4 + 2 + 2
    // bytes.
    put_le32(out, 16);
    // Format tag 1 stands for uncompressed PCM.
    put_le16(out, 1);
    put_le16(out, f.channels);
    put_le32(out, f.sample_rate);
    put_le32(out, f.byte_rate);
    put_le16(out, f.block_align);
    put_le16(out, f.bits_per_sample);
    put_text(out, "data");
    put_le32(out, declared_size);
    put_bytes(out, audio);
    return out;
}

// Limits the cross-check to headers on which both sides count alike. A depth of 12 bits, for
// instance, is one byte per sample in the expected header but is rounded up to two by the wave
// module. The test looks at the fields as stored, so a source with 65537 channels still qualifies,
// being written as 1.
bool python_reads(const wav_fields& f)
{
    return (f.bits_per_sample == 8 || f.bits_per_sample == 16) && (f.channels == 1 || f.channels == 2);
}

// Opens the WAV with Python's wave module, which reports rate, channels,
// sample width and frame count and writes the frames it reads to a file.
// Checks those against what the file was meant to hold.
void expect_python_reads(const temp_dir& dir, const std::string& wav, const wav_fields& f, const bytes& audio)
{
    // The frames go to a file and only the four numbers to standard output, so the numbers can be
    // compared as text and the audio as raw bytes.
    static const char* const SCRIPT =
        "import sys, wave\n"
        "with wave.open(sys.argv[1], 'rb') as w:\n"
        "    frames = w.readframes(w.getnframes())\n"
        "    print(w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes())\n"
        "with open(sys.argv[2], 'wb') as out:\n"
        "    out.write(frames)\n";
    // The first word after the command string becomes $0, so the script travels as $0, the WAV's
    // name as $1 and the output name as $2. The quotes keep the script, with its line breaks and
    // blanks, a single argument to python3.
    run_result r = run_program(
        "/bin/sh", {"-c", "exec python3 -c \"$0\" \"$1\" \"$2\"", SCRIPT, wav, "frames.raw"}, dir.path());
    // Leaves this helper only; the calling test goes on with its next check or case. The checks
    // below would be pointless without the script's output.
    ASSERT_EQ(r.exit_status, 0) << wav << ": " << r.output;
    // Needs at least one channel and 8 bits, otherwise the division below is by zero. Callers
    // either ask python_reads first or use the default fields.
    const size_t frame_size = size_t{f.channels} * (f.bits_per_sample / 8);
    // A partial last frame is not counted: 30 bytes of 16-bit stereo are 7 frames, or 28 bytes,
    // and the last 2 bytes are left out of the comparison.
    const size_t frames = audio.size() / frame_size;
    EXPECT_EQ(r.output, std::to_string(f.sample_rate) + " " + std::to_string(f.channels) + " " +
                            std::to_string(f.bits_per_sample / 8) + " " + std::to_string(frames) + "\n")
        << wav;
    EXPECT_EQ(read_file(dir / "frames.raw"), bytes(audio.begin(), audio.begin() + frames * frame_size)) << wav;
    // A file left behind could be mistaken for the result of a later call in the same directory.
    fs::remove(dir / "frames.raw");
}

}  // namespace

// Runs a table of argument lists against valid sources and checks the text, the status and the
// complete list of files afterwards. That list shows at once which name the target got, whether
// the source was deleted and that nothing else was left.
TEST(KalimbaCommandLine, ArgumentsSettleTargetAndDeletion)
{
    // The bytes C9 and E9 (E with acute, upper and lower case, in the ANSI
    // code page 1252). On Linux they are the names' bytes; the Windows tools
    // get them from wine, which turns UTF-8 arguments and file names into
    // that code page and back. The tools fold ASCII letters only, so both
    // pass the same-name test; Windows' file names then fold every letter,
    // and the target is the source held open.
    const std::string upper_e = tools_on_windows() ? "\xC3\x89" : "\xC9";
    // This and upper_e name files and arguments. The expected texts use the single code page bytes
    // on both systems, because that is how the tool prints the names.
    const std::string lower_e = tools_on_windows() ? "\xC3\xA9" : "\xE9";
    // On Windows the two names are one file, the source the run holds.
    const std::string e_acute_output =
        tools_on_windows() ? "ERROR: Unable to create target .WAV file [\xE9.IMC].\n" + REASON_HELD_BY_RUN
                           : converting("\xC9.imc", "\xE9.IMC") + "." + DONE;
    // On Windows the run fails and leaves just the source; on Linux the differently cased name is
    // a second file, added below.
    std::vector<std::string> e_acute_files = {upper_e + ".imc"};
    if (!tools_on_windows())
        e_acute_files.push_back(lower_e + ".IMC");
    // The deletion option counts only as the last word, second of two or third of three, in either
    // case of the letter. With "song.imc -d out.wav" the second word is therefore the target, the
    // third is ignored, and the source stays beside a file called "-d". A derived target replaces
    // what follows the last dot of the final path component, so "music.old/song" becomes
    // "music.old/song.WAV" and not "music.WAV".
    const struct {
        const char* name;
        std::vector<std::string> sources;  // files written as valid sources
        std::vector<std::string> args;
        std::string output;  // after the banner
        int status;
        // The complete content of the directory, not just the new files; a source missing from it
        // must have been deleted.
        std::vector<std::string> files_after;
    } cases[] = {
        {"no argument", {"song.imc"}, {}, USAGE, 2, {"song.imc"}},
        {"four arguments", {"song.imc"}, {"song.imc", "out.wav", "-d", "x"}, USAGE, 2, {"song.imc"}},
        {"source alone", {"song.imc"}, {"song.imc"}, converting("song.imc", "song.WAV") + "." + DONE, 0,
         {"song.WAV", "song.imc"}},
        {"-D second of two", {"song.imc"}, {"song.imc", "-D"}, converting("song.imc", "song.WAV") + "." + DONE, 0,
         {"song.WAV"}},
        {"no extension", {"song"}, {"song"}, converting("song", "song.WAV") + "." + DONE, 0, {"song", "song.WAV"}},
        {"only the last extension goes", {"a.b.imc"}, {"a.b.imc"},
         converting("a.b.imc", "a.b.WAV") + "." + DONE, 0, {"a.b.WAV", "a.b.imc"}},
        {"dot in a directory", {"music.old/song"}, {"music.old/song"},
         converting("music.old/song", "music.old/song.WAV") + "." + DONE, 0,
         {"music.old/song", "music.old/song.WAV"}},
        {"derived target differs by case", {"song.wav"}, {"song.wav"}, SAME_NAME, 1, {"song.wav"}},
        {"derived target is the source", {"song.WAV"}, {"song.WAV", "-d"}, SAME_NAME, 1, {"song.WAV"}},
        {"target differs by case", {"song.imc"}, {"song.imc", "SONG.IMC", "-d"}, SAME_NAME, 1, {"song.imc"}},
        {"third argument ignored", {"song.imc"}, {"song.imc", "out.wav", "x"},
         converting("song.imc", "out.wav") + "." + DONE, 0, {"out.wav", "song.imc"}},
        {"-d third of three", {"song.imc"}, {"song.imc", "out.wav", "-d"},
         converting("song.imc", "out.wav") + "." + DONE, 0, {"out.wav"}},
        {"-d second of three is the target", {"song.imc"}, {"song.imc", "-d", "out.wav"},
         converting("song.imc", "-d") + "." + DONE, 0, {"-d", "song.imc"}},
        {"-d first is the source", {"-d"}, {"-d", "song.imc"}, converting("-d", "song.imc") + "." + DONE, 0,
         {"-d", "song.imc"}},
        {"not the option", {"song.imc"}, {"song.imc", "--d"}, converting("song.imc", "--d") + "." + DONE, 0,
         {"--d", "song.imc"}},
        {"only ASCII letters fold", {upper_e + ".imc"}, {upper_e + ".imc", lower_e + ".IMC"}, e_acute_output,
         tools_on_windows() ? 1 : 0, e_acute_files},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case keeps one case's target from showing up in the next
        // one's listing.
        temp_dir dir;
        for (const std::string& source : c.sources)
            put_file(dir, source, SONG);
        run_result r = run_kalimba(dir, c.args);
        // The streamed name identifies the table row when a check fails.
        EXPECT_EQ(r.output, BANNER + c.output) << c.name;
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        EXPECT_EQ(files_below(dir.path()), sorted(c.files_after)) << c.name;
    }
}

// The expected name follows from where the last path component begins. On Linux "music.old\song"
// is one component whose last dot stands before "old", so everything from there on is replaced and
// "music.WAV" results; on Windows the backslash starts a new component without a dot, and ".WAV"
// is appended.
TEST(KalimbaCommandLine, DerivedTargetFollowsThePlatformsPathRules)
{
    // "\\" separates only on Windows, "/" everywhere; a drive letter is a
    // root on Windows (wine maps Z: to the Linux root). Each case gives the
    // file it writes as source, the argument, and where the WAV lands.
    struct naming {
        const char* name;
        std::string source_file;  // relative to the test directory
        std::string argument;
        // Differs from target_file wherever the argument uses backslashes, a drive or an absolute
        // path: the tool prints the name in the style it was given.
        std::string derived;      // as printed
        // Relative to the test directory and with "/" throughout, the form used for the directory
        // listing.
        std::string target_file;
    };
    // A function of the directory and not a fixed table, since the absolute cases contain the
    // directory's own path.
    auto cases_for = [](const temp_dir& d) -> std::vector<naming> {
        const std::string absolute = d.path().string();
        if (!tools_on_windows())
            return {
                {"backslash is part of the name", "music.old\\song", "music.old\\song", "music.WAV", "music.WAV"},
                {"a drive-like name is a plain name", "Z:song.imc", "Z:song.imc", "Z:song.WAV", "Z:song.WAV"},
                {"absolute path", "sub.d/song.imc", absolute + "/sub.d/song.imc", absolute + "/sub.d/song.WAV",
                 "sub.d/song.WAV"},
            };
        // Wine's Z: drive is the Linux root, so prefixing the absolute path and turning its
        // slashes gives the Windows name of the same place.
        std::string windows_absolute = "Z:" + absolute;
        std::replace(windows_absolute.begin(), windows_absolute.end(), '/', '\\');
        return {
            {"backslash separates", "music.old/song", "music.old\\song", "music.old\\song.WAV",
             "music.old/song.WAV"},
            {"drive-relative path", "song.imc", "Z:song.imc", "Z:song.WAV", "song.WAV"},
            {"absolute path with drive and backslashes", "sub.d/song.imc", windows_absolute + "\\sub.d\\song.imc",
             windows_absolute + "\\sub.d\\song.WAV", "sub.d/song.WAV"},
            {"slash after a backslash", "a.b/c.d/song.imc", "a.b\\c.d/song.imc", "a.b\\c.d/song.WAV",
             "a.b/c.d/song.WAV"},
        };
    };
    // Serves only to learn how many cases this platform has; nothing is run in it.
    temp_dir probe;
    const size_t count = cases_for(probe).size();
    for (size_t i = 0; i < count; ++i) {
        temp_dir dir;
        // Built anew from the directory of this round. A case taken from the probe's list would
        // carry an absolute path into the wrong directory.
        const naming c = cases_for(dir)[i];
        put_file(dir, c.source_file, SONG);
        run_result r = run_kalimba(dir, {c.argument});
        EXPECT_EQ(r.output, BANNER + converting(c.argument, c.derived) + "." + DONE) << c.name;
        EXPECT_EQ(r.exit_status, 0) << c.name;
        // Without the deletion option both files must remain, and the WAV must be at the expected
        // place and not under a second, misread name.
        EXPECT_EQ(files_below(dir.path()), sorted({c.source_file, c.target_file})) << c.name;
    }
}

// All four spellings lead back to the source without matching its name as text, so the same-name
// test lets them through. What refuses them is the source being held open while the target is
// created.
TEST(KalimbaFailures, TheSourceUnderAWindowsPathIsNotCreatedOver)
{
    if (!tools_on_windows())
        GTEST_SKIP() << "backslash paths and drive letters name the source only on Windows";
    temp_dir dir;
    fs::create_directory(dir / "sub");
    std::string windows_absolute = "Z:" + (dir / "song.imc").string();
    std::replace(windows_absolute.begin(), windows_absolute.end(), '/', '\\');
    // Each element is spelled out as std::string because a braced list in a range-for needs one
    // common type.
    for (const std::string& target : {std::string(".\\song.imc"), std::string("sub\\..\\song.imc"),
                                      std::string("Z:song.imc"), windows_absolute}) {
        // Written again in each round, so that a round which damaged the source does not make the
        // following ones fail too.
        put_file(dir, "song.imc", SONG);
        // Deletion is asked for on purpose: the failed run must neither empty the source nor
        // remove it.
        run_result r = run_kalimba(dir, {"song.imc", target, "-d"});
        EXPECT_EQ(r.output, BANNER + cannot_create(target) + REASON_HELD_BY_RUN) << target;
        EXPECT_EQ(r.exit_status, 1) << target;
        EXPECT_EQ(read_file(dir / "song.imc"), SONG) << target;
    }
}

// Checks both sides of the limit for a given source, a given target and a derived target. Two of
// the refused sources do not exist, yet the expected error is about length, so the length is
// judged before the source is looked for.
TEST(KalimbaCommandLine, PathsOver259CharactersAreRefusedAnd259Fit)
{
    const std::string long_name(260, 'a');
    // No extension, so ".WAV" makes it 260 characters.
    const std::string grows_too_long(256, 'b');
    // The last case passes on its source alone, 256 characters, and fails once the 4 of ".WAV" are
    // added.
    const struct {
        std::vector<std::string> args;
        std::string output;
    } refused[] = {
        {{long_name}, "ERROR: Source file name \"" + long_name + "\" is longer than 259 characters.\n"},
        {{"song.imc", long_name, "-d"},
         "ERROR: Target .WAV file name [" + long_name + "] is longer than 259 characters.\n"},
        {{grows_too_long, "-d"},
         "ERROR: The target .WAV file name for \"" + grows_too_long + "\" would be longer than 259 characters.\n"},
    };
    for (const auto& c : refused) {
        temp_dir dir;
        put_file(dir, "song.imc", SONG);
        run_result r = run_kalimba(dir, c.args);
        EXPECT_EQ(r.output, BANNER + c.output);
        EXPECT_EQ(r.exit_status, 1);
        // The second case names an existing source and asks for its deletion, so the listing also
        // shows that a refusal removes nothing.
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"song.imc"});
    }

    // 259 characters each: 200 + "/" + 58.
    const std::string directory(200, 'd');
    // Split over a directory because common file systems allow no single name of more than 255
    // bytes.
    const std::string source = directory + "/" + std::string(54, 's') + ".imc";
    // Replacing ".imc" by ".WAV" keeps the length, so the derived name sits exactly on the limit
    // as well.
    const std::string derived = directory + "/" + std::string(54, 's') + ".WAV";
    const std::string target = directory + "/" + std::string(54, 't') + ".wav";
    // Guards the counting above: with a shorter path the cases would pass without testing the
    // limit.
    ASSERT_EQ(source.size(), 259u);
    for (const auto& args : {std::vector<std::string>{source}, std::vector<std::string>{source, target}}) {
        temp_dir dir;
        put_file(dir, source, SONG);
        run_result r = run_kalimba(dir, args);
        // With one argument the target is derived, with two it is the one given.
        const std::string& written = args.size() == 1 ? derived : target;
        EXPECT_EQ(r.output, BANNER + converting(source, written) + "." + DONE);
        EXPECT_EQ(read_file(dir / written), wav_file(DEFAULT_FIELDS, 8, AUDIO_8));
    }
}

// Each case pairs a source with the format lines and header it must lead to. A record that is not
// accepted prints nothing and leaves the defaults, which tells it apart from one that was read;
// accepted records print one line each, and the last one before the data chunk sets the header.
TEST(KalimbaConversion, HeaderComesFromTheFormatRecordAndAudioIsCopiedUnchanged)
{
    // 48 bytes divide into whole frames of every sample size below.
    const bytes audio = pattern_bytes(48, 3);
    const bytes data = imus_chunk("data", audio);
    // Six fields of four bytes give the size of 24. They describe 8-bit mono at 11025 Hz, so
    // accepting the record would show in both the printed line and the header; the case expects
    // neither.
    bytes frmt_24;
    put_be32(frmt_24, 0);
    put_be32(frmt_24, 0);
    put_be32(frmt_24, 8);
    put_be32(frmt_24, 11025);
    put_be32(frmt_24, 1);
    put_be32(frmt_24, 0);

    // The narrowed fields are worth tracing. With 65537 channels the header keeps 1, and the byte
    // rate is built from that 1: 22050 * 1 * 2 = 44100. With 0xFFFF channels of 2 bytes the frame
    // is 0x1FFFE, stored as 0xFFFE, but the byte rate uses the full value: 0xFFFFFFFF * 0x1FFFE
    // has the low 32 bits 0xFFFE0002. Starting from the stored 0xFFFE would give 0xFFFF0002.
    const struct {
        const char* name;
        bytes source;
        // Empty when no format record was accepted; with two accepted ones it holds both lines in
        // file order.
        std::string format_lines;
        wav_fields fields;
    } cases[] = {
        {"upper-case magic, no MAP", imus_file({data}, "IMUS"), "", DEFAULT_FIELDS},
        {"mixed-case magic", imus_file({data}, "ImUs"), "", DEFAULT_FIELDS},
        {"8-bit mono", imus_file({imus_map({imus_frmt(8, 22050, 1)}), data}), format_line(22050, 8, true),
         {1, 22050, 22050, 1, 8}},
        {"16-bit stereo", imus_file({imus_map({imus_frmt(16, 44100, 2)}), data}), format_line(44100, 16, false),
         {2, 44100, 176400, 4, 16}},
        {"no channels", imus_file({imus_map({imus_frmt(16, 22050, 0)}), data}), format_line(22050, 16, false),
         {0, 22050, 0, 0, 16}},
        {"six channels", imus_file({imus_map({imus_frmt(16, 48000, 6)}), data}), format_line(48000, 16, false),
         {6, 48000, 576000, 12, 16}},
        {"12 bits count as one byte", imus_file({imus_map({imus_frmt(12, 22050, 2)}), data}),
         format_line(22050, 12, false), {2, 22050, 44100, 2, 12}},
        {"4 bits count as no byte", imus_file({imus_map({imus_frmt(4, 8000, 1)}), data}),
         format_line(8000, 4, true), {1, 8000, 0, 0, 4}},
        {"channel count 65537 is stereo with one channel",
         imus_file({imus_map({imus_frmt(16, 22050, 0x10001)}), data}), format_line(22050, 16, false),
         {1, 22050, 44100, 2, 16}},
        {"bits above 16 bits", imus_file({imus_map({imus_frmt(0x10008, 22050, 1)}), data}),
         format_line(22050, 0x10008, true), {1, 22050, 22050, 1, 8}},
        {"byte rate and block align keep their low bits",
         imus_file({imus_map({imus_frmt(16, 0xFFFFFFFF, 0xFFFF)}), data}), format_line(0xFFFFFFFF, 16, false),
         {0xFFFF, 0xFFFFFFFF, 0xFFFE0002, 0xFFFE, 16}},
        {"lower-case map is stepped over", imus_file({imus_map({imus_frmt(8, 11025, 1)}, "map "), data}), "",
         DEFAULT_FIELDS},
        {"DATA tag", imus_file({imus_chunk("DATA", audio)}), "", DEFAULT_FIELDS},
        {"Data tag", imus_file({imus_chunk("Data", audio)}), "", DEFAULT_FIELDS},
        {"FRMT of size 24", imus_file({imus_map({imus_chunk("FRMT", frmt_24)}), data}), "", DEFAULT_FIELDS},
        {"FRMT second in MAP",
         imus_file({imus_map({imus_chunk("TEXT", {1, 2, 3, 4}), imus_frmt(8, 11025, 1)}), data}), "",
         DEFAULT_FIELDS},
        {"lower-case frmt", imus_file({imus_map({retagged(imus_frmt(8, 11025, 1), "frmt")}), data}), "",
         DEFAULT_FIELDS},
        {"two MAP chunks, the second decides",
         imus_file({imus_map({imus_frmt(8, 11025, 1)}), imus_map({imus_frmt(16, 44100, 2)}), data}),
         format_line(11025, 8, true) + format_line(44100, 16, false), {2, 44100, 176400, 4, 16}},
        {"MAP behind the data chunk", imus_file({data, imus_map({imus_frmt(8, 11025, 1)})}), "", DEFAULT_FIELDS},
        {"other chunks stepped over by their odd sizes",
         imus_file({imus_chunk("JUNK", to_bytes("dataxyz")), imus_chunk("TEXT", {}),
                    imus_map({imus_frmt(8, 11025, 1)}), data}),
         format_line(11025, 8, true), {1, 11025, 11025, 1, 8}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        put_file(dir, "song.imc", c.source);
        run_result r = run_kalimba(dir, {"song.imc"});
        EXPECT_EQ(r.output, BANNER + c.format_lines + converting("song.imc", "song.WAV") + "." + DONE) << c.name;
        EXPECT_EQ(r.exit_status, 0) << c.name;
        EXPECT_EQ(read_file(dir / "song.WAV"), wav_file(c.fields, 48, audio)) << c.name;
        // No deletion was asked for, so the source must come through the run byte for byte.
        EXPECT_EQ(read_file(dir / "song.imc"), c.source) << c.name;
        if (python_reads(c.fields)) {
            expect_python_reads(dir, "song.WAV", c.fields, audio);
        }
    }
}

// The sizes lie on both sides of a full million, where the number of dots changes: 0, 1, 1, 2 and
// 3 dots. The empty data chunk is a valid source too and gives a WAV of 44 header bytes.
TEST(KalimbaConversion, OneDotPerMillionBytesAndAnExistingTargetIsReplaced)
{
    for (uint32_t size : {0u, 999999u, 1000000u, 1000001u, 2500000u}) {
        temp_dir dir;
        // The size also serves as the second argument of the pattern, which sets the rounds apart
        // by more than length.
        const bytes audio = pattern_bytes(size, size);
        const bytes source = imus_file({imus_chunk("data", audio)});
        put_file(dir, "song.imc", source);
        // Longer than the new file: nothing of it may stay behind.
        put_file(dir, "out.wav", bytes(size + 5000, 'x'));
        run_result r = run_kalimba(dir, {"song.imc", "out.wav"});
        EXPECT_EQ(r.output, BANNER + converting("song.imc", "out.wav") + dots(size) + DONE) << size;
        EXPECT_EQ(read_file(dir / "out.wav"), wav_file(DEFAULT_FIELDS, size, audio)) << size;
        expect_python_reads(dir, "out.wav", DEFAULT_FIELDS, audio);
    }
}

TEST(KalimbaConversion, AudioThatLiesAlikeWithinAPageIsCopiedTheSame)
{
    // A filler chunk puts the audio at offset 4140, which agrees with the
    // WAV's offset 44 within a page: the kernel copies it, and the bytes and
    // dots are those of the ordinary copy.
    temp_dir dir;
    const bytes audio = pattern_bytes(2500000, 9);
    // The offset adds up from 8 bytes of file header, 8 of the filler's header, its 4116 bytes and
    // 8 of the data chunk's header: 4140, which is 4096 + 44.
    const bytes source = imus_file({imus_chunk("FILL", bytes(4116, 'f')), imus_chunk("data", audio)});
    put_file(dir, "song.imc", source);
    run_result r = run_kalimba(dir, {"song.imc", "out.wav"});
    EXPECT_EQ(r.output, BANNER + converting("song.imc", "out.wav") + dots(audio.size()) + DONE);
    // Compared inside EXPECT_TRUE so that a mismatch does not print millions of bytes.
    EXPECT_TRUE(read_file(dir / "out.wav") == wav_file(DEFAULT_FIELDS, static_cast<uint32_t>(audio.size()), audio));
}

TEST(KalimbaConversion, WalkReachesChunksBeyond2GiBAnd4GiB)
{
    const bytes audio = pattern_bytes(16, 5);
    // With 16 bytes in front of the skipped body, the data chunk starts at 0x80000008 in the first
    // round, beyond a signed 32-bit offset, and at exactly 2^32 in the second, where an unsigned
    // 32-bit offset would have wrapped to 0.
    for (uint32_t skipped : {0x7FFFFFF8u, 0xFFFFFFF0u}) {
        temp_dir dir;
        {
            // A sparse file: the skipped body costs no disk space.
            std::ofstream out(dir / "song.imc", std::ios::binary);
            bytes head = imus_file({imus_chunk_declaring("JUNK", skipped)});
            out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
            // The offset is widened before the addition, which in 32 bits could wrap. Writing
            // after a seek past the end leaves a hole that reads as zeros.
            out.seekp(static_cast<std::streamoff>(head.size()) + skipped);
            bytes data = imus_chunk("data", audio);
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            // Checked inside the block, whose end closes the stream and so puts the last buffered
            // bytes into the file before kalimba reads it.
            ASSERT_TRUE(out.good());
        }
        run_result r = run_kalimba(dir, {"song.imc", "out.wav", "-d"});
        EXPECT_EQ(r.output, BANNER + converting("song.imc", "out.wav") + "." + DONE) << skipped;
        EXPECT_EQ(read_file(dir / "out.wav"), wav_file(DEFAULT_FIELDS, 16, audio)) << skipped;
        EXPECT_FALSE(file_exists(dir / "song.imc")) << skipped;
    }
}

// Covers sources that are absent, not iMUS, or end before a usable data chunk. Deletion is
// requested in each case, and the directory must look the same before and after: no target, no
// leftover, source in place.
TEST(KalimbaFailures, RunsThatEndBeforeATargetIsCreatedKeepTheSource)
{
    // An iMUS file without chunks is 8 bytes long; 4 of tag and 3 of size make 15, one byte short
    // of a complete chunk header.
    bytes fifteen_bytes = imus_file({});
    put_text(fifteen_bytes, "data");
    put_bytes(fifteen_bytes, {0, 0, 0});
    // Here the cut header follows a complete chunk, so the walk has to take a step before it meets
    // the short end.
    bytes data_header_cut = imus_file({imus_chunk("JUNK", {})});
    put_text(data_header_cut, "data");
    put_be16(data_header_cut, 0);
    // The second chunk's size carries the walk past 2^32; wrapped to 32 bits
    // it would land on the data chunk header hidden in the first body.
    const bytes wrap_trap =
        imus_file({imus_chunk("JUNK", imus_chunk("data", {})), imus_chunk_declaring("JUNK", 0xFFFFFFF0)});
    // The MAP chunk promises 28 bytes but the file stops after the sub-chunk's tag, before its
    // size.
    bytes map_sub_header_cut = imus_file({imus_chunk_declaring("MAP ", 28)});
    put_text(map_sub_header_cut, "FRMT");
    const bytes frmt = imus_frmt(8, 11025, 1);
    // The file ends one byte before the record does. No format line is expected, so a partial
    // record must not be decoded.
    bytes frmt_record_cut = imus_file({imus_chunk_declaring("MAP ", 28)});
    put_bytes(frmt_record_cut, bytes(frmt.begin(), frmt.end() - 1));

    enum class source_kind { missing, directory, file };
    // A folder of that name gets the same first line as a missing file; only the reason line
    // behind it tells the two apart.
    const std::string no_source = "ERROR: The file \"song.imc\" does not exist.\n";
    const struct {
        const char* name;
        source_kind kind;
        bytes content;
        std::string output;  // after the banner
    } cases[] = {
        {"missing source", source_kind::missing, {}, no_source + REASON_NO_SUCH_NAME},
        {"directory as source", source_kind::directory, {}, no_source + REASON_FOLDER_AT_NAME},
        {"empty file", source_kind::file, {}, not_imus("song.imc")},
        {"three bytes", source_kind::file, to_bytes("imu"), not_imus("song.imc")},
        {"other magic", source_kind::file, imus_file({imus_chunk("data", {})}, "imux"), not_imus("song.imc")},
        {"a WAV file", source_kind::file, wav_file(DEFAULT_FIELDS, 8, AUDIO_8), not_imus("song.imc")},
        {"magic alone", source_kind::file, to_bytes("imus"), NO_DATA},
        {"15 bytes", source_kind::file, fifteen_bytes, NO_DATA},
        {"data chunk header cut short", source_kind::file, data_header_cut, NO_DATA},
        {"last chunk ends at the end of the file", source_kind::file, imus_file({imus_chunk("JUNK", {1, 2, 3})}),
         NO_DATA},
        {"chunk size beyond the end of the file", source_kind::file,
         imus_file({imus_chunk_declaring("JUNK", 100, bytes(10))}), NO_DATA},
        {"chunk size past 2^32", source_kind::file, wrap_trap, NO_DATA},
        {"MAP sub-chunk header cut short", source_kind::file, map_sub_header_cut, NO_DATA},
        {"FRMT record cut short", source_kind::file, frmt_record_cut, NO_DATA},
        {"format line stays", source_kind::file, imus_file({imus_map({frmt})}),
         format_line(11025, 8, true) + NO_DATA},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        if (c.kind == source_kind::directory)
            fs::create_directory(dir / "song.imc");
        if (c.kind == source_kind::file)
            put_file(dir, "song.imc", c.content);
        // Taken after the source is prepared, since the cases start with different contents:
        // nothing, a folder or a file.
        const std::vector<std::string> files_before = files_below(dir.path());
        run_result r = run_kalimba(dir, {"song.imc", "-d"});
        EXPECT_EQ(r.output, BANNER + c.output) << c.name;
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(files_below(dir.path()), files_before) << c.name;
        // Only this kind has content to read back.
        if (c.kind == source_kind::file) {
            EXPECT_EQ(read_file(dir / "song.imc"), c.content) << c.name;
        }
    }
}

// In most of these cases the target is the source under another name, which a comparison of names
// cannot see. Creating the file in the usual way would empty the source before it was read, so the
// content is checked as well as the listing.
TEST(KalimbaFailures, TargetThatCannotBeCreatedLeavesTheSourceUntouched)
{
    const struct {
        const char* name;
        // Runs when the source already stands in the directory, which the hard link needs.
        std::function<std::string(const temp_dir&)> target;  // prepares it, gives the argument
        std::string reason;                                   // the line of the system's reason
    } cases[] = {
        {"missing directory", [](const temp_dir&) { return std::string("missing/out.wav"); },
         reason_missing_folder("missing")},
        {"a directory",
         [](const temp_dir& d) {
             fs::create_directory(d / "out.wav");
             return std::string("out.wav");
         },
         REASON_FOLDER_AT_NAME},
        {"the source in another relative form", [](const temp_dir&) { return std::string("./song.imc"); },
         REASON_HELD_BY_RUN},
        {"the source through a directory and back",
         [](const temp_dir& d) {
             fs::create_directory(d / "sub");
             return std::string("sub/../song.imc");
         },
         REASON_HELD_BY_RUN},
        {"the source by absolute path", [](const temp_dir& d) { return (d / "song.imc").string(); },
         REASON_HELD_BY_RUN},
        {"a hard link to the source",
         [](const temp_dir& d) {
             fs::create_hard_link(d / "song.imc", d / "link.wav");
             return std::string("link.wav");
         },
         REASON_HELD_BY_RUN},
        {"a symbolic link to the source",
         [](const temp_dir& d) {
             // A relative link is resolved from the folder it stands in, so this one leads to the
             // source beside it.
             fs::create_symlink("song.imc", d / "link.wav");
             return std::string("link.wav");
         },
         REASON_HELD_BY_RUN},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        put_file(dir, "song.imc", SONG);
        const std::string target = c.target(dir);
        // Taken after the target is prepared, so that the folder or link made for the case counts
        // as already there.
        const std::vector<std::string> files_before = files_below(dir.path());
        run_result r = run_kalimba(dir, {"song.imc", target, "-d"});
        EXPECT_EQ(r.output, BANNER + cannot_create(target) + c.reason) << c.name;
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(files_below(dir.path()), files_before) << c.name;
        EXPECT_EQ(read_file(dir / "song.imc"), SONG) << c.name;
    }
}

TEST(KalimbaFailures, AudioCutShortGetsOnlyTheBytesThatExistAndAHeaderThatSaysSo)
{
    // The header is written again at the end with the size of the audio
    // written, a partial last frame included, so that a reader takes the
    // WAV for what it holds; from a file and from a pipe alike.
    const bytes held = pattern_bytes(30, 9);
    // One byte too many, a size that needs a second dot, and the largest a chunk can declare. The
    // dots follow the declared size, not the 30 bytes held, so the last round expects 4295 of
    // them.
    for (uint32_t declared : {31u, 1000001u, 0xFFFFFFFFu}) {
        temp_dir dir;
        const bytes source = imus_file({imus_chunk_declaring("data", declared, held)});
        put_file(dir, "song.imc", source);
        run_result r = run_kalimba(dir, {"song.imc", "-d"});
        // A line break takes the place of the closing text, so the error starts on its own line.
        EXPECT_EQ(r.output, BANNER + converting("song.imc", "song.WAV") + dots(declared) + "\n" +
                                cut_short("song.imc", 30, declared))
            << declared;
        EXPECT_EQ(r.exit_status, 1) << declared;
        EXPECT_EQ(read_file(dir / "song.WAV"), wav_file(DEFAULT_FIELDS, 30, held)) << declared;
        expect_python_reads(dir, "song.WAV", DEFAULT_FIELDS, held);
        // The run was told to delete the source, but an incomplete copy must not cost the user the
        // original.
        EXPECT_EQ(read_file(dir / "song.imc"), source) << declared;

        // "sh" fills $0 and the words added below become "$@". The source "-" stands for standard
        // input, which cannot be measured in advance as a file can. A pipeline's status is that of
        // its last command, here kalimba's.
        std::vector<std::string> args = {"-c", "cat song.imc | exec \"$@\" - piped.wav", "sh"};
        // The command may consist of more than one word, so its words are added one at a time.
        for (const std::string& word : tool_command(kalimba_program()))
            args.push_back(word);
        run_result piped = run_program("/bin/sh", args, dir.path());
        EXPECT_EQ(piped.exit_status, 1) << declared;
        EXPECT_EQ(read_file(dir / "piped.wav"), wav_file(DEFAULT_FIELDS, 30, held)) << declared;
    }
}

// Two ways for a write to fail: from the first byte on, and part of the way through the audio.
// Both must report the system's reason and leave the source alone although -d was given.
TEST(KalimbaFailures, FailedWritesKeepTheSource)
{
    const bytes audio = pattern_bytes(10000, 4);
    const bytes source = imus_file({imus_chunk("data", audio)});

    {
        // Every write fails, the header's included: the target leads to
        // the full device, which stays what it was, and so does the link.
        temp_dir dir;
        put_file(dir, "song.imc", source);
        link_to_full_device(dir / "full");
        // Recorded before the run, so that a cleanup which removed or replaced the link or the
        // device itself would show.
        const std::string device = what_stands_at("/dev/full");
        const std::string link = what_stands_at(dir / "full");
        run_result r = run_kalimba(dir, {"song.imc", "full", "-d"});
        EXPECT_EQ(r.output, BANNER + converting("song.imc", "full") + ".\n" + cannot_write("full") + REASON_NO_SPACE);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(read_file(dir / "song.imc"), source);
        EXPECT_EQ(what_stands_at(dir / "full"), link);
        EXPECT_EQ(what_stands_at("/dev/full"), device);
    }
    {
        // The header fits under a file size limit of a few kilobytes, the
        // audio does not; with SIGXFSZ ignored the limit makes writes fail
        // instead of ending the run.
        temp_dir dir;
        put_file(dir, "song.imc", source);
        // Ignored signals stay ignored across exec, so kalimba inherits the setting. Depending on
        // the shell a unit is 512 or 1024 bytes, which makes the limit 2048 or 4096; either lies
        // between the 44-byte header and the 10044 bytes of the whole WAV.
        std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 4; exec \"$@\"", "sh"};
        for (const std::string& word : tool_command(kalimba_program()))
            args.push_back(word);
        for (const char* word : {"song.imc", "out.wav", "-d"})
            args.push_back(word);
        run_result r = run_program("/bin/sh", args, dir.path());
        EXPECT_EQ(r.output, BANNER + converting("song.imc", "out.wav") + ".\n" + cannot_write("out.wav") +
                                reason_file_size_limit());
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(read_file(dir / "song.imc"), source);
        // The cut-short WAV never takes the name.
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"song.imc"});
    }
}

TEST(KalimbaFailures, NoMemoryForTheChunkBufferKeepsTheSource)
{
    if (built_with_sanitizer_shadow())
        GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
    if (tools_on_windows())
        GTEST_SKIP() << "an address-space limit (RLIMIT_AS) would bind wine itself, not the Windows program";
    // The chunk buffer is the run's one allocation after the WAV header is
    // written. The smallest address-space limit under which kalimba starts
    // and ends by itself leaves no room for it: found by bisection, since the
    // space a process needs to start depends on the system it runs on.
    const bytes source = imus_file({imus_chunk("data", AUDIO_8)});
    // Prepares the source and starts the run in the directory passed in, so the caller can look at
    // what is left afterwards.
    auto run_under = [&](size_t limit, temp_dir& dir) {
        put_file(dir, "song.imc", source);
        return run_program(kalimba_program(), {"song.imc", "-d"}, dir.path(), limit);
    };
    // Accepts success as well as the reported failure, since the search asks only whether the
    // process got as far as ending by itself. The banner at the very start rules out a loader that
    // failed with status 1 before the program ran.
    auto ran_to_its_end = [&](size_t limit) {
        temp_dir dir;
        run_result r = run_under(limit, dir);
        return (r.exit_status == 0 || r.exit_status == 1) && r.output.rfind(BANNER, 0) == 0;
    };
    // The search keeps two bounds: the run ends by itself under "enough" and does not under
    // "too_small". Zero serves as the lower one without being tried.
    size_t too_small = 0;
    size_t enough = size_t{64} << 20;
    // Confirms the upper bound first; without it the bisection could settle on a limit that never
    // worked.
    ASSERT_TRUE(ran_to_its_end(enough));
    // Halving 64 MiB until the gap is 4096 bytes takes 14 runs.
    while (enough - too_small > 4096) {
        size_t middle = too_small + (enough - too_small) / 2;
        if (ran_to_its_end(middle))
            enough = middle;
        else
            too_small = middle;
    }

    temp_dir dir;
    run_result r = run_under(enough, dir);
    // The line announcing the conversion is absent: memory is asked for before it is printed.
    EXPECT_EQ(r.output, BANNER + "ERROR: Not enough memory to convert \"song.imc\".\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(read_file(dir / "song.imc"), source);
    // The header was written before the buffer was asked for; the WAV that
    // holds it alone never takes the name.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"song.imc"});

    // Two more mebibytes make room for the buffer and the run finishes.
    temp_dir roomy;
    // This run shows that the failure above came from the limit and not from the source.
    run_result finished = run_under(enough + (size_t{2} << 20), roomy);
    EXPECT_EQ(finished.output, BANNER + converting("song.imc", "song.WAV") + "." + DONE);
    EXPECT_FALSE(file_exists(roomy / "song.imc"));
}

// Runs the same conversion on a pseudo-terminal and redirected. The two texts may differ in the
// marker alone.
TEST(KalimbaTerminal, InfoMarkerIsTheGlyphOnATerminalAndByte0xFEWhenRedirected)
{
    if (tools_on_windows())
        GTEST_SKIP() << "wine draws its own console on a pseudo-terminal, with cursor-control sequences of its "
                        "own (a blank may come as 'erase line, cursor forward'): the bytes are not the program's";
    const bytes source = imus_file({imus_map({imus_frmt(8, 11025, 1)}), imus_chunk("data", AUDIO_8)});
    const std::string redirected =
        BANNER + format_line(11025, 8, true) + converting("song.imc", "song.WAV") + "." + DONE;
    std::string on_terminal = redirected;
    // Each marker byte becomes the three UTF-8 bytes of U+25A0. None of them is 0xFE, so searching
    // on from the same position cannot find the replacement again and the loop ends.
    for (size_t at = on_terminal.find('\xFE'); at != std::string::npos; at = on_terminal.find('\xFE', at))
        on_terminal.replace(at, 1, "\xE2\x96\xA0");

    temp_dir dir;
    put_file(dir, "song.imc", source);
    // Each print reaches the terminal at once, so when "done!" shows, the
    // source must already be gone and the target written in full.
    bool checked_at_done = false;
    // The callback sees the output gathered so far while the program is still being followed,
    // which allows a look at the directory at that moment instead of after the exit.
    run_result r = run_program_on_terminal(kalimba_program(), {"song.imc", "-d"}, dir.path(),
                                           [&](const std::string& so_far, int) {
                                               // Output may arrive in several pieces, so this waits
                                               // for the word to be complete and then checks only
                                               // once.
                                               if (checked_at_done || so_far.find("done!") == std::string::npos)
                                                   return;
                                               checked_at_done = true;
                                               EXPECT_FALSE(file_exists(dir / "song.imc"));
                                               // The 44 header bytes and 8 of audio, 52 in all.
                                               EXPECT_EQ(read_file(dir / "song.WAV").size(), 44u + AUDIO_8.size());
                                           });
    // Without this the test would pass even if the callback had never seen the closing text and
    // its checks had not run.
    EXPECT_TRUE(checked_at_done);
    EXPECT_EQ(r.output, on_terminal);
    EXPECT_EQ(r.exit_status, 0);

    temp_dir again;
    put_file(again, "song.imc", source);
    EXPECT_EQ(run_kalimba(again, {"song.imc"}).output, redirected);
}
