// The RIFF/WAVE file as written: a 44-byte PCM header, every number
// little-endian, then the audio bytes. The header is written before the
// audio, its sizes from the declared size of the audio data; when the source
// holds less, it is written again at the end with the size of the audio
// written, where the target can be positioned.
// And the RIFF/WAVE file as read, for the way back into an IMC.
#pragma once

#include "byte_sink.h"
#include "byte_source.h"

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

// Puts the 44 bytes of the header; false once the sink has failed.
bool wav_write_header(const wav_header& header, byte_sink& sink);

// "RIFF", its size and "WAVE": the bytes that begin a RIFF/WAVE file.
constexpr uint32_t WAV_RIFF_HEAD_SIZE = 12;

// Whether the got bytes at head begin a RIFF/WAVE file.
bool wav_is_riff_head(const uint8_t* head, uint32_t got);

// A RIFF/WAVE file as the converter reads it: "RIFF", a size that is not
// relied on, "WAVE", then chunks in any order, each a four-byte tag, a
// little-endian body size and the body, with a pad byte after an odd size.
// The first "fmt " chunk (16 bytes at least; 40 for WAVE_FORMAT_EXTENSIBLE)
// gives the format and the first "data" chunk the audio; every other chunk
// is stepped over. The walk ends once both are found, or at a data chunk
// whose size is 0 or runs past the end of the file, as a writer that could
// not go back to fill it in leaves it: the audio is then every byte to the
// end of the file.
struct wav_audio {
    uint16_t format_tag;       // 1 for PCM; for WAVE_FORMAT_EXTENSIBLE, its sub-format's code
    uint16_t channels;
    uint32_t sample_rate;
    uint16_t bits_per_sample;  // the container's bits, as the fmt chunk gives them
    uint64_t audio_offset;     // of the first audio byte
    uint64_t audio_size;       // the bytes of audio the file holds
};

enum class wav_read_result {
    ok,         // audio is filled in
    not_wav,    // the source does not begin with "RIFF" and "WAVE"
    no_format,  // no whole fmt chunk was found
    no_data,    // no data chunk header lies whole within the source
};

constexpr uint16_t WAV_FORMAT_PCM = 1;
// WAVE_FORMAT_EXTENSIBLE: the format tag of a file whose sub-format is
// no standard one, and so the code that stands for one.
constexpr uint16_t WAV_FORMAT_EXTENSIBLE = 0xFFFE;

// Walks a source that stands at the file's start (its length known: a file
// or memory) to its audio, which may lie before chunks the walk read
// later: the caller takes the audio from audio_offset, where the source
// can no longer go back to. Nothing is printed; whether the format is one
// to accept is the caller's to judge.
wav_read_result wav_read_audio(byte_source& source, wav_audio& audio);
