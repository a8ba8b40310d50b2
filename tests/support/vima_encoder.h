// A small VIMA encoder for tests, benchmarks and demo archives.
//
// vima_nearest_encode turns `frames` frames of interleaved 16-bit PCM
// (channels 1 or 2) into one block: the header with each channel's starting
// step index and predictor, then the codes of all of channel 0's samples and
// (stereo) all of channel 1's, padded with zero bits to a whole byte. Each channel
// starts with its first sample as predictor and a step index fitted to its
// first differences. For every sample it picks the code whose decoded value
// comes closest to the input, following the decoder's step index and
// predictor exactly, and sends the sample verbatim as an escape when the best
// code still misses by more than a quarter of the current step size (and by
// more than 64).
//
// Decoding the block with output_size = 2 x channels x frames gives the
// signal back within the codes' quantisation. frames = 0 gives a header-only
// block.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <vector>

bytes vima_nearest_encode(const int16_t* interleaved, uint32_t frames, int channels);

// Interleaved PCM of a synthetic tune at 22050 Hz for realistic blocks: a
// chord of sine partials per channel with a note onset every quarter second,
// a decaying envelope and a slow chirp on top, peaking below 3/4 of full scale.
std::vector<int16_t> vima_synthetic_tune(uint32_t frames, int channels);
