// What the fuzz targets that run on real files share: quiet standard
// output, a scratch directory of their own, writing an input to a file, and
// the bound on the output an archive's MCMP entries may claim.
#pragma once

#include "console.h"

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
// decompressed sizes of every block of every entry whose data begins with
// "MCMP", read as quarry reads them (LAB numbers little-endian, MCMP numbers
// big-endian, bytes past the end of the archive as zero). An entry that the
// table names twice counts twice.
inline uint64_t fuzz_claimed_mcmp_output(const uint8_t* archive, size_t size)
{
    auto byte_at = [&](uint64_t offset) -> uint64_t { return offset < size ? archive[offset] : 0; };
    auto le32 = [&](uint64_t offset) {
        return byte_at(offset) | byte_at(offset + 1) << 8 | byte_at(offset + 2) << 16 | byte_at(offset + 3) << 24;
    };
    auto be32 = [&](uint64_t offset) {
        return byte_at(offset) << 24 | byte_at(offset + 1) << 16 | byte_at(offset + 2) << 8 | byte_at(offset + 3);
    };
    if (size < 16)
        return 0;
    const uint64_t entry_count = le32(8);
    uint64_t claimed = 0;
    // An entry table that does not lie inside the archive is refused before
    // any entry is read.
    for (uint64_t index = 0; index < entry_count && 16 + 16 * (index + 1) <= size; ++index) {
        const uint64_t data_offset = le32(16 + 16 * index + 4);
        if (byte_at(data_offset) != 'M' || byte_at(data_offset + 1) != 'C' || byte_at(data_offset + 2) != 'M' ||
            byte_at(data_offset + 3) != 'P')
            continue;
        const uint64_t block_count = byte_at(data_offset + 4) << 8 | byte_at(data_offset + 5);
        // Records past the end of the archive read as zero and claim nothing.
        for (uint64_t block = 0; block < block_count && data_offset + 6 + 9 * block + 1 < size; ++block)
            claimed += be32(data_offset + 6 + 9 * block + 1);
    }
    return claimed;
}
