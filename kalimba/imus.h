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

#include "convert_job.h"

#include <cstdint>

// The audio format the WAV header is made from: 16 bits, 22050 Hz, two
// channels until a format record replaces all three.
struct imus_format {
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t channels;
};

// Converts job.source_path into job.target_path and deletes the source when
// the job asks for it and the conversion ran to its end. Everything is
// reported on the console.
void convert_imus_to_wav(const convert_job& job);
