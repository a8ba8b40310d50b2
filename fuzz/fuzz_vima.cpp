// Fuzzes the VIMA decoder against the plain reference decoder: any block,
// any output size, mono or stereo, must decode to the same bytes and never
// touch memory outside the block or the decoded frames.
#include "vima.h"
#include "vima_reference.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the output size (up to 16 KiB); the rest is the block.
    uint32_t output_size = (static_cast<uint32_t>(data[0]) << 6 | data[1] >> 2) & 0x3FFF;
    std::vector<uint8_t> block(data + 2, data + size);  // exactly sized, so overreads show
    std::vector<uint8_t> fast(output_size, 0xA5);
    std::vector<uint8_t> plain(output_size, 0xA5);
    // An empty vector may have no storage at all, but the extractor always
    // hands the decoder a real buffer: an empty output gets a guard byte
    // that must stay untouched.
    uint8_t empty_guard[2] = {0xA5, 0xA5};
    uint8_t* fast_output = output_size != 0 ? fast.data() : &empty_guard[0];
    uint8_t* plain_output = output_size != 0 ? plain.data() : &empty_guard[1];

    static bool reset = (vima_reset(), true);
    (void)reset;
    vima_decode_block(fast_output, block.data(), output_size, static_cast<uint32_t>(block.size()));
    vima_reference_channel state[2] = {};
    vima_reference_decode_block(plain_output, block.data(), output_size, static_cast<uint32_t>(block.size()), state);
    if (fast != plain || empty_guard[0] != 0xA5 || empty_guard[1] != 0xA5)
        std::abort();
    int channels = !block.empty() && (block[0] & 0x80) ? 2 : 1;
    for (int k = 0; k < channels; ++k) {
        if (vima_channel_state[k].step_index != state[k].step_index ||
            vima_channel_state[k].predictor != state[k].predictor)
            std::abort();
    }
    return 0;
}
