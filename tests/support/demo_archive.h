// The demo archive: made only of data synthesized here. It holds a text
// file stored as it is and a short stereo tune as an IMC music file, stored
// as an MCMP container whose first block (the music file's own header) is
// raw and whose other blocks are VIMA-coded audio.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <vector>

constexpr uint32_t DEMO_SAMPLE_RATE = 22050;
constexpr int DEMO_CHANNELS = 2;
constexpr uint32_t DEMO_FRAMES = DEMO_SAMPLE_RATE * 4;
// Decompressed bytes per VIMA block: 2048 stereo frames.
constexpr uint32_t DEMO_BLOCK_BYTES = 0x2000;

constexpr char DEMO_TEXT_NAME[] = "README.TXT";
constexpr char DEMO_MUSIC_NAME[] = "TUNE.IMC";

// The tune as interleaved 16-bit PCM, before encoding.
std::vector<int16_t> demo_tune();

// The music file's header: "iMUS", a "MAP " chunk holding an FRMT record and
// the "DATA" chunk header, for audio_bytes bytes of audio behind it.
bytes demo_music_header(uint32_t audio_bytes);

bytes build_demo_archive();
