// Fuzzes the VIMA encoder: any PCM, mono or stereo, at any level or with
// any search settings and at any loudness, must give a block within its
// bound that both the decoder and the plain reference decoder decode to
// exactly the samples the encoder reports, and the encoder must leave a
// part frame's bytes alone.
//
// Input: one byte whose low bit chooses the channels; with its top bit
// clear, bits 1 to 6 choose the level, and with it set, the settings follow
// as 8 bytes: depth (taken modulo 5), magnitudes above, extras, survivors
// (16 bits, little-endian) and bit price (24 bits, little-endian; every
// field but the depth may lie out of range, and depth 0 does). Then one byte whose low 4 bits shift every sample right
// (quieter signals), then the PCM, little-endian 16-bit, any length.
#include "byte_order.h"
#include "vima.h"
#include "vima_encode.h"
#include "vima_reference.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 2 + 8 + 65536)
        return 0;
    const int channels = 1 + (data[0] & 1);
    vima_encode_settings settings = vima_encode_level(1 + ((data[0] >> 1) & 63) % 9);
    size_t at = 1;
    if ((data[0] & 0x80) != 0) {
        if (size < 10)
            return 0;
        // The lookahead's time grows as the candidates to the power of its
        // depth where a low bit price prunes nothing, so the depth is kept
        // to 4 here; the beam's survivors run to beyond their range.
        settings = {static_cast<uint8_t>(data[1] % 5), data[2], data[3], static_cast<uint16_t>(load_le16(data + 4)),
                    static_cast<int64_t>(data[6] | data[7] << 8 | data[8] << 16)};
        at = 9;
    }
    const int shift = data[at] & 15;
    std::vector<uint8_t> pcm(data + at + 1, data + size);
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        store_le16(&pcm[i], static_cast<uint16_t>(static_cast<int16_t>(load_le16(&pcm[i])) >> shift));
    const uint32_t pcm_size = static_cast<uint32_t>(pcm.size());
    const uint32_t frames = pcm_size / (2 * channels);
    const uint32_t bound = vima_encode_bound(frames, channels);

    std::vector<uint8_t> room(bound);
    std::vector<uint8_t> decoded(pcm_size, 0);
    const uint32_t used =
        vima_encode_block(room.data(), bound, pcm.data(), pcm_size, channels, settings, decoded.data());
    if (used < (channels == 2 ? 6u : 3u) || used > bound)
        std::abort();
    // An exactly sized copy, so that a sanitizer sees any read past the block.
    const std::vector<uint8_t> block(room.begin(), room.begin() + used);

    std::vector<uint8_t> fast(pcm_size, 0);
    vima_decoder decoder;
    vima_decode_block(decoder, fast.data(), block.data(), pcm_size, used);
    std::vector<uint8_t> reference(pcm_size, 0);
    vima_reference_channel state[2] = {};
    vima_reference_decode_block(reference.data(), block.data(), pcm_size, used, state);
    if (fast != decoded || reference != decoded)
        std::abort();
    return 0;
}
