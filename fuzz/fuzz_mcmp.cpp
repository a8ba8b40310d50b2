// Fuzzes the MCMP container on real files: the input becomes the entry of a
// one-entry archive and is extracted into a scratch directory. The sizes it
// claims are taken as they stand, up to a limit on their sum
// (fuzz_support.h).
#include "bytes.h"
#include "extract.h"
#include "fuzz_support.h"
#include "selection.h"

#include <vector>

namespace {

std::filesystem::path scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch = fuzz_scratch_setup("fuzz-mcmp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> entry = {'M', 'C', 'M', 'P'};
    entry.insert(entry.end(), data, data + size);
    // The archive's size field may still claim more than the entry holds.
    uint32_t claimed = size > 0 && data[0] & 1 ? 0xFFFFFFF0u : static_cast<uint32_t>(entry.size());

    std::vector<uint8_t> archive = {'L', 'A', 'B', 'N'};
    put_le32(archive, 0);
    put_le32(archive, 1);
    put_le32(archive, 2);
    put_le32(archive, 0);
    put_le32(archive, 16 + 16 + 2);
    put_le32(archive, claimed);
    put_le32(archive, 0);
    archive.push_back('m');
    archive.push_back(0);
    archive.insert(archive.end(), entry.begin(), entry.end());

    if (fuzz_claimed_mcmp_output(archive.data(), archive.size()) > FUZZ_CLAIMED_OUTPUT_LIMIT)
        return 0;

    std::filesystem::path path = scratch / "archive.lab";
    if (!fuzz_write_file(path, archive.data(), archive.size()))
        return 0;

    char prefix[PATH_BUFFER_SIZE] = {};
    entry_selection every_entry{};
    if (prepare_target((scratch / "out").c_str(), prefix, true))
        extract_archive(path.c_str(), prefix, every_entry, entry_output::files);
    std::filesystem::remove_all(scratch / "out");
    platform_release_directories();
    return 0;
}
