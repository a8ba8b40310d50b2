// The encoder's effort levels on short recordings: a tune, espeak-ng
// speech, a tone that starts after digital silence and a full-scale square.
// At every level each block decodes, with the decoder and with the plain
// reference decoder, to exactly the samples the encoder reports; every
// level spends about the default's bits; and quality rises with the level.
// A level is a
// preset of the settings record, which the encoder takes as well.
#include "byte_order.h"
#include "fs.h"
#include "pcm.h"
#include "process.h"
#include "vima.h"
#include "vima_encode.h"
#include "vima_encoder.h"
#include "vima_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct fixture {
    std::string name;
    int channels;
    bytes pcm;
};

// espeak-ng's speech, as sox gives it at 22050 Hz, 16 bits, mono.
bytes speech()
{
    temp_dir dir;
    const run_result made = run_program(
        "/bin/sh",
        {"-c", "espeak-ng -w s.wav 'Sphinx of black quartz, judge my vow.' && "
               "sox s.wav -r 22050 -b 16 -e signed-integer -c 1 -t raw s.raw"},
        dir.path());
    EXPECT_EQ(made.exit_status, 0);
    return read_file(dir / "s.raw");
}

// Speech after digital silence: its words begin after stretches of zeros
// too.
fixture onset_after_silence(const bytes& speech)
{
    bytes pcm(4000, 0);
    pcm.insert(pcm.end(), speech.begin(), speech.end());
    return {"speech after silence", 1, pcm};
}

fixture square()
{
    std::vector<int16_t> samples(2 * 3000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 2 / 37) % 2 == 0 ? 32767 : -32768;
    return {"full-scale square", 2, pcm_bytes(samples)};
}

struct level_result {
    double bits_per_sample;
    double snr;
};

constexpr uint32_t BLOCK = 8192;

// Encodes the fixture in blocks of 8192 bytes at the settings and checks
// each block against both decoders.
level_result encode_fixture(const fixture& f, const vima_encode_settings& settings)
{
    bytes decoded(f.pcm.size(), 0);
    uint64_t bits = 0;
    for (size_t at = 0; at < f.pcm.size(); at += BLOCK) {
        const uint32_t size = static_cast<uint32_t>(f.pcm.size() - at < BLOCK ? f.pcm.size() - at : BLOCK);
        bytes block(vima_encode_bound(size / (2 * f.channels), f.channels));
        const uint32_t used = vima_encode_block(block.data(), static_cast<uint32_t>(block.size()), f.pcm.data() + at,
                                                size, f.channels, settings, decoded.data() + at);
        block.resize(used);
        bytes fast(size, 0);
        vima_decoder decoder;
        vima_decode_block(decoder, fast.data(), block.data(), size, used);
        bytes reference(size, 0);
        vima_reference_channel state[2] = {};
        vima_reference_decode_block(reference.data(), block.data(), size, used, state);
        const bytes reported(decoded.begin() + at, decoded.begin() + at + size);
        EXPECT_EQ(fast, reported) << "block at " << at;
        EXPECT_EQ(reference, reported) << "block at " << at;
        bits += 8 * uint64_t{used};
    }
    return {static_cast<double>(bits) / (f.pcm.size() / 2), pcm_snr_db(f.pcm, decoded)};
}

TEST(VimaLevels, EveryLevelAtTheDefaultsRateAndBetterThanTheOneBelow)
{
    const bytes spoken = speech();
    const fixture fixtures[] = {
        {"tune", 2, pcm_bytes(vima_synthetic_tune(11025, 2))},
        {"speech", 1, spoken},
        onset_after_silence(spoken),
        square(),
    };
    for (const fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        level_result results[VIMA_ENCODE_BEST + 1];
        for (int level = VIMA_ENCODE_FASTEST; level <= VIMA_ENCODE_BEST; ++level)
            results[level] = encode_fixture(f, vima_encode_level(level));
        const level_result& by_default = results[VIMA_ENCODE_DEFAULT];
        for (int level = VIMA_ENCODE_FASTEST; level <= VIMA_ENCODE_BEST; ++level) {
            const level_result& r = results[level];
            SCOPED_TRACE("level " + std::to_string(level) + ": " + std::to_string(r.bits_per_sample) +
                         " bits per sample, SNR " + std::to_string(r.snr) + " dB");
            EXPECT_NEAR(r.bits_per_sample, by_default.bits_per_sample, 0.03 * by_default.bits_per_sample);
            // Short recordings leave a level a little room below the one
            // under it; the square is exact at every level.
            if (level > VIMA_ENCODE_FASTEST) {
                EXPECT_GE(r.snr, results[level - 1].snr - 0.2);
            }
        }
        if (std::isfinite(results[VIMA_ENCODE_FASTEST].snr)) {
            EXPECT_GT(results[VIMA_ENCODE_BEST].snr, results[VIMA_ENCODE_FASTEST].snr + 1);
        }
    }
}

// The level's own form and its settings give the same block; settings out
// of range are taken as the nearest in range.
TEST(VimaLevels, ALevelIsAPresetOfItsSettings)
{
    const bytes pcm = pcm_bytes(vima_synthetic_tune(1500, 2));
    const uint32_t size = static_cast<uint32_t>(pcm.size());
    const auto encode = [&](auto how) {
        bytes block(vima_encode_bound(1500, 2));
        block.resize(vima_encode_block(block.data(), static_cast<uint32_t>(block.size()), pcm.data(), size, 2, how));
        return block;
    };
    for (int level = 0; level <= VIMA_ENCODE_BEST + 1; ++level)
        EXPECT_EQ(encode(level), encode(vima_encode_level(level))) << "level " << level;
    const vima_encode_settings wild = {200, 200, 0xFF, 60000, -5};
    const vima_encode_settings tame = {VIMA_ENCODE_MAX_DEPTH, VIMA_ENCODE_MAX_ABOVE,
                                       VIMA_TRY_LARGEST | VIMA_TRY_ZERO | VIMA_TRY_LOWER, VIMA_ENCODE_MAX_SURVIVORS, 0};
    EXPECT_EQ(encode(wild), encode(tame));
}

}  // namespace
