#include "vima.h"

void vima_reset() {}

void vima_decode_block(uint8_t* /*output*/, const uint8_t* /*block*/, uint32_t /*output_size*/,
                       uint32_t /*input_size*/)
{
}
