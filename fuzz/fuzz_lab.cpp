// Fuzzes the LAB archive reader and the extraction loop on real files: the
// input is written as an archive and extracted into a scratch directory.
// How far inputs holding MCMP entries are taken is set in fuzz_support.h.
#include "fuzz_support.h"
#include "lab.h"

#include <cstring>
#include <vector>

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
    if (!FUZZ_MCMP_BOUNDED_MEMORY && memmem(data, size, "MCMP", 4) != nullptr)
        return 0;
    if (FUZZ_MCMP_BOUNDED_MEMORY && fuzz_claimed_mcmp_output(data, size) > FUZZ_CLAIMED_OUTPUT_LIMIT)
        return 0;
    std::filesystem::path archive = scratch / "archive.lab";
    std::filesystem::path out = scratch / "out";
    if (!fuzz_write_file(archive, data, size))
        return 0;

    char prefix[PATH_BUFFER_SIZE] = {};
    if (lab_prepare_target(out.c_str(), prefix))
        lab_extract_archive(archive.c_str(), prefix);

    // The archive keeps every byte, and nothing may appear beside it and
    // the target directory.
    std::FILE* kept = std::fopen(archive.c_str(), "rb");
    if (kept == nullptr)
        std::abort();
    std::vector<uint8_t> after(size + 1);
    size_t kept_size = std::fread(after.data(), 1, after.size(), kept);
    std::fclose(kept);
    if (kept_size != size || std::memcmp(after.data(), data, size) != 0)
        std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        if (entry.path() != archive && entry.path() != out)
            std::abort();
    }
    std::filesystem::remove_all(out);
    return 0;
}
