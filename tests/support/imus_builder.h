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
// per sample, sample rate and channel count.
bytes imus_frmt(uint32_t bits_per_sample, uint32_t sample_rate, uint32_t channels);

// A "MAP " chunk whose body holds the given sub-chunks in order.
bytes imus_map(std::initializer_list<bytes> sub_chunks, std::string_view tag = "MAP ");

// A whole file: the magic, 4 unused bytes, then the chunks back to back.
bytes imus_file(std::initializer_list<bytes> chunks, std::string_view magic = "imus");
