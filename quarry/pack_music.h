// Encoding while packing (--vima, and --like's changed containers): which
// files become MCMP containers of VIMA blocks, the size planned for each,
// and the writing of a container as it is encoded.
#pragma once

#include "lab.h"
#include "pack.h"
#include "pack_plan.h"
#include "platform.h"

#include <cstdint>

namespace pack {

struct pack_writer;

// Every planned entry whose bytes come from a file: whether that file is
// written as an MCMP container, with --vima or where --like keeps an old
// entry's kind. False, after the error line, when one cannot be packed.
bool plan_music(const pack_request& request, pack_state& state, platform_directory* root, const lab_archive* old);

// Writes an entry's music file as an MCMP container, as it is encoded, and
// gives the entry the container's size. False, after the error line, when
// it cannot be; stored is set for a file that no longer is music to encode,
// to be written as it is.
bool write_container(pack_writer& writer, uint32_t entry, platform_file* file, const char* name, bool replacing,
                     uint64_t planned, bool& stored);

}  // namespace pack
