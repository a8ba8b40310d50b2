/*
 * Maps whole pages, closes the last one to access and places the data right up against it. The
 * constructor does all the work, and the destructor gives back the entire mapping, not just the
 * data.
 */
#include "guarded_buffer.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

size_t page_size()
{
#if defined(_WIN32)
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

guarded_buffer::guarded_buffer(size_t size)
{
    const size_t page = page_size();
    // Rounds up to whole pages and adds the guard page: with 4096-byte pages, 5000 bytes map
    // 12,288.
    mapped_ = (size + page - 1) / page * page + page;
#if defined(_WIN32)
    void* base = VirtualAlloc(nullptr, mapped_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (base == nullptr)
        throw std::runtime_error("VirtualAlloc failed");
    base_ = static_cast<uint8_t*>(base);
    DWORD previous = 0;
    if (VirtualProtect(base_ + mapped_ - page, page, PAGE_NOACCESS, &previous) == 0)
        throw std::runtime_error("VirtualProtect failed");
#else
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(base);
    if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0)
        throw std::runtime_error("mprotect failed");
#endif
    // Counted back from the guard page: those 5000 bytes start at offset 3192. For size 0 the
    // pointer is the guard page itself.
    data_ = base_ + mapped_ - page - size;
}

guarded_buffer::~guarded_buffer()
{
#if defined(_WIN32)
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, mapped_);
#endif
}
