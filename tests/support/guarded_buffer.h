// Bytes whose end touches an inaccessible page: any access past them faults.
#pragma once

#include <cstddef>
#include <cstdint>

class guarded_buffer {
public:
    explicit guarded_buffer(size_t size);
    ~guarded_buffer();
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;

    uint8_t* data() { return data_; }

private:
    uint8_t* base_ = nullptr;
    size_t mapped_ = 0;
    uint8_t* data_ = nullptr;
};
