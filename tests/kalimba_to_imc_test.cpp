// kalimba --to-imc, run as a process in a temporary directory: WAV files of
// real writers (sox, libsndfile's programs, Python's wave module) and of the
// fixture builder go into IMC files, the round trips through both
// directions give the same bytes, and every refusal writes nothing.
// Expected audio of the real writers' files comes from sox, a reader of its
// own.
#include "banners.h"
#include "bytes.h"
#include "fs.h"
#include "imus_builder.h"
#include "kalimba_lines.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"
#include "wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A reference to the text banners.h supplies. Expected outputs start with it where the command
// line has --to-imc; the last test switches to KALIMBA_BANNER for a command line without that
// option.
const std::string& BANNER = KALIMBA_TO_IMC_BANNER;
using namespace kalimba_lines;

// Initialized by position as rate, channels, bits, so {22050, 2, 16} is 16-bit stereo. written_imc
// and imus_frmt take bits, rate, channels instead; the fields are plain integers and a swapped
// pair still compiles.
struct pcm_format {
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
};

// The line expected right after the banner once the WAV's format has been accepted. A refusal of
// the WAV itself comes without it, while a refusal of the target or the original usually follows
// it. The space after \xFE also ends the hex escape, which would otherwise take in a following hex
// digit.
std::string wav_format_line(unsigned long rate, unsigned long bits, bool mono)
{
    return "\xFE Source WAV file is " + std::to_string(rate) + " Hz., " + std::to_string(bits) + " bit " +
           (mono ? "mono.\n" : "stereo.\n");
}

// The warning of a WAV whose format is not that of the IMC it is written
// like: rate, bits and channels of each.
std::string other_format(const std::string& wav, const pcm_format& w, const std::string& imc, uint32_t rate,
                         uint32_t bits, uint32_t channels)
{
    // The fields are 32 bits wide here because the IMC side can hold more than a WAV's 16-bit
    // fields: a channel count of 0x10002 is expected in the warning as "65538-channel", not cut to
    // 2.
    auto format = [](uint32_t r, uint32_t b, uint32_t ch) {
        return std::to_string(r) + " Hz., " + std::to_string(b) + " bit, " + std::to_string(ch) + "-channel";
    };
    return "WARNING: The WAV file \"" + wav + "\" is " + format(w.rate, w.bits, w.channels) +
           " audio and the IMC file \"" + imc + "\" " + format(rate, bits, channels) +
           "; the new IMC takes the WAV's format.\n";
}

// The full progress text of a successful conversion: the start of the line, one dot for each
// started million bytes of audio, then DONE. The division rounds up, so 0 bytes give no dot, 20
// bytes give one, 1000000 still one and 1000001 two.
std::string converted(const std::string& source, const std::string& target, size_t audio_size)
{
    return converting(source, target) + std::string((audio_size + 999999) / 1000000, '.') + DONE;
}

// The IMC the converter writes of its own: the "iMUS" head with the size of
// what follows it, a MAP chunk holding only the format record, whose first
// two fields are 0, and the DATA chunk.
bytes written_imc(uint32_t bits, uint32_t rate, uint32_t channels, const bytes& audio)
{
    // 44 counts what stands between the 8-byte "iMUS" head and the audio: MAP head 8, FRMT head 8,
    // the record's five 4-byte fields 20, DATA head 8. With 20 bytes of audio the size field holds
    // 64 and the file is 72 bytes long. Odd audio adds no pad byte to the sum.
    return imus_file({imus_map({imus_frmt(bits, rate, channels, 0, 0)}), imus_chunk("DATA", audio)}, "iMUS",
                     static_cast<uint32_t>(44 + audio.size()));
}

// The temporary directory is the working directory of the run, so the tests pass bare names such
// as in.wav, and the tool's messages can be compared without knowing where the directory lies.
run_result kalimba(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(kalimba_program(), args, dir.path());
}

// Needed where a case chains programs with && or a pipe. With &&, the first failing command sets
// the exit status, so the caller's check covers the whole chain.
run_result shell(const temp_dir& dir, const std::string& command)
{
    return run_program("/bin/sh", {"-c", command}, dir.path());
}

// Converts in.wav in dir and checks the IMC against the format and audio.
void expect_converted(const temp_dir& dir, const pcm_format& f, const bytes& audio, const std::string& name)
{
    // No target is named, so this also checks the derived name: in.wav becomes in.IMC. The IMC is
    // compared as a whole file, so a stray byte in the head, the record or after the audio fails
    // just as wrong samples do.
    run_result r = kalimba(dir, {"--to-imc", "in.wav"});
    EXPECT_EQ(r.output, BANNER + wav_format_line(f.rate, f.bits, f.channels == 1) +
                            converted("in.wav", "in.IMC", audio.size()))
        << name;
    EXPECT_EQ(r.exit_status, 0) << name;
    EXPECT_EQ(read_file(dir / "in.IMC"), written_imc(f.bits, f.rate, f.channels, audio)) << name;
}

}  // namespace

