// The IMC/IMU music file ("imus"), as the converter reads it. Every number
// is an unsigned 32-bit big-endian value.
//
//   offset 0   magic "imus", letter case of A to Z aside
//   offset 4   4 bytes, not used
//   offset 8   top-level chunks, back to back: tag (4 bytes), body size N,
//              body of N bytes
//
// Two top-level chunks matter. "MAP " begins with a sub-chunk of the same
// form; when that first sub-chunk is "FRMT" of size 20, its body is the
// format record: 8 unused bytes, then bits per sample, sample rate and
// channel count. "data" (any letter case) holds the audio and ends the walk.
#pragma once

#include "platform.h"

#include <cstdint>

// The audio format the WAV header is made from: 16 bits, 22050 Hz, two
// channels until a format record replaces all three.
struct imus_format {
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t channels;
};

// Whether the got bytes at head begin with the magic of a music file.
bool imus_is_music_head(const uint8_t* head, uint32_t got);

constexpr imus_format IMUS_DEFAULT_FORMAT = {16, 22050, 2};

// Told of every format record the walk takes, in the order they are met.
using imus_format_seen = void (*)(const imus_format& format);

enum class imus_walk_result {
    at_audio,  // the source stands at the data chunk's first audio byte
    not_imus,  // the source does not begin with the magic
    no_data,   // no data chunk header lies whole within the source
};

// Walks an open source from its start to the data chunk. format starts as
// IMUS_DEFAULT_FORMAT; each "MAP " chunk whose first sub-chunk is an FRMT
// record of 20 bytes replaces it and is passed to seen. At at_audio,
// data_size is the size the data chunk declares. Nothing is printed.
imus_walk_result imus_walk_to_audio(platform_file* source, imus_format_seen seen, imus_format& format,
                                    uint32_t& data_size);
