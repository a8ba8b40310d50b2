#include "mcmp.h"

#include "console.h"
#include "texts.h"

// Placeholder until the container is rebuilt block by block: the entry is
// reported, never written as a silent empty file.
void mcmp_extract_entry(platform_file* /*archive*/, const uint8_t (&/*head*/)[MCMP_HEAD_SIZE],
                        const lab_entry& /*entry*/, const char* name, platform_file* /*output*/)
{
    console_print("ERROR: Entry \"%s\" is an MCMP container, which is not yet supported.\n", name);
}