// Each command leaves an in.wav, sox extracts its audio as the expected bytes, and
// expect_converted runs the tool on the same file. The format in the table is stated by hand, so a
// misread header shows up even if the audio is right.
TEST(KalimbaToImc, WavFilesOfRealWritersKeepTheirFormatAndAudio)
{
    // Ends in a space so that a case can append the arguments: channels, bytes per sample, and the
    // number of audio bytes. "2 2 4000" therefore makes 16-bit stereo with 4000 bytes, and "1 1
    // 101" makes 8-bit mono with an odd 101. The single quotes let the shell pass the newlines and
    // double quotes on to Python unchanged.
    const char* const PYTHON_WAVE =
        "python3 -c 'import sys, wave\n"
        "w = wave.open(\"in.wav\", \"wb\")\n"
        "w.setnchannels(int(sys.argv[1])); w.setsampwidth(int(sys.argv[2])); w.setframerate(8000)\n"
        "w.writeframes(bytes(i * 7 % 256 for i in range(int(sys.argv[3]))))\n"
        "w.close()' ";
    const struct {
        const char* name;
        std::string command;  // writes in.wav
        pcm_format format;
    } cases[] = {
        {"sox, 16-bit stereo", "sox -n -r 22050 -c 2 -b 16 in.wav synth 0.25 sine 440 sine 660", {22050, 2, 16}},
        {"sox, 8-bit mono of an odd size, with its pad byte", "sox -n -r 11025 -c 1 -b 8 in.wav synth 0.0101 sine 440",
         {11025, 1, 8}},
        {"sox, 24-bit: WAVE_FORMAT_EXTENSIBLE and a fact chunk", "sox -n -r 48000 -c 2 -b 24 in.wav synth 0.1 sine 440",
         {48000, 2, 24}},
        {"sox into a pipe: the sizes it could not fill in",
         "sox -n -r 22050 -c 1 -b 16 -t wav - synth 0.2 sine 440 2>/dev/null | cat > in.wav", {22050, 1, 16}},
        {"libsndfile, 16-bit stereo",
         "sox -n -r 22050 -c 2 -b 16 src.au synth 0.2 sine 440 && sndfile-convert -pcm16 src.au in.wav",
         {22050, 2, 16}},
        {"libsndfile, unsigned 8-bit of an odd size",
         "sox -n -r 11025 -c 1 -b 16 src.au synth 0.0101 sine 440 && sndfile-convert -pcmu8 src.au in.wav",
         {11025, 1, 8}},
        {"libsndfile, 32-bit",
         "sox -n -r 44100 -c 2 -b 16 src.au synth 0.05 sine 440 && sndfile-convert -pcm32 src.au in.wav",
         {44100, 2, 32}},
        {"libsndfile, a bext chunk before the data and a LIST chunk after it",
         "sox -n -r 22050 -c 2 -b 16 src.au synth 0.1 sine 440 && sndfile-convert -pcm16 src.au plain.wav && "
         "sndfile-metadata-set --bext-description take --str-title tune --str-comment odd plain.wav in.wav",
         {22050, 2, 16}},
        {"Python's wave, 16-bit stereo", std::string(PYTHON_WAVE) + "2 2 4000", {8000, 2, 16}},
        {"Python's wave, 8-bit mono of an odd size without a pad byte", std::string(PYTHON_WAVE) + "1 1 101",
         {8000, 1, 8}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // With no encoding options for the output, sox writes the raw samples in the encoding it
        // read, so audio.raw can be compared byte for byte. Joining it with && makes a failed
        // writer and a failed extraction both show in one exit status.
        run_result written = shell(dir, c.command + " && sox in.wav -t raw audio.raw");
        // ASSERT leaves the whole test, not just this case: if a writer program is not installed,
        // the cases after it do not run, and the message names the one that failed.
        ASSERT_EQ(written.exit_status, 0) << c.name << ": " << written.error_output;
        expect_converted(dir, c.format, read_file(dir / "audio.raw"), c.name);
    }
}

TEST(KalimbaToImc, TheReaderFollowsTheRulesOfRiff)
{
    // 40 bytes are whole sample frames for the formats paired with this audio: ten of 16-bit
    // stereo, twenty of 16-bit mono, ten of 32-bit mono. The 7 bytes below go with 8-bit mono,
    // where an odd size is valid and the chunk needs a pad byte.
    const bytes audio = pattern_bytes(40, 3);
    const bytes odd_audio = pattern_bytes(7, 5);
    const bytes fmt = riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16));
    const bytes data = riff_chunk("data", audio);
    // The 16-byte fmt body with a 2-byte extension size of 0 appended, which makes the 18-byte
    // form that some writers use for plain PCM.
    bytes fmt_18 = wav_fmt(1, 1, 8000, 16);
    put_le16(fmt_18, 0);
    const bytes cue = riff_chunk("cue ", pattern_bytes(28, 2));
    // "ID3" is added after the RIFF chunk is built, so its size does not count these bytes. Three
    // bytes are too few for an 8-byte chunk head, and the walk has to end there without refusing
    // the file.
    bytes trailing = riff_wave({fmt, data});
    put_text(trailing, "ID3");
    // Several cases would fail loudly if their rule were broken. In the last one the second fmt
    // chunk says format 3, which is refused as not PCM, and the second data chunk has 7 bytes
    // instead of 40. In the third, a missed pad byte after the 3-byte or 7-byte chunk would put
    // the walk one byte off before it reaches fmt.
    const struct {
        const char* name;
        bytes wav;
        pcm_format format;
        // A reference to one of the two local audio buffers, which outlive the table. Replacing it
        // with a temporary in a case would need a closer look at lifetimes.
        const bytes& audio;
    } cases[] = {
        {"data before fmt", riff_wave({data, fmt}), {22050, 2, 16}, audio},
        {"LIST, fact, cue and unknown chunks stepped over",
         riff_wave({riff_chunk("LIST", to_bytes("INFOINAM\x04\0\0\0tune")), fmt, riff_chunk("fact", {10, 0, 0, 0}), cue,
                    riff_chunk("junk", pattern_bytes(9, 4)), data}),
         {22050, 2, 16}, audio},
        {"odd chunk sizes with their pad bytes, odd audio before fmt",
         riff_wave({riff_chunk("odd1", {1, 2, 3}), riff_chunk("data", odd_audio), riff_chunk("odd2", {4}),
                    riff_chunk("fmt ", wav_fmt(1, 1, 11025, 8))}),
         {11025, 1, 8}, odd_audio},
        {"fmt of 18 bytes", riff_wave({riff_chunk("fmt ", fmt_18), data}), {8000, 1, 16}, audio},
        {"extensible PCM", riff_wave({riff_chunk("fmt ", wav_fmt_extensible(1, 2, 44100, 16, 16)), data}),
         {44100, 2, 16}, audio},
        {"extensible 20 bits in 32: the container's bits",
         riff_wave({riff_chunk("fmt ", wav_fmt_extensible(1, 1, 48000, 32, 20)), data}), {48000, 1, 32}, audio},
        {"data size 0: the rest of the file", riff_wave({fmt, riff_chunk_declaring("data", 0, audio)}),
         {22050, 2, 16}, audio},
        {"data size past the end", riff_wave({fmt, riff_chunk_declaring("data", 0xFFFFFFFF, audio)}), {22050, 2, 16},
         audio},
        {"bytes after the data that make no chunk", trailing, {22050, 2, 16}, audio},
        {"only the first fmt and data chunks count",
         riff_wave({fmt, data, riff_chunk("fmt ", wav_fmt(3, 1, 8000, 32)), riff_chunk("data", odd_audio)}),
         {22050, 2, 16}, audio},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "in.wav", c.wav);
        expect_converted(dir, c.format, c.audio, c.name);
    }
}

