// Fuzzes the repack of an archive from its own extraction: the input is
// written as an archive, extracted into a scratch directory, and packed
// again like itself from there (quarry -c NEW --like OLD DIR). Whatever the
// archive's layout, the repacked archive must be the input, byte for byte;
// an input that is no archive extraction opens must leave no archive at all.
// Inputs whose MCMP entries claim more output than fuzz_support.h allows are
// skipped, for run time alone.
#include "extract.h"
#include "fuzz_support.h"
#include "pack.h"
#include "selection.h"

#include <system_error>

namespace {

std::filesystem::path scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch = fuzz_scratch_setup("fuzz-pack");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (fuzz_claimed_mcmp_output(data, size) > FUZZ_CLAIMED_OUTPUT_LIMIT)
        return 0;
    const std::filesystem::path archive = scratch / "archive.lab";
    const std::filesystem::path repacked = scratch / "repacked.lab";
    const std::filesystem::path out = scratch / "out";
    if (!fuzz_write_file(archive, data, size))
        return 0;

    char prefix[PATH_BUFFER_SIZE] = {};
    entry_selection every_entry{};
    bool opened = false;
    if (prepare_target(out.c_str(), prefix, true))
        opened = extract_archive(archive.c_str(), prefix, every_entry, entry_output::files) != step_result::run_over;

    pack_request request{repacked.c_str(), out.c_str(), archive.c_str(), false, false};
    entry_selection every_file{};
    step_result packed = pack_archive(request, every_file);
    if (opened) {
        fuzz_check(packed == step_result::done);
        fuzz_check(fuzz_read_file(repacked) == std::vector<uint8_t>(data, data + size));
    } else {
        std::error_code ignored;
        fuzz_check(!std::filesystem::exists(repacked, ignored));
    }
    std::filesystem::remove_all(out);
    std::filesystem::remove(repacked);
    return 0;
}
