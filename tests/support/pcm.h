// 16-bit PCM in tests: samples as the little-endian bytes of a file or a
// decoded block, and how close two such runs of bytes are.
#pragma once

#include "bytes.h"

#include <cmath>
#include <cstdint>
#include <vector>

inline bytes pcm_bytes(const std::vector<int16_t>& samples)
{
    bytes out;
    for (int16_t s : samples)
        put_le16(out, static_cast<uint16_t>(s));
    return out;
}

// The signal-to-noise ratio of decoded against original, in decibels, over
// the samples both hold: signal energy over error energy (infinite when
// they are the same).
inline double pcm_snr_db(const bytes& original, const bytes& decoded)
{
    double signal = 0, error = 0;
    for (size_t i = 0; i + 1 < original.size() && i + 1 < decoded.size(); i += 2) {
        const double x = static_cast<int16_t>(original[i] | (original[i + 1] << 8));
        const double y = static_cast<int16_t>(decoded[i] | (decoded[i + 1] << 8));
        signal += x * x;
        error += (x - y) * (x - y);
    }
    return error == 0 ? INFINITY : 10 * std::log10(signal / error);
}
