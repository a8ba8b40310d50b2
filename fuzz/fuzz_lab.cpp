// Fuzzes the LAB archive reader and the extraction loop on real files: the
// input is written as an archive and extracted into a scratch directory.
// Inputs holding "MCMP" are left to fuzz_mcmp, whose block sizes it bounds.
#include "console.h"
#include "lab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::freopen("/dev/null", "w", stdout);
    char pattern[] = "/tmp/fuzz-lab-XXXXXX";
    scratch = mkdtemp(pattern);
    console_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (memmem(data, size, "MCMP", 4) != nullptr)
        return 0;
    std::filesystem::path archive = scratch / "archive.lab";
    std::filesystem::path out = scratch / "out";
    std::FILE* file = std::fopen(archive.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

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
