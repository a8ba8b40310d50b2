// What the fuzz targets that run on real files share: quiet standard
// output, a scratch directory of their own, writing an input to a file, and
// the bound on the output an archive's MCMP entries may claim.
#pragma once

#include "byte_source.h"
#include "console.h"
#include "lab.h"
#include "mcmp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline std::filesystem::path fuzz_scratch_setup(const char* name)
{
    std::freopen("/dev/null", "w", stdout);
    // Memory-backed where there is one: freeing the blocks of many written
    // files is slow on disks mounted with discard.
    std::error_code ignored;
    std::string base = std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm/" : "/tmp/";
    std::string pattern = base + name + "-XXXXXX";
    std::filesystem::path scratch = mkdtemp(pattern.data());
    console_init();
    return scratch;
}

// A property that the target's model asks for: its failure ends the run as
// a fault.
inline void fuzz_check(bool condition)
{
    if (!condition)
        std::abort();
}

inline bool fuzz_write_file(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::fwrite(data, 1, size, file);
    return std::fclose(file) == 0;
}

// A file's whole content, or nothing when it cannot be opened.
inline std::optional<std::vector<uint8_t>> fuzz_read_file(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) != 0)
        out.insert(out.end(), buffer, buffer + got);
    std::fclose(file);
    return out;
}

// The MCMP path holds bounded memory whatever an entry's sizes claim, so the
// targets take the sizes as they stand. Only inputs whose MCMP entries claim
// more than FUZZ_CLAIMED_OUTPUT_LIMIT bytes of output in all are skipped, for
// run time alone. The fuzzers run with -malloc_limit_mb=32, below that limit,
// so that any allocation sized from a claim ends the run as a fault.
constexpr uint64_t FUZZ_CLAIMED_OUTPUT_LIMIT = uint64_t{64} << 20;

// The output that the MCMP entries of an archive claim: the sum of the
// decompressed sizes of every block of every MCMP entry that extraction
// rebuilds, as quarry's own readers parse them from memory. An entry that
// the table names twice counts twice; an archive that cannot be read
// claims nothing.
inline uint64_t fuzz_claimed_mcmp_output(const uint8_t* archive, size_t size)
{
    lab_archive parsed;
    if (lab_open_memory(archive, size, parsed) != lab_archive_refusal::none)
        return 0;
    uint64_t claimed = 0;
    for (uint32_t index = 0; index < parsed.header.entry_count; ++index) {
        lab_entry entry = lab_entry_at(parsed, index);
        byte_source source = lab_entry_source(parsed, entry);
        if (!mcmp_is_container(source_bytes(source), static_cast<uint32_t>(source_held(source)), entry.size))
            continue;
        mcmp_entry container;
        mcmp_parse_entry(source, entry.size, container);
        if (container.refusal == mcmp_refusal::none)
            claimed += container.claimed;
    }
    return claimed;
}
