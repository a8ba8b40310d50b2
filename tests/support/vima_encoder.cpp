#include "vima_encoder.h"

#include "vima_reference.h"

#include <cmath>
#include <cstdlib>

namespace {

// Appends bits most significant first, as the decoder reads them.
struct bit_writer {
    bytes out;
    uint32_t pending = 0;   // bits not yet written, in the low `count` bits
    int count = 0;
};

void put_bits(bit_writer& writer, uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        writer.pending = (writer.pending << 1) | ((value >> i) & 1);
        if (++writer.count == 8) {
            writer.out.push_back(static_cast<uint8_t>(writer.pending));
            writer.pending = 0;
            writer.count = 0;
        }
    }
}

void flush_bits(bit_writer& writer)
{
    if (writer.count != 0)
        put_bits(writer, 0, 8 - writer.count);
}

int clamp_sample(int32_t value)
{
    return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

// Smallest step index whose step size reaches the mean size of the channel's
// first differences, so the first codes neither clip nor waste their range.
int starting_step_index(const int16_t* interleaved, uint32_t frames, int channels, int k)
{
    const uint32_t span = frames < 33 ? frames : 33;
    if (span < 2)
        return 0;
    int64_t total = 0;
    for (uint32_t i = 1; i < span; ++i)
        total += std::abs(interleaved[i * channels + k] - interleaved[(i - 1) * channels + k]);
    const int64_t mean = total / (span - 1);
    int s = 0;
    while (s < 88 && vima_reference_step_table[s] < mean)
        ++s;
    return s;
}

void encode_channel(bit_writer& writer, const int16_t* interleaved, uint32_t frames, int channels, int k,
                    int s, int32_t p)
{
    for (uint32_t i = 0; i < frames; ++i) {
        const int32_t target = interleaved[i * channels + k];
        const int width = vima_reference_code_width(s);
        const int escape = (1 << (width - 1)) - 1;
        const bool negative = target < p;

        int best_magnitude = 0;
        int32_t best_value = p;
        for (int m = 1; m < escape; ++m) {
            const int32_t d = vima_reference_difference(s, m);
            const int32_t value = clamp_sample(negative ? p - d : p + d);
            if (std::abs(value - target) < std::abs(best_value - target)) {
                best_magnitude = m;
                best_value = value;
            }
        }

        // Escaping once the best code misses by more than a quarter step gave
        // the least error for its 16 extra bits on tones and on the tune:
        // smaller misses are the codes' quantisation, larger ones a slope
        // that the step size has not caught up with yet.
        const int32_t miss = std::abs(best_value - target);
        if (miss > vima_reference_step_table[s] / 4 && miss > 64) {
            put_bits(writer, static_cast<uint32_t>(escape), width);
            put_bits(writer, static_cast<uint16_t>(target), 16);
            p = target;
            best_magnitude = escape;
        } else {
            put_bits(writer, (negative ? 1u << (width - 1) : 0u) | static_cast<uint32_t>(best_magnitude), width);
            p = best_value;
        }

        s += vima_reference_index_adjust(width, best_magnitude);
        s = s < 0 ? 0 : (s > 88 ? 88 : s);
    }
}

}  // namespace

bytes vima_nearest_encode(const int16_t* interleaved, uint32_t frames, int channels)
{
    bit_writer writer;
    int start_step[2] = {0, 0};
    int16_t start_predictor[2] = {0, 0};
    for (int k = 0; k < channels; ++k) {
        start_step[k] = starting_step_index(interleaved, frames, channels, k);
        start_predictor[k] = frames != 0 ? interleaved[k] : 0;
    }

    // Mono stores channel 0's step index as it is (top bit clear); stereo
    // stores it complemented, which sets the top bit.
    if (channels == 2)
        writer.out.push_back(static_cast<uint8_t>(~start_step[0]));
    else
        writer.out.push_back(static_cast<uint8_t>(start_step[0]));
    put_be16(writer.out, static_cast<uint16_t>(start_predictor[0]));
    if (channels == 2) {
        writer.out.push_back(static_cast<uint8_t>(start_step[1]));
        put_be16(writer.out, static_cast<uint16_t>(start_predictor[1]));
    }

    for (int k = 0; k < channels; ++k)
        encode_channel(writer, interleaved, frames, channels, k, start_step[k], start_predictor[k]);
    flush_bits(writer);
    return writer.out;
}

std::vector<int16_t> vima_synthetic_tune(uint32_t frames, int channels)
{
    const double rate = 22050.0;
    const double pi = 3.14159265358979323846;
    // A chord per quarter second, cycling through four.
    static const double chords[4][3] = {
        {220.0, 277.18, 329.63},
        {196.0, 246.94, 293.66},
        {174.61, 220.0, 261.63},
        {196.0, 246.94, 311.13},
    };
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / rate;
        const uint32_t beat = static_cast<uint32_t>(t * 4.0);
        const double since_onset = t - beat / 4.0;
        const double envelope = 0.35 + 0.65 * std::exp(-since_onset * 8.0);
        const double* chord = chords[beat % 4];
        // The chirp sweeps 300 Hz up to 3300 Hz, starting again every four seconds.
        const double sweep = std::fmod(t, 4.0);
        const double chirp_phase = 2 * pi * (300.0 * sweep + 375.0 * sweep * sweep);
        for (int k = 0; k < channels; ++k) {
            double value = 0;
            for (int partial = 0; partial < 3; ++partial) {
                const double f = chord[partial] * (1.0 + 0.002 * k);
                value += 0.22 * std::sin(2 * pi * f * t + partial + k) +
                         0.06 * std::sin(2 * pi * 2 * f * t + 0.5 * k);
            }
            value = value * envelope + 0.06 * std::sin(chirp_phase + k);
            pcm[static_cast<size_t>(i) * channels + k] = static_cast<int16_t>(std::lround(value * 32767.0 * 0.75));
        }
    }
    return pcm;
}