// Takes an IMC to x.WAV, back to y.IMC in the tool's own layout, and on to z.WAV. The two WAVs
// must be equal, while y.IMC may differ from x.IMC because other chunks are not carried over. The
// second half writes x.WAV like x.IMC, where the original bytes themselves must come back.
TEST(KalimbaToImc, BothRoundTripsGiveTheSameBytes)
{
    const bytes audio = pattern_bytes(48, 6);
    const bytes odd_audio = pattern_bytes(33, 7);
    // The last two cases hold fields wider than a WAV's: 0x10001 channels become 1 in the WAV and
    // 0x10010 bits become 16. The way back through --like must still yield the original's full
    // 32-bit fields, so a field whose low 16 bits already agree has to stay as it is.
    const struct {
        const char* name;
        bytes imc;
    } cases[] = {
        {"no MAP chunk: the defaults", imus_file({imus_chunk("data", audio)})},
        {"the tool's own layout", written_imc(16, 22050, 1, audio)},
        {"8-bit mono among chunks and sub-chunks, odd audio, chunks after it",
         imus_file({imus_chunk("JUNK", {1, 2, 3}),
                    imus_map({imus_frmt(8, 11025, 1), imus_chunk("TEXT", to_bytes("x"))}),
                    imus_chunk("DATA", odd_audio), imus_chunk("TAIL", pattern_bytes(5, 8))},
                   "IMUS")},
        {"two MAP chunks: the second decides",
         imus_file({imus_map({imus_frmt(8, 11025, 1)}), imus_map({imus_frmt(16, 44100, 2)}),
                    imus_chunk("Data", audio)})},
        {"no audio", imus_file({imus_map({imus_frmt(16, 22050, 2)}), imus_chunk("data", {})})},
        // The WAV keeps 12 and 4 bits, and the low 16 bits of a channel
        // count, as the WAV direction writes them.
        {"12 bits", imus_file({imus_map({imus_frmt(12, 22050, 2)}), imus_chunk("data", audio)})},
        {"4 bits", imus_file({imus_map({imus_frmt(4, 8000, 1)}), imus_chunk("data", audio)})},
        {"channel count 65537", imus_file({imus_map({imus_frmt(16, 22050, 0x10001)}), imus_chunk("data", audio)})},
        {"bits field 65552", imus_file({imus_map({imus_frmt(0x10010, 22050, 2)}), imus_chunk("data", audio)})},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.IMC", c.imc);
        // Each of these three runs reads a file that an earlier one wrote, so a failure stops the
        // test here instead of producing misleading comparisons further down.
        ASSERT_EQ(kalimba(dir, {"x.IMC"}).exit_status, 0) << c.name;
        ASSERT_EQ(kalimba(dir, {"--to-imc", "x.WAV", "y.IMC"}).exit_status, 0) << c.name;
        ASSERT_EQ(kalimba(dir, {"y.IMC", "z.WAV"}).exit_status, 0) << c.name;
        EXPECT_EQ(read_file(dir / "z.WAV"), read_file(dir / "x.WAV")) << c.name;

        // The whole file is compared, so this holds the chunk tags in their own spelling, the JUNK
        // and TAIL chunks, and the size in the head. It also covers the IMC without a MAP chunk,
        // whose default format equals the WAV's and needs no record.
        run_result like = kalimba(dir, {"--to-imc", "--like", "x.IMC", "x.WAV", "w.IMC"});
        EXPECT_EQ(like.exit_status, 0) << c.name << like.output;
        EXPECT_EQ(read_file(dir / "w.IMC"), c.imc) << c.name;
    }
}

TEST(KalimbaToImc, LikeKeepsEveryChunkOfTheOriginalAroundTheNewFormatAndAudio)
{
    // 30 bytes are replaced by 45, so the TAIL chunk behind the audio has to move by 15 bytes, and
    // the data chunk's size is odd afterwards. No pad byte is expected in between.
    const bytes old_audio = pattern_bytes(30, 1);
    const bytes new_audio = pattern_bytes(45, 2);
    const bytes tail = imus_chunk("TAIL", pattern_bytes(6, 3));
    // Builds both the original and the expected file, so that they differ only in the three things
    // passed in: the MAP chunk, the audio and the head's size. JUNK before and TAIL after are the
    // same bytes in both.
    auto original_with = [&](const bytes& map, const bytes& audio, uint32_t head_size) {
        return imus_file({imus_chunk("JUNK", {9, 9}), map, imus_chunk("DATA", audio), tail}, "iMUS", head_size);
    };
    // The record's unused fields and MAP's other sub-chunks stay; the size
    // at offset 4 moves by as much as the audio (15 bytes), whatever it held.
    const bytes jump = imus_chunk("JUMP", pattern_bytes(12, 4));
    // The head size of 1000 is deliberately not the file's real size. Expecting 1015 shows that
    // the field is shifted by the change in audio length, 45 - 30, and not computed anew.
    const bytes original = original_with(imus_map({imus_frmt(16, 22050, 2, 7, 8), jump}), old_audio, 1000);
    const bytes expected = original_with(imus_map({imus_frmt(8, 11025, 1, 7, 8), jump}), new_audio, 1015);

    temp_dir dir;
    write_file(dir / "orig.IMC", original);
    write_file(dir / "new.wav",
               riff_wave({riff_chunk("fmt ", wav_fmt(1, 1, 11025, 8)), riff_chunk("data", new_audio)}));
    run_result r = kalimba(dir, {"--to-imc", "--like", "orig.IMC", "new.wav", "out.IMC"});
    // The warning stands between the WAV's format line and the progress text, and it does not
    // change the exit status checked below.
    EXPECT_EQ(r.output, BANNER + wav_format_line(11025, 8, true) +
                            other_format("new.wav", {11025, 1, 8}, "orig.IMC", 22050, 16, 2) +
                            converted("new.wav", "out.IMC", 45));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_file(dir / "out.IMC"), expected);
    EXPECT_EQ(read_file(dir / "orig.IMC"), original);

    // An original without a format record reads as 16 bits, 22050 Hz,
    // stereo: it takes audio of that format, and its bytes stay but for the
    // data chunk's size and the head's.
    const bytes no_record = original_with(imus_chunk("MAP ", {}), old_audio, 5);
    write_file(dir / "plain.IMC", no_record);
    write_file(dir / "stereo.wav",
               riff_wave({riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16)), riff_chunk("data", new_audio)}));
    // Empty output under -q also proves that no warning was given, since a warning is printed even
    // when quiet. The defaults therefore count as the same format as this WAV.
    EXPECT_EQ(kalimba(dir, {"-q", "--to-imc", "--like", "plain.IMC", "stereo.wav", "out2.IMC"}).output, "");
    EXPECT_EQ(read_file(dir / "out2.IMC"), original_with(imus_chunk("MAP ", {}), new_audio, 20));
}

