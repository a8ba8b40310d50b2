// Owners of the run's open files and work buffers. Both are released
// explicitly where the order matters; the destructor only makes sure that no
// path of a routine leaves one behind. A created file that is not whole is
// abandoned explicitly.
#pragma once

#include "constants.h"
#include "paths.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

class scoped_file {
public:
    scoped_file() = default;
    explicit scoped_file(platform_file* file) : file_(file) {}
    scoped_file(const scoped_file&) = delete;
    scoped_file& operator=(const scoped_file&) = delete;
    scoped_file(scoped_file&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    scoped_file& operator=(scoped_file&& other) noexcept
    {
        if (this != &other) {
            close();
            file_ = std::exchange(other.file_, nullptr);
        }
        return *this;
    }
    ~scoped_file() { close(); }

    explicit operator bool() const { return file_ != nullptr; }
    platform_file* get() const { return file_; }

    // False when a created file could not take its name (platform_close);
    // name_taken as platform_close sets it.
    bool close(bool* name_taken = nullptr)
    {
        if (file_ == nullptr)
            return true;
        return platform_close(std::exchange(file_, nullptr), name_taken);
    }

    // Closes a file that is not whole: a created one never takes its name
    // (platform_abandon).
    void abandon()
    {
        if (file_ != nullptr)
            platform_abandon(std::exchange(file_, nullptr));
    }

    // Closes a whole file (close), or abandons one that is not; true but
    // for a whole one that could not take its name (name_taken as close
    // sets it).
    bool close_if_whole(bool whole, bool* name_taken = nullptr)
    {
        if (whole)
            return close(name_taken);
        abandon();
        return true;
    }

private:
    platform_file* file_ = nullptr;
};

inline scoped_file open_for_reading(const char* path)
{
    return scoped_file(platform_open_read(path));
}

inline scoped_file create_for_writing(const char* directory, const char* name, platform_create_failure& failure,
                                      bool at_once = false)
{
    return scoped_file(platform_create(directory, name, failure, at_once));
}

// The file at a path as given: its directory part is the caller's, only its
// last component is created (platform_create); with only_new, only where
// nothing stands at the name (platform_create_new), failure then exists
// when something does. A path that leads to a stream, a device or a FIFO
// through links too, is that stream, written as it is
// (platform_open_stream), whatever only_new says.
inline scoped_file create_for_writing(const char* path, bool only_new, platform_create_failure& failure)
{
    failure = platform_create_failure::none;
    bool is_stream = false;
    scoped_file stream(platform_open_stream(path, is_stream));
    if (is_stream)
        return stream;
    char directory[PATH_BUFFER_SIZE] = {};
    size_t name_start = path_name_start(path);
    if (name_start >= sizeof directory)
        return scoped_file();
    std::memcpy(directory, path, name_start);
    const char* name = path + name_start;
    return scoped_file(only_new ? platform_create_new(directory, name, failure)
                                : platform_create(directory, name, failure));
}

inline scoped_file create_for_writing(const char* path)
{
    platform_create_failure failure = platform_create_failure::none;
    return create_for_writing(path, false, failure);
}

// A zero-filled work buffer. A buffer that could not be obtained is empty
// (data() is nullptr) and must not be used.
class work_buffer {
public:
    work_buffer() = default;
    explicit work_buffer(size_t size)
        : data_(static_cast<uint8_t*>(platform_buffer_obtain(size))), size_(data_ ? size : 0)
    {
    }
    work_buffer(const work_buffer&) = delete;
    work_buffer& operator=(const work_buffer&) = delete;
    work_buffer(work_buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    work_buffer& operator=(work_buffer&& other) noexcept
    {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~work_buffer() { release(); }

    explicit operator bool() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    void release()
    {
        if (data_ != nullptr)
            platform_buffer_release(std::exchange(data_, nullptr), std::exchange(size_, 0));
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
