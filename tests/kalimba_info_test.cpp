// kalimba --info, run as a process on real files: a WAV of sox and one of
// kalimba's, an IMC of --to-imc, one with chunks besides its format record,
// one cut short and a file that is no music, each told as lines and as
// JSON parsed back; nothing is written.
#include "banners.h"
#include "bytes.h"
#include "fs.h"
#include "imus_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

run_result kalimba(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(kalimba_program(), args, dir.path());
}

// The files every case reads, made in dir: sox.wav by sox, to_imc.IMC from
// it by --to-imc, markers.IMC with a text and a jump chunk in its MAP chunk
// and a chunk after its audio, kalimba.wav from it, cut.IMC its first 1089
// bytes (1000 of its 22050 audio bytes), and notes.txt.
void make_files(const temp_dir& dir)
{
    run_result sox =
        run_program("/bin/sh", {"-c", "sox -n -r 8000 -c 1 -b 16 sox.wav synth 0.25 sine 440"}, dir.path());
    ASSERT_EQ(sox.exit_status, 0) << sox.error_output;
    ASSERT_EQ(kalimba(dir, {"-q", "--to-imc", "sox.wav", "to_imc.IMC"}).exit_status, 0);
    const bytes markers = imus_file({imus_map({imus_frmt(8, 11025, 1), imus_chunk("TEXT", to_bytes("intro")),
                                               imus_chunk("JUMP", pattern_bytes(16, 2))}),
                                     imus_chunk("DATA", pattern_bytes(22050, 3)), imus_chunk("TAIL", to_bytes("end"))});
    write_file(dir / "markers.IMC", markers);
    ASSERT_EQ(kalimba(dir, {"-q", "markers.IMC", "kalimba.wav"}).exit_status, 0);
    write_file(dir / "cut.IMC", bytes(markers.begin(), markers.begin() + 1089));
    write_file(dir / "notes.txt", to_bytes("not music\n"));
}

const std::string MARKERS_HEAD =
    "  File type:   IMC/IMU music file\n"
    "  Channels:    1\n"
    "  Sample rate: 11025 Hz.\n"
    "  Bits:        8\n"
    "  Length:      0:00:02.00 = 22050 frames\n"
    "  Audio size:  22050 bytes\n"
    "  Chunks:\n"
    "    \"MAP \" at 8, 65 bytes\n"
    "      \"FRMT\" at 16, 20 bytes\n"
    "      \"TEXT\" at 44, 5 bytes\n"
    "      \"JUMP\" at 57, 16 bytes\n"
    "    \"DATA\" at 81, 22050 bytes\n";

}  // namespace

TEST(KalimbaInfo, TellsFormatLengthAndChunksAndWhatIsMissing)
{
    temp_dir dir;
    make_files(dir);
    const struct {
        const char* file;
        std::string lines;  // after the "Input file" line
        int exit_status;
    } cases[] = {
        {"sox.wav",
         "  File type:   RIFF/WAVE file, PCM\n  Channels:    1\n  Sample rate: 8000 Hz.\n  Bits:        16\n"
         "  Length:      0:00:00.25 = 2000 frames\n  Audio size:  4000 bytes\n",
         0},
        {"kalimba.wav",
         "  File type:   RIFF/WAVE file, PCM\n  Channels:    1\n  Sample rate: 11025 Hz.\n  Bits:        8\n"
         "  Length:      0:00:02.00 = 22050 frames\n  Audio size:  22050 bytes\n",
         0},
        {"to_imc.IMC",
         "  File type:   IMC/IMU music file\n  Channels:    1\n  Sample rate: 8000 Hz.\n  Bits:        16\n"
         "  Length:      0:00:00.25 = 2000 frames\n  Audio size:  4000 bytes\n  Chunks:\n"
         "    \"MAP \" at 8, 28 bytes\n      \"FRMT\" at 16, 20 bytes\n    \"DATA\" at 44, 4000 bytes\n",
         0},
        {"markers.IMC", MARKERS_HEAD + "    \"TAIL\" at 22139, 3 bytes\n", 0},
        {"cut.IMC",
         MARKERS_HEAD + "ERROR: The audio data of \"cut.IMC\" is cut short: the file holds 1000 of its 22050 bytes.\n", 1},
        {"notes.txt", "ERROR: The file \"notes.txt\" is neither an IMC/IMU music file nor a RIFF/WAVE file.\n", 1},
        {"missing.IMC", "ERROR: The file \"missing.IMC\" does not exist.\n" + REASON_NO_SUCH_NAME, 1},
    };
    const std::vector<std::string> before = {"cut.IMC", "kalimba.wav", "markers.IMC", "notes.txt", "sox.wav",
                                             "to_imc.IMC"};
    for (const auto& c : cases) {
        run_result r = kalimba(dir, {"--info", c.file});
        EXPECT_EQ(r.exit_status, c.exit_status) << c.file;
        EXPECT_EQ(r.output, KALIMBA_BANNER + "\xFE Input file:  \"" + c.file + "\"\n" + c.lines + "\n") << c.file;
    }
    EXPECT_EQ(list_dir(dir.path()), before);

    // One object a line, parsed back; every message on standard error.
    std::vector<std::string> args = {
        "-c",
        "\"$@\" -I --json sox.wav markers.IMC cut.IMC notes.txt > info.json; status=$?\n"
        "python3 -c 'import json, sys\n"
        "for o in map(json.loads, sys.stdin):\n"
        "    chunks = [c[\"tag\"] + \"/\" + str(len(c.get(\"chunks\", []))) for c in o.get(\"chunks\", [])]\n"
        "    print(o[\"file\"], o[\"type\"], o[\"bits\"], o[\"rate\"], o[\"channels\"], o[\"frames\"],\n"
        "          o[\"seconds\"], o[\"audio_size\"], o[\"audio_held\"], \" \".join(chunks), o.get(\"error\"))'"
        " < info.json && exit $status",
        "sh"};
    for (const std::string& word : tool_command(kalimba_program()))
        args.push_back(word);
    run_result json = run_program("/bin/sh", args, dir.path());
    EXPECT_EQ(json.exit_status, 1) << json.error_output;
    EXPECT_EQ(json.output,
              "sox.wav wav 16 8000 1 2000 0.25 4000 4000  None\n"
              "markers.IMC imc 8 11025 1 22050 2.0 22050 22050 MAP /3 DATA/0 TAIL/0 None\n"
              "cut.IMC imc 8 11025 1 22050 2.0 22050 1000 MAP /3 DATA/0 The audio data of \"cut.IMC\" is cut short: "
              "the file holds 1000 of its 22050 bytes.\n"
              "notes.txt None None None None None None None None  The file \"notes.txt\" is neither an IMC/IMU "
              "music file nor a RIFF/WAVE file.\n");
    EXPECT_EQ(json.error_output,
              "ERROR: The audio data of \"cut.IMC\" is cut short: the file holds 1000 of its 22050 bytes.\n"
              "ERROR: The file \"notes.txt\" is neither an IMC/IMU music file nor a RIFF/WAVE file.\n");
}