TEST(KalimbaToImc, LikeWritesOnlyAnImcThatReadsBack)
{
    // Originals whose MAP chunk declares less than its format record, so
    // that the walk reads the record's fields as another chunk's head. Only
    // where the new fields leave that walk as it was is an IMC written; it
    // then reads back as the IMC of the tool's own layout does.
    const bytes old_audio = pattern_bytes(8, 4);
    // Within MAP's body the FRMT head takes bytes 0 to 7, the two unused fields 8 to 15, bits
    // starts at 16, rate at 20 and channels at 24. The declared sizes 12, 16 and 20 below each end
    // MAP at the start of a field, and the walk goes on from there as if a chunk began.
    const bytes data = imus_chunk("DATA", old_audio);
    // MAP declares 16: bits and rate are the head of a chunk of 8 bytes
    // ("JUNK" as bits), which ends 4 bytes past the record.
    const bytes bits_and_rate =
        imus_file({imus_chunk_declaring("MAP ", 16, imus_frmt(0x4A554E4B, 8, 2)), bytes(4, 0), data});
    // MAP declares 20: rate is a chunk's tag and channels its size.
    const bytes rate_and_channels =
        imus_file({imus_chunk_declaring("MAP ", 20, imus_frmt(16, 22050, 2)), bytes(2, 0), data});
    // MAP declares 12: the data chunk's head is the record's second unused
    // field ("DATA") and its bits (8), and the rate and channels its audio.
    const bytes into_audio =
        imus_file({imus_chunk_declaring("MAP ", 12, imus_frmt(8, 22050, 2, 0, 0x44415441))});
    // MAP declares 0: the FRMT sub-chunk is a chunk of its own, the record
    // its body.
    const bytes map_of_0 = imus_file({imus_chunk_declaring("MAP ", 0, imus_frmt(16, 22050, 2)), data});
    const std::string unreadable = "ERROR: An IMC written like \"orig.IMC\" would not read back: its format record "
                                   "or data chunk's size shares bytes with another chunk.\n";
    const struct {
        const char* name;
        bytes original;
        pcm_format wav;
        // Also decides which half of the loop below runs: a text here means a refusal with exit
        // status 1, and an empty one means that the IMC is written and read back.
        std::string after_format_line;  // "" for an IMC written
    } cases[] = {
        {"bits and rate as a chunk's head", bits_and_rate, {22050, 2, 16}, unreadable},
        {"rate and channels as a chunk's head, another rate: only the tag changes", rate_and_channels,
         {11025, 2, 16}, ""},
        {"rate and channels as a chunk's head, mono: the chunk's size changes", rate_and_channels, {22050, 1, 16},
         unreadable},
        {"a record that reaches into the audio, WAV of the default format", into_audio, {22050, 2, 16}, unreadable},
        {"MAP of size 0, another format", map_of_0, {11025, 1, 8}, ""},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "orig.IMC", c.original);
        const bytes audio = pattern_bytes(40, 6);
        write_file(dir / "new.wav", riff_wave({riff_chunk("fmt ", wav_fmt(1, c.wav.channels, c.wav.rate, c.wav.bits)),
                                               riff_chunk("data", audio)}));
        run_result r = kalimba(dir, {"--to-imc", "--like", "orig.IMC", "new.wav", "out.IMC"});
        const std::string line = wav_format_line(c.wav.rate, c.wav.bits, c.wav.channels == 1);
        if (!c.after_format_line.empty()) {
            // The exact output shows that the refusal comes before any warning: the mono case
            // differs from its original's record, yet no warning line is expected.
            EXPECT_EQ(r.output, BANNER + line + c.after_format_line) << c.name;
            EXPECT_EQ(r.exit_status, 1) << c.name;
            // Only the two inputs may remain, which rules out a finished out.IMC as well as an
            // unfinished file under another name.
            EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"new.wav", "orig.IMC"})) << c.name;
            continue;
        }
        EXPECT_EQ(r.exit_status, 0) << c.name << r.output;
        // Only the end of the output is compared, which leaves room for a warning between the
        // format line and the progress text.
        EXPECT_EQ(r.output.substr(r.output.size() - converted("new.wav", "out.IMC", 40).size()),
                  converted("new.wav", "out.IMC", 40))
            << c.name;
        // Two ways from the same new.wav have to meet: written like the original and read back,
        // and written in the tool's own layout and read back. Equal WAVs show that the odd
        // original did not change the format or audio a reader gets.
        ASSERT_EQ(kalimba(dir, {"out.IMC", "back.wav"}).exit_status, 0) << c.name;
        ASSERT_EQ(kalimba(dir, {"--to-imc", "new.wav", "own.IMC"}).exit_status, 0) << c.name;
        ASSERT_EQ(kalimba(dir, {"own.IMC", "own.wav"}).exit_status, 0) << c.name;
        EXPECT_EQ(read_file(dir / "back.wav"), read_file(dir / "own.wav")) << c.name;
    }
}

