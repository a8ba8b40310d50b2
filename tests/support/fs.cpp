/*
 * File system helpers for tests: a scratch directory that lives as long as its object, whole-file
 * reading and writing, and ways to look at what a tool left on disk. Reading, writing and
 * directory creation throw on failure, while the cleanup swallows its errors. Listings come back
 * sorted, so tests can compare them with fixed lists.
 */
#include "fs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

temp_dir::temp_dir()
{
    // create_directory fails on a name that exists, so the directory made is
    // this test's alone; a clash only costs another name.
    static std::mt19937_64 names(std::random_device{}() ^
                                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "qk-test-%016llx", static_cast<unsigned long long>(names()));
        // An existing name and a real error both return false here, so an unusable base directory
        // is reported only after 100 attempts.
        std::error_code failure;
        if (std::filesystem::create_directory(base / name, failure)) {
            path_ = base / name;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

temp_dir::~temp_dir()
{
    // Error codes replace exceptions throughout, since an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    // Tests may leave read-only directories behind; give access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a directory only when it is incremented, so rights added here come
        // in time for the descent.
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::filesystem::path& path)
{
    std::error_code ignored;
    // The link itself is examined, not its target, so a dangling symlink counts as existing. A
    // failed query counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> list_dir(const std::filesystem::path& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> files_below(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    // A missing directory gives an empty list, whereas list_dir throws for one.
    if (!std::filesystem::exists(dir))
        return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Directories are left out, so an empty one leaves no trace in the result. Names use
        // forward slashes on every platform.
        if (!entry.is_directory())
            names.push_back(std::filesystem::relative(entry.path(), dir).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
std::string what_stands_at(const std::filesystem::path& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return "nothing";
    // The inode number tells a file replaced by another of the same type from one left alone; a
    // change of content in place does not show.
    std::string seen = std::to_string(status.st_mode) + " " + std::to_string(status.st_dev) + " " +
                       std::to_string(status.st_ino) + " " + std::to_string(status.st_rdev);
    if (S_ISLNK(status.st_mode))
        seen += " -> " + std::filesystem::read_symlink(path).string();
    return seen;
}

void link_to_full_device(const std::filesystem::path& path)
{
    // On Linux, writes to /dev/full fail with "no space left on device", which lets a test provoke
    // a full disk.
    std::filesystem::create_symlink("/dev/full", path);
}
#endif
