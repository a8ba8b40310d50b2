// Builders for RIFF/WAVE files, written field by field: chunks with their
// pad byte, fmt chunk bodies of PCM and of WAVE_FORMAT_EXTENSIBLE, and the
// whole file. Every number is little-endian.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

// A chunk: four-byte tag, the size of its body, the body, and a pad byte
// (0) when the body's size is odd.
bytes riff_chunk(std::string_view tag, const bytes& body);

// A chunk whose header declares a size other than the body's, with no pad
// byte: a size a streaming writer leaves, or one that runs past the end.
bytes riff_chunk_declaring(std::string_view tag, uint32_t declared_size, const bytes& body);

// The 16-byte body of a fmt chunk; byte rate and block align follow from
// the others, bits rounded up to whole bytes.
bytes wav_fmt(uint16_t format_tag, uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample);

// The 40-byte body of a WAVE_FORMAT_EXTENSIBLE fmt chunk whose sub-format is
// the standard GUID of sub_format (1 PCM, 3 float).
bytes wav_fmt_extensible(uint16_t sub_format, uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample,
                         uint16_t valid_bits);

// "RIFF", the size of everything after these 8 bytes, "WAVE", the chunks.
bytes riff_wave(std::initializer_list<bytes> chunks);
