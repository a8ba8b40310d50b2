// The whole way of a replaced track, as a modder takes it: speech from
// espeak-ng as a WAV, turned into an IMC by kalimba --to-imc, packed into
// an archive by quarry -c --vima as an MCMP container of VIMA blocks,
// extracted by quarry and turned back into a WAV by kalimba: the head and
// tail of the IMC come back byte for byte, and the audio close to the
// speech.
#include "fs.h"
#include "pcm.h"
#include "process.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

run_result shell(const temp_dir& dir, const std::string& command)
{
    return run_program("/bin/sh", {"-c", command}, dir.path());
}

}  // namespace

TEST(MusicPath, SpeechComesBackThroughImcArchiveAndWav)
{
    for (int channels = 1; channels <= 2; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        temp_dir dir;
        const std::string make = "espeak-ng -w speech.wav 'Every block carries its own start, so the blocks are "
                                 "encoded side by side.' && sox speech.wav -r 22050 -b 16 -c " +
                                 std::to_string(channels) + " in.wav && sox in.wav -t raw in.raw && mkdir d";
        ASSERT_EQ(shell(dir, make).exit_status, 0);
        ASSERT_EQ(run_program(kalimba_program(), {"--to-imc", "in.wav", "d/song.IMC"}, dir.path()).exit_status,
                  0);
        ASSERT_EQ(run_program(quarry_program(), {"-c", "music.lab", "--vima", "d"}, dir.path()).exit_status, 0);
        ASSERT_EQ(run_program(quarry_program(), {"music.lab", "out"}, dir.path()).exit_status, 0);
        ASSERT_EQ(run_program(kalimba_program(), {"out/song.IMC", "back.wav"}, dir.path()).exit_status, 0);

        // The IMC outside its audio comes back as kalimba wrote it.
        const bytes imc = read_file(dir / "d" / "song.IMC");
        const bytes rebuilt = read_file(dir / "out" / "song.IMC");
        const bytes speech = read_file(dir / "in.raw");
        ASSERT_EQ(rebuilt.size(), imc.size());
        const size_t audio_at = imc.size() - speech.size();
        EXPECT_EQ(bytes(rebuilt.begin(), rebuilt.begin() + audio_at), bytes(imc.begin(), imc.begin() + audio_at));

        const bytes wav = read_file(dir / "back.wav");
        ASSERT_EQ(wav.size(), 44 + speech.size());
        EXPECT_GT(pcm_snr_db(speech, bytes(wav.begin() + 44, wav.end())), 32.0);
    }
}
