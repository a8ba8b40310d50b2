// An array of fixed records in a work buffer: zeroed when obtained, its
// memory the platform's, empty (false) when that memory cannot be had. The
// tools keep their tables of records in these, typed, rather than casting
// the bytes of a work buffer wherever they are used.
#pragma once

#include "files.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
class record_array {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "records are plain data, zeroed and copied as bytes");

public:
    record_array() = default;
    explicit record_array(size_t count) : bytes_(count > SIZE_MAX / sizeof(T) ? SIZE_MAX : count * sizeof(T)) {}

    explicit operator bool() const { return static_cast<bool>(bytes_); }
    // The buffer is obtained zeroed and only ever holds records of T.
    T* data() const { return reinterpret_cast<T*>(bytes_.data()); }
    T& operator[](size_t i) const { return data()[i]; }
    // How many records there is room for.
    size_t capacity() const { return bytes_.size() / sizeof(T); }

    // Makes room for at least `count` records, keeping those held: the room
    // doubles from 64 KiB, so that records added one at a time are seldom
    // copied. False, with the array as it was, when the memory cannot be had.
    bool grow_to(size_t count)
    {
        const size_t needed = count * sizeof(T);
        if (bytes_ && bytes_.size() >= needed)
            return true;
        size_t size = bytes_.size() < 65536 ? 65536 : bytes_.size();
        while (size < needed)
            size *= 2;
        work_buffer larger(size);
        if (!larger)
            return false;
        if (bytes_)
            std::memcpy(larger.data(), bytes_.data(), bytes_.size());
        bytes_ = static_cast<work_buffer&&>(larger);
        return true;
    }

private:
    work_buffer bytes_;
};
