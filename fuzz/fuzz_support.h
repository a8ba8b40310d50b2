// What the fuzz targets that run on real files share: quiet standard
// output, a scratch directory of their own, and writing an input to a file.
#pragma once

#include "console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

inline bool fuzz_write_file(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::fwrite(data, 1, size, file);
    return std::fclose(file) == 0;
}
