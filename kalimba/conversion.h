// The steps that differ between the two directions of a conversion, which
// the skeleton in convert.cpp calls in turn: to_wav.cpp reads an IMC and
// writes a WAV, to_imc.cpp reads a WAV (and the IMC the target is written
// like) and writes an IMC.
#pragma once

#include "byte_sink.h"
#include "byte_source.h"
#include "convert_job.h"
#include "files.h"
#include "imus.h"

#include <cstdint>

namespace kalimba {

// The window that a source's head is read through: room for the longest
// run of bytes a walk asks to see at once.
constexpr uint32_t HEAD_WINDOW_SIZE = 4096;
static_assert(HEAD_WINDOW_SIZE >= IMUS_WALK_WINDOW);

// A conversion under way: its inputs, once their heads are read.
struct conversion {
    const convert_job* job;
    scoped_file source_file;
    byte_source audio;        // the source's audio, from its first byte on
    uint8_t audio_window[HEAD_WINDOW_SIZE];
    imus_format format;       // of the audio
    uint32_t data_size;       // the audio bytes the source declares
    // Writing an IMC like an original:
    scoped_file original_file;
    imus_original original;
    byte_source original_source;  // the original's bytes, as the target's head and tail take them
    uint8_t original_window[HEAD_WINDOW_SIZE];
    bool original_short;      // the original delivered less than its walk found
};

// What one direction does at each step of the skeleton.
struct conversion_direction {
    // Opens the source and reads its head, up to its audio (and the
    // original's, for --like); false after its error line.
    bool (*read_source)(conversion& run);
    // The head of the kind of file the direction reads: a target that
    // begins with one is never written over.
    bool (*is_source_head)(const uint8_t* head, uint32_t got);
    uint32_t source_head_size;
    // Puts everything before the audio.
    void (*write_head)(conversion& run, byte_sink& target);
    // Puts everything after the audio, once audio_read of it were copied.
    void (*write_end)(conversion& run, byte_sink& target, uint32_t audio_read);
    // A target whose audio was cut short is kept, with a head that says so,
    // rather than removed.
    bool keeps_cut_target;
};

extern const conversion_direction TO_WAV;
extern const conversion_direction TO_IMC;

}  // namespace kalimba