TEST(KalimbaToImc, LikeWarnsOfAWavOfAnotherFormatAndWritesIt)
{
    // Against a 16-bit 22050 Hz stereo original; bits and channels compare
    // as a WAV holds them, in 16 bits. Warnings come quiet or not, and leave
    // the exit status 0.
    const bytes audio = pattern_bytes(24, 3);
    // The low 16 bits of 0x10002 are 2, so a stereo WAV counts as the same format and must not be
    // warned about.
    const bytes original = imus_file({imus_map({imus_frmt(16, 22050, 0x10002)}), imus_chunk("DATA", audio)});
    const struct {
        const char* name;
        pcm_format wav;
        bool warned;
    } cases[] = {
        {"the same format, its channels in 16 bits", {22050, 2, 16}, false},
        {"24 bits", {22050, 2, 24}, true},
        {"8 bits", {22050, 2, 8}, true},
        {"44100 Hz", {44100, 2, 16}, true},
        {"mono", {22050, 1, 16}, true},
    };
    for (const auto& c : cases) {
        for (bool quiet : {false, true}) {
            temp_dir dir;
            write_file(dir / "orig.IMC", original);
            write_file(dir / "new.wav",
                       riff_wave({riff_chunk("fmt ", wav_fmt(1, c.wav.channels, c.wav.rate, c.wav.bits)),
                                  riff_chunk("data", audio)}));
            std::vector<std::string> args = {"--to-imc", "--like", "orig.IMC", "new.wav", "out.IMC"};
            // Placed at the front, because anything put right after --like would be taken as the
            // name of the original.
            if (quiet)
                args.insert(args.begin(), "-q");
            run_result r = kalimba(dir, args);
            // The channel count is passed in full: the comparison uses 16 bits, but the warning is
            // expected to print the 65538 that the IMC's field holds.
            const std::string warning =
                c.warned ? other_format("new.wav", c.wav, "orig.IMC", 22050, 16, 0x10002) : std::string();
            const std::string all = BANNER + wav_format_line(c.wav.rate, c.wav.bits, c.wav.channels == 1) + warning +
                                    converted("new.wav", "out.IMC", audio.size());
            // Under -q the banner, the format line and the progress text all go, and only the
            // warning is left. For the first case that means no output at all.
            EXPECT_EQ(r.output, quiet ? warning : all) << c.name;
            EXPECT_EQ(r.exit_status, 0) << c.name;
            EXPECT_TRUE(file_exists(dir / "out.IMC")) << c.name;
        }
    }
}

TEST(KalimbaToImc, RefusalsWriteNothingAndKeepTheSource)
{
    const bytes audio = pattern_bytes(16, 1);
    const bytes fmt = riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16));
    const bytes data = riff_chunk("data", audio);
    const bytes imc = imus_file({imus_chunk("data", audio)});
    // The last byte of an extensible fmt body belongs to the sub-format GUID. Flipping one bit
    // there leaves the leading format code 1 in place but makes the GUID unknown, so the tool must
    // compare all of it. The message then gives the outer format, 0xFFFE or 65534, whereas a
    // recognized float GUID is reported as 3.
    bytes unknown_sub_format = wav_fmt_extensible(1, 2, 22050, 16, 16);
    unknown_sub_format.back() ^= 1;
    // The WAV's format line comes before any refusal of the target or the
    // original.
    const std::string stereo = wav_format_line(22050, 16, false);
    // A case with neither prepare nor wav has no song.wav at all, and empty args stand for the
    // plain conversion of song.wav. A data chunk of size 0 takes the rest of the file, which hides
    // the fmt chunk behind it. A fmt chunk declaring 41 bytes with 40 present is dropped, unlike a
    // data chunk that is too long. OLD.imc counts as old.IMC despite the case, and is refused
    // before the WAV's format line.
    const struct {
        const char* name;
        std::string prepare;  // a shell command that writes song.wav, or ""
        bytes wav;            // else song.wav's bytes
        std::vector<std::string> args;
        std::string output;  // after the banner
    } cases[] = {
        {"float from sox", "sox -n -e floating-point -b 32 song.wav synth 0.01 sine 300", {}, {},
         "ERROR: The WAV file \"song.wav\" is not PCM audio (format 3); only PCM goes into an IMC.\n"},
        {"IMA ADPCM from libsndfile",
         "sox -n -r 22050 -c 1 -b 16 src.au synth 0.05 sine 300 && sndfile-convert -ima-adpcm src.au song.wav", {}, {},
         "ERROR: The WAV file \"song.wav\" is not PCM audio (format 17); only PCM goes into an IMC.\n"},
        {"three channels from sox", "sox -n -c 3 -b 16 song.wav synth 0.01 sine 300", {}, {},
         "ERROR: The WAV file \"song.wav\" has 3 channels; an IMC holds 1 or 2.\n"},
        {"extensible float", "", riff_wave({riff_chunk("fmt ", wav_fmt_extensible(3, 2, 22050, 32, 32)), data}), {},
         "ERROR: The WAV file \"song.wav\" is not PCM audio (format 3); only PCM goes into an IMC.\n"},
        {"extensible of an unknown sub-format", "", riff_wave({riff_chunk("fmt ", unknown_sub_format), data}), {},
         "ERROR: The WAV file \"song.wav\" is not PCM audio (format 65534); only PCM goes into an IMC.\n"},
        {"extensible cut to 16 bytes", "", riff_wave({riff_chunk("fmt ", wav_fmt(0xFFFE, 2, 22050, 16)), data}), {},
         "ERROR: The WAV file \"song.wav\" is not PCM audio (format 65534); only PCM goes into an IMC.\n"},
        {"no channels", "", riff_wave({riff_chunk("fmt ", wav_fmt(1, 0, 22050, 16)), data}), {},
         "ERROR: The WAV file \"song.wav\" has 0 channels; an IMC holds 1 or 2.\n"},
        {"no bits", "", riff_wave({riff_chunk("fmt ", wav_fmt(1, 1, 22050, 0)), data}), {},
         "ERROR: The WAV file \"song.wav\" has 0 bits per sample; PCM has 1 to 32.\n"},
        {"an IMC file", "", imc, {}, "ERROR: The file \"song.wav\" is not a RIFF/WAVE file.\n"},
        {"RIFF of another form", "", [] {
             // Offset 8 is the form type, after the "RIFF" tag and the 4-byte size. It turns
             // "WAVE" into "AAVE", so the outer tag alone must not be enough.
             bytes b = riff_wave({});
             b[8] = 'A';
             return b;
         }(), {}, "ERROR: The file \"song.wav\" is not a RIFF/WAVE file.\n"},
        {"no data chunk", "", riff_wave({fmt}), {}, "ERROR: The WAV file \"song.wav\" has no data chunk.\n"},
        {"no fmt chunk", "", riff_wave({data}), {}, "ERROR: The WAV file \"song.wav\" has no fmt chunk.\n"},
        {"fmt of 14 bytes", "", riff_wave({riff_chunk("fmt ", bytes(14, 1)), data}), {},
         "ERROR: The WAV file \"song.wav\" has no fmt chunk.\n"},
        {"fmt behind data of size 0", "", riff_wave({riff_chunk_declaring("data", 0, audio), fmt}), {},
         "ERROR: The WAV file \"song.wav\" has no fmt chunk.\n"},
        {"fmt cut short by the end of the file", "",
         riff_wave({data, riff_chunk_declaring("fmt ", 41, wav_fmt_extensible(1, 2, 22050, 16, 16))}), {},
         "ERROR: The WAV file \"song.wav\" has no fmt chunk.\n"},
        {"missing source", "", {}, {"--to-imc", "gone.wav"},
         "ERROR: The file \"gone.wav\" does not exist.\n" + REASON_NO_SUCH_NAME},
        {"the source -, with no file of that name", "", {}, {"--to-imc", "-", "song.IMC"},
         "ERROR: The file \"-\" does not exist; --to-imc reads its WAV from a file, not from standard input.\n" +
             REASON_NO_SUCH_NAME},
        {"the target is a WAV", "", riff_wave({fmt, data}), {"--to-imc", "song.wav", "other.wav"},
         stereo + "ERROR: The target [other.wav] is itself a WAV file; it is not written over.\n"},
        {"target in a missing directory", "", riff_wave({fmt, data}), {"--to-imc", "song.wav", "no/song.IMC"},
         stereo + "ERROR: Unable to create target .IMC file [no/song.IMC].\n" + reason_missing_folder("no")},
        {"missing original", "", riff_wave({fmt, data}), {"--to-imc", "--like", "gone.IMC", "song.wav"},
         stereo + "ERROR: The file \"gone.IMC\" does not exist.\n" + REASON_NO_SUCH_NAME},
        {"original that is no IMC", "", riff_wave({fmt, data}), {"--to-imc", "--like", "other.wav", "song.wav"},
         stereo + "ERROR: The file \"other.wav\" is not a valid IMC/IMU.\n"},
        {"original without audio", "", riff_wave({fmt, data}), {"--to-imc", "--like", "nodata.IMC", "song.wav"},
         stereo + "ERROR: Unable to locate DATA segment of IMC file.\n"},
        {"original without a format record, audio of another format", "",
         riff_wave({riff_chunk("fmt ", wav_fmt(1, 1, 22050, 16)), data}), {"--to-imc", "--like", "old.IMC", "song.wav"},
         wav_format_line(22050, 16, true) +
             "ERROR: The IMC file \"old.IMC\" has no format record to hold the WAV's format.\n"},
        {"original as the target", "", riff_wave({fmt, data}),
         {"--to-imc", "--like", "old.IMC", "song.wav", "OLD.imc"}, SAME_NAME},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        if (!c.prepare.empty())
            ASSERT_EQ(shell(dir, c.prepare).exit_status, 0) << c.name;
        else if (!c.wav.empty())
            write_file(dir / "song.wav", c.wav);
        // These stand in every case's directory and serve several roles: other.wav is a target
        // that must not be written over and an original that is no IMC, old.IMC has audio but no
        // format record, and nodata.IMC has a valid head but no audio.
        write_file(dir / "other.wav", riff_wave({fmt, data}));
        write_file(dir / "old.IMC", imc);
        write_file(dir / "nodata.IMC", imus_file({imus_chunk("JUNK", {})}));
        // Taken after the preparation, so files left by it, such as src.au, count as present
        // before and do not look like something the tool wrote.
        const std::vector<std::string> files_before = files_below(dir.path());
        const bytes source_before = file_exists(dir / "song.wav") ? read_file(dir / "song.wav") : bytes();
        std::vector<std::string> args = c.args.empty() ? std::vector<std::string>{"--to-imc", "song.wav"} : c.args;
        // -d asks for the source to be deleted after conversion. Adding it to each refusal checks
        // the costly mistake, a source lost although no IMC was written.
        args.push_back("-d");
        run_result r = kalimba(dir, args);
        EXPECT_EQ(r.output, BANNER + c.output) << c.name;
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(files_below(dir.path()), files_before) << c.name;
        if (file_exists(dir / "song.wav")) {
            EXPECT_EQ(read_file(dir / "song.wav"), source_before) << c.name;
        }
    }
}

