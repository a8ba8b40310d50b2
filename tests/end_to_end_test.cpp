// The whole path: the demo archive extracted by quarry, its music file
// converted by kalimba, and the WAV opened by a real reader (Python's wave
// module) that reports its format and compares its audio with the tune the
// demo was made from.
#include "demo_archive.h"
#include "fs.h"
#include "process.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Prints: channels rate sample-width frames snr-in-dB worst-sample-error
const char WAV_CHECK[] = R"(
import array, math, sys, wave
with wave.open(sys.argv[1], 'rb') as w:
    params = (w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())
    got = array.array('h', w.readframes(w.getnframes()))
want = array.array('h', open(sys.argv[2], 'rb').read())
if sys.byteorder != 'little':
    got.byteswap(); want.byteswap()
signal = sum(float(x) * x for x in want)
error = sum(float(a - b) ** 2 for a, b in zip(got, want))
worst = max(abs(a - b) for a, b in zip(got, want))
snr = 10 * math.log10(signal / max(error, 1.0))
print(*params, round(snr, 1), worst)
)";

}  // namespace

TEST(EndToEnd, DemoArchiveBecomesAPlayableWavOfTheTune)
{
    temp_dir dir;
    write_file(dir / "demo.lab", build_demo_archive());
    std::vector<int16_t> tune = demo_tune();
    bytes raw(tune.size() * 2);
    for (size_t i = 0; i < tune.size(); ++i) {
        raw[2 * i] = static_cast<uint8_t>(tune[i]);
        raw[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(tune[i]) >> 8);
    }
    write_file(dir / "tune.raw", raw);
    write_file(dir / "check.py", to_bytes(WAV_CHECK));

    run_result extracted = run_program(quarry_program(), {"demo.lab", "extracted"}, dir.path());
    ASSERT_EQ(extracted.exit_status, 0) << extracted.output;
    run_result converted = run_program(kalimba_program(), {"extracted/TUNE.IMC", "tune.wav"}, dir.path());
    ASSERT_EQ(converted.exit_status, 0) << converted.output;
    EXPECT_NE(converted.output.find("done!\n\n"), std::string::npos) << converted.output;

    run_result check = run_program("/usr/bin/env", {"python3", "check.py", "tune.wav", "tune.raw"}, dir.path());
    ASSERT_EQ(check.exit_status, 0) << check.output;
    std::istringstream fields(check.output);
    int channels = 0, rate = 0, width = 0, frames = 0, worst = 0;
    double snr = 0;
    fields >> channels >> rate >> width >> frames >> snr >> worst;
    EXPECT_EQ(channels, DEMO_CHANNELS);
    EXPECT_EQ(rate, static_cast<int>(DEMO_SAMPLE_RATE));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(frames, static_cast<int>(DEMO_FRAMES));
    // The encoder's error bound: 36 dB of signal over error, no sample off
    // by more than 1/32 of full scale.
    EXPECT_GT(snr, 36.0) << check.output;
    EXPECT_LE(worst, 1024) << check.output;
}
