// Fuzzes the repack of an archive from its own extraction: the input is
// written as an archive, extracted into a scratch directory, and packed
// again like itself from there (quarry -c NEW --like OLD DIR). Whatever the
// archive's layout, the repacked archive must be the input, byte for byte;
// an input that is no archive extraction opens must leave no archive at all.
//
// Then one extracted file is changed and the directory packed like the
// input once more: extracting that archive must give the changed directory
// back, file for file, whatever the input's layout made of the entries
// around the changed one.
//
// Inputs whose MCMP entries claim more output than fuzz_support.h allows are
// skipped, for run time alone.
#include "extract.h"
#include "fuzz_support.h"
#include "pack.h"
#include "selection.h"

#include <cstring>
#include <map>
#include <system_error>

namespace {

std::filesystem::path scratch;

bool extract(const std::filesystem::path& archive, const std::filesystem::path& out)
{
    char prefix[PATH_BUFFER_SIZE] = {};
    entry_selection every_entry{};
    return prepare_target(out.c_str(), prefix, true) &&
           extract_archive(archive.c_str(), prefix, every_entry, entry_output::files) != step_result::run_over;
}

step_result repack(const std::filesystem::path& archive, const std::filesystem::path& like,
                   const std::filesystem::path& directory)
{
    pack_request request{archive.c_str(), directory.c_str(), like.c_str(), false, false, 0, 0};
    entry_selection every_file{};
    return pack_archive(request, every_file);
}

std::map<std::string, std::vector<uint8_t>> files_in(const std::filesystem::path& directory)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename().string()] = fuzz_read_file(entry.path()).value();
    return files;
}

// Whether the files of the directory are small enough to be compared in
// memory under the fuzzers' allocation limit.
bool small_enough(const std::filesystem::path& directory)
{
    uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        total += entry.file_size();
    return total <= (uintmax_t{1} << 20);
}

// Changes the first file of the directory (in name order): a byte more, or
// the last one less. False when there is none, when the files are too large
// to compare here, or when the change would make the file begin as an MCMP
// container, which extraction would rebuild.
bool change_one_file(const std::filesystem::path& directory, uint8_t byte)
{
    if (!small_enough(directory))
        return false;
    auto files = files_in(directory);
    if (files.empty())
        return false;
    auto& [name, content] = *files.begin();
    if (content.size() > 7 && byte & 1)
        content.pop_back();
    else
        content.push_back(byte);
    if (content.size() >= 6 && std::memcmp(content.data(), "MCMP", 4) == 0)
        return false;
    return fuzz_write_file(directory / name, content.data(), content.size());
}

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
    // As long as out: extraction refuses names by the length of the path.
    const std::filesystem::path again = scratch / "two";
    if (!fuzz_write_file(archive, data, size))
        return 0;

    const bool opened = extract(archive, out);
    const step_result packed = repack(repacked, archive, out);
    if (opened) {
        fuzz_check(packed == step_result::done);
        fuzz_check(fuzz_read_file(repacked) == std::vector<uint8_t>(data, data + size));
        if (change_one_file(out, size == 0 ? 0 : data[size - 1])) {
            fuzz_check(repack(repacked, archive, out) == step_result::done);
            fuzz_check(extract(repacked, again));
            fuzz_check(files_in(again) == files_in(out));
        }
    } else {
        std::error_code ignored;
        fuzz_check(!std::filesystem::exists(repacked, ignored));
    }
    std::filesystem::remove_all(out);
    std::filesystem::remove_all(again);
    platform_release_directories();
    std::filesystem::remove(repacked);
    return 0;
}
