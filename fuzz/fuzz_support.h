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
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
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