TEST(KalimbaToImc, AnInputThatIsNoRegularFileIsSaidToBeOne)
{
    // A pipe, a device or a directory exists, but a WAV and the IMC it is
    // written like are read only from regular files; the error line says
    // so rather than that the file is missing. Windows has no FIFO and no
    // /dev/stdin: there only the directory applies.
    const bytes wav = riff_wave({riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16)), riff_chunk("data", pattern_bytes(8, 1))});
    const std::string stereo = wav_format_line(22050, 16, false);
    // The wording is the same whether the name was given as the WAV or after --like; only the
    // stereo line in front tells that the WAV had already been read.
    auto not_regular = [](const std::string& name) {
        return "ERROR: The file \"" + name + "\" is not a regular file; --to-imc reads only regular files.\n";
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string output;  // after the banner
        bool posix_only;
    } cases[] = {
        {"a FIFO as the WAV", {"--to-imc", "fifo", "out.IMC"}, not_regular("fifo"), true},
        {"/dev/stdin as the WAV", {"--to-imc", "/dev/stdin", "out.IMC"}, not_regular("/dev/stdin"), true},
        {"a directory as the WAV", {"--to-imc", "sub", "out.IMC"}, not_regular("sub"), false},
        {"a FIFO as the original", {"--to-imc", "--like", "fifo", "song.wav", "out.IMC"},
         stereo + not_regular("fifo"), true},
        {"a missing WAV", {"--to-imc", "gone.wav", "out.IMC"},
         "ERROR: The file \"gone.wav\" does not exist.\n" + REASON_NO_SUCH_NAME, false},
    };
    for (const auto& c : cases) {
        if (c.posix_only && tools_on_windows())
            continue;
        temp_dir dir;
        write_file(dir / "song.wav", wav);
        // An empty directory does not appear in the file list expected at the end of the case,
        // which names only the FIFO and song.wav.
        fs::create_directory(dir / "sub");
        ASSERT_EQ(shell(dir, "mkfifo fifo").exit_status, 0);
        // Standard input is the FIFO, held open for writing so that no
        // open of it waits.
        std::vector<std::string> words = {"-c", "exec 3<>fifo; exec \"$@\" <fifo", "sh"};
        // Starting the tool may take more than one word, so the words are added one by one ahead
        // of the case's arguments.
        for (const std::string& word : tool_command(kalimba_program()))
            words.push_back(word);
        words.insert(words.end(), c.args.begin(), c.args.end());
        run_result run = run_program("/bin/sh", words, dir.path());
        EXPECT_EQ(run.output, BANNER + c.output) << c.name;
        EXPECT_EQ(run.exit_status, 1) << c.name;
        EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"fifo", "song.wav"})) << c.name;
    }
}

