// Real files in a fresh temporary directory, removed with everything in it
// when the test ends.
#pragma once

#include "bytes.h"

#include <filesystem>
#include <string>

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const bytes& content);
bytes read_file(const std::filesystem::path& path);
bool file_exists(const std::filesystem::path& path);
// Names of the directory's entries, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& path);
// Every file below the directory, as a relative path with "/", sorted;
// none when the directory does not exist.
std::vector<std::string> files_below(const std::filesystem::path& dir);
