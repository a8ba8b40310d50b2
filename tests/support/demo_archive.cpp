/*
 * Builds the demo archive in memory from synthesized data alone. The tune is made first, because
 * its byte count goes into the music header, and that header then becomes the first block of the
 * container. The finished container is packed beside the text.
 */
#include "demo_archive.h"

#include "imus_builder.h"
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "vima_encoder.h"

#include <string>

namespace {

const char DEMO_TEXT[] =
    "This archive was made by the demo generator of quarry and kalimba.\r\n"
    "It holds this text, stored as it is, and TUNE.IMC, a four-second stereo\r\n"
    "tune at 22050 Hz stored as VIMA-coded blocks.\r\n";

}  // namespace

std::vector<int16_t> demo_tune()
{
    return vima_synthetic_tune(DEMO_FRAMES, DEMO_CHANNELS);
}

bytes demo_music_header(uint32_t audio_bytes)
{
    // Zeros in the record's unused fields; the file's unused word holds the
    // size of all that follows it.
    bytes map = imus_map({imus_frmt(16, DEMO_SAMPLE_RATE, DEMO_CHANNELS, 0, 0)});
    bytes data_header = imus_chunk_declaring("DATA", audio_bytes);
    // With 88200 stereo frames audio_bytes is 352800, and the word counts both chunk headers on
    // top of that.
    auto rest = static_cast<uint32_t>(map.size() + data_header.size() + audio_bytes);
    return imus_file({map, data_header}, "iMUS", rest);
}

bytes build_demo_archive()
{
    std::vector<int16_t> tune = demo_tune();
    uint32_t audio_bytes = static_cast<uint32_t>(tune.size() * 2);
    bytes header = demo_music_header(audio_bytes);

    std::vector<mcmp_fixture_block> blocks;
    blocks.push_back({0, static_cast<uint32_t>(header.size()), header});
    const uint32_t frames_per_block = DEMO_BLOCK_BYTES / (2 * DEMO_CHANNELS);
    for (uint32_t first = 0; first < DEMO_FRAMES; first += frames_per_block) {
        // The last block is short: 43 full blocks cover 88064 of the 88200 frames, leaving 136
        // frames, or 544 decompressed bytes.
        uint32_t frames = DEMO_FRAMES - first < frames_per_block ? DEMO_FRAMES - first : frames_per_block;
        bytes coded = vima_nearest_encode(tune.data() + size_t{first} * DEMO_CHANNELS, frames, DEMO_CHANNELS);
        blocks.push_back({1, frames * 2 * DEMO_CHANNELS, coded});
    }

    return build_lab({{DEMO_TEXT_NAME, to_bytes(DEMO_TEXT)},
                      {DEMO_MUSIC_NAME, build_mcmp(blocks, raw_and_vima_codecs())}});
}