// Runs four combinations: a target on the full device or under a file size limit, each with and
// without --like. The arguments include -d, so a failed write must also hold back the deletion of
// the source.
TEST(KalimbaToImc, FailedWritesKeepTheSourceAndLeaveNoTarget)
{
    // Every write fails on the full device, reached through a link that
    // stays as it was; under a file size limit of 4 KiB the head goes in
    // and the audio does not, and the unfinished IMC never takes the
    // target's name.
    const bytes wav =
        riff_wave({riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16)), riff_chunk("data", pattern_bytes(10000, 1))});
    const std::vector<std::string> plain = {};
    const std::vector<std::string> like_old = {"--like", "old.IMC"};
    // Kept for the check after the loops: the device node itself must not be replaced or removed
    // by a tool that follows the link or cleans up after its failure.
    const std::string device = what_stands_at("/dev/full");
    for (const std::string target : {"full", "out.IMC"}) {
        for (const std::vector<std::string>& like : {plain, like_old}) {
            temp_dir dir;
            if (target == "full")
                link_to_full_device(dir / "full");
            // Recorded after the link is made and before the run. For "full" it describes the
            // link, and for out.IMC it describes a name where nothing stands yet; both must be
            // unchanged afterwards.
            const std::string before = what_stands_at(dir / target);
            write_file(dir / "song.wav", wav);
            write_file(dir / "old.IMC", imus_file({imus_chunk("JUNK", {1}), imus_chunk("data", pattern_bytes(5, 2))}));
            std::vector<std::string> args = {"--to-imc"};
            args.insert(args.end(), like.begin(), like.end());
            args.insert(args.end(), {"song.wav", target, "-d"});
            run_result r = run_program(kalimba_program(), args, dir.path(), 0, 4096);
            // One dot is out when the write fails. The newline after it ends the progress line so
            // that the error starts on its own, and DONE does not appear.
            EXPECT_EQ(r.output, BANNER + wav_format_line(22050, 16, false) + converting("song.wav", target) + ".\n" +
                                    "ERROR: Unable to write target .IMC file [" + target + "].\n" +
                                    (target == "full" ? REASON_NO_SPACE : reason_file_size_limit()))
                << target << like.size();
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(read_file(dir / "song.wav"), wav);
            EXPECT_EQ(what_stands_at(dir / target), before) << target;
            // The list is in name order, which is why "full" goes in front of "old.IMC". Any
            // unfinished IMC left under a temporary name would show up here as an extra entry.
            std::vector<std::string> left = {"old.IMC", "song.wav"};
            if (target == "full")
                left.insert(left.begin(), "full");
            EXPECT_EQ(list_dir(dir.path()), left) << target;
        }
    }
    EXPECT_EQ(what_stands_at("/dev/full"), device);
}

TEST(KalimbaToImc, AWavThatShrinksWhileItIsReadLeavesNoTarget)
{
    if (tools_on_windows())
        GTEST_SKIP() << "a Windows run has no stop for the test to act at";
    // 2.5 MB of audio, sparse on the disk, cut to its head once the first
    // million bytes are converted: the IMC would declare audio it lacks.
    const uint64_t audio = 2500000;
    temp_dir dir;
    const bytes head = riff_wave({riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16)), riff_chunk_declaring("data", audio, {})});
    write_file(dir / "song.wav", head);
    // Growing the file gives it the 2500000 bytes that its data chunk already declares. At the
    // start of the run the WAV is therefore consistent, and only the cut in the callback makes it
    // short.
    fs::resize_file(dir / "song.wav", head.size() + audio);
    bool stopped = false;
    // The callback runs while the tool is held at the stop named "chunk". It leaves 1000 bytes of
    // audio behind the head, fewer than have been read by then, so the next read finds the end of
    // the file.
    run_result r = run_program_stopped_at(
        kalimba_program(), {"--to-imc", "song.wav", "-d"}, dir.path(), "chunk",
        [&](int) { fs::resize_file(dir / "song.wav", head.size() + 1000); }, stopped);
    // Without this, a run that missed the stop would convert the whole file, and the checks below
    // would fail for a reason that has nothing to do with the cut.
    ASSERT_TRUE(stopped);
    EXPECT_NE(r.output.find("ERROR: The audio data of \"song.wav\" is cut short: the file holds "), std::string::npos)
        << r.output;
    EXPECT_EQ(r.exit_status, 1) << r.output;
    // song.wav must still be there in spite of -d, and no IMC may remain, not even an unfinished
    // one.
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"song.wav"}) << r.output;
}

TEST(KalimbaToImc, AudioTooLongForAnImcIsRefused)
{
    // A streaming writer's data chunk of size 0 in a sparse file of 4 GiB:
    // the audio would be 4 GiB - 32 bytes, more than an IMC's sizes count.
    temp_dir dir;
    {
        // The inner block closes the stream, so the last byte is flushed to the disk before the
        // tool opens the file.
        std::ofstream out(dir / "song.wav", std::ios::binary);
        const bytes head =
            riff_wave({riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16)), riff_chunk_declaring("data", 0, {})});
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        // The last byte lands at offset 2^32 + 11, which makes the file 2^32 + 12 bytes long. Less
        // the 44 bytes of the WAV's head, that leaves 2^32 - 32 bytes of audio: it would fit a
        // 32-bit size by itself, but the IMC's head size, 44 more, would not.
        out.seekp(static_cast<std::streamoff>(0xFFFFFFFFull + 12));
        out.put('\0');
        ASSERT_TRUE(out.good());
    }
    run_result r = kalimba(dir, {"--to-imc", "song.wav"});
    // No format line is expected, so the length is refused before the WAV's format is reported.
    EXPECT_EQ(r.output, BANNER + "ERROR: The audio of \"song.wav\" is too long for an IMC file.\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"song.wav"});
}

