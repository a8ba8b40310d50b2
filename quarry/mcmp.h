// The MCMP block container: a block table, a codec-name table and the
// blocks' stored bytes. "VIMA" blocks are decoded, all others copied.
#pragma once

#include "lab.h"
#include "platform.h"

#include <cstdint>

// The bytes read at an entry's start: "MCMP" and the big-endian block count.
constexpr uint32_t MCMP_HEAD_SIZE = 6;

// Rebuilds one MCMP entry into output. archive stands just after the head.
void mcmp_extract_entry(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE],
                        const lab_entry& entry, const char* name, platform_file* output);
