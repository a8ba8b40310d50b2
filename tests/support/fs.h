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

#ifndef _WIN32
// What stands at a path, not followed: its kind, identity and device
// number, and a link's target, so that a replacement shows when two looks
// are compared ("nothing" where nothing stands).
std::string what_stands_at(const std::filesystem::path& path);

// A link at path to the system's full device, which takes an open and
// refuses every write (no space). A test names the link to the tools,
// never /dev/full itself, so that a fault that replaced the name it was
// given replaces only the link; and it compares what_stands_at("/dev/full")
// before and after.
void link_to_full_device(const std::filesystem::path& path);
#endif