TEST(KalimbaToImc, TheOptionsOfTheOtherDirectionServeThisOne)
{
    const std::string LIKE_ALONE = "ERROR: Option --like goes only with --to-imc and one source.\n";
    const bytes audio = pattern_bytes(20, 9);
    const bytes wav = riff_wave({riff_chunk("fmt ", wav_fmt(1, 1, 8000, 16)), riff_chunk("data", audio)});
    const bytes imc = written_imc(16, 8000, 1, audio);
    const std::string line = wav_format_line(8000, 16, true);
    // The two sources hold the same audio, so one expected IMC serves for both. "./a.wav" derives
    // ./a.IMC, which must be recognized as the a.IMC already written although it is spelled
    // differently. x.IMC does not exist in the directory, so that refusal rests on the names
    // alone. Usage errors exit with 2, failed conversions with 1.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string output;  // after the banner
        int status;
        std::vector<std::string> files_after;
    } cases[] = {
        {"many sources, each to its derived name, one deleted source each",
         {"-m", "-d", "--to-imc", "a.wav", "b.wav"},
         line + converted("a.wav", "a.IMC", 20) + line + converted("b.wav", "b.IMC", 20) +
             "\xFE Files converted: 2, failed: 0.\n",
         0, {"a.IMC", "b.IMC"}},
        {"a second source of the target written", {"-m", "--to-imc", "a.wav", "./a.wav"},
         line + converted("a.wav", "a.IMC", 20) +
             "ERROR: The target .IMC file [./a.IMC] of \"./a.wav\" was written from \"a.wav\" in this run; not "
             "converted.\n\xFE Files converted: 1, failed: 1.\n",
         1, {"a.IMC", "a.wav", "b.wav"}},
        {"into an output directory", {"--to-imc", "-o", "out", "a.wav"},
         line + converted("a.wav", "out" + tool_separator() + "a.IMC", 20), 0,
         {"a.wav", "b.wav", "out/a.IMC"}},
        {"the derived name is the source's", {"--to-imc", "x.IMC"}, SAME_NAME, 1, {"a.wav", "b.wav"}},
        {"--like without --to-imc", {"--like", "x.IMC", "a.wav"}, LIKE_ALONE + USAGE_WITH_OPTIONS, 2,
         {"a.wav", "b.wav"}},
        {"--like with -m", {"-m", "--to-imc", "--like", "x.IMC", "a.wav"}, LIKE_ALONE + USAGE_WITH_OPTIONS, 2,
         {"a.wav", "b.wav"}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "a.wav", wav);
        write_file(dir / "b.wav", wav);
        run_result r = kalimba(dir, c.args);
        // The banner follows from the option's presence alone, so even a usage error on a command
        // line with --to-imc starts with this direction's banner.
        const bool to_imc = std::find(c.args.begin(), c.args.end(), "--to-imc") != c.args.end();
        EXPECT_EQ(r.output, (to_imc ? BANNER : KALIMBA_BANNER) + c.output) << c.name;
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        EXPECT_EQ(files_below(dir.path()), c.files_after) << c.name;
        for (const std::string& name : c.files_after) {
            // The length test keeps the subtraction from wrapping for names of fewer than four
            // characters. WAV names are passed over, since only IMC files have the expected bytes.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".IMC") {
                EXPECT_EQ(read_file(dir / name), imc) << c.name << " " << name;
            }
        }
    }

    {
        // An existing IMC at the target is replaced.
        temp_dir dir;
        write_file(dir / "a.wav", wav);
        // The old file has 316 bytes and the new one 72, so writing into it without cutting it off
        // would leave old audio behind and fail the comparison.
        write_file(dir / "old.IMC", imus_file({imus_chunk("data", pattern_bytes(300, 2))}));
        run_result r = kalimba(dir, {"--to-imc", "a.wav", "old.IMC"});
        EXPECT_EQ(r.output, BANNER + line + converted("a.wav", "old.IMC", 20));
        EXPECT_EQ(read_file(dir / "old.IMC"), imc);
    }
    {
        // The source "-" is the file of that name, never standard input.
        temp_dir dir;
        // The file holds the usual WAV, so a tool that read standard input for "-" could not
        // produce the expected IMC.
        write_file(dir / "-", wav);
        run_result r = kalimba(dir, {"--to-imc", "-", "dash.IMC"});
        EXPECT_EQ(r.output, BANNER + line + converted("-", "dash.IMC", 20));
        EXPECT_EQ(read_file(dir / "dash.IMC"), imc);
    }

    // -c: the IMC on standard output, every message on standard error;
    // like an original of another format and length, it comes out the same.
    temp_dir dir;
    write_file(dir / "a.wav", wav);
    // It has the tool's own layout, so once format and audio are replaced nothing of it is left to
    // tell the two runs apart. The head's size shows it: 44 + 7 = 51, moved by the 13 bytes of
    // extra audio, is 64, the same as 44 + 20.
    write_file(dir / "x.IMC", written_imc(8, 11025, 2, pattern_bytes(7, 1)));
    const std::vector<std::string> own = {"-c", "--to-imc", "a.wav"};
    const std::vector<std::string> like = {"-c", "--to-imc", "--like", "x.IMC", "a.wav"};
    for (const std::vector<std::string>& args : {own, like}) {
        run_result r = kalimba(dir, args);
        // The IMC must be the only thing on standard output; a banner or progress dot among its
        // bytes would spoil it for whatever reads the pipe.
        EXPECT_EQ(r.output, std::string(imc.begin(), imc.end())) << args.size();
        const std::string warning =
            args == like ? other_format("a.wav", {8000, 1, 16}, "x.IMC", 11025, 8, 2) : std::string();
        // With no target file to name, the progress line says "<standard output>". The order of
        // the messages is the same as in a run that writes a file.
        EXPECT_EQ(r.error_output, BANNER + line + warning + converted("a.wav", "<standard output>", 20))
            << args.size();
        EXPECT_EQ(r.exit_status, 0) << args.size();
    }
}
