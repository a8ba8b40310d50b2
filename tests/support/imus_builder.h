// Builders for IMC/IMU music files, written field by field: the "imus"
// head, top-level chunks, MAP chunks with their sub-chunks and FRMT records.
// Every number is big-endian.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

// A chunk: four-byte tag, the size of its body, the body.
bytes imus_chunk(std::string_view tag, const bytes& body);

// A chunk whose header declares a size other than the length of the body
// that follows it.
bytes imus_chunk_declaring(std::string_view tag, uint32_t declared_size, const bytes& body = {});

// An FRMT sub-chunk of size 20 with its record: two unused fields, then bits
// per sample, sample rate and channel count. The unused fields carry values
// of their own unless given, so a reader that takes a field from the wrong
// place shows.
bytes imus_frmt(uint32_t bits_per_sample, uint32_t sample_rate, uint32_t channels,
                uint32_t unused_first = 0xC0FFEE01u, uint32_t unused_second = 0xC0FFEE02u);

// A "MAP " chunk whose body holds the given sub-chunks in order.
bytes imus_map(std::initializer_list<bytes> sub_chunks, std::string_view tag = "MAP ");

// A whole file: the magic, 4 unused bytes (a value of their own unless
// given), then the chunks back to back.
bytes imus_file(std::initializer_list<bytes> chunks, std::string_view magic = "imus", uint32_t unused = 0x5EED5EEDu);
