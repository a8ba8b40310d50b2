// Fuzzes the LAB archive reader and the extraction loop on real files: the
// input is written as an archive and extracted into a scratch directory.
// Inputs holding "MCMP" are left to fuzz_mcmp, whose block sizes it bounds.
#include "fuzz_support.h"
#include "lab.h"

#include <cstring>

namespace {

std::filesystem::path scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch = fuzz_scratch_setup("fuzz-lab");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (memmem(data, size, "MCMP", 4) != nullptr)
        return 0;
    std::filesystem::path archive = scratch / "archive.lab";
    std::filesystem::path out = scratch / "out";
    if (!fuzz_write_file(archive, data, size))
        return 0;

    char prefix[PATH_BUFFER_SIZE] = {};
    if (lab_prepare_target(out.c_str(), prefix))
        lab_extract_archive(archive.c_str(), prefix);

    // Nothing may appear beside the archive and the target directory.
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        if (entry.path() != archive && entry.path() != out)
            std::abort();
    }
    std::filesystem::remove_all(out);
    return 0;
}
