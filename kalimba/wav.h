// The RIFF/WAVE file as written: a 44-byte PCM header, every number
// little-endian, then the audio bytes. The header is written once, before the
// audio, so both of its sizes come from the declared size of the audio data.
#pragma once

#include <cstdint>

constexpr uint32_t WAV_HEADER_SIZE = 44;

// The numbers of the header. Its fixed parts ("RIFF", "WAVE", "fmt " with
// its size 16, "data") are added when it is stored.
struct wav_header {
    uint32_t riff_size;        // offset 4: data_size + 36
    uint16_t format_tag;       // offset 20: 1, PCM
    uint16_t channels;         // offset 22
    uint32_t sample_rate;      // offset 24
    uint32_t byte_rate;        // offset 28
    uint16_t block_align;      // offset 32
    uint16_t bits_per_sample;  // offset 34
    uint32_t data_size;        // offset 40
};

// The header for data_size bytes of audio in the given format. channels and
// bits_per_sample keep their low 16 bits; the bytes per sample are those bits
// divided by 8 with the remainder dropped (12 bits give 1, 4 bits give 0),
// and byte rate and block align keep the bits their fields hold.
wav_header wav_header_for(uint32_t bits_per_sample, uint32_t sample_rate, uint32_t channels,
                          uint32_t data_size);

// The 44 bytes of the header, field by field.
void wav_store_header(const wav_header& header, uint8_t (&out)[WAV_HEADER_SIZE]);
